#include "tools/media/ModulePath.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

// The installed effect module (<libdir>/ffgl/ZynGlintcast.so), searched
// after the one beside the executable, so that a build tree's tools use
// their own build's module.
#ifndef ZYN_INSTALLED_PLUGIN_PATH
#define ZYN_INSTALLED_PLUGIN_PATH ""
#endif

namespace render {
namespace {

constexpr const char* kModuleFile = "ZynGlintcast.so";

bool FileExists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ExecutableDir() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string p(buf, static_cast<size_t>(n));
    const size_t slash = p.find_last_of('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

}  // namespace

std::string DefaultPluginPath() {
    const std::string dir = ExecutableDir();
    for (const std::string& p : {dir + "/" + kModuleFile, std::string(ZYN_INSTALLED_PLUGIN_PATH)})
        if (!p.empty() && FileExists(p)) return p;
    return dir + "/" + kModuleFile;
}

}  // namespace render
