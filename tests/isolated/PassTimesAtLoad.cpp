// The pass timings are switched by FX_PASS_TIMES as it stands when the
// library is loaded. Each case runs in a fresh child process (this same
// executable, started again with a chosen environment and one of the
// disabled child tests below), so the variable is set or absent before any
// of the library's code runs.
#include "framework/PerfLog.h"
#include "tests/support/TestSupport.h"
#include "tests/unit/PerfLogGlShim.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// ---- Parent side: run one child test with a chosen environment -------------

struct ChildRun {
    int status = -1;  // exit code, or -1 when it did not exit normally
    std::string out;  // the child's standard output (gtest's report)
    std::string err;  // the child's standard error
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

ChildRun RunChild(const std::string& test, const std::map<std::string, std::optional<std::string>>& changes) {
    ChildRun run;
    std::string dirPattern = (fs::temp_directory_path() / "zyn-passtimes-XXXXXX").string();
    std::vector<char> dirBuf(dirPattern.begin(), dirPattern.end());
    dirBuf.push_back('\0');
    if (!::mkdtemp(dirBuf.data())) return run;
    const std::string dir = dirBuf.data();
    const std::string home = dir + "/home";
    fs::create_directories(home);
    const std::string outPath = dir + "/out.txt";
    const std::string errPath = dir + "/err.txt";

    // Environment: this process's, without anything that could switch the
    // performance log on, with the requested changes.
    std::map<std::string, std::optional<std::string>> all = {
        {"FX_PERF", std::nullopt}, {"FX_PASS_TIMES", std::nullopt}, {"XDG_DOCUMENTS_DIR", std::nullopt},
        {"XDG_CONFIG_HOME", std::nullopt}, {"HOME", home}};
    for (const auto& [k, v] : changes) all[k] = v;
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        if (!all.count(entry.substr(0, entry.find('=')))) envText.push_back(entry);
    }
    for (const auto& [k, v] : all) {
        if (v) envText.push_back(k + "=" + *v);
    }
    std::vector<char*> envp;
    for (std::string& s : envText) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=" + test;
    std::string disabled = "--gtest_also_run_disabled_tests";
    std::vector<char*> argv = {self.data(), filter.data(), disabled.data(), nullptr};

    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0) ::_exit(126);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execve(self.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    if (pid > 0) {
        int status = 0;
        if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    }
    run.out = Slurp(outPath);
    run.err = Slurp(errPath);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return run;
}

void ExpectChildPassed(const ChildRun& run) {
    EXPECT_EQ(run.status, 0) << "child output:\n" << run.out << "\nchild stderr:\n" << run.err;
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test."), std::string::npos) << run.out;
}

TEST(PassTimesAtLoad, SetBeforeLoadPrintsExactLineEveryThirtyFrames) {
    ExpectChildPassed(RunChild("PassTimesChild.DISABLED_ExactLineEveryThirtyFrames", {{"FX_PASS_TIMES", ""}}));
}

TEST(PassTimesAtLoad, SetBeforeLoadTimesRealGpuWork) {
    ExpectChildPassed(RunChild("PassTimesChild.DISABLED_RealGpuWork", {{"FX_PASS_TIMES", "1"}}));
}

TEST(PassTimesAtLoad, SetAfterLoadDoesNothing) {
    ExpectChildPassed(RunChild("PassTimesChild.DISABLED_SetAfterLoadDoesNothing", {}));
}

// ---- Child side --------------------------------------------------------------

// Stage durations of the fake GPU, in milliseconds.
constexpr double kStageMs[zyn::kPassStageCount] = {1.0, 2.0, 0.25, 0.0, 0.0, 6.0, 3.0, 8.0};

// One frame as the frame driver runs it, with the performance log off. Every
// third frame the blit stage is not started at all.
void DriverFrame(zyn::PerfLog& log, perftest::GlQueryShim& shim, int frame) {
    log.FrameStart();
    for (int stage = 0; stage < zyn::kPassStageCount; ++stage) {
        if (stage == zyn::kPassBlit && frame % 3 == 0) continue;
        log.PassTimerBegin(stage);
        shim.gpuNowNs += static_cast<uint64_t>(kStageMs[stage] * 1e6);
    }
    log.ReportPassTimes();
    log.FrameEnd(1920, 1080, 1.0f);
}

