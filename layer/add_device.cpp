// The layer's one export: a record of the layer's own in front of a record
// of the real plug-in.
#include <cstdlib>
#include <new>

#include "dorvelnix.h"
#include "layer/layer_state.h"
#include "layer/platform.h"

using dorvelnix::layer::JsonLine;

namespace {

// May throw std::bad_alloc where the layer's own state cannot grow.
DeviceRecord *addLayerRecord() {
    dorvelnix::layer::Layer &layer = dorvelnix::layer::acquireLayer();
    JsonLine line;
    line.text("op", "addDevice")
        .number("thread", static_cast<std::int64_t>(dorvelnix::layer::currentThread()));
    if (!layer.usable) {
        line.null("result").text("error", layer.why);
        layer.trace.write(line);
        return nullptr;
    }
    DeviceRecord *real = layer.realAddDevice();
    // Zeroed, so that a record the host has not completed shows as such.
    auto *visible = static_cast<DeviceRecord *>(std::calloc(1, sizeof(DeviceRecord)));
    auto *state =
        real != nullptr && visible != nullptr ? new (std::nothrow) dorvelnix::layer::RecordState : nullptr;
    if (state == nullptr) {
        std::free(visible);
        line.null("result").text("error", real == nullptr ? "the plug-in's addDevice returned no record"
                                                          : "the layer's memory is exhausted");
        layer.trace.write(line);
        return nullptr;
    }
    dorvelnix::layer::fillOperations(*visible);
    state->visible = visible;
    state->real = real;
    real->portHandle = &state->port;
    real->portOps = &dorvelnix::layer::shimPortOps();
    {
        dorvelnix::layer::Held held(layer.lock);
        try {
            layer.records.emplace(visible, state);
        } catch (...) {
            delete state;
            std::free(visible);
            throw;
        }
        state->port.record = ++layer.recordsHandedOut;
        if (!layer.haveRealOperations.load(std::memory_order_relaxed)) {
            layer.realOperations = *real;
            layer.haveRealOperations.store(true, std::memory_order_release);
        }
    }
    line.number("record", state->port.record).address("result", visible);
    layer.trace.write(line);
    return visible;
}

}  // namespace

// Memory exhausted anywhere in the layer is a null record, as the plug-in
// gives one: no exception ever reaches the host.
extern "C" DORVELNIX_EXPORT DeviceRecord *DORVELNIX_CALL addDevice(void) {
    try {
        return addLayerRecord();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
