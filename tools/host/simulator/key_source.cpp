#include "host/simulator/key_source.h"

#include "host/simulator/keyboard.h"
#include "host/support/secret.h"

namespace dorvelnix::host {
namespace {

void wipeScripts(std::vector<std::string> &scripts) {
    for (std::string &script : scripts) {
        secureWipe(script);
    }
    scripts.clear();
}

}  // namespace

std::optional<Failure> readKeyScripts(KeySource &source, std::vector<std::vector<ScriptedKey>> &scripts) {
    for (std::size_t i = 0; i < source.keys.size(); ++i) {
        KeyScript script = parseKeyScript(source.keys[i]);
        if (!script.error.empty()) {
            secureWipeAll(script.keys);
            for (std::vector<ScriptedKey> &read : scripts) {
                secureWipeAll(read);
            }
            scripts.clear();
            const std::string which =
                source.keys.size() == 1 ? "" : " (script " + std::to_string(i + 1) + ")";
            wipeScripts(source.keys);
            return Failure{kExitUsage, "bad --keys" + which + ": " + script.error};
        }
        scripts.push_back(std::move(script.keys));
    }
    wipeScripts(source.keys);
    return std::nullopt;
}

bool keysFromKeyboard(const KeySource &source) {
    return source.interactive || Keyboard::isTerminal(kStandardInput);
}

}  // namespace dorvelnix::host
