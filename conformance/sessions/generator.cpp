#include "conformance/sessions/generator.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "conformance/model/keypad_protocol.h"
#include "conformance/sessions/random.h"

namespace dorvelnix::sessions {
namespace {

using model::Action;
using model::ActionKind;
using model::PortCallKind;
using model::ReadReply;

// Kinds of port result, from the most negative to the largest.
enum class ResultClass : std::uint8_t { Min, Negative, MinusOne, Zero, One, Two, Positive, Max };
constexpr std::uint32_t kResultClasses = 8;

// What an operation covers, as the session's share asks.
enum class KeyClass : std::uint8_t { Mode1, Mode2, Mode11, Mode22, OtherMode, AfterBegin1, AfterBegin2 };
constexpr std::uint32_t kKeyClasses = 7;

enum class Piece : std::uint8_t {
    CoveringMode,
    CoveringKey,
    CoveringResult,
    Entry,
    LongEntry,
    Stepwise,
    InterleavedStepwise,
    LoneStepwise,
    DeviceType,
    Swap,
    NewRecord,
    Reload,
    Parallel,
    Nested,
};

struct PiecePlan {
    Piece piece;
    std::uint32_t parameter =
        0;  // CoveringMode: the slot; CoveringKey: the class; CoveringResult: the port call
};

bool isNamedMode(std::int16_t mode) {
    return mode == model::kMode1 || mode == model::kMode2 || mode == model::kMode1LongWait ||
           mode == model::kMode2LongWait;
}

class Builder {
public:
    Builder(std::uint64_t seed, std::uint32_t index, const GeneratorSettings &settings)
        : random_(Random::forSession(seed, index)), seed_(seed), index_(index), settings_(settings) {}

    model::Session build() {
        const std::uint32_t first = 1 + random_.below(3);
        for (std::uint32_t i = 0; i < first; ++i) {
            newRecord(session_.actions);
        }
        std::vector<PiecePlan> pieces;
        for (std::uint32_t slot = 0; slot < kModesPerSession; ++slot) {
            pieces.push_back({Piece::CoveringMode, slot});
        }
        for (std::uint32_t keyClass = 0; keyClass < kKeyClasses; ++keyClass) {
            pieces.push_back({Piece::CoveringKey, keyClass});
        }
        for (std::uint32_t call = 0; call < model::kPortCallKinds; ++call) {
            pieces.push_back({Piece::CoveringResult, call});
        }
        static const std::vector<Piece> kRandomPieces = {
            Piece::Entry,
            Piece::Entry,
            Piece::Entry,
            Piece::Entry,
            Piece::Stepwise,
            Piece::Stepwise,
            Piece::InterleavedStepwise,
            Piece::LoneStepwise,
            Piece::LoneStepwise,
            Piece::DeviceType,
            Piece::Swap,
            Piece::Swap,
            Piece::NewRecord,
            Piece::Parallel,
            Piece::Nested,
            Piece::Nested,
        };
        for (std::uint32_t i = 0; i < settings_.actions; ++i) {
            pieces.push_back({random_.pick(kRandomPieces)});
        }
        if (index_ % 8 == 1) {
            pieces.push_back({Piece::LongEntry});
        }
        if (index_ % 8 == 3) {
            pieces.push_back({Piece::Reload});
        }
        random_.shuffle(pieces);
        for (const PiecePlan &plan : pieces) {
            add(plan);
        }
        return std::move(session_);
    }

private:
    // --- Records and their ports. ---

    struct Live {
        int record;
        int handle;
    };

    void newRecord(std::vector<Action> &into, bool usable = true) {
        Action action;
        action.kind = ActionKind::AddDevice;
        action.record = nextRecord_++;
        action.handle = static_cast<int>(random_.below(model::kHostHandles));
        action.table = static_cast<int>(random_.below(model::kHostTables));
        action.fill = static_cast<std::uint32_t>(random_.next());
        into.push_back(action);
        if (usable) {
            live_.push_back({action.record, action.handle});
        }
    }

    Live &anyRecord() { return live_[random_.below(static_cast<std::uint32_t>(live_.size()))]; }

    void attach(std::vector<Action> &into, Live &record, int handle) {
        Action action;
        action.kind = ActionKind::Attach;
        action.record = record.record;
        action.handle = handle;
        action.table = static_cast<int>(random_.below(model::kHostTables));
        into.push_back(action);
        record.handle = handle;
    }

