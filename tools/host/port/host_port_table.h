// The port table the host lends the plug-in for one of its own port objects:
// five plain functions that turn the port handle back into the object and
// run its operation as the host's own code (a fault in there is the host's,
// not the plug-in's).
#pragma once

#include <cstdint>

#include "dorvelnix.h"
#include "host/process/plugin_crash.h"

namespace dorvelnix::host {

// `Port` has open(selector), close(), read(bytes, count, timeout),
// write(bytes, count) and flush(), with the port operations' results. The
// functions are in the boundary's calling convention, whatever the
// compiler's default.
template <typename Port>
struct PortTable {
    static std::int32_t DORVELNIX_CALL open(void *handle, std::int32_t selector) {
        const HostCode host;
        return static_cast<Port *>(handle)->open(selector);
    }
    static std::int32_t DORVELNIX_CALL close(void *handle) {
        const HostCode host;
        return static_cast<Port *>(handle)->close();
    }
    static std::int32_t DORVELNIX_CALL read(void *handle, char *bytes, std::int32_t count,
                                            std::int32_t timeout) {
        const HostCode host;
        return static_cast<Port *>(handle)->read(bytes, count, timeout);
    }
    static std::int32_t DORVELNIX_CALL write(void *handle, const char *bytes, std::int32_t count) {
        const HostCode host;
        return static_cast<Port *>(handle)->write(bytes, count);
    }
    static std::int32_t DORVELNIX_CALL flush(void *handle) {
        const HostCode host;
        return static_cast<Port *>(handle)->flush();
    }
};

template <typename Port>
const PortOps &portTableOf() {
    static const PortOps table = {PortTable<Port>::open, PortTable<Port>::close, PortTable<Port>::read,
                                  PortTable<Port>::write, PortTable<Port>::flush};
    return table;
}

}  // namespace dorvelnix::host
