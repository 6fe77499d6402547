#include "host/loader/host_device.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "conformance/text/escape.h"
#include "host/loader/library_kind.h"
#include "host/loader/load_failure.h"
#include "host/process/plugin_crash.h"
#include "host/support/this_program.h"

namespace dorvelnix::host {
namespace {

constexpr std::size_t kLongestShownText = 40;
// '/', and on Windows '\\' too.
constexpr char kPathSeparators[] = {'/', std::filesystem::path::preferred_separator, '\0'};

}  // namespace

std::string defaultPluginPath() {
    // With no separator in the program's path the current directory stands in: "/opt/bin/tool"
    // gives "/opt/bin", plain "tool" gives ".".
    const std::string exe = thisProgram();
    const std::size_t slash = exe.find_last_of(kPathSeparators);
    const std::string directory = slash == std::string::npos ? "." : exe.substr(0, slash);
    // In the build tree the plug-in is built beside this program; installed,
    // it is among the libraries, at the same place relative to the program.
    const std::string beside = directory + "/" + DORVELNIX_PLUGIN_FILE_NAME;
    std::error_code error;
    // With the error_code overload a directory that can't be read counts as "not there" instead of
    // throwing. The path returned below is not tested here; checkPluginFile reports it if it is
    // absent.
    if (std::filesystem::exists(std::filesystem::u8path(beside), error)) {
        return beside;
    }
    return directory + "/" + DORVELNIX_PLUGIN_FROM_PROGRAM;
}

std::string asFilePath(const std::string &path) {
    // "pin.so" becomes "./pin.so", while "lib/pin.so" stays as it is.
    return path.find_first_of(kPathSeparators) == std::string::npos ? "./" + path : path;
}

std::optional<Failure> checkPluginFile(const std::string &path) {
    const std::string shown = conformance::escapedControls(path);
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(std::filesystem::u8path(path), error);
    if (error || !std::filesystem::exists(status)) {
        const bool missing = !error || error == std::errc::no_such_file_or_directory;
        const std::string why = missing ? missingFileReason() : error.message();
        return Failure{kExitPluginMissing, "plug-in " + shown + ": " + why};
    }
    if (!std::filesystem::is_regular_file(status)) {
        return Failure{kExitPluginMissing, "plug-in " + shown + ": not a regular file"};
    }
    return std::nullopt;
}

std::string printable(const char *text) {
    // Read no further than is shown: the plug-in's text may not end.
    std::size_t length = 0;
    // The loop may stop at 41, one byte past the limit, so a longer text reaches escaped longer
    // than the 40 it is told to show. The text must not be null.
    while (length <= kLongestShownText && text[length] != '\0') {
        ++length;
    }
    return conformance::escaped(std::string_view(text, length), kLongestShownText);
}

std::optional<Failure> loadDevice(const std::string &path, HostDevice &device) {
    const std::string shown = conformance::escapedControls(path);
    if (auto missing = checkPluginFile(path)) {
        return missing;
    }
    // A library of another platform or width is told plainly, before the
    // loader gives its own less helpful message.
    if (auto kind = unloadableKind(path, conformance::readLibraryExportsFromFile(path))) {
        return kind;
    }
    {
        const PluginCall call("its initialisation");
        // Loaded as a file, never as a name the loader searches for.
        device.plugin.emplace(asFilePath(path));
    }
    if (!device.plugin->loaded()) {
        return Failure{kExitPluginUnloadable, loadFailure(path, *device.plugin)};
    }
    const DorvelnixAddDevice addDevice = device.plugin->addDevice();
    if (addDevice == nullptr) {
        return Failure{kExitNoAddDevice,
                       "plug-in " + shown + " has no " DORVELNIX_ADD_DEVICE_SYMBOL " export"};
    }
    DeviceRecord *record = nullptr;
    {
        const PluginCall call(DORVELNIX_ADD_DEVICE_SYMBOL);
        record = addDevice();
    }
    if (record == nullptr) {
        return Failure{kExitNoRecord,
                       "plug-in " + shown + ": " DORVELNIX_ADD_DEVICE_SYMBOL " returned no record"};
    }
    const char *type = nullptr;
    if (record->getDeviceType != nullptr) {
        const PluginCall call("getDeviceType");
        type = record->getDeviceType();
    }
    if (type == nullptr || std::strcmp(type, DORVELNIX_DEVICE_TYPE) != 0) {
        return Failure{kExitNotPinDevice, "plug-in " + shown + " drives device type \"" +
                                              (type != nullptr ? printable(type) : "") + "\", not \"" +
                                              DORVELNIX_DEVICE_TYPE "\""};
    }
    device.record = record;
    return std::nullopt;
}

}  // namespace dorvelnix::host
