#include "conformance/sessions/shrink.h"

#include <algorithm>
#include <map>

#include "conformance/model/keypad_protocol.h"

namespace dorvelnix::sessions {
namespace {

using model::Action;
using model::ActionKind;
using model::Session;

// Records the host holds at one point of a session, with their handles.
using Held = std::map<int, int>;

bool actsOnRecord(ActionKind kind) {
    return kind == ActionKind::Attach || kind == ActionKind::GetDeviceType || model::isDeviceOperation(kind);
}

// Keeps the host actions inside `outer`'s port calls that a sound host may
// make there; applies their effect on the records held.
void normaliseNested(Action &outer, Held &held) {
    const int outerHandle = held.count(outer.record) != 0 ? held[outer.record] : -1;
    std::vector<model::Nested> kept;
    for (model::Nested &nested : outer.nested) {
        Action &inner = nested.action;
        inner.nested.clear();
        if (inner.kind == ActionKind::AddDevice) {
            kept.push_back(std::move(nested));  // never acted on
            continue;
        }
        if (!actsOnRecord(inner.kind) || held.count(inner.record) == 0) {
            continue;
        }
        if (inner.kind != ActionKind::GetDeviceType &&
            (inner.record == outer.record || held[inner.record] == outerHandle ||
             (inner.kind == ActionKind::Attach && inner.handle == outerHandle))) {
            continue;
        }
        if (inner.kind == ActionKind::Attach) {
            held[inner.record] = inner.handle;
        }
        kept.push_back(std::move(nested));
    }
    outer.nested = std::move(kept);
}

// Whether a shrinking step made `candidate` no smaller in any way: then it
// is not worth a run.
bool same(const Session &a, const Session &b);

}  // namespace

Session normalised(Session session) {
    Held held;
    std::vector<Action> kept;
    for (Action &action : session.actions) {
        switch (action.kind) {
            case ActionKind::AddDevice:
                if (held.count(action.record) != 0) {
                    continue;
                }
                held[action.record] = action.handle;
                action.nested.clear();
                break;
            case ActionKind::Reload:
                held.clear();
                break;
            case ActionKind::Parallel: {
                std::vector<Action> threads;
                std::vector<int> handles;
                for (Action &thread : action.threads) {
                    thread.nested.clear();
                    if (!model::isDeviceOperation(thread.kind) || held.count(thread.record) == 0) {
                        continue;
                    }
                    const int handle = held[thread.record];
                    const bool clash =
                        std::any_of(threads.begin(), threads.end(),
                                    [&](const Action &other) { return other.record == thread.record; }) ||
                        std::find(handles.begin(), handles.end(), handle) != handles.end();
                    if (!clash) {
                        handles.push_back(handle);
                        threads.push_back(std::move(thread));
                    }
                }
                if (threads.empty()) {
                    continue;
                }
                action.threads = std::move(threads);
                break;
            }
            default:
                if (!actsOnRecord(action.kind) || held.count(action.record) == 0) {
                    continue;
                }
                if (action.kind == ActionKind::Attach) {
                    held[action.record] = action.handle;
                    action.nested.clear();
                } else if (action.kind == ActionKind::GetDeviceType) {
                    action.nested.clear();
                } else {
                    normaliseNested(action, held);
                }
                break;
        }
        kept.push_back(std::move(action));
    }
    session.actions = std::move(kept);
    return session;
}

namespace {

bool sameReplies(const model::PortReplies &a, const model::PortReplies &b) {
    const auto sameReads = [](const model::ReadReply &x, const model::ReadReply &y) {
        return x.result == y.result && x.byte == y.byte && x.storesOnFailure == y.storesOnFailure;
    };
    return a.opens == b.opens && a.closes == b.closes && a.writes == b.writes && a.flushes == b.flushes &&
           std::equal(a.reads.begin(), a.reads.end(), b.reads.begin(), b.reads.end(), sameReads);
}

bool sameAction(const Action &a, const Action &b) {
    if (a.kind != b.kind || a.record != b.record || a.handle != b.handle || a.table != b.table ||
        a.mode != b.mode || a.fill != b.fill || !sameReplies(a.port, b.port) || a.turns != b.turns ||
        a.threads.size() != b.threads.size() || a.nested.size() != b.nested.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.threads.size(); ++i) {
        if (!sameAction(a.threads[i], b.threads[i])) {
            return false;
        }
    }
    for (std::size_t i = 0; i < a.nested.size(); ++i) {
        if (a.nested[i].call != b.nested[i].call || a.nested[i].index != b.nested[i].index ||
            !sameAction(a.nested[i].action, b.nested[i].action)) {
            return false;
        }
    }
    return true;
}

bool same(const Session &a, const Session &b) {
    return std::equal(a.actions.begin(), a.actions.end(), b.actions.begin(), b.actions.end(), sameAction);
}

// Every operation of a session, wherever it sits, so that a step can change
// one in place.
void operationsOf(std::vector<Action> &actions, std::vector<Action *> &out) {
    for (Action &action : actions) {
        if (model::isDeviceOperation(action.kind)) {
            out.push_back(&action);
        }
        operationsOf(action.threads, out);
        for (model::Nested &nested : action.nested) {
            if (model::isDeviceOperation(nested.action.kind)) {
                out.push_back(&nested.action);
            }
        }
    }
}

// Ways of making one operation simpler; each says whether it changed
// anything.

// Nothing runs inside its port calls.
bool withoutNested(Action &a) {
    if (a.nested.empty()) {
        return false;
    }
    a.nested.clear();
    return true;
}

// `count` reads from `at` taken out of its script. What the host does
// inside a later read moves with it; inside a removed one, to the next.
void removeReads(Action &a, std::size_t at, std::size_t count) {
    const auto first = a.port.reads.begin() + static_cast<std::ptrdiff_t>(at);
    a.port.reads.erase(first, first + static_cast<std::ptrdiff_t>(count));
    for (model::Nested &nested : a.nested) {
        if (nested.call == model::PortCallKind::Read && nested.index >= at) {
            nested.index = nested.index >= at + count ? nested.index - static_cast<std::uint32_t>(count)
                                                      : static_cast<std::uint32_t>(at);
        }
    }
}

// A working port's answers to everything but reads.
bool workingPort(Action &a) {
    const bool simpler =
        !a.port.opens.empty() || !a.port.closes.empty() || !a.port.writes.empty() || !a.port.flushes.empty();
    a.port.opens.clear();
    a.port.closes.clear();
    a.port.writes.clear();
    a.port.flushes.clear();
    return simpler;
}

// Plainer keys: the characters of an entry as the digits 0 to 9 in turn,
// so neighbours still differ.
bool digitKeys(Action &a) {
    bool simpler = false;
    std::size_t position = 0;
    for (model::ReadReply &reply : a.port.reads) {
        if (!model::readSucceeded(reply.result) || model::keyEffect(reply.byte) != model::KeyEffect::Stored) {
            continue;
        }
        const auto digit = static_cast<std::uint8_t>('0' + position++ % 10);
        simpler = simpler || reply.byte != digit;
        reply.byte = digit;
    }
    return simpler;
}

// Plainer failures: they report 0 and store nothing.
bool plainFailures(Action &a) {
    bool simpler = false;
    for (model::ReadReply &reply : a.port.reads) {
        if (!model::readSucceeded(reply.result) && (reply.result != 0 || reply.storesOnFailure)) {
            reply = model::kReadPastScript;
            simpler = true;
        }
    }
    return simpler;
}

// A plainer mode.
bool modeOne(Action &a) {
    if (a.kind != ActionKind::ReadPin || a.mode == 1) {
        return false;
    }
    a.mode = 1;
    return true;
}

class Shrinker {
public:
    Shrinker(model::Comparison comparison, const SessionVerdict &verdict, std::uint32_t attempts)
        : comparison_(comparison), verdict_(verdict), attemptsLeft_(attempts) {}

