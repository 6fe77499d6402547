#include "conformance/model/port_call.h"

namespace dorvelnix::model {

const char *portCallName(PortCallKind kind) {
    switch (kind) {
        case PortCallKind::Open:
            return "open";
        case PortCallKind::Close:
            return "close";
        case PortCallKind::Read:
            return "read";
        case PortCallKind::Write:
            return "write";
        case PortCallKind::Flush:
            return "flush";
    }
    return "?";
}

}  // namespace dorvelnix::model
