#include "tools/media/StderrTap.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace render {

bool StderrTap::start(const std::string& prefix, bool passMatches) {
    if (thread_.joinable()) return true;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    std::fflush(stderr);
    savedFd_ = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (savedFd_ < 0 || ::dup2(fds[1], 2) < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        if (savedFd_ >= 0) ::close(savedFd_);
        savedFd_ = -1;
        return false;
    }
    ::close(fds[1]);
    readFd_ = fds[0];
    prefix_ = prefix;
    passMatches_ = passMatches;
    thread_ = std::thread([this] { run(); });
    return true;
}

void StderrTap::stop() {
    if (!thread_.joinable()) return;
    std::fflush(stderr);
    // Putting the saved descriptor back closes the pipe's last writer, so
    // the reader sees the end of the stream and returns.
    ::dup2(savedFd_, 2);
    thread_.join();
    ::close(readFd_);
    ::close(savedFd_);
    readFd_ = savedFd_ = -1;
}

std::string StderrTap::latest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return latest_;
}

long StderrTap::count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

void StderrTap::pass(const char* data, size_t size) {
    for (size_t off = 0; off < size;) {
        const ssize_t w = ::write(savedFd_, data + off, size - off);
        if (w <= 0) break;
        off += static_cast<size_t>(w);
    }
}

void StderrTap::run() {
    // Bytes are passed on as they come; only when matching lines are held
    // back does a line wait for its end before it is passed on.
    std::string line;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(readFd_, buf, sizeof buf);
        if (n <= 0) break;
        if (passMatches_) pass(buf, static_cast<size_t>(n));
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] != '\n') {
                if (line.size() < 4096) line.push_back(buf[i]);
                continue;
            }
            const bool match = line.compare(0, prefix_.size(), prefix_) == 0;
            if (match) {
                std::lock_guard<std::mutex> lock(mutex_);
                latest_ = line.substr(prefix_.size());
                ++count_;
            } else if (!passMatches_) {
                line.push_back('\n');
                pass(line.data(), line.size());
            }
            line.clear();
        }
    }
    if (!passMatches_ && !line.empty()) pass(line.data(), line.size());
}

}  // namespace render