    // `count` distinct records on distinct handles, made or re-attached
    // as needed (at most model::kHostHandles).
    std::vector<Live *> distinctRecords(std::size_t count) {
        while (live_.size() < count) {
            newRecord(session_.actions);
        }
        std::vector<std::size_t> order(live_.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            order[i] = i;
        }
        random_.shuffle(order);
        std::vector<Live *> chosen;
        std::vector<bool> handleTaken(model::kHostHandles, false);
        for (std::size_t i = 0; i < count; ++i) {
            chosen.push_back(&live_[order[i]]);
        }
        for (Live *record : chosen) {
            if (!handleTaken[static_cast<std::size_t>(record->handle)]) {
                handleTaken[static_cast<std::size_t>(record->handle)] = true;
                continue;
            }
            int free = 0;
            while (handleTaken[static_cast<std::size_t>(free)]) {
                ++free;
            }
            handleTaken[static_cast<std::size_t>(free)] = true;
            attach(session_.actions, *record, free);
        }
        return chosen;
    }

    // --- Port results. ---

    std::int32_t resultOf(ResultClass kind) {
        switch (kind) {
            case ResultClass::Min:
                return std::numeric_limits<std::int32_t>::min();
            case ResultClass::Negative:
                return random_.between(-100000, -2);
            case ResultClass::MinusOne:
                return -1;
            case ResultClass::Zero:
                return 0;
            case ResultClass::One:
                return 1;
            case ResultClass::Two:
                return 2;
            case ResultClass::Positive:
                return random_.between(3, 100000);
            case ResultClass::Max:
                return std::numeric_limits<std::int32_t>::max();
        }
        return 0;
    }
    ResultClass anyClass() { return static_cast<ResultClass>(random_.below(kResultClasses)); }

    // Mostly what a working port answers; now and then anything.
    std::int32_t openResult() { return random_.percent(90) ? 0 : resultOf(anyClass()); }
    std::int32_t otherResult(std::int32_t usual) {
        return random_.percent(75) ? usual : resultOf(anyClass());
    }

    ReadReply failedRead() {
        ResultClass kind = anyClass();
        while (kind == ResultClass::One) {
            kind = anyClass();
        }
        return {resultOf(kind), static_cast<std::uint8_t>(random_.below(256)), random_.percent(50)};
    }
    static ReadReply key(std::uint8_t byte) { return {1, byte, false}; }

    // --- Keys. ---

    std::uint8_t entryCharacter() {
        if (random_.percent(75)) {
            return static_cast<std::uint8_t>('0' + random_.below(10));
        }
        std::uint8_t byte = 0;
        do {
            byte = static_cast<std::uint8_t>(random_.below(256));
        } while (model::keyEffect(byte) != model::KeyEffect::Stored);
        return byte;
    }
    std::uint8_t anyKey() {
        static const std::vector<std::uint8_t> kControl = {0x02, 0x61, 0x08};
        return random_.percent(85) ? entryCharacter() : random_.pick(kControl);
    }
    ReadReply ending() {
        static const std::vector<std::uint8_t> kEnds = {0x03, 0x0d, 0x62};
        return random_.percent(85) ? key(random_.pick(kEnds)) : failedRead();
    }

    // A short entry: a few keys, then an ending key or a failed read.
    std::vector<ReadReply> shortEntry() {
        std::vector<ReadReply> reads;
        const std::uint32_t keys = random_.below(random_.percent(20) ? 110 : 8);
        for (std::uint32_t i = 0; i < keys; ++i) {
            reads.push_back(key(anyKey()));
        }
        reads.push_back(ending());
        return reads;
    }

    // Thousands of keys with a clear now and then, ending near or past the
    // capacity as often as short of it.
    std::vector<ReadReply> longEntry() {
        std::vector<ReadReply> reads;
        const std::uint32_t keys =
            1000 + random_.below(std::max<std::uint32_t>(settings_.longEntryKeys, 1001) - 999);
        std::uint32_t sinceClear = 0;
        const std::uint32_t clearEvery = 50 + random_.below(400);
        for (std::uint32_t i = 0; i < keys; ++i) {
            if (sinceClear >= clearEvery && random_.percent(5)) {
                reads.push_back(key(0x08));
                sinceClear = 0;
            } else {
                reads.push_back(key(random_.percent(97) ? entryCharacter() : 0x02));
                ++sinceClear;
            }
        }
        static const std::vector<std::uint32_t> kTails = {0, 1, 99, 100, 101, 150};
        reads.push_back(key(0x08));
        const std::uint32_t tail = random_.pick(kTails);
        for (std::uint32_t i = 0; i < tail; ++i) {
            reads.push_back(key(entryCharacter()));
        }
        reads.push_back(ending());
        return reads;
    }

