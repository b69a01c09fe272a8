// The performance log on Windows: a "perf_on" marker in the ZynFX folder of
// the shell's documents folder switches the log on, and the plugin appends
// its lines to perf.log beside the marker. This goes through the shell
// lookup at run time and the UTF-16 file calls of the plugin.
#include "tests/blackbox/Blackbox.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shlobj.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace blackbox {
namespace {

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string ReadAll(const std::wstring& path) {
    std::string text;
    if (std::FILE* f = _wfopen(path.c_str(), L"rb")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

TEST(WindowsPerfLog, MarkerInTheShellDocumentsFolderWritesPerfLogBesideIt) {
    wchar_t documents[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, documents), S_OK);
    const std::wstring folder = std::wstring(documents) + L"\\ZynFX\\";
    const std::wstring marker = folder + L"perf_on";
    const std::wstring log = folder + L"perf.log";
    if (Exists(marker) || Exists(log))
        GTEST_SKIP() << "this machine already has a ZynFX perf_on or perf.log; the test leaves them alone";
    const bool madeFolder = CreateDirectoryW(folder.c_str(), nullptr) != FALSE;
    ASSERT_TRUE(madeFolder || GetLastError() == ERROR_ALREADY_EXISTS);
    // Whatever happens below, the marker and the log go again.
    struct Cleanup {
        const std::wstring &folder, &marker, &log;
        bool madeFolder;
        ~Cleanup() {
            DeleteFileW(marker.c_str());
            DeleteFileW(log.c_str());
            if (madeFolder) RemoveDirectoryW(folder.c_str());
        }
    } cleanup{folder, marker, log, madeFolder};
    std::FILE* m = _wfopen(marker.c_str(), L"wb");  // an empty marker file
    ASSERT_NE(m, nullptr);
    std::fclose(m);

    testsupport::GLTestContext gl;
    ASSERT_TRUE(gl.ok()) << gl.error();
    host::Module* module = SharedModule();
    ASSERT_NE(module, nullptr);
    constexpr int kW = 48, kH = 32;
    std::vector<uint8_t> picture(kW * kH * 4, 255);
    host::InputTexture input;
    host::HostFramebuffer output;
    ASSERT_TRUE(input.create(picture.data(), kW, kH)) << input.error();
    ASSERT_TRUE(output.create(kW, kH)) << output.error();
    host::Instance inst(*module);
    ASSERT_TRUE(inst.instantiate(0, 0, kW, kH)) << inst.error();

    // A log line covers a few seconds of frames; draw until one is there,
    // for a bounded time.
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::seconds(30);
    int frames = 0;
    while (!Exists(log) && std::chrono::steady_clock::now() - start < limit) {
        host::Instance::FrameInput in;
        in.time = frames / 60.0;
        ASSERT_TRUE(inst.renderFrame(in, input, output)) << inst.error();
        ++frames;
    }
    EXPECT_TRUE(inst.deinstantiate()) << inst.error();
    ASSERT_TRUE(Exists(log)) << "no perf.log beside the marker after " << frames << " frames";
    const std::string text = ReadAll(log);
    const std::string firstLine = text.substr(0, text.find('\n'));
    EXPECT_NE(firstLine.find("Zyn Glintcast"), std::string::npos) << firstLine;
    EXPECT_NE(firstLine.find("48x32"), std::string::npos) << firstLine;
    EXPECT_NE(firstLine.find(" fps "), std::string::npos) << firstLine;
}

}  // namespace
}  // namespace blackbox
