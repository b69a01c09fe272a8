/*
 * Runs a child program with optional pipes to its stdin and from its stdout, and collects its
 * stderr in a temporary file. start() comes first; then writeAll() and readFull() move data,
 * closeStdin() tells the child that its input is over, and wait() gives the exit code. A file
 * takes the stderr because nobody reads it meanwhile: a full pipe would block the child.
 * errorText() and lastErrorLine() read it back, and RunCapture() joins these steps for commands
 * whose output is wanted as text.
 */
#include "tools/media/Subprocess.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace render {
namespace {

// Resets the descriptor to -1, so closing twice does not hit a number that has since been reused.
void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// An unlinked temporary file: exists only while the descriptor is open.
int AnonymousTempFile() {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/ffgl-render-err-XXXXXX";
    // mkostemp writes the chosen name over the X's, so it needs a writable, null-terminated
    // buffer.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(buf.data());
    return fd;
}

}  // namespace

// The pipes close first, so a child waiting on them is not left blocked. One not yet waited for is
// then stopped and reaped, so that no zombie stays behind.
Subprocess::~Subprocess() {
    CloseFd(in_);
    CloseFd(out_);
    if (pid_ > 0) {
        terminate();
        wait();
    }
    CloseFd(err_);
}

bool Subprocess::start(const std::vector<std::string>& argv, bool pipeStdin, bool pipeStdout, std::string* error) {
    if (argv.empty()) {
        if (error) *error = "no command";
        return false;
    }
    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
    // Closes whatever was opened so far; descriptors still at -1 are skipped. The error number is
    // passed in by value, so these closes cannot change it.
    auto fail = [&](const std::string& what, int err) {
        for (int* fd : {&inPipe[0], &inPipe[1], &outPipe[0], &outPipe[1]}) CloseFd(*fd);
        CloseFd(err_);
        if (error) *error = what + ": " + std::strerror(err);
        return false;
    };
    // Close-on-exec keeps the parent's pipe ends out of the child. If it inherited the write end
    // of its own stdin, it would never see the end of its input. The dup2 copies made below lack
    // the flag and survive.
    if (pipeStdin && ::pipe2(inPipe, O_CLOEXEC) != 0) return fail("cannot create a pipe", errno);
    if (pipeStdout && ::pipe2(outPipe, O_CLOEXEC) != 0) return fail("cannot create a pipe", errno);
    err_ = AnonymousTempFile();
    if (err_ < 0) return fail("cannot create a temporary file", errno);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipeStdin)
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Without a pipe the child shares this process's stdout.
    if (pipeStdout) posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_, 2);

    // The child starts with default signal handling for SIGPIPE even though
    // this process ignores it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Its own process group: Ctrl-C reaches this process only, which then
    // stops the child and removes what it was writing.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // Looks the program up in PATH and returns the error number itself instead of setting errno.
    const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return fail("cannot run " + argv[0], rc);

    pid_ = pid;
    // The child has its own copies now. Keeping the write end of its stdout open here would mean
    // that readFull() never sees the end of the stream.
    CloseFd(inPipe[0]);
    CloseFd(outPipe[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
    return true;
}

// A pipe may take only part of the data, so this loops until all is written. False when the child
// has closed its end or stdin is not open; writing zero bytes succeeds.
bool Subprocess::writeAll(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0 && in_ >= 0) {
        const ssize_t n = ::write(in_, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return size == 0;
}

// Fills the whole buffer unless the stream ends first, so a short count means the end. -1 on a
// read error, even if some bytes had arrived.
long Subprocess::readFull(void* data, size_t size) {
    char* p = static_cast<char*>(data);
    size_t got = 0;
    while (got < size && out_ >= 0) {
        const ssize_t n = ::read(out_, p + got, size - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<long>(got);
}

void Subprocess::closeStdin() { CloseFd(in_); }
void Subprocess::closeStdout() { CloseFd(out_); }

// Reaps the child once and remembers its status, so later calls return the same result. An exit
// code comes back as it is; a child ended by a signal gives -1.
int Subprocess::wait() {
    if (pid_ <= 0) return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            status = 0xFF00;  // treated as exit code 255
            break;
        }
    }
    pid_ = -1;
    status_ = status;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Subprocess::terminate() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
}

std::string Subprocess::errorText() const {
    std::string text;
    if (err_ < 0) return text;
    char buf[4096];
    off_t off = 0;
    for (;;) {
        // pread leaves the file offset alone. The child's stderr shares that offset, so a plain
        // read would move the place where it writes next.
        const ssize_t n = ::pread(err_, buf, sizeof buf, off);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        off += n;
        // Stops once more than 1 MiB has been gathered, so a very talkative child cannot fill
        // memory.
        if (text.size() > (1u << 20)) break;
    }
    return text;
}

std::string Subprocess::lastErrorLine() const {
    const std::string text = errorText();
    // Trailing blanks and line ends are dropped first. For "a\nbad\n", end is 4 and the newline
    // before it is at 1, so begin is 2 and the result is "bad".
    size_t end = text.find_last_not_of(" \r\n\t");
    if (end == std::string::npos) return {};
    size_t begin = text.find_last_of('\n', end);
    begin = begin == std::string::npos ? 0 : begin + 1;
    return text.substr(begin, end - begin + 1);
}

bool RunCapture(const std::vector<std::string>& argv, std::string* stdoutText, int* exitCode, std::string* errorLine,
                std::string* error) {
    Subprocess p;
    if (!p.start(argv, false, true, error)) return false;
    std::string out;
    char buf[4096];
    for (;;) {
        const long n = p.readFull(buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
        // readFull() comes back short only at the end of the stream, so no further read is needed.
        if (n < static_cast<long>(sizeof buf)) break;
    }
    p.closeStdout();
    const int code = p.wait();
    if (stdoutText) *stdoutText = out;
    if (exitCode) *exitCode = code;
    if (errorLine) *errorLine = p.lastErrorLine();
    // True means that the command ran, not that it succeeded; that is for the exit code to tell.
    return true;
}

}  // namespace render