    // --- Operations. ---

    Action operation(ActionKind kind, const Live &record) {
        Action action;
        action.kind = kind;
        action.record = record.record;
        switch (kind) {
            case ActionKind::ReadPin:
                action.port.opens = {openResult()};
                action.port.writes = {otherResult(1), otherResult(1)};
                action.port.flushes = {otherResult(0)};
                action.port.closes = {otherResult(0)};
                action.port.reads = shortEntry();
                action.fill = static_cast<std::uint32_t>(random_.next());
                action.mode = anyMode();
                break;
            case ActionKind::BeginEntryMode1:
            case ActionKind::BeginEntryMode2:
                action.port.opens = {openResult()};
                action.port.writes = {otherResult(kind == ActionKind::BeginEntryMode1 ? 1 : 3)};
                action.port.flushes = {otherResult(0)};
                break;
            case ActionKind::ReadKey:
                action.port.reads = {random_.percent(80) ? key(static_cast<std::uint8_t>(random_.below(256)))
                                                         : failedRead()};
                break;
            case ActionKind::EndEntry:
                action.port.writes = {otherResult(1)};
                action.port.closes = {resultOf(anyClass())};
                break;
            default:
                break;
        }
        return action;
    }

    std::int16_t anyMode() {
        static const std::vector<std::int16_t> kModes = {model::kMode1, model::kMode2, model::kMode1LongWait,
                                                         model::kMode2LongWait};
        if (random_.percent(80)) {
            return random_.pick(kModes);
        }
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(random_.below(65536)));
    }

    std::int16_t otherMode() {
        std::int16_t mode = 0;
        do {
            mode = static_cast<std::int16_t>(static_cast<std::uint16_t>(random_.below(65536)));
        } while (isNamedMode(mode));
        return mode;
    }

    ActionKind anyOperation() {
        static const std::vector<ActionKind> kOperations = {
            ActionKind::ReadPin,         ActionKind::ReadPin, ActionKind::BeginEntryMode1,
            ActionKind::BeginEntryMode2, ActionKind::ReadKey, ActionKind::EndEntry};
        return random_.pick(kOperations);
    }

    void stepwise(std::vector<Action> &into, const Live &record, std::vector<std::uint8_t> keys) {
        const ActionKind begin =
            random_.percent(50) ? ActionKind::BeginEntryMode1 : ActionKind::BeginEntryMode2;
        into.push_back(operation(begin, record));
        if (keys.empty()) {
            const std::uint32_t count = random_.below(6);
            for (std::uint32_t i = 0; i < count; ++i) {
                keys.push_back(static_cast<std::uint8_t>(random_.below(256)));
            }
        }
        for (const std::uint8_t byte : keys) {
            Action readKey = operation(ActionKind::ReadKey, record);
            readKey.port.reads = {key(byte)};
            into.push_back(readKey);
        }
        into.push_back(operation(ActionKind::EndEntry, record));
    }

    // --- Pieces. ---

