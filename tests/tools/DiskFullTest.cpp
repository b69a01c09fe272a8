// ffgl-render when the disk fills up, on a 256 KB filesystem the test makes
// for itself (a tmpfs in a mount namespace of its own, which needs root): for
// every kind of output, the run fails with the system's reason, publishes
// nothing, leaves the file that stood under the output's name as it was and
// leaves no temporary file or folder of its own behind.
#include "ToolTestSupport.h"
#include "tools/media/Subprocess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <unistd.h>

using tooltest::TempDir;

namespace {

namespace fs = std::filesystem;

// Everything below `root`, by path relative to it: folders as "name/", files
// with their bytes.
std::map<std::string, std::string> Contents(const std::string& root) {
    std::map<std::string, std::string> m;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
        const std::string rel = fs::relative(e.path(), root).string();
        if (e.is_directory())
            m[rel + "/"] = "";
        else
            m[rel] = tooltest::ReadText(e.path().string());
    }
    return m;
}

// One line a path with its size, for a failure message.
std::string Listing(const std::map<std::string, std::string>& contents) {
    std::string text;
    for (const auto& [path, bytes] : contents) text += "  " + path + " (" + std::to_string(bytes.size()) + " bytes)\n";
    return text;
}

struct Outcome {
    int code = -1;
    std::string err;
};

Outcome RunCommand(const std::vector<std::string>& argv) {
    Outcome r;
    render::Subprocess p;
    if (!p.start(argv, false, false, &r.err)) return r;
    r.code = p.wait();
    r.err = p.errorText();
    return r;
}

// A run of the tool on the small filesystem: mounted on dir/disk, seeded
// with dir/seed, `freeBytes` left free, copied afterwards to dir/after.
Outcome OnSmallDisk(const TempDir& dir, long freeBytes, const std::vector<std::string>& toolArgs) {
    fs::create_directories(dir / "disk");
    fs::create_directories(dir / "seed");
    fs::create_directories(dir / "after");
    std::vector<std::string> argv = {"unshare", "-m", "sh", SMALL_DISK_SCRIPT, dir / "disk", dir / "seed",
                                     std::to_string(freeBytes), dir / "after", "timeout", "-s", "KILL", "300",
                                     FFGL_RENDER_EXE};
    argv.insert(argv.end(), toolArgs.begin(), toolArgs.end());
    return RunCommand(argv);
}

// Why the test cannot run here, or empty when it can.
std::string CannotMakeASmallDisk() {
    if (::geteuid() != 0) return "mounting a filesystem of its own needs root";
    TempDir dir;
    fs::create_directories(dir / "m");
    const Outcome r = RunCommand({"unshare", "-m", "mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", dir / "m"});
    if (r.code != 0) return "cannot mount a tmpfs in a mount namespace of its own: " + r.err;
    return {};
}

}  // namespace

TEST(DiskFull, EveryOutputFailsWholeAndKeepsTheEarlierFile) {
    if (const std::string why = CannotMakeASmallDisk(); !why.empty()) GTEST_SKIP() << why;
    struct Case {
        const char* name;
        std::vector<std::string> outputs;  // arguments naming outputs, relative to the disk
        std::vector<std::string> existing;  // files on the disk before the run
        long freeBytes;
    };
    const std::vector<Case> cases = {
        {"mp4 over an earlier file, nothing free", {"-o", "keep.mp4"}, {"keep.mp4"}, 0},
        {"mp4 over an earlier file, room for its start", {"-o", "keep.mp4"}, {"keep.mp4"}, 8 * 1024},
        {"mkv, nothing free", {"-o", "out.mkv"}, {}, 0},
        {"mkv over an earlier file, room for its start", {"-o", "keep.mkv"}, {"keep.mkv"}, 8 * 1024},
        {"mov over an earlier file, nothing free", {"-o", "keep.mov"}, {"keep.mov"}, 0},
        {"mov into a new folder, room for its start", {"-o", "new/sub/out.mov"}, {}, 64 * 1024},
        {"PNG sequence over an earlier frame, nothing free", {"-o", "seq/f_%d.png"}, {"seq/f_2.png"}, 0},
        {"PNG sequence into a new folder, room for a few frames", {"-o", "new/f_%04d.png"}, {}, 64 * 1024},
        {"one PNG over an earlier file, nothing free", {"-o", "keep.png"}, {"keep.png"}, 0},
        {"contact sheet over an earlier file, room for part", {"--contact-sheet", "sheet.png"}, {"sheet.png"},
         16 * 1024},
        {"contact sheet into a new folder, nothing free", {"--contact-sheet", "new/sheet.png"}, {}, 0},
        {"a picture and a video over an earlier file", {"-o", "a.png", "-o", "keep.mp4"}, {"keep.mp4"}, 16 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const std::string& e : c.existing) {
            fs::create_directories(fs::path(dir / ("seed/" + e)).parent_path());
            tooltest::WriteText(dir / ("seed/" + e), "ORIGINAL " + e);
        }
        std::vector<std::string> args = {"--plugin", FAKE_COPY_MODULE, "-i", "demo", "--size", "320x180", "--frames",
                                         "60"};
        for (const std::string& a : c.outputs) args.push_back(a[0] == '-' ? a : dir / ("disk/" + a));
        const Outcome r = OnSmallDisk(dir, c.freeBytes, args);
        ASSERT_NE(r.code, 125) << "the small filesystem could not be made: " << r.err;
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_EQ(r.err.rfind("ffgl-render: error: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // The disk holds what it held before: the earlier files, byte for
        // byte, and nothing else (no temporary file, no new folder).
        const auto after = Contents(dir / "after"), seed = Contents(dir / "seed");
        EXPECT_TRUE(after == seed) << "after the run:\n" << Listing(after) << "before:\n" << Listing(seed);
    }
}

// The same filesystem with room enough: the output replaces the earlier file
// and is a whole video, so the failures above are the full disk's.
TEST(DiskFull, WithRoomTheOutputReplacesTheEarlierFile) {
    if (const std::string why = CannotMakeASmallDisk(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    fs::create_directories(dir / "seed");
    tooltest::WriteText(dir / "seed/keep.mp4", "ORIGINAL");
    const Outcome r = OnSmallDisk(dir, 200 * 1024,
                              {"--plugin", FAKE_COPY_MODULE, "-i", "demo", "--size", "64x36", "--frames", "10", "-o",
                               dir / "disk/keep.mp4"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::string out, line, error;
    int code = -1;
    ASSERT_TRUE(render::RunCapture({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0",
                                    "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", dir / "after/keep.mp4"},
                                   &out, &code, &line, &error))
        << error;
    EXPECT_EQ(code, 0) << line;
    EXPECT_EQ(out, "10\n");
    EXPECT_EQ(Contents(dir / "after").size(), 1u) << "no temporary file left";
}
