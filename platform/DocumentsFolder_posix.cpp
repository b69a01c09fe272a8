// POSIX side of the documents-folder lookup: the XDG documents folder stands
// in for the Windows shell's "My Documents", and $HOME/Documents for the
// profile's Documents folder. Paths stay UTF-8.
#include "platform/DocumentsFolder.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace zyn {
namespace platform {
namespace {

// Value of an environment variable; empty when unset or empty.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// folder + "/ZynFX/", without doubling a trailing slash.
std::string ZynFXIn(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder == "/") folder.clear();
    return folder + "/ZynFX/";
}

// Reads the value of XDG_DOCUMENTS_DIR from an xdg-user-dirs file. The file
// holds lines of the form  XDG_DOCUMENTS_DIR="$HOME/Documents"  or with an
// absolute path; values are shell-quoted with backslash escapes. Answers
// the absolute folder, or empty when the file has no usable entry.
std::string DocumentsFromUserDirs(const std::string& file, const std::string& home) {
    std::ifstream in(file);
    if (!in) return std::string();
    static const std::string kKey = "XDG_DOCUMENTS_DIR";
    std::string line;
    std::string found;
    while (std::getline(in, line)) {
        size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos || line[i] == '#') continue;
        if (line.compare(i, kKey.size(), kKey) != 0) continue;
        i += kKey.size();
        i = line.find_first_not_of(" \t", i);
        if (i == std::string::npos || line[i] != '=') continue;
        i = line.find_first_not_of(" \t", i + 1);
        if (i == std::string::npos || line[i] != '"') continue;
        // Unquote up to the closing double quote.
        std::string value;
        bool closed = false;
        for (++i; i < line.size(); ++i) {
            char c = line[i];
            if (c == '\\' && i + 1 < line.size()) {
                value += line[++i];
            } else if (c == '"') {
                closed = true;
                break;
            } else {
                value += c;
            }
        }
        if (!closed) continue;
        static const std::string kHome = "$HOME";
        std::string path;
        if (value.compare(0, kHome.size(), kHome) == 0 &&
            (value.size() == kHome.size() || value[kHome.size()] == '/')) {
            if (home.empty()) continue;
            path = home + value.substr(kHome.size());
        } else if (!value.empty() && value[0] == '/') {
            path = value;
        } else {
            continue;  // relative paths are not valid in this file
        }
        found = path;  // a later line overrides an earlier one, as in the shell
    }
    return found;
}

// The user's documents folder as the desktop configures it, or empty.
std::string DocumentsFolder(const std::string& home) {
    std::string env = Env("XDG_DOCUMENTS_DIR");
    if (!env.empty() && env[0] == '/') return env;

    std::string config = Env("XDG_CONFIG_HOME");
    if (config.empty() || config[0] != '/') config = home.empty() ? std::string() : home + "/.config";
    if (!config.empty()) {
        std::string configured = DocumentsFromUserDirs(config + "/user-dirs.dirs", home);
        if (!configured.empty()) return configured;
    }
    return home.empty() ? std::string() : home + "/Documents";
}

}  // namespace

std::vector<std::string> ZynFXDocumentsFolders() {
    std::vector<std::string> out;
    const std::string home = Env("HOME");
    std::string docs = DocumentsFolder(home);
    if (!docs.empty()) out.push_back(ZynFXIn(docs));
    if (!home.empty()) out.push_back(ZynFXIn(home + "/Documents"));
    return out;
}

bool PathExists(const std::string& utf8Path) {
    struct stat st;
    return ::stat(utf8Path.c_str(), &st) == 0;
}

std::FILE* OpenForAppend(const std::string& utf8Path) {
    return std::fopen(utf8Path.c_str(), "ab");
}

bool ToLocalTime(std::time_t t, std::tm* out) {
    return ::localtime_r(&t, out) != nullptr;
}

}  // namespace platform
}  // namespace zyn
