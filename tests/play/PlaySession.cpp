/*
 * Starts the programs a play test needs, a virtual X server and the player, and follows the player
 * through the lines it prints. Both are spawned with a pipe whose read end stays here: the server
 * sends its display number through it, the player its standard output. Every player line goes
 * through readLine, which hands it to note, so the log and the known panel and control rectangles
 * are only as new as the last line read. The waits therefore also move that state forward.
 * Finishing drains the output before it collects the exit code.
 */
#include "PlaySession.h"

#include "tools/media/Subprocess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace playtest {
namespace {

// A bound on any one wait, so that a player that hangs fails its test
// instead of stalling the suite. Tests wait on events, never on this.
constexpr int kGiveUpSeconds = 300;

// The name is compared together with its equals sign, so unsetting FOO removes "FOO=1" but keeps
// "FOOBAR=1".
std::vector<std::string> Environment(const std::vector<std::string>& unset) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        bool keep = true;
        for (const std::string& name : unset)
            if (kv.compare(0, name.size() + 1, name + "=") == 0) keep = false;
        if (keep) env.push_back(kv);
    }
    return env;
}

// The pointers lead into the given strings, so the vector must outlive the spawn and not change
// after this call. The closing null ends the list, as exec requires.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Reads from `fd` into `buf` until a newline is in it, the stream ends or
// the deadline passes. False at the end of the stream or on the deadline.
bool ReadSome(int fd, std::string& buf, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Worked out anew on each pass, so an interrupted poll does not extend the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char chunk[4096];
        // One successful read ends the call, so true means that some bytes came, perhaps half a
        // line or several. Callers look for the newline themselves and call again.
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buf.append(chunk, static_cast<size_t>(n));
        return true;
    }
}

}  // namespace

std::string FindXvfb() {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = dir + "/Xvfb";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// The check matters: kill with pid -1 would signal every process it may reach. Waiting afterwards
// leaves no zombie behind.
VirtualDisplay::~VirtualDisplay() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

bool VirtualDisplay::start(std::string* error) {
    const std::string xvfb = FindXvfb();
    if (xvfb.empty()) {
        *error = "no Xvfb";
        return false;
    }
    int fds[2];
    if (::pipe(fds) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    // The server gets the pipe's write end as a number in its arguments, so that descriptor must
    // stay open across exec. This is why only the read end is marked close-on-exec.
    std::vector<std::string> args = {xvfb,     "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                                     "-nolisten", "tcp",     "-noreset"};
    std::vector<std::string> env = Environment({});
    std::vector<char*> argv = Pointers(args), envp = Pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&pid_, xvfb.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        // Keeps the destructor from signalling a process that was never started.
        pid_ = -1;
        *error = std::string("cannot start Xvfb: ") + std::strerror(rc);
        return false;
    }
    // The server writes its display number once it accepts clients.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The write end is closed on this side, so a server that dies ends the stream and this wait
    // with it, well before the deadline.
    while (number.find('\n') == std::string::npos && ReadSome(fds[0], number, deadline)) {
    }
    ::close(fds[0]);
    const size_t end = number.find('\n');
    if (end == std::string::npos || end == 0) {
        *error = "Xvfb did not report a display";
        return false;
    }
    // "7" and a newline become ":7".
    name_ = ":" + number.substr(0, end);
    return true;
}

Player::~Player() {
    stop();
    if (!errPath_.empty()) ::unlink(errPath_.c_str());
}

bool Player::start(const std::vector<std::string>& args, std::string* error, const std::vector<std::string>& unset) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    char name[] = "/tmp/ffgl-play-test-err-XXXXXX";
    const int errFd = ::mkstemp(name);
    if (errFd < 0) {
        *error = "cannot make a temporary file";
        return false;
    }
    // Set before the spawn, so the destructor removes the file even when the player does not
    // start.
    errPath_ = name;
    std::vector<std::string> all = {FFGL_PLAY_EXE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<std::string> env = Environment(unset);
    std::vector<char*> argv = Pointers(all), envp = Pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Both pipe ends are close-on-exec, but the duplicate on descriptor 1 is not, so the player
    // holds the write end only as its standard output and its exit ends the stream.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    const int rc = posix_spawn(&pid_, all[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    ::close(errFd);
    if (rc != 0) {
        ::close(fds[0]);
        pid_ = -1;
        *error = std::string("cannot start ffgl-play: ") + std::strerror(rc);
        return false;
    }
    out_ = fds[0];
    return true;
}

// Bytes after the newline stay in pending_ for the next call: "a\nb" gives "a" and keeps "b". A
// last line without a newline is never returned.
bool Player::readLine(std::string& line, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            note(line);
            return true;
        }
        if (out_ < 0 || !ReadSome(out_, pending_, deadline)) return false;
    }
}