TEST(PassTimesChild, DISABLED_ExactLineEveryThirtyFrames) {
    ASSERT_TRUE(zyn::PassTimesEnabled());
    testsupport::GLTestContext gl;
    ASSERT_TRUE(gl.ok()) << gl.error();
    perftest::GlQueryShim shim;
    shim.Install();
    shim.fake = true;
    zyn::PerfLog log;

    std::vector<int> lineFrames;
    std::vector<std::string> lines;
    for (int frame = 1; frame <= 90; ++frame) {
        ::testing::internal::CaptureStderr();
        DriverFrame(log, shim, frame);
        std::string err = ::testing::internal::GetCapturedStderr();
        if (!err.empty()) {
            lineFrames.push_back(frame);
            lines.push_back(err);
        }
    }
    EXPECT_EQ(lineFrames, (std::vector<int>{30, 60, 90}));
    // The blit ran in 20 of the 30 frames: its figure is still the sum / 30.
    for (const std::string& line : lines) {
        EXPECT_EQ(line,
                  "passes ms: stab 1.000 fields 2.000 hist 0.250 pre 0.000 state 0.000 main 6.000 blit 2.000 "
                  "debris 8.000\n");
    }
    // The performance log is off, so only pass-timer queries were made.
    EXPECT_EQ(shim.queryCounter, 0);
    EXPECT_EQ(shim.genQueries, 4) << "the query sets are made once";
    EXPECT_EQ(shim.beginQuery, 90 * 8 - 30);
    EXPECT_EQ(shim.endQuery, shim.beginQuery);
    EXPECT_FALSE(log.QueriesMade());
    shim.Uninstall();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(PassTimesChild, DISABLED_RealGpuWork) {
    ASSERT_TRUE(zyn::PassTimesEnabled());
    testsupport::GLTestContext gl;
    ASSERT_TRUE(gl.ok()) << gl.error();
    zyn::PerfLog log;

    GLuint tex = 0, fbo = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 512, 512, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));

    int lineFrame = 0;
    std::string line;
    for (int frame = 1; frame <= 40 && lineFrame == 0; ++frame) {
        ::testing::internal::CaptureStderr();
        log.FrameStart();
        for (int stage = 0; stage < zyn::kPassStageCount; ++stage) {
            log.PassTimerBegin(stage);
            if (stage == zyn::kPassMain) glClear(GL_COLOR_BUFFER_BIT);
        }
        log.ReportPassTimes();
        log.FrameEnd(512, 512, 1.0f);
        line = ::testing::internal::GetCapturedStderr();
        if (!line.empty()) lineFrame = frame;
        glFinish();
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);

    // Results are read without waiting, so the 30th frame's may come in a
    // few frames later, never before.
    EXPECT_GE(lineFrame, 30);
    EXPECT_LE(lineFrame, 34);
    static const std::regex kLine(
        R"(^passes ms: stab (\d+\.\d{3}) fields (\d+\.\d{3}) hist (\d+\.\d{3}) pre (\d+\.\d{3}) )"
        R"(state (\d+\.\d{3}) main (\d+\.\d{3}) blit (\d+\.\d{3}) debris (\d+\.\d{3})\n$)");
    EXPECT_TRUE(std::regex_match(line, kLine)) << line;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(PassTimesChild, DISABLED_SetAfterLoadDoesNothing) {
    ASSERT_EQ(std::getenv("FX_PASS_TIMES"), nullptr);
    ::setenv("FX_PASS_TIMES", "1", 1);
    EXPECT_FALSE(zyn::PassTimesEnabled());

    testsupport::GLTestContext gl;
    ASSERT_TRUE(gl.ok()) << gl.error();
    perftest::GlQueryShim shim;
    shim.Install();
    zyn::PerfLog log;
    ::testing::internal::CaptureStderr();
    for (int frame = 1; frame <= 60; ++frame) DriverFrame(log, shim, frame);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(shim.Total(), 0) << "no query of any kind";
    shim.Uninstall();
}

}  // namespace
