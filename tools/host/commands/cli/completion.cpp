// The bash completion of dorvelnix-host, written from the same tables as
// --help: every command and option on the command line, so that a new one
// completes as soon as --help names it.

#include <CLI/CLI.hpp>

#include <algorithm>

#include "host/commands/cli/command_line.h"

namespace dorvelnix::host {
namespace {

// Values that name a file, completed as files; those a command offers (a
// mode, a baud rate, a row id) from its list; the others are left to the
// person (a number, a key script).
bool namesAFile(const std::string &typeName) {
    return typeName == "FILE" || typeName == "PATH" || typeName == "DEVICE";
}

// `list` joined by `between`.
std::string joined(const std::vector<std::string> &list, const char *between) {
    std::string text;
    for (const std::string &item : list) {
        text += (text.empty() ? "" : between) + item;
    }
    return text;
}

// One arm of a case statement, none for no patterns.
std::string arm(const std::vector<std::string> &patterns, const std::string &body) {
    return patterns.empty() ? std::string() : "    " + joined(patterns, "|") + ")\n" + body;
}

}  // namespace

std::string CommandLine::bashCompletion() {
    settle();
    std::vector<std::string> commands;
    std::vector<std::string> fileValues;   // "command --option" whose value is a file
    std::string offeredValues;             // the arms of options whose values are known
    std::vector<std::string> otherValues;  // "command --option" whose value is something else
    std::vector<std::string> positionals;  // commands that take files after their options
    std::string options;                   // the arms that list each command's options
    for (const Added &added : commands_) {
        const CLI::App &command = *added.command;
        const std::string &name = command.get_name();
        commands.push_back(name);
        std::vector<std::string> names;
        for (const CLI::Option *option : command.get_options()) {
            if (option->get_group().empty()) {
                continue;  // hidden from --help, so from completion too
            }
            if (option->get_lnames().empty()) {
                positionals.push_back(name);
                continue;
            }
            const std::string longName = "--" + option->get_lnames().front();
            names.push_back(longName);
            if (option->get_items_expected_max() == 0) {
                continue;
            }
            const std::string pattern = "\"" + name + " " + longName + "\"";
            const auto offered = std::find_if(offered_.begin(), offered_.end(),
                                              [option](const auto &entry) { return entry.first == option; });
            if (offered != offered_.end()) {
                offeredValues +=
                    arm({pattern}, "        COMPREPLY=($(compgen -W \"" + joined(offered->second(), " ") +
                                       "\" -- \"$cur\"))\n        return ;;\n");
            } else {
                (namesAFile(option->get_type_name()) ? fileValues : otherValues).push_back(pattern);
            }
        }
        options += "    " + name + ") options=\"" + joined(names, " ") + "\" ;;\n";
    }
    return "# bash completion for " + std::string(kProgram) + ", written by `" + kProgram +
           " --bash-completion`\n"
           "_dorvelnix_host() {\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
           "    local command= options= i\n"
           "    COMPREPLY=()\n"
           "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
           "        case ${COMP_WORDS[i]} in\n"
           "        " +
           joined(commands, "|") +
           ") command=${COMP_WORDS[i]}; break ;;\n"
           "        esac\n"
           "    done\n"
           "    if [[ -z $command ]]; then\n"
           "        COMPREPLY=($(compgen -W \"" +
           joined(commands, " ") +
           " --help --version\" -- \"$cur\"))\n"
           "        return\n"
           "    fi\n"
           "    case \"$command $prev\" in\n" +
           arm(fileValues, "        COMPREPLY=($(compgen -f -- \"$cur\"))\n        return ;;\n") +
           offeredValues + arm(otherValues, "        return ;;\n") +
           "    esac\n"
           "    case $command in\n" +
           options +
           "    esac\n"
           "    case \"$cur,$command\" in\n"
           "    -*) COMPREPLY=($(compgen -W \"$options\" -- \"$cur\")) ;;\n" +
           [&positionals] {
               std::vector<std::string> patterns;
               for (const std::string &command : positionals) {
                   patterns.push_back("*," + command);
               }
               return arm(patterns, "        COMPREPLY=($(compgen -f -- \"$cur\")) ;;\n");
           }() +
           "    *) COMPREPLY=($(compgen -W \"$options\" -- \"$cur\")) ;;\n"
           "    esac\n"
           "}\n"
           "complete -F _dorvelnix_host -o filenames " +
           kProgram + "\n";
}

}  // namespace dorvelnix::host
