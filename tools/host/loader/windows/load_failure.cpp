// Windows: the loader's error code in the system's words, and for a
// missing dependency the DLL that the loader cannot find: the import
// tables of the plug-in and of the DLLs it needs, read along the loader's
// search for a plug-in (its own folder, this program's, the system's).

#include "host/loader/load_failure.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <vector>

#include "conformance/exports/exports.h"
#include "conformance/text/escape.h"
#include "host/support/this_program.h"
#include "host/support/windows/windows_error.h"

namespace dorvelnix::host {
namespace {

// How deep the search follows the DLLs that the plug-in's DLLs need.
constexpr int kDeepestDependency = 8;
// C++ exceptions that nobody caught while the DLL loaded, by the runtime
// that threw them.
constexpr DWORD kGccException = 0x20474343;
constexpr DWORD kMicrosoftException = 0xE06D7363;

std::wstring folderOf(const std::wstring &path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

std::wstring systemFolder() {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(folder, length) : std::wstring();
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

class DependencySearch {
public:
    explicit DependencySearch(const std::string &plugin)
        : folders_{folderOf(conformance::fullWidePath(plugin)), folderOf(widened(thisProgram())),
                   systemFolder()} {}

    // The chain of DLLs down to the first one the loader cannot find, or
    // nothing when every DLL named is there.
    std::optional<std::vector<std::string>> missingFrom(const std::wstring &file, int depth) {
        const conformance::LibraryExports read = conformance::readLibraryExportsFromFile(narrowed(file));
        for (const std::string &name : read.imports) {
            if (!seen_.insert(lowered(name)).second || apiSet(name) ||
                GetModuleHandleW(widened(name).c_str()) != nullptr) {
                continue;  // an API set, or loaded already with all it needs
            }
            const std::optional<std::wstring> found = locate(widened(name));
            if (!found) {
                return std::vector<std::string>{name};
            }
            if (depth < kDeepestDependency) {
                if (auto deeper = missingFrom(*found, depth + 1)) {
                    deeper->insert(deeper->begin(), name);
                    return deeper;
                }
            }
        }
        return std::nullopt;
    }

private:
    static bool apiSet(const std::string &name) {
        const std::string lower = lowered(name);
        return lower.rfind("api-ms-", 0) == 0 || lower.rfind("ext-ms-", 0) == 0;
    }

    std::optional<std::wstring> locate(const std::wstring &name) const {
        for (const std::wstring &folder : folders_) {
            if (folder.empty()) {
                continue;
            }
            const std::wstring candidate = folder + L"\\" + name;
            const DWORD attributes = GetFileAttributesW(candidate.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                return candidate;
            }
        }
        return std::nullopt;
    }

    std::vector<std::wstring> folders_;
    std::set<std::string> seen_;
};

std::string fileName(const std::string &path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string loadFailure(const std::string &path, const conformance::Plugin &plugin) {
    const auto code = static_cast<DWORD>(plugin.systemError());
    const std::string start = "cannot load plug-in " + conformance::escapedControls(path) + ": ";
    const std::string system = windowsErrorText(code, fileName(path));
    switch (code) {
        case ERROR_MOD_NOT_FOUND: {
            DependencySearch search(path);
            if (auto chain = search.missingFrom(widened(path), 0)) {
                std::string needs = "it needs ";
                for (std::size_t i = 0; i < chain->size(); ++i) {
                    needs += (i == 0 ? "" : ", which needs ") + conformance::escapedControls((*chain)[i]);
                }
                return start + needs +
                       ", found neither in its own folder nor in this program's or the system's (" + system +
                       ")";
            }
            break;
        }
        case ERROR_DLL_INIT_FAILED:
            return start + "its initialisation (DllMain) refused to load it (" + system + ")";
        case ERROR_NOACCESS:
            return start + "it crashed while it loaded, in DllMain or a static constructor (" + system + ")";
        case ERROR_PROC_NOT_FOUND:
            return start + "a DLL it needs lacks a function it takes from it (" + system + ")";
        case ERROR_BAD_EXE_FORMAT:
            return start + "it is no DLL this program can load (" + system + ")";
        case kGccException:
        case kMicrosoftException: {
            char what[96];
            describeException(code, what, sizeof what);
            return start + "it let a C++ exception out while it loaded (" + what + ")";
        }
        default:
            break;
    }
    return start + system;
}

std::string missingFileReason() { return windowsErrorText(ERROR_FILE_NOT_FOUND); }

}  // namespace dorvelnix::host