    void add(const PiecePlan &plan) {
        std::vector<Action> &out = session_.actions;
        switch (plan.piece) {
            case Piece::CoveringMode: {
                Action readPin = operation(ActionKind::ReadPin, anyRecord());
                readPin.mode = coveringMode(seed_, index_, plan.parameter);
                if (readPin.port.reads.size() > 4) {
                    readPin.port.reads.erase(readPin.port.reads.begin(), readPin.port.reads.end() - 4);
                }
                out.push_back(readPin);
                break;
            }
            case Piece::CoveringKey:
                coveringKey(static_cast<KeyClass>(plan.parameter));
                break;
            case Piece::CoveringResult:
                coveringResult(static_cast<PortCallKind>(plan.parameter));
                break;
            case Piece::Entry:
                out.push_back(operation(ActionKind::ReadPin, anyRecord()));
                break;
            case Piece::LongEntry: {
                Action readPin = operation(ActionKind::ReadPin, anyRecord());
                readPin.port.opens = {0};
                readPin.port.reads = longEntry();
                out.push_back(readPin);
                break;
            }
            case Piece::Stepwise:
                stepwise(out, anyRecord(), {});
                break;
            case Piece::InterleavedStepwise:
                interleavedStepwise();
                break;
            case Piece::LoneStepwise: {
                // What a host may legally repeat or do out of order.
                const Live &record = anyRecord();
                const ActionKind kind = anyOperation();
                const std::uint32_t times = 1 + random_.below(3);
                for (std::uint32_t i = 0; i < times; ++i) {
                    out.push_back(
                        operation(kind == ActionKind::ReadPin ? ActionKind::ReadKey : kind, record));
                }
                break;
            }
            case Piece::DeviceType: {
                Action action;
                action.kind = ActionKind::GetDeviceType;
                action.record = anyRecord().record;
                out.push_back(action);
                break;
            }
            case Piece::Swap: {
                Live &record = anyRecord();
                attach(out, record, static_cast<int>(random_.below(model::kHostHandles)));
                break;
            }
            case Piece::NewRecord:
                if (live_.size() < 6) {
                    newRecord(out);
                }
                break;
            case Piece::Reload: {
                Action reload;
                reload.kind = ActionKind::Reload;
                out.push_back(reload);
                live_.clear();
                const std::uint32_t again = 1 + random_.below(2);
                for (std::uint32_t i = 0; i < again; ++i) {
                    newRecord(out);
                }
                break;
            }
            case Piece::Parallel:
                parallel();
                break;
            case Piece::Nested:
                nested();
                break;
        }
    }

    void coveringKey(KeyClass keyClass) {
        const auto byte =
            static_cast<std::uint8_t>((index_ + 37 * static_cast<std::uint32_t>(keyClass) + seed_) & 0xff);
        const Live &record = anyRecord();
        if (keyClass == KeyClass::AfterBegin1 || keyClass == KeyClass::AfterBegin2) {
            std::vector<Action> &out = session_.actions;
            out.push_back(operation(
                keyClass == KeyClass::AfterBegin1 ? ActionKind::BeginEntryMode1 : ActionKind::BeginEntryMode2,
                record));
            out.back().port.opens = {0};
            Action readKey = operation(ActionKind::ReadKey, record);
            readKey.port.reads = {key(byte)};
            out.push_back(readKey);
            out.push_back(operation(ActionKind::EndEntry, record));
            return;
        }
        static const std::int16_t kModes[] = {model::kMode1, model::kMode2, model::kMode1LongWait,
                                              model::kMode2LongWait};
        Action readPin = operation(ActionKind::ReadPin, record);
        readPin.mode = keyClass == KeyClass::OtherMode ? otherMode() : kModes[static_cast<int>(keyClass)];
        readPin.port.opens = {0};
        // The byte between characters, so whatever it does shows.
        readPin.port.reads = {key(entryCharacter()), key(byte), key(entryCharacter()), ending()};
        session_.actions.push_back(readPin);
    }

    void coveringResult(PortCallKind call) {
        const auto kind =
            static_cast<ResultClass>((index_ + 3 * static_cast<std::uint32_t>(call)) % kResultClasses);
        const std::int32_t result = resultOf(kind);
        const Live &record = anyRecord();
        std::vector<Action> &out = session_.actions;
        switch (call) {
            case PortCallKind::Open: {
                Action action = operation(
                    random_.percent(50) ? ActionKind::ReadPin : ActionKind::BeginEntryMode2, record);
                action.port.opens = {result};
                out.push_back(action);
                break;
            }
            case PortCallKind::Close: {
                Action action =
                    operation(random_.percent(50) ? ActionKind::ReadPin : ActionKind::EndEntry, record);
                action.port.opens = {0};
                action.port.closes = {result};
                out.push_back(action);
                break;
            }
            case PortCallKind::Read: {
                Action action =
                    operation(random_.percent(50) ? ActionKind::ReadPin : ActionKind::ReadKey, record);
                action.port.opens = {0};
                ReadReply reply{result, static_cast<std::uint8_t>(random_.below(256)), random_.percent(50)};
                if (action.kind == ActionKind::ReadPin) {
                    action.port.reads.insert(action.port.reads.begin(), key(entryCharacter()));
                    action.port.reads.insert(action.port.reads.begin() + 1, reply);
                } else {
                    action.port.reads = {reply};
                }
                out.push_back(action);
                break;
            }
            case PortCallKind::Write: {
                Action action = operation(
                    random_.percent(50) ? ActionKind::ReadPin : ActionKind::BeginEntryMode1, record);
                action.port.opens = {0};
                if (action.kind == ActionKind::ReadPin) {
                    action.mode = random_.percent(50) ? model::kMode1 : model::kMode2;
                }
                action.port.writes = {result, result};
                out.push_back(action);
                break;
            }
            case PortCallKind::Flush: {
                Action action = operation(
                    random_.percent(50) ? ActionKind::ReadPin : ActionKind::BeginEntryMode1, record);
                action.port.opens = {0};
                action.port.flushes = {result};
                out.push_back(action);
                break;
            }
        }
    }

