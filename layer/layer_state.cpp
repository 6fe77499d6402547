#include "layer/layer_state.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "layer/platform.h"

namespace dorvelnix::layer {
namespace {

SpinLock creation;
std::atomic<Layer *> current{nullptr};

JsonLine loadLine(const Layer &layer) {
    JsonLine line;
    line.text("op", "load")
        .text("plugin", layer.settings.plugin)
        .number("thread", static_cast<std::int64_t>(currentThread()));
    line.text("settings", layer.settings.file.empty() ? "environment" : layer.settings.file);
    if (!layer.settings.problems.empty()) {
        line.text("settings_problems", layer.settings.problems);
    }
    line.number("result", layer.usable ? 0 : -1);
    if (!layer.usable) {
        line.text("error", layer.why);
    }
    return line;
}

// The trace's path with each %p replaced by the process's number, so that
// the processes of one host (or of check) write a trace each.
std::string tracePath(const std::string &configured) {
    std::string path;
    for (std::size_t at = 0; at < configured.size(); ++at) {
        if (configured.compare(at, 2, "%p") == 0) {
            path += std::to_string(currentProcess());
            ++at;
        } else {
            path += configured[at];
        }
    }
    return path;
}

}  // namespace

Layer::Layer(Settings given) : settings(std::move(given)), findings(trace, settings.abortOnFinding) {
    settings.trace = tracePath(settings.trace);
    if (!settings.trace.empty()) {
        JsonLine about;
        about.text("plugin", settings.plugin);
        std::string error;
        if (!trace.open(settings.trace, settings.reveal, about, error)) {
            why = "cannot write the trace " + settings.trace + ": " + error;
            std::fputs(("dorvelnix-layer: " + why + "\n").c_str(), stderr);
            return;
        }
    }
    if (settings.plugin.empty()) {
        why =
            "DORVELNIX_LAYER_PLUGIN names no plug-in (set it, or write it into dorvelnix-layer.conf beside "
            "the "
            "layer)";
    } else {
        std::string error;
        library = loadLibrary(settings.plugin, error);
        if (library == nullptr) {
            why = "cannot load " + settings.plugin + ": " + error;
        } else {
            void *symbol = findSymbol(library, DORVELNIX_ADD_DEVICE_SYMBOL);
            if (symbol == nullptr) {
                why = settings.plugin + " exports no addDevice";
            } else {
                std::memcpy(&realAddDevice, &symbol, sizeof realAddDevice);
                usable = true;
            }
        }
    }
    const JsonLine line = loadLine(*this);
    if (trace.open()) {
        trace.write(line);
    } else if (!usable) {
        std::fputs(("dorvelnix-layer: " + why + "\n").c_str(), stderr);
    }
}

Layer::~Layer() {
    for (const auto &[visible, state] : records) {
        std::free(state->visible);
        delete state;
    }
    if (library != nullptr) {
        unloadLibrary(library);
    }
}

RecordState *Layer::find(const DeviceRecord *visible) {
    const auto found = records.find(visible);
    return found != records.end() ? found->second : nullptr;
}

Layer *currentLayer() { return current.load(std::memory_order_acquire); }

Layer &acquireLayer() {
    if (Layer *layer = currentLayer()) {
        return *layer;
    }
    Held held(creation);
    if (Layer *layer = currentLayer()) {
        return *layer;
    }
    auto *layer = new Layer(readSettings());
    current.store(layer, std::memory_order_release);
    return *layer;
}

void layerUnloading(bool processEnding) {
    Held held(creation);
    Layer *layer = current.exchange(nullptr);
    if (layer == nullptr) {
        return;
    }
    std::vector<Running> running;
    {
        Held tables(layer->lock);
        running = layer->running;
    }
    for (const Running &left : running) {
        const std::string what =
            std::string(left.op) + " on record " + std::to_string(left.record->port.record) +
            " from thread " + std::to_string(left.thread) + " was still running when the layer was unloaded";
        layer->findings.report(Rule::UnloadRunning, what, JsonLine(left.call), left.line);
    }
    layer->findings.writeVerdict();
    layer->trace.close();
    if (!running.empty() || processEnding) {
        // Code of the plug-in and the layer may still run on another
        // thread: nothing is given back.
        return;
    }
    delete layer;
    releaseRuntime();
}

}  // namespace dorvelnix::layer