    Session run(Session best) {
        best_ = std::move(best);
        bool progress = true;
        while (progress && attemptsLeft_ > 0) {
            progress = false;
            progress = removeActions() || progress;
            progress = simplifyParallel() || progress;
            progress = simplifyOperations() || progress;
        }
        return std::move(best_);
    }

    std::uint32_t attempts() const { return attempts_; }

private:
    // Keeps `candidate` when it is smaller and still fails the same way.
    bool attempt(Session candidate) {
        candidate = normalised(std::move(candidate));
        if (attemptsLeft_ == 0 || same(candidate, best_)) {
            return false;
        }
        --attemptsLeft_;
        ++attempts_;
        if (verdict_(candidate) != comparison_) {
            return false;
        }
        best_ = std::move(candidate);
        return true;
    }

    // Whole top-level actions, in chunks from half the session down to one.
    bool removeActions() {
        bool progress = false;
        for (std::size_t chunk = std::max<std::size_t>(best_.actions.size() / 2, 1); chunk >= 1; chunk /= 2) {
            for (std::size_t at = 0; at < best_.actions.size();) {
                Session candidate = best_;
                const auto first = candidate.actions.begin() + static_cast<std::ptrdiff_t>(at);
                candidate.actions.erase(
                    first, first + static_cast<std::ptrdiff_t>(std::min(chunk, best_.actions.size() - at)));
                if (attempt(std::move(candidate))) {
                    progress = true;
                } else {
                    at += chunk;
                }
            }
            if (chunk == 1) {
                break;
            }
        }
        return progress;
    }

