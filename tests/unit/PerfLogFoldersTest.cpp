// The candidate ZynFX documents folders on POSIX: the XDG documents folder
// (environment, else the xdg-user-dirs file, else $HOME/Documents) followed by
// $HOME/Documents, each + "/ZynFX/"; and the process-wide list built once.
#include "framework/PerfLog.h"
#include "platform/DocumentsFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs each test with HOME and the two XDG variables unset and a temporary directory of its own,
// and puts the environment back afterwards. The tests set the variables, write user-dirs files
// below root_ and compare whole lists, so order and repeated entries count. The variables belong
// to the whole process, so every test must start from SetUp's clean state and not run beside
// another in the same process.
class PerfLogFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_DOCUMENTS_DIR", "XDG_CONFIG_HOME"}) {
            const char* v = std::getenv(name);
            // Unset and set-but-empty are told apart by the flag, since TearDown must unset the
            // one and set the other. The null check is needed because a std::string can't be built
            // from a null pointer.
            saved_[name] = {v != nullptr, v ? v : ""};
            ::unsetenv(name);
        }
        std::string pattern = (fs::temp_directory_path() / "zyn-folders-XXXXXX").string();
        // mkdtemp overwrites the X's in place, so it gets a writable copy. The iterators leave out
        // the terminating NUL, which is added by hand.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        ASSERT_NE(::mkdtemp(buf.data()), nullptr);
        root_ = buf.data();
        zyn::perf::ResetSwitchStateForTesting();
    }
    void TearDown() override {
        for (auto& [name, old] : saved_) {
            if (old.first) ::setenv(name.c_str(), old.second.c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        zyn::perf::ResetSwitchStateForTesting();
        // With an error_code, a failed removal doesn't throw out of TearDown.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    void WriteFile(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the lookup reads it.
        std::ofstream(path, std::ios::binary) << text;
    }

    // Variable name to (was set, old value).
    std::map<std::string, std::pair<bool, std::string>> saved_;
    std::string root_;
};

TEST_F(PerfLogFoldersTest, CandidatesFollowTheDesktopConfiguration) {
    struct Case {
        const char* name;
        std::function<void(const std::string& home)> arrange;
        std::function<std::vector<std::string>(const std::string& home)> expect;
    };
    const std::string kUserDirsHeader =
        "# This file is written by xdg-user-dirs-update\n"
        "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n";
    const Case cases[] = {
        {"environment variable first",
         [&](const std::string& home) {
             ::setenv("XDG_DOCUMENTS_DIR", "/srv/team docs/", 1);
             // Must lose to the variable: "Ignored" in the result would mean the file was
             // preferred.
             WriteFile(home + "/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Ignored\"\n");
         },
         [](const std::string& home) {
             // The variable's trailing slash doesn't lead to a doubled one, and the space is kept.
             return std::vector<std::string>{"/srv/team docs/ZynFX/", home + "/Documents/ZynFX/"};
         }},
        {"user-dirs file under XDG_CONFIG_HOME, $HOME-relative",
         [&](const std::string& home) {
             ::setenv("XDG_CONFIG_HOME", (root_ + "/cfg").c_str(), 1);
             WriteFile(root_ + "/cfg/user-dirs.dirs",
                       kUserDirsHeader + "XDG_DOCUMENTS_DIR=\"$HOME/Mes Documents\"\n");
         },
         [](const std::string& home) {
             return std::vector<std::string>{home + "/Mes Documents/ZynFX/", home + "/Documents/ZynFX/"};
         }},
        {"user-dirs file in ~/.config, absolute and escaped, comment ignored",
         [&](const std::string& home) {
             // The file holds /data/\"q\" \$x between the outer quotes. Dropping the backslashes
             // gives /data/"q" $x, with $x left as text and not expanded.
             WriteFile(home + "/.config/user-dirs.dirs",
                       kUserDirsHeader + "# XDG_DOCUMENTS_DIR=\"$HOME/Old\"\n"
                                         "XDG_DOCUMENTS_DIR=\"/data/\\\"q\\\" \\$x\"\n");
         },
         [](const std::string& home) {
             return std::vector<std::string>{"/data/\"q\" $x/ZynFX/", home + "/Documents/ZynFX/"};
         }},
        {"user-dirs file without a documents entry",
         [&](const std::string& home) { WriteFile(home + "/.config/user-dirs.dirs", kUserDirsHeader); },
         [](const std::string& home) {
             // The fallback equals the second candidate, and the repeat is kept.
             return std::vector<std::string>{home + "/Documents/ZynFX/", home + "/Documents/ZynFX/"};
         }},
        {"relative values are not folders",
         [&](const std::string& home) {
             ::setenv("XDG_DOCUMENTS_DIR", "Documents", 1);
             WriteFile(home + "/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"Docs\"\n");
         },
         [](const std::string& home) {
             return std::vector<std::string>{home + "/Documents/ZynFX/", home + "/Documents/ZynFX/"};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The index in the array names the home, 0 for the first case, so no case sees files
        // written by an earlier one. This needs c to be a reference into cases.
        const std::string home = root_ + "/" + std::to_string(&c - cases);
        fs::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_DOCUMENTS_DIR");
        ::unsetenv("XDG_CONFIG_HOME");
        c.arrange(home);
        EXPECT_EQ(zyn::platform::ZynFXDocumentsFolders(), c.expect(home));
    }
    // Looking never creates anything.
    EXPECT_FALSE(fs::exists(root_ + "/0/Documents"));
}

TEST_F(PerfLogFoldersTest, NoHomeAndNoConfigurationGivesNoCandidate) {
    EXPECT_TRUE(zyn::platform::ZynFXDocumentsFolders().empty());
    ::setenv("XDG_DOCUMENTS_DIR", "/srv/docs", 1);
    // Without HOME the second candidate is left out, not built from an empty prefix.
    EXPECT_EQ(zyn::platform::ZynFXDocumentsFolders(), std::vector<std::string>{"/srv/docs/ZynFX/"});
}

// The process-wide list is built on first use and kept; an empty list is
// built again on the next use.
TEST_F(PerfLogFoldersTest, ListIsKeptOnceBuiltAndRebuiltWhileEmpty) {
    EXPECT_TRUE(zyn::perf::CandidateFolders().empty());
    ::setenv("HOME", "/home/first", 1);
    const std::vector<std::string> first = {"/home/first/Documents/ZynFX/", "/home/first/Documents/ZynFX/"};
    EXPECT_EQ(zyn::perf::CandidateFolders(), first);
    ::setenv("HOME", "/home/second", 1);
    // A fresh lookup would give /home/second, so the old paths show that the list was kept.
    EXPECT_EQ(zyn::perf::CandidateFolders(), first);
}

}  // namespace