    void interleavedStepwise() {
        std::vector<Live *> records = distinctRecords(2);
        std::vector<Action> first;
        std::vector<Action> second;
        stepwise(first, *records[0], {});
        stepwise(second, *records[1], {});
        std::size_t a = 0;
        std::size_t b = 0;
        while (a < first.size() || b < second.size()) {
            const bool takeFirst = b == second.size() || (a < first.size() && random_.percent(50));
            session_.actions.push_back(takeFirst ? first[a++] : second[b++]);
        }
    }

    void parallel() {
        const std::size_t threads = 2 + random_.below(std::max<std::uint32_t>(settings_.threads, 2) - 1);
        std::vector<Live *> records = distinctRecords(threads);
        Action action;
        action.kind = ActionKind::Parallel;
        for (Live *record : records) {
            Action op = operation(anyOperation(), *record);
            if (op.port.reads.size() > 6) {
                op.port.reads.erase(op.port.reads.begin(), op.port.reads.end() - 6);
            }
            action.threads.push_back(op);
        }
        const std::uint32_t turns = 2 + random_.below(16);
        for (std::uint32_t i = 0; i < turns; ++i) {
            action.turns.push_back(
                static_cast<std::uint8_t>(random_.below(static_cast<std::uint32_t>(threads))));
        }
        session_.actions.push_back(action);
    }

    // An operation during one of whose port calls the host acts: the device
    // type, a new record, another record's operation or port.
    void nested() {
        std::vector<Live *> records = distinctRecords(2);
        Action outer = operation(random_.percent(60) ? ActionKind::ReadPin : anyOperation(), *records[0]);
        outer.port.opens = {0};
        model::Nested inside;
        if (outer.kind == ActionKind::ReadPin || outer.kind == ActionKind::ReadKey) {
            inside.call = PortCallKind::Read;
            inside.index = random_.below(static_cast<std::uint32_t>(outer.port.reads.size()));
        } else {
            static const std::vector<PortCallKind> kCalls = {PortCallKind::Open, PortCallKind::Write,
                                                             PortCallKind::Flush, PortCallKind::Close};
            inside.call = random_.pick(kCalls);
        }
        switch (random_.below(5)) {
            case 0:
                inside.action.kind = ActionKind::GetDeviceType;
                inside.action.record = records[random_.below(2)]->record;
                break;
            case 1: {
                std::vector<Action> made;
                newRecord(made, false);
                inside.action = made.front();
                break;
            }
            case 2: {
                std::vector<Action> swapped;
                Live copy = *records[1];
                attach(swapped, copy, records[1]->handle);
                inside.action = swapped.front();
                break;
            }
            default:
                inside.action = operation(anyOperation(), *records[1]);
                break;
        }
        outer.nested.push_back(inside);
        session_.actions.push_back(outer);
    }

    Random random_;
    std::uint64_t seed_;
    std::uint32_t index_;
    GeneratorSettings settings_;
    model::Session session_;
    std::vector<Live> live_;
    int nextRecord_ = 0;
};

}  // namespace

std::int16_t coveringMode(std::uint64_t seed, std::uint32_t index, std::uint32_t slot) {
    // An odd multiplier and an offset make a permutation of the 16-bit
    // range, so distinct slots of distinct sessions never share a mode.
    const std::uint32_t position =
        (index % kSessionsCoveringEveryMode) * kModesPerSession + slot % kModesPerSession;
    const auto permuted =
        static_cast<std::uint16_t>(position * 40503u + static_cast<std::uint32_t>(mix64(seed)));
    return static_cast<std::int16_t>(permuted);
}

model::Session generate(std::uint64_t seed, std::uint32_t index, const GeneratorSettings &settings) {
    return Builder(seed, index, settings).build();
}

}  // namespace dorvelnix::sessions
