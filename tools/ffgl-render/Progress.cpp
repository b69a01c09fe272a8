/*
 * Keeps one status line on standard error up to date by returning the cursor to its start and
 * printing over it. update() decides whether a redraw is due and passes on to draw(), which
 * derives the rate and the time left from the start time taken in the constructor. finish() ends
 * the line, so that whatever is printed next starts on a fresh one.
 */
#include "tools/ffgl-render/Progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace render {

Progress::Progress(long total, bool enabled)
    : total_(total), enabled_(enabled), start_(std::chrono::steady_clock::now()), last_(start_) {}

std::string Progress::Clock(double seconds) {
    // The negated test also catches NaN, and draw() passes -1 when it has no rate yet; both show
    // as "?".
    if (!(seconds >= 0) || seconds > 1e7) return "?";
    const long s = std::lround(seconds);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

void Progress::update(long done) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // Redraw at most ten times a second, and always for the last frame.
    if (drawn_ && now - last_ < std::chrono::milliseconds(100) && done != total_) return;
    last_ = now;
    draw(done);
}

void Progress::draw(long done) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double fps = elapsed > 0 ? done / elapsed : 0.0;
    char line[160];
    if (total_ > 0) {
        const int width = 30;
        const int filled = static_cast<int>(width * std::min(1.0, static_cast<double>(done) / total_));
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(width - filled), '-');
        // The average rate since the start decides: 30 of 90 frames after 2 s is 15 fps, so (90 -
        // 30) / 15 = 4 s are left.
        const double eta = fps > 0 ? (total_ - done) / fps : -1.0;
        std::snprintf(line, sizeof line, "\r[%s] %ld/%ld frames  %.1f fps  ETA %s ", bar.c_str(), done, total_, fps,
                      Clock(eta).c_str());
    } else {
        std::snprintf(line, sizeof line, "\r%ld frames  %.1f fps  %s elapsed ", done, fps, Clock(elapsed).c_str());
    }
    std::fputs(line, stderr);
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::finish() {
    if (enabled_ && drawn_) {
        std::fputs("\n", stderr);
        std::fflush(stderr);
    }
    // Cleared so that a second finish() prints no further newline.
    drawn_ = false;
}

}  // namespace render
