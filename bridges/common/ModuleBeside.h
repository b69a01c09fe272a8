// Where a bridge finds the FFGL module it hosts, in this order:
//   1. beside the bridge's own shared library, named like it with ".ffgl" for
//      ".so" (<folder>/zyn_glintcast.so hosts <folder>/zyn_glintcast.ffgl):
//      the build tree's layout, and the way to pair a bridge with another
//      module;
//   2. the effect module installed once for every program that hosts it,
//      <libdir>/ffgl/ZynGlintcast.so (ZYN_INSTALLED_FFGL_MODULE, set by the
//      install rules; /usr/lib/x86_64-linux-gnu/ffgl/ZynGlintcast.so in the
//      Debian packages).
// The first of them that is a file is the one loaded.
#pragma once

#include <dlfcn.h>
#include <sys/stat.h>

#include <string>

namespace bridge {

// The last part of a path.
inline std::string Basename(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct BesideModule {
    std::string library;    // the bridge's own file
    std::string name;       // its file name without ".so"
    std::string ffgl;       // <its folder>/<name>.ffgl
    std::string installed;  // the installed effect module; empty in a build that installs none

    // The module to load: the first of `ffgl` and `installed` that is a
    // regular file (or a link to one); empty when neither is.
    std::string Found() const {
        for (const std::string* p : {&ffgl, &installed}) {
            struct stat st {};
            if (!p->empty() && ::stat(p->c_str(), &st) == 0 && S_ISREG(st.st_mode)) return *p;
        }
        return {};
    }

    // The places looked at, in order, for messages.
    std::string Searched() const {
        std::string s = ffgl + " (beside the bridge)";
        if (!installed.empty()) s += ", then " + installed + " (the installed effect module)";
        return s;
    }

    // What a bridge says when Found() is empty.
    std::string Missing() const { return "cannot load module: no FFGL module found; looked for " + Searched(); }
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
#ifdef ZYN_INSTALLED_FFGL_MODULE
    m.installed = ZYN_INSTALLED_FFGL_MODULE;
#endif
    return m;
}

}  // namespace bridge
