// Where a bridge finds its FFGL module: beside itself first, then the
// installed effect module; a folder or a missing file is no module.
#include "bridges/common/ModuleBeside.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Each case lays out real files under one temporary folder and asks the bridge's lookup what it
// finds, so the rules are checked against the file system itself.
TEST(ModuleLookup, BesideFirstThenInstalledAndOnlyRegularFiles) {
    char pattern[] = "/tmp/zyn-module-lookup.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    enum class Is { Missing, File, Folder, LinkToFile };
    struct Case {
        const char* what;
        Is beside, installed;
        const char* found;  // "beside", "installed" or "" for none
    };
    const Case cases[] = {
        {"both there: beside wins", Is::File, Is::File, "beside"},
        {"only the installed one", Is::Missing, Is::File, "installed"},
        {"only beside", Is::File, Is::Missing, "beside"},
        {"neither", Is::Missing, Is::Missing, ""},
        {"a folder named like the module beside is skipped", Is::Folder, Is::File, "installed"},
        {"a folder where the installed one goes is no module", Is::Missing, Is::Folder, ""},
        {"a link to a module beside counts", Is::LinkToFile, Is::File, "beside"},
    };
    // Every case gets its own numbered folder, so nothing one case made can be found by the next.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path caseDir = dir / std::to_string(n++);
        fs::create_directories(caseDir / "lib");
        // The link target is written in every case, but under a name that matches neither place,
        // so it is reached only through a link.
        std::ofstream(caseDir / "target.so") << "module";
        bridge::BesideModule m;
        m.ffgl = (caseDir / "zyn_glintcast.ffgl").string();
        m.installed = (caseDir / "lib" / "ZynGlintcast.so").string();
        // Missing makes nothing at all. The parent folders exist by now, so the other three kinds
        // can be made straight away.
        const auto make = [&](Is is, const std::string& path) {
            switch (is) {
                case Is::Missing: break;
                case Is::File: std::ofstream(path) << "module"; break;
                case Is::Folder: fs::create_directories(path); break;
                case Is::LinkToFile: fs::create_symlink(caseDir / "target.so", path); break;
            }
        };
        make(c.beside, m.ffgl);
        make(c.installed, m.installed);
        // The table's word becomes the full path the lookup should return. It is wrapped in
        // std::string because comparing two char pointers would compare addresses, not text.
        const std::string want = std::string(c.found) == "beside"      ? m.ffgl
                                 : std::string(c.found) == "installed" ? m.installed
                                                                       : std::string();
        EXPECT_EQ(m.Found(), want);
        if (want.empty()) {
            // The message names both places, beside first.
            const std::string said = m.Missing();
            const size_t beside = said.find(m.ffgl), installed = said.find(m.installed);
            EXPECT_NE(beside, std::string::npos) << said;
            EXPECT_NE(installed, std::string::npos) << said;
            EXPECT_LT(beside, installed) << said;
        }
    }
    // A build that installs no module looks beside itself only.
    bridge::BesideModule alone;
    // Only ffgl is set and nothing exists there, so Found gives an empty path and Searched lists
    // this one place.
    alone.ffgl = (dir / "none.ffgl").string();
    EXPECT_EQ(alone.Found(), "");
    EXPECT_EQ(alone.Searched(), alone.ffgl + " (beside the bridge)");
    // A failed EXPECT does not end the test, so the cleanup is still reached.
    fs::remove_all(dir);
}

}  // namespace
