/*
 * Runs the render executable as a child process and gives tests a scratch directory and whole-file
 * text access. RunTool collects all of the child's output into a ToolResult before it returns.
 * TempDir ties a directory's life to its own, so results must be read before it goes out of scope.
 */
#include "ToolTestSupport.h"

#include "tests/support/TestSupport.h"
#include "tools/media/Subprocess.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tooltest {

ToolResult RunTool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {FFGL_RENDER_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    ToolResult r;
    render::Subprocess p;
    std::string error;
    // If the start fails, code keeps its default of -1 and err carries the reason.
    if (!p.start(argv, false, true, &error)) {
        r.err = error;
        return r;
    }
    char buf[4096];
    // Standard output is drained before wait(), because a child blocked on a full pipe would never
    // exit.
    for (;;) {
        const long n = p.readFull(buf, sizeof buf);
        if (n <= 0) break;
        r.out.append(buf, static_cast<size_t>(n));
    }
    p.closeStdout();
    r.code = p.wait();
    r.err = p.errorText();
    return r;
}

std::string RealModule() { return testsupport::ModulePath(); }

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/ffgl-render-test-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // mkdtemp fills in the X's in place, hence the writable, zero-terminated copy. On failure
    // path_ stays empty, which the destructor checks before removing anything.
    if (::mkdtemp(buf.data())) path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::list() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a directory that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& e : std::filesystem::directory_iterator(path_, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> TempDir::files() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(path_, ec))
        if (!e.is_directory()) names.push_back(std::filesystem::relative(e.path(), path_).string());
    std::sort(names.begin(), names.end());
    return names;
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}


std::string ReadText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace tooltest
