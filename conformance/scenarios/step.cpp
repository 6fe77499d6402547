#include "scenarios/step.h"

#include <utility>

#include "scenarios/guarded_buffer.h"

namespace dorvelnix::conformance::steps {
namespace {

const char *operationName(Operation operation) {
    switch (operation) {
        case Operation::ReadPin:
            return "readPin";
        case Operation::BeginEntryMode1:
            return "beginEntryMode1";
        case Operation::BeginEntryMode2:
            return "beginEntryMode2";
        case Operation::ReadKey:
            return "readKey";
        case Operation::EndEntry:
            return "endEntry";
    }
    return "?";
}

std::string reads(int count, std::int32_t timeout) {
    const std::string call = "read(1," + std::to_string(timeout) + ")";
    return count == 1 ? call : call + "x" + std::to_string(count);
}

}  // namespace

std::string runStep(DeviceRecord &record, const Step &step) {
    ScriptedPort port(step.port);
    port.attachTo(record);
    GuardedBuffer buffer;
    std::int32_t result = 0;
    switch (step.operation) {
        case Operation::ReadPin:
            result = record.readPin(&record, buffer.entry(), step.mode);
            break;
        case Operation::BeginEntryMode1:
            result = record.beginEntryMode1(&record);
            break;
        case Operation::BeginEntryMode2:
            result = record.beginEntryMode2(&record);
            break;
        case Operation::ReadKey:
            result = static_cast<unsigned char>(record.readKey(&record));
            break;
        case Operation::EndEntry:
            result = record.endEntry(&record);
            break;
    }
    std::string why;
    if (result != step.result) {
        why += "result " + std::to_string(result) + ", want " + std::to_string(step.result) + "; ";
    }
    if (port.trace() != step.trace) {
        why += "port calls \"" + port.trace() + "\", want \"" + step.trace + "\"; ";
    }
    if (step.operation == Operation::ReadPin) {
        const std::string bufferWhy = buffer.check(step.buffer);
        if (!bufferWhy.empty()) {
            why += bufferWhy + "; ";
        }
    }
    if (!why.empty()) {
        why.resize(why.size() - 2);
    }
    return why;
}

DeviceRecord *newRecord(ScenarioContext &context, std::string &why) {
    const DorvelnixAddDevice addDevice = context.plugin.addDevice();
    if (addDevice == nullptr) {
        why = "no addDevice export";
        return nullptr;
    }
    DeviceRecord *record = addDevice();
    if (record == nullptr) {
        why = "addDevice returned a null pointer";
    }
    return record;
}

std::string runCase(ScenarioContext &context, const ProtocolCase &protocolCase) {
    std::string why;
    DeviceRecord *record = newRecord(context, why);
    if (record == nullptr) {
        return why;
    }
    for (std::size_t i = 0; i < protocolCase.steps.size(); ++i) {
        const Step &step = protocolCase.steps[i];
        why = runStep(*record, step);
        if (!why.empty()) {
            std::string where = operationName(step.operation);
            if (step.operation == Operation::ReadPin) {
                where += " mode " + std::to_string(step.mode);
            }
            if (protocolCase.steps.size() > 1) {
                where = "step " + std::to_string(i + 1) + " (" + where + ")";
            }
            return where + ": " + why;
        }
    }
    return {};
}

// A whole entry whose port opens: start command, flush, reads, end, close.
std::string entry(const char *start, int readCount, std::int32_t timeout) {
    std::string trace = "open(0)";
    if (start != nullptr) {
        trace += std::string(" write(") + start + ")";
    }
    return trace + " flush " + reads(readCount, timeout) + " write(83) close";
}

Step readPin(std::int16_t mode, PortScript port, std::int16_t result, std::string buffer, std::string trace) {
    return {Operation::ReadPin, mode, std::move(port), result, std::move(trace), std::move(buffer)};
}

Step stepwise(Operation operation, PortScript port, std::int32_t result, std::string trace) {
    return {operation, 0, std::move(port), result, std::move(trace)};
}

PortScript keys(std::string typed) { return {0, 0, std::move(typed), 0}; }

}  // namespace dorvelnix::conformance::steps
