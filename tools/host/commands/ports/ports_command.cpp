#include "host/commands/ports/ports_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>

#include "conformance/text/escape.h"
#include "host/commands/cli/option_kinds.h"
#include "host/commands/cli/report.h"
#include "host/console/console.h"
#include "host/port/serial_ports.h"
#include "host/port/usb_port.h"
#include "host/support/json_text.h"

namespace dorvelnix::host {
namespace {

std::string usbJson(const SerialPortInfo::Usb &usb) {
    JsonObject object;
    object.text("vendorId", usb.vendorId)
        .text("productId", usb.productId)
        .text("serial", usb.serial)
        .text("manufacturer", usb.manufacturer)
        .text("product", usb.product);
    return object.str();
}

std::string portsJson(const std::vector<SerialPortInfo> &ports) {
    std::vector<std::string> list;
    for (const SerialPortInfo &port : ports) {
        std::vector<std::string> byId;
        for (const std::string &link : port.byId) {
            byId.push_back(jsonString(link));
        }
        JsonObject object;
        object.text("device", port.device)
            .raw("byId", jsonArray(byId))
            .text("driver", port.driver)
            .text("description", port.description)
            .raw("usb", port.usb ? usbJson(*port.usb) : "null");
        list.push_back(object.str());
    }
    return JsonObject::document().raw("ports", jsonArray(list)).str() + "\n";
}

// Text from a device, safe to print: no byte of it reaches the terminal as
// a control.
std::string shown(const std::string &text) { return conformance::escaped(text, 200); }

std::string portsText(const std::vector<SerialPortInfo> &ports) {
    if (ports.empty()) {
        return "no serial ports found\n";
    }
    std::string text;
    for (const SerialPortInfo &port : ports) {
        text += shown(port.device);
        if (const auto &usb = port.usb) {
            text += "  usb " + shown(usb->vendorId) + ":" + shown(usb->productId);
            for (const std::string *part : {&usb->manufacturer, &usb->product}) {
                if (!part->empty()) {
                    text += "  " + shown(*part);
                }
            }
            if (!usb->serial.empty()) {
                text += "  serial " + shown(usb->serial);
            }
        }
        if (!port.description.empty()) {
            text += "  " + shown(port.description);
        }
        if (!port.driver.empty()) {
            text += "  (" + shown(port.driver) + ")";
        }
        text += "\n";
        for (const std::string &link : port.byId) {
            text += "  " + shown(link) + "\n";
        }
    }
    return text;
}

}  // namespace

PortsCommandOptions::PortsCommandOptions(CommandLine &commandLine)
    : command_(commandLine.addCommand("ports", "list the serial ports present, with their USB identity")) {
    command_.add_flag("--json", json_, "print the list as one JSON object");
    // Tests only: a made-up sysfs tree. Hidden from --help.
    command_
        .add_option("--usb", usb_,
                    "only the ports of the USB device VID:PID, or VID:PID:SERIAL (the identity a port is "
                    "chosen by with usb:VID:PID[:SERIAL])")
        ->type_name("ID");
    command_.add_option(kSystemRootOption, root_)->group("");
}

bool PortsCommandOptions::given() const { return command_.parsed(); }

std::optional<Failure> PortsCommandOptions::take(PortsOptions &options) {
    options.json = json_;
    options.root = root_;
    if (command_.count("--usb") > 0) {
        std::string error;
        options.usb = parseUsbIdentity(kUsbPortPrefix + usb_, error);
        if (!options.usb) {
            return usage("--usb: " + error);
        }
    }
    return std::nullopt;
}

int portsCommand(const PortsOptions &options) {
    std::string error;
    auto ports = listSerialPorts(options.root, error);
    if (!ports) {
        return report({kExitToolFailed, error});
    }
    if (const auto &usb = options.usb) {
        ports->erase(
            std::remove_if(ports->begin(), ports->end(),
                           [&usb](const SerialPortInfo &port) { return !hasUsbIdentity(port, *usb); }),
            ports->end());
    }
    const std::string text = options.json ? portsJson(*ports)
                             : ports->empty() && options.usb
                                 ? "no serial port is " + usbIdentityText(*options.usb) + "\n"
                                 : portsText(*ports);
    if (!writeOut(text)) {
        return report({kExitToolFailed, "cannot write the list to standard output"});
    }
    return kExitOk;
}

}  // namespace dorvelnix::host
