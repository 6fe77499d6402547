#include "conformance/long_life/lean_port.h"

namespace dorvelnix::long_life {
namespace {

// The port of the run in progress: the table's functions carry no state.
LeanPort *current = nullptr;

}  // namespace

struct LeanPort::Functions {
    static std::int32_t DORVELNIX_CALL open(void *handle, std::int32_t selector) {
        if (NotedCall *call = current->note(model::PortCallKind::Open, handle)) {
            call->argument = selector;
        }
        return current->reply(model::PortCallKind::Open, 0);
    }
    static std::int32_t DORVELNIX_CALL close(void *handle) {
        current->note(model::PortCallKind::Close, handle);
        return current->reply(model::PortCallKind::Close, 0);
    }
    static std::int32_t DORVELNIX_CALL read(void *handle, char *byte, std::int32_t count,
                                            std::int32_t timeout) {
        if (NotedCall *call = current->note(model::PortCallKind::Read, handle)) {
            call->argument = count;
            call->timeout = timeout;
        }
        const std::size_t index = current->counts_[static_cast<int>(model::PortCallKind::Read)]++;
        const model::ReadReply answer = model::readReply(*current->replies_, index);
        if (answer.stores() && byte != nullptr) {
            *byte = static_cast<char>(answer.byte);
        }
        return answer.result;
    }
    static std::int32_t DORVELNIX_CALL write(void *handle, const char *bytes, std::int32_t count) {
        if (NotedCall *call = current->note(model::PortCallKind::Write, handle)) {
            call->argument = count;
            const std::int32_t noted = count < kNotedBytes ? count : kNotedBytes;
            call->bytes.assign(bytes != nullptr && noted > 0 ? bytes : "",
                               bytes != nullptr && noted > 0 ? static_cast<std::size_t>(noted) : 0);
        }
        return current->reply(model::PortCallKind::Write, count);
    }
    static std::int32_t DORVELNIX_CALL flush(void *handle) {
        current->note(model::PortCallKind::Flush, handle);
        return current->reply(model::PortCallKind::Flush, 0);
    }
};

LeanPort::LeanPort() : calls_(kMostNotedCalls) {
    for (NotedCall &call : calls_) {
        call.bytes.reserve(kNotedBytes);
    }
    current = this;
}

LeanPort::~LeanPort() { current = nullptr; }

const PortOps &LeanPort::ops() {
    static const PortOps table = {Functions::open, Functions::close, Functions::read, Functions::write,
                                  Functions::flush};
    return table;
}

void LeanPort::begin(const model::PortReplies &replies) {
    replies_ = &replies;
    for (std::size_t &count : counts_) {
        count = 0;
    }
    used_ = 0;
    unnoted_ = 0;
}

NotedCall *LeanPort::note(model::PortCallKind kind, const void *handle) {
    if (used_ == calls_.size()) {
        ++unnoted_;
        return nullptr;
    }
    NotedCall &call = calls_[used_++];
    call.kind = kind;
    call.handle = handle;
    call.argument = 0;
    call.timeout = 0;
    call.bytes.clear();
    return &call;
}

std::int32_t LeanPort::reply(model::PortCallKind kind, std::int32_t count) {
    const std::size_t index = counts_[static_cast<int>(kind)]++;
    return model::replyTo(*replies_, kind, index, count);
}

}  // namespace dorvelnix::long_life
