// Helpers for the render tool's tests: running the built executable and
// scratch directories.
#pragma once

#include <string>
#include <vector>

namespace tooltest {

struct ToolResult {
    int code = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs the built ffgl-render with `args` (no shell) and waits for it.
ToolResult RunTool(const std::vector<std::string>& args);

// The effect module under test: ZYN_MODULE_PATH when set, else the one this
// build makes.
std::string RealModule();

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Names of the entries, sorted.
    std::vector<std::string> list() const;
    // Every file below it, folders left out, by path relative to it, sorted.
    std::vector<std::string> files() const;

private:
    std::string path_;
};

void WriteText(const std::string& path, const std::string& text);
// The file's bytes; empty when it cannot be read.
std::string ReadText(const std::string& path);

}  // namespace tooltest
