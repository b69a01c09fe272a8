// Performance log: the switch (FX_PERF and "perf_on" markers in the ZynFX
// documents folders), the three-second check, the five-second window and the
// exact line written to "perf.log", the GPU timestamp ring, and the release
// of the queries. Time is driven through an injected clock; GPU results come
// from the query shim where exact figures matter.
#include "framework/PerfLog.h"
#include "platform/DocumentsFolder.h"
#include "tests/support/TestSupport.h"
#include "tests/unit/PerfLogGlShim.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Sets or clears environment variables for one test and puts the previous
// values back afterwards.
class EnvGuard {
public:
    ~EnvGuard() {
        for (auto& [name, old] : saved_) {
            if (old.first) ::setenv(name.c_str(), old.second.c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    void Set(const std::string& name, const std::string& value) {
        Save(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void Unset(const std::string& name) {
        Save(name);
        ::unsetenv(name.c_str());
    }

private:
    void Save(const std::string& name) {
        if (saved_.count(name)) return;
        const char* v = std::getenv(name.c_str());
        saved_[name] = {v != nullptr, v ? std::string(v) : std::string()};
    }
    std::map<std::string, std::pair<bool, std::string>> saved_;
};

std::string MakeTempDir() {
    std::string pattern = (fs::temp_directory_path() / "zyn-perflog-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const char* made = ::mkdtemp(buf.data());
    return made ? std::string(made) : std::string();
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line + "\n");
    return lines;
}

void Touch(const std::string& path) { std::ofstream(path).put('\n'); }

const char* RegisteredName() {
    static const char field[16] = {'Z', 'y', 'n', ' ', 'G', 'l', 'i', 'n', 't', 'c', 'a', 's', 't', 0, 0, 0};
    return field;
}

// A log line starts with the local date and time, two spaces, then the rest.
// Answers the rest, after checking the date is well formed and close to now.
std::string AfterDate(const std::string& line) {
    static const std::regex kDate(R"(^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})  )");
    std::smatch m;
    if (!std::regex_search(line, m, kDate)) {
        ADD_FAILURE() << "no date at the start of: " << line;
        return line;
    }
    std::tm tm{};
    std::istringstream(m[1].str()) >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
    tm.tm_isdst = -1;
    const double skew = std::difftime(std::time(nullptr), std::mktime(&tm));
    EXPECT_LT(std::abs(skew), 120.0) << "date not local now: " << m[1].str();
    return line.substr(m[0].length());
}

// Common ground: a GL context, the query shim, a temporary home folder with
// no documents configuration, FX_PERF cleared, fresh process-wide switch
// state, an injected clock starting at t0, and the registered name.
class PerfLogTest : public ::testing::Test {
protected:
    static constexpr double t0 = 1000.0;

    void SetUp() override {
        ASSERT_TRUE(gl_.ok()) << gl_.error();
        root_ = MakeTempDir();
        ASSERT_FALSE(root_.empty());
        home_ = root_ + "/home";
        fs::create_directories(home_);
        env_.Set("HOME", home_);
        env_.Unset("XDG_DOCUMENTS_DIR");
        env_.Unset("XDG_CONFIG_HOME");
        env_.Unset("FX_PERF");
        zyn::perf::ResetSwitchStateForTesting();
        zyn::perf::SetPluginNameSource(&RegisteredName);
        shim_.Install();
    }

    void TearDown() override {
        shim_.Uninstall();
        for (auto& log : logs_) log->Release();
        zyn::perf::SetPluginNameSource(nullptr);
        zyn::perf::ResetSwitchStateForTesting();
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }

    // A new instance driven by this test's clock.
    zyn::PerfLog& NewLog() {
        logs_.push_back(std::make_unique<zyn::PerfLog>());
        logs_.back()->SetClock([this] { return now_; });
        return *logs_.back();
    }

    // One frame at time `at`: CPU time cpuSec, fake GPU time gpuMs.
    void Frame(zyn::PerfLog& log, double at, double cpuSec = 1.0 / 256, double gpuMs = 2.5,
               int w = 1920, int h = 1080, float scale = 0.75f) {
        now_ = at;
        log.FrameStart();
        shim_.gpuNowNs += static_cast<uint64_t>(gpuMs * 1e6);
        now_ = at + cpuSec;
        log.FrameEnd(w, h, scale);
        shim_.gpuNowNs += 1000000;  // idle time between frames
    }

    std::string DocsZynFX() const { return home_ + "/Documents/ZynFX/"; }

    testsupport::GLTestContext gl_;
    perftest::GlQueryShim shim_;
    EnvGuard env_;
    std::string root_;
    std::string home_;
    double now_ = t0;
    std::vector<std::unique_ptr<zyn::PerfLog>> logs_;
};

constexpr double kStep = 1.0 / 16;  // frame period: exact in binary

// The exact text of the lines, one per five seconds, the first five seconds
// after logging came on, and the window restarting after each line.
TEST_F(PerfLogTest, WritesOneExactLinePerFiveSecondWindow) {
    env_.Set("FX_PERF", "1");
    fs::create_directories(DocsZynFX());
    shim_.fake = true;
    zyn::PerfLog& log = NewLog();
    const std::string path = DocsZynFX() + "perf.log";

    std::vector<int> lineFrames;
    for (int k = 0; k <= 170; ++k) {
        const double cpu = (k == 10) ? 1.0 / 128 : 1.0 / 256;  // 7.8125 ms once, else 3.90625 ms
        const double gpu = (k == 20) ? 4.0 : 2.5;
        const size_t before = ReadLines(path).size();
        Frame(log, t0 + k * kStep, cpu, gpu);
        if (ReadLines(path).size() != before) lineFrames.push_back(k);
    }
    // Frame 80 is the first to end at or after t0 + 5; the second window
    // starts where the first ended and closes exactly at frame 160.
    EXPECT_EQ(lineFrames, (std::vector<int>{80, 160}));

    std::vector<std::string> lines = ReadLines(path);
    ASSERT_EQ(lines.size(), 2u);
    // 81 frames over 5.00390625 s; 80 GPU samples (frame 80's result is read in
    // the next window) averaging (79 x 2.5 + 4) / 80.
    EXPECT_EQ(AfterDate(lines[0]),
              "Zyn Glintcast      1920x1080  scale  75%   16.2 fps  gpu   2.52 ms (max   4.00)  cpu  3.95 ms (max  7.81)\n");
    EXPECT_EQ(AfterDate(lines[1]),
              "Zyn Glintcast      1920x1080  scale  75%   16.0 fps  gpu   2.50 ms (max   2.50)  cpu  3.91 ms (max  3.91)\n");
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Windows in which no GPU time was read print an average of -1.00.
struct NoGpuCase {
    const char* name;
    bool available;  // results ever reported available
    double gpuMs;    // GPU time between the two timestamps
};

class PerfLogNoGpuTest : public PerfLogTest, public ::testing::WithParamInterface<NoGpuCase> {};

TEST_P(PerfLogNoGpuTest, GpuAverageIsMinusOne) {
    const NoGpuCase& c = GetParam();
    env_.Set("FX_PERF", "1");
    fs::create_directories(DocsZynFX());
    shim_.fake = true;
    shim_.available = c.available;
    zyn::PerfLog& log = NewLog();
    for (int k = 0; k <= 80; ++k) Frame(log, t0 + k * kStep, 1.0 / 256, c.gpuMs, 640, 360, 1.0f);

    std::vector<std::string> lines = ReadLines(DocsZynFX() + "perf.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(AfterDate(lines[0]),
              "Zyn Glintcast       640x360   scale 100%   16.2 fps  gpu  -1.00 ms (max   0.00)  cpu  3.91 ms (max  3.91)\n");
    if (!c.available) {
        // The four slots filled up and stayed pending: after the first four
        // frames no timestamp was issued at all.
        EXPECT_EQ(log.PendingSlots(), 4);
        EXPECT_EQ(shim_.queryCounter, 8);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PerfLogNoGpuTest,
                         ::testing::Values(NoGpuCase{"ResultsNeverAvailable", false, 2.5},
                                           NoGpuCase{"EndNotAfterStart", true, 0.0}),
                         [](const ::testing::TestParamInfo<NoGpuCase>& i) { return std::string(i.param.name); });

// A ring that was full goes on timing as soon as results come in.
TEST_F(PerfLogTest, FullRingResumesWhenResultsArrive) {
    env_.Set("FX_PERF", "1");
    fs::create_directories(DocsZynFX());
    shim_.fake = true;
    shim_.available = false;
    zyn::PerfLog& log = NewLog();
    for (int k = 0; k < 40; ++k) Frame(log, t0 + k * kStep);
    EXPECT_EQ(log.PendingSlots(), 4);
    shim_.available = true;
    for (int k = 40; k <= 80; ++k) Frame(log, t0 + k * kStep, 1.0 / 256, 3.0);
    std::vector<std::string> lines = ReadLines(DocsZynFX() + "perf.log");
    ASSERT_EQ(lines.size(), 1u);
    // The four stale results count (2.5 ms each) and so do the 40 new ones
    // (3 ms each): 130 ms over 44 samples.
    EXPECT_NE(lines[0].find("gpu   2.95 ms (max   3.00)"), std::string::npos) << lines[0];
}

// Which folder the switch picks, for FX_PERF and markers in the candidates.
struct SwitchCase {
    const char* name;
    bool fxPerf;
    bool markerInFirst;
    bool markerInSecond;
    int expectFolder;  // 0 first candidate, 1 second, -1 logging off
};

class PerfLogSwitchTest : public PerfLogTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(PerfLogSwitchTest, PicksTheFolder) {
    const SwitchCase& c = GetParam();
    const std::string first = root_ + "/docs/ZynFX/";
    const std::string second = DocsZynFX();
    env_.Set("XDG_DOCUMENTS_DIR", root_ + "/docs");
    if (c.fxPerf) env_.Set("FX_PERF", "");  // any value, even empty, switches on
    fs::create_directories(first);
    fs::create_directories(second);
    if (c.markerInFirst) Touch(first + "perf_on");
    if (c.markerInSecond) Touch(second + "perf_on");
    ASSERT_EQ(zyn::perf::CandidateFolders(), (std::vector<std::string>{first, second}));

    zyn::PerfLog& log = NewLog();
    for (int k = 0; k <= 80; ++k) Frame(log, t0 + k * kStep);

    const std::string folders[2] = {first, second};
    if (c.expectFolder < 0) {
        EXPECT_FALSE(log.LoggingOn());
        EXPECT_EQ(log.LogFolder(), "");
    } else {
        EXPECT_TRUE(log.LoggingOn());
        EXPECT_EQ(log.LogFolder(), folders[c.expectFolder]);
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(fs::exists(folders[i] + "perf.log"), i == c.expectFolder) << "folder " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PerfLogSwitchTest,
    ::testing::Values(SwitchCase{"FxPerfAloneUsesFirstCandidate", true, false, false, 0},
                      SwitchCase{"FxPerfWithMarkerInLaterCandidate", true, false, true, 1},
                      SwitchCase{"MarkerOnlyInLaterCandidate", false, false, true, 1},
                      SwitchCase{"FirstMarkerWins", false, true, true, 0},
                      SwitchCase{"NeitherSwitch", false, false, false, -1}),
    [](const ::testing::TestParamInfo<SwitchCase>& i) { return std::string(i.param.name); });

// Creating the marker while running switches logging on at the next
// three-second check; the first line comes five seconds after that; deleting
// the marker switches it off at the next check.
TEST_F(PerfLogTest, MarkerFileSwitchesOnAndOffWhileRunning) {
    fs::create_directories(DocsZynFX());
    const std::string marker = DocsZynFX() + "perf_on";
    const std::string path = DocsZynFX() + "perf.log";
    zyn::PerfLog& log = NewLog();

    double onAt = -1, offAt = -1;
    std::vector<double> lineTimes;
    for (int k = 0; k <= 16 * 30; ++k) {
        const double t = t0 + k * kStep;
        if (k == 16 * 1) Touch(marker);               // t0 + 1
        if (k == 16 * 12 + 8) fs::remove(marker);     // t0 + 12.5
        const bool wasOn = log.LoggingOn();
        const size_t before = ReadLines(path).size();
        Frame(log, t);
        if (!wasOn && log.LoggingOn() && onAt < 0) onAt = t;
        if (wasOn && !log.LoggingOn() && offAt < 0) offAt = t;
        if (ReadLines(path).size() != before) lineTimes.push_back(t);
    }
    // The checks fall at t0, t0 + 3, t0 + 6, ...
    EXPECT_EQ(onAt, t0 + 3);
    EXPECT_EQ(offAt, t0 + 15);
    // Lines 5 s after switching on, then 5 s apart, and none once off.
    ASSERT_EQ(lineTimes.size(), 2u);
    EXPECT_EQ(lineTimes[0], t0 + 8);
    EXPECT_EQ(lineTimes[1], t0 + 13);
    EXPECT_EQ(log.LogFolder(), "");
}

// Switching on again starts a fresh window: the earlier on-period's frames
// and times are not carried into the line.
TEST_F(PerfLogTest, SwitchingOnAgainStartsAFreshWindow) {
    fs::create_directories(DocsZynFX());
    const std::string marker = DocsZynFX() + "perf_on";
    const std::string path = DocsZynFX() + "perf.log";
    Touch(marker);
    zyn::PerfLog& log = NewLog();
    for (int k = 0; k < 32; ++k) Frame(log, t0 + k * kStep);  // on at t0
    ASSERT_TRUE(log.LoggingOn());
    fs::remove(marker);
    for (int k = 32; k < 64; ++k) Frame(log, t0 + k * kStep);  // off at t0 + 3
    ASSERT_FALSE(log.LoggingOn());
    Touch(marker);
    std::vector<int> lineFrames;
    for (int k = 64; k <= 16 * 12; ++k) {  // on again at t0 + 6
        const size_t before = ReadLines(path).size();
        Frame(log, t0 + k * kStep);
        if (ReadLines(path).size() != before) lineFrames.push_back(k);
    }
    EXPECT_EQ(lineFrames, (std::vector<int>{16 * 11}));
    std::vector<std::string> lines = ReadLines(path);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" 16.2 fps"), std::string::npos) << lines[0];
}

// A folder that does not exist drops the line silently, is not created, and
// the window restarts as if the line had been written.
TEST_F(PerfLogTest, UnwritableFolderDropsLineAndRestartsWindow) {
    env_.Set("FX_PERF", "1");
    const std::string folder = DocsZynFX();
    ASSERT_FALSE(fs::exists(folder));
    zyn::PerfLog& log = NewLog();
    for (int k = 0; k <= 88; ++k) Frame(log, t0 + k * kStep);  // line due at frame 80: dropped
    EXPECT_TRUE(log.LoggingOn());
    EXPECT_EQ(log.LogFolder(), folder);
    EXPECT_FALSE(fs::exists(home_ + "/Documents")) << "the log folder must never be created";

    fs::create_directories(folder);
    std::vector<int> lineFrames;
    for (int k = 89; k <= 170; ++k) {
        const size_t before = ReadLines(folder + "perf.log").size();
        Frame(log, t0 + k * kStep);
        if (ReadLines(folder + "perf.log").size() != before) lineFrames.push_back(k);
    }
    // Five seconds after the dropped line, covering only the frames since it.
    EXPECT_EQ(lineFrames, (std::vector<int>{160}));
    std::vector<std::string> lines = ReadLines(folder + "perf.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" 16.0 fps"), std::string::npos) << lines[0];
}

// With FX_PERF and no candidate folder at all, the line goes to "perf.log" in
// the current directory.
TEST_F(PerfLogTest, NoCandidateFolderWritesToCurrentDirectory) {
    env_.Set("FX_PERF", "1");
    env_.Unset("HOME");
    ASSERT_TRUE(zyn::perf::CandidateFolders().empty());
    const fs::path cwd = fs::current_path();
    const std::string work = root_ + "/cwd";
    fs::create_directories(work);
    fs::current_path(work);
    zyn::PerfLog& log = NewLog();
    for (int k = 0; k <= 80; ++k) Frame(log, t0 + k * kStep);
    fs::current_path(cwd);
    EXPECT_TRUE(log.LoggingOn());
    EXPECT_EQ(log.LogFolder(), "");
    EXPECT_EQ(ReadLines(work + "/perf.log").size(), 1u);
}

// The switch is scanned at most once per three seconds for the whole
// process: a second instance checking within that time takes the shared
// result. Several instances write their own lines into the same file. A
// clock that jumped back more than ten seconds forces a new scan.
TEST_F(PerfLogTest, ScanIsSharedBetweenInstancesAndRateLimited) {
    fs::create_directories(DocsZynFX());
    const std::string marker = DocsZynFX() + "perf_on";
    zyn::PerfLog& a = NewLog();
    zyn::PerfLog& b = NewLog();

    Frame(a, t0);  // scans: off until t0 + 3
    Touch(marker);
    Frame(b, t0 + 1);  // checks, but takes the shared result
    EXPECT_FALSE(b.LoggingOn());
    Frame(a, t0 + 3);  // scans again: on
    EXPECT_TRUE(a.LoggingOn());
    Frame(b, t0 + 3.5);  // not due for its own check yet
    EXPECT_FALSE(b.LoggingOn());
    Frame(b, t0 + 4);  // its check takes the shared result of t0 + 3
    EXPECT_TRUE(b.LoggingOn());

    for (int k = 0; k <= 16 * 6; ++k) {
        Frame(a, t0 + 4 + k * kStep);
        Frame(b, t0 + 4 + k * kStep + kStep / 2);
    }
    std::vector<std::string> lines = ReadLines(DocsZynFX() + "perf.log");
    EXPECT_EQ(lines.size(), 2u) << "one line per instance per window";

    // The last scan was at t0 + 9, so the next is due at t0 + 12. A clock
    // up to ten seconds behind that trusts the shared result; further behind
    // (a clock that jumped back) it scans at once.
    fs::remove(marker);
    zyn::PerfLog& c = NewLog();
    Frame(c, t0 + 2.5);
    EXPECT_TRUE(c.LoggingOn());
    zyn::PerfLog& d = NewLog();
    Frame(d, t0 + 1.5);
    EXPECT_FALSE(d.LoggingOn());
}

// Release gives back the eight timestamp queries and forgets pending
// results; the next frame makes new ones.
TEST_F(PerfLogTest, ReleaseDeletesQueriesAndNextFrameMakesThemAgain) {
    env_.Set("FX_PERF", "1");
    zyn::PerfLog& log = NewLog();
    for (int k = 0; k < 3; ++k) Frame(log, t0 + k * kStep);
    ASSERT_TRUE(log.QueriesMade());
    ASSERT_EQ(shim_.genQueries, 1);
    ASSERT_EQ(shim_.names.size(), 8u);
    glFinish();

    log.Release();
    EXPECT_FALSE(log.QueriesMade());
    EXPECT_EQ(log.PendingSlots(), 0);
    EXPECT_EQ(shim_.deleteQueries, 1);
    for (GLuint name : shim_.names) EXPECT_FALSE(glIsQuery(name)) << name;
    log.Release();  // twice is harmless
    EXPECT_EQ(shim_.deleteQueries, 1);

    Frame(log, t0 + 3 * kStep);
    EXPECT_TRUE(log.QueriesMade());
    EXPECT_EQ(shim_.genQueries, 2);
    EXPECT_EQ(log.PendingSlots(), 1);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// With the log off and pass timings not enabled at load, a frame issues no
// GL query call at all; FX_PASS_TIMES set now changes nothing. Switching the
// log on makes the same frames issue queries, which shows the shim sees them.
TEST_F(PerfLogTest, BothOffIssueNoQueryAtAll) {
    ASSERT_FALSE(zyn::PassTimesEnabled()) << "run this test without FX_PASS_TIMES in the environment";
    env_.Set("FX_PASS_TIMES", "1");
    EXPECT_FALSE(zyn::PassTimesEnabled());

    zyn::PerfLog& log = NewLog();
    auto driverFrame = [&](double at) {
        now_ = at;
        log.FrameStart();
        for (int stage = 0; stage < zyn::kPassStageCount; ++stage) log.PassTimerBegin(stage);
        log.ReportPassTimes();
        log.FrameEnd(1280, 720, 1.0f);
    };
    ::testing::internal::CaptureStderr();
    for (int k = 0; k < 16 * 8; ++k) driverFrame(t0 + k * kStep);  // several checks, two windows
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(shim_.Total(), 0);
    EXPECT_EQ(err, "");

    env_.Set("FX_PERF", "1");
    for (int k = 16 * 8; k < 16 * 12; ++k) driverFrame(t0 + k * kStep);
    EXPECT_GT(shim_.queryCounter, 0);
    EXPECT_EQ(shim_.beginQuery, 0) << "pass timers stay off";
}

// Real timestamps from the driver give a real GPU figure.
TEST_F(PerfLogTest, RealTimestampsGiveAGpuFigure) {
    env_.Set("FX_PERF", "1");
    fs::create_directories(DocsZynFX());
    zyn::PerfLog& log = NewLog();

    GLuint tex = 0, fbo = 0;
    GLint prevFbo = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &prevFbo);
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));

    for (int k = 0; k <= 80; ++k) {
        now_ = t0 + k * kStep;
        log.FrameStart();
        glClear(GL_COLOR_BUFFER_BIT);
        now_ += 1.0 / 256;
        log.FrameEnd(256, 256, 1.0f);
        glFinish();
    }
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(prevFbo));
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);

    std::vector<std::string> lines = ReadLines(DocsZynFX() + "perf.log");
    ASSERT_EQ(lines.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lines[0], m, std::regex(R"(gpu +(-?[0-9.]+) ms \(max +([0-9.]+)\))"))) << lines[0];
    EXPECT_GE(std::stod(m[1].str()), 0.0) << lines[0];
    EXPECT_GE(std::stod(m[2].str()), std::stod(m[1].str())) << lines[0];
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The name field is read as at most 16 characters.
TEST(PerfLogNameTest, NameIsAtMostSixteenCharacters) {
    static const char kFull[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";  // no terminator within 16
    struct Case {
        zyn::perf::PluginNameSource source;
        std::string expect;
    } cases[] = {
        {&RegisteredName, "Zyn Glintcast"},
        {[]() -> const char* { return kFull; }, "ABCDEFGHIJKLMNOP"},
        {[]() -> const char* { return nullptr; }, ""},
        {nullptr, ""},
    };
    for (const Case& c : cases) {
        zyn::perf::SetPluginNameSource(c.source);
        EXPECT_EQ(zyn::perf::PluginName(), c.expect);
    }
    zyn::perf::SetPluginNameSource(nullptr);
}

}  // namespace
