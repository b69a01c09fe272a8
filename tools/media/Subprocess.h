// A child process started without a shell: the argument vector goes to
// posix_spawnp as given, so no path or value supplied by the user can change
// what is run. Optional pipes to the child's standard input and from its
// standard output; its standard error goes to an anonymous temporary file
// that can be read once the child is done (no pipe to drain, no deadlock).
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace render {

class Subprocess {
public:
    Subprocess() = default;
    ~Subprocess();  // closes the pipes, stops and reaps a child still running
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    bool start(const std::vector<std::string>& argv, bool pipeStdin, bool pipeStdout, std::string* error);

    // Writes everything; false when the child stopped reading.
    bool writeAll(const void* data, size_t size);
    // Reads exactly `size` bytes unless the stream ends first; answers the
    // number of bytes read (0 at a clean end), -1 on a read error.
    long readFull(void* data, size_t size);
    void closeStdin();
    void closeStdout();
    // Waits for the child; answers its exit code, or -1 when a signal ended it.
    int wait();
    // Sends SIGTERM to a running child.
    void terminate();
    bool running() const { return pid_ > 0; }

    // The child's standard error so far, and its last non-empty line.
    std::string errorText() const;
    std::string lastErrorLine() const;

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    int status_ = 0;
};

// Runs argv to completion and captures its standard output.
bool RunCapture(const std::vector<std::string>& argv, std::string* stdoutText, int* exitCode, std::string* errorLine,
                std::string* error);

}  // namespace render