void Player::note(const std::string& line) {
    lines_.push_back(line);
    std::istringstream in(line);
    std::string kind, what;
    in >> kind;
    if (kind == "control") {
        // "control NAME x y w h"; the name may hold spaces ("Material=Sand Dust").
        std::vector<std::string> words;
        for (std::string w; in >> w;) words.push_back(w);
        // A name of at least one word and four numbers are needed; a shorter line stays in the log
        // only.
        if (words.size() < 5) return;
        Rect r;
        const size_t n = words.size();
        r.x = std::atoi(words[n - 4].c_str());
        r.y = std::atoi(words[n - 3].c_str());
        r.w = std::atoi(words[n - 2].c_str());
        r.h = std::atoi(words[n - 1].c_str());
        std::string name = words[0];
        // The numbers are taken from the end and the rest is the name. "control Material=Sand Dust
        // 10 20 80 16" leaves six words: the last four are the rectangle, and the loop adds only
        // "Dust" to "Material=Sand".
        for (size_t i = 1; i + 4 < n; ++i) name += " " + words[i];
        controls_[name] = r;
    } else if (kind == "panel") {
        in >> what;
        if (what == "shown") in >> panel_.x >> panel_.y >> panel_.w >> panel_.h;
        else panel_ = Rect{};
    }
}

// Lines that do not match are consumed on the way, though still noted, so a later wait cannot find
// them. An empty result means the output ended or time ran out.
std::string Player::waitFor(const std::string& prefix) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kGiveUpSeconds);
    std::string line;
    while (readLine(line, deadline))
        if (line.compare(0, prefix.size(), prefix) == 0) return line;
    return {};
}

// Counts only frames read from now on, not those already in the log.
bool Player::waitFrames(int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kGiveUpSeconds);
    std::string line;
    for (int seen = 0; seen < count;) {
        if (!readLine(line, deadline)) return false;
        if (line.compare(0, 6, "frame ") == 0) ++seen;
    }
    return true;
}

int Player::finish() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kGiveUpSeconds);
    std::string line;
    // Reading to the end first keeps the player from blocking on a full pipe while it is being
    // waited for.
    while (readLine(line, deadline)) {
    }
    if (out_ >= 0) ::close(out_);
    out_ = -1;
    // No process, or one already collected: a second call ends here, which lets stop follow
    // finish.
    if (pid_ <= 0) return -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    // A player ended by a signal also gives -1, since it has no exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Player::stop() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    finish();
}

// Reads the file afresh, so a call while the player runs gives what it has written so far.
std::string Player::errorText() const {
    std::ifstream f(errPath_, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

Rect Player::control(const std::string& name) const {
    auto it = controls_.find(name);
    return it == controls_.end() ? Rect{} : it->second;
}

// Returns -1 both when the player cannot start and when it does not exit normally; in the first
// case err holds the reason instead of the player's own errors.
int RunPlayer(const std::vector<std::string>& args, std::string* out, std::string* err,
              const std::vector<std::string>& unset) {
    Player p;
    std::string error;
    if (!p.start(args, &error, unset)) {
        if (err) *err = error;
        return -1;
    }
    const int code = p.finish();
    if (out) {
        out->clear();
        for (const std::string& l : p.lines()) *out += l + "\n";
    }
    if (err) *err = p.errorText();
    return code;
}

bool Xdotool(const std::vector<std::string>& args, std::string* out) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string text, line, error;
    int code = 0;
    if (!render::RunCapture(argv, &text, &code, &line, &error)) return false;
    // The text is handed over even when xdotool exits with an error; out is left alone only when
    // the run itself fails.
    if (out) *out = text;
    return code == 0;
}

}  // namespace playtest
