// Helpers for the ffgl-play tests: a virtual X server of the test's own, the
// player started with --events and read line by line, and xdotool.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace playtest {

// The Xvfb binary on the PATH, or "" when there is none.
std::string FindXvfb();

// An Xvfb server on a free display number, chosen by the server itself
// (-displayfd): start() returns once the server accepts clients.
class VirtualDisplay {
public:
    VirtualDisplay() = default;
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    bool start(std::string* error);
    const std::string& name() const { return name_; }  // ":N"

private:
    pid_t pid_ = -1;
    std::string name_;
};

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// ffgl-play as a child process. Its standard output (the --events lines) is
// read through a pipe, its standard error goes to a file read at the end.
class Player {
public:
    Player() = default;
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Starts the built ffgl-play with `args`; `unset` names environment
    // variables the child does not get.
    bool start(const std::vector<std::string>& args, std::string* error,
               const std::vector<std::string>& unset = {});
    // Reads event lines until one starts with `prefix` and answers it (the
    // whole line); "" when the player exits first (or after minutes without
    // it, so that a hung player fails the test). Control positions seen on
    // the way are kept.
    std::string waitFor(const std::string& prefix);
    // Waits until `count` more frames have been shown.
    bool waitFrames(int count);
    // Reads to the end of the output and answers the exit code (-1 when a
    // signal ended it).
    int finish();
    // Asks the player to stop (SIGTERM) and waits for it.
    void stop();

    pid_t pid() const { return pid_; }
    const std::vector<std::string>& lines() const { return lines_; }
    std::string errorText() const;
    bool hasControl(const std::string& name) const { return controls_.count(name) > 0; }
    Rect control(const std::string& name) const;
    Rect panel() const { return panel_; }

private:
    bool readLine(std::string& line, std::chrono::steady_clock::time_point deadline);
    void note(const std::string& line);

    pid_t pid_ = -1;
    int out_ = -1;
    std::string errPath_;
    std::string pending_;
    std::vector<std::string> lines_;
    std::map<std::string, Rect> controls_;
    Rect panel_;
};

// Runs ffgl-play to its end; answers the exit code, fills out and err.
int RunPlayer(const std::vector<std::string>& args, std::string* out, std::string* err,
              const std::vector<std::string>& unset = {});

// Runs xdotool with `args` on the current DISPLAY; answers its standard
// output, and false when it fails.
bool Xdotool(const std::vector<std::string>& args, std::string* out = nullptr);

}  // namespace playtest