    // Fewer threads, fewer turns, or the threads' operations one after
    // another on the host's thread.
    bool simplifyParallel() {
        bool progress = false;
        for (std::size_t i = 0; i < best_.actions.size(); ++i) {
            if (best_.actions[i].kind != ActionKind::Parallel) {
                continue;
            }
            {
                Session candidate = best_;
                Action parallel = std::move(candidate.actions[i]);
                candidate.actions.erase(candidate.actions.begin() + static_cast<std::ptrdiff_t>(i));
                candidate.actions.insert(candidate.actions.begin() + static_cast<std::ptrdiff_t>(i),
                                         parallel.threads.begin(), parallel.threads.end());
                if (attempt(std::move(candidate))) {
                    progress = true;
                    continue;
                }
            }
            for (std::size_t t = 0; t < best_.actions[i].threads.size();) {
                Session candidate = best_;
                candidate.actions[i].threads.erase(candidate.actions[i].threads.begin() +
                                                   static_cast<std::ptrdiff_t>(t));
                if (attempt(std::move(candidate))) {
                    progress = true;
                } else {
                    ++t;
                }
            }
            while (!best_.actions[i].turns.empty()) {
                Session candidate = best_;
                candidate.actions[i].turns.pop_back();
                if (!attempt(std::move(candidate))) {
                    break;
                }
                progress = true;
            }
        }
        return progress;
    }

    // Changes operation `index` (in operationsOf order) with `change`; keeps
    // it when the session still fails.
    template <typename Change>
    bool changeOperation(std::size_t index, Change change) {
        Session candidate = best_;
        std::vector<Action *> operations;
        operationsOf(candidate.actions, operations);
        if (index >= operations.size() || !change(*operations[index])) {
            return false;
        }
        return attempt(std::move(candidate));
    }

    // Fewer keys: chunks of operation `index`'s read script, longest first.
    bool fewerReads(std::size_t index) {
        bool progress = false;
        for (std::size_t chunk = 1024; chunk >= 1; chunk /= 2) {
            for (std::size_t at = 0;;) {
                bool tried = false;
                const bool kept = changeOperation(index, [&](Action &a) {
                    if (at >= a.port.reads.size() || (chunk > 1 && a.port.reads.size() < chunk)) {
                        return false;
                    }
                    tried = true;
                    removeReads(a, at, std::min(chunk, a.port.reads.size() - at));
                    return true;
                });
                if (!tried) {
                    break;
                }
                if (kept) {
                    progress = true;
                } else {
                    at += chunk;
                }
            }
        }
        return progress;
    }

    // No answers of one kind of port call, each kind in turn.
    bool withoutEachKindOfReply(std::size_t index) {
        bool progress = false;
        for (auto list : {&model::PortReplies::opens, &model::PortReplies::closes,
                          &model::PortReplies::writes, &model::PortReplies::flushes}) {
            progress = changeOperation(index,
                                       [list](Action &a) {
                                           if ((a.port.*list).empty()) {
                                               return false;
                                           }
                                           (a.port.*list).clear();
                                           return true;
                                       }) ||
                       progress;
        }
        return progress;
    }

    // Each operation made simpler in turn, in every way that keeps it failing.
    bool simplifyOperations() {
        bool progress = false;
        std::vector<Action *> operations;
        operationsOf(best_.actions, operations);
        for (std::size_t i = 0; i < operations.size(); ++i) {
            progress = changeOperation(i, withoutNested) || progress;
            progress = fewerReads(i) || progress;
            progress = changeOperation(i, workingPort) || progress;
            progress = withoutEachKindOfReply(i) || progress;
            progress = changeOperation(i, digitKeys) || progress;
            progress = changeOperation(i, plainFailures) || progress;
            progress = changeOperation(i, modeOne) || progress;
        }
        return progress;
    }

    model::Comparison comparison_;
    const SessionVerdict &verdict_;
    std::uint32_t attemptsLeft_;
    std::uint32_t attempts_ = 0;
    Session best_;
};

}  // namespace

ShrinkOutcome shrink(const Session &failing, model::Comparison comparison, const SessionVerdict &verdict,
                     std::uint32_t attempts) {
    Shrinker shrinker(comparison, verdict, attempts);
    ShrinkOutcome outcome;
    outcome.session = shrinker.run(normalised(failing));
    outcome.attempts = shrinker.attempts();
    return outcome;
}

}  // namespace dorvelnix::sessions
