// Where a bridge finds the FFGL module it hosts: the file beside the bridge's
// own shared library, named like it with ".ffgl" for ".so"
// (<folder>/zyn_glintcast.so hosts <folder>/zyn_glintcast.ffgl).
#pragma once

#include <dlfcn.h>

#include <string>

namespace bridge {

// The last part of a path.
inline std::string Basename(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct BesideModule {
    std::string library;  // the bridge's own file
    std::string name;     // its file name without ".so"
    std::string ffgl;     // <its folder>/<name>.ffgl
};

// For the shared library this code is linked into, found by one of its own
// addresses; `fallbackFile` names it when the system cannot say.
inline BesideModule ModuleBesideThisLibrary(const char* fallbackFile) {
    BesideModule m;
    Dl_info info{};
    m.library = dladdr(reinterpret_cast<void*>(&ModuleBesideThisLibrary), &info) && info.dli_fname
                    ? std::string(info.dli_fname)
                    : std::string(fallbackFile);
    m.name = Basename(m.library);
    const std::string so = ".so";
    if (m.name.size() > so.size() && m.name.compare(m.name.size() - so.size(), so.size(), so) == 0)
        m.name.resize(m.name.size() - so.size());
    const size_t slash = m.library.find_last_of('/');
    m.ffgl = (slash == std::string::npos ? std::string(".") : m.library.substr(0, slash)) + "/" + m.name + ".ffgl";
    return m;
}

}  // namespace bridge
