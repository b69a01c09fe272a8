/*
 * Reads a video through two child processes: ffprobe gives its size, rate and announced length,
 * then ffmpeg decodes it into raw RGBA on a pipe. open must succeed before next is called, since
 * each frame is cut from the stream by width and height alone. next answers false both at the end
 * and on failure, and only a failure sets the error text. When the stream ends, the number of
 * frames delivered is compared with the announced one, so that a damaged file is not taken for a
 * short one.
 */
#include "tools/media/VideoSource.h"

#include "tools/media/Ffmpeg.h"
#include "tools/media/Paths.h"

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace render {
namespace {

// 30000/1001 gives about 29.97 and a plain 25 gives 25. 0/0, which ffprobe prints for an unknown
// rate, gives 0, so the caller can fall back to another rate.
double ParseRate(const std::string& text) {
    const size_t slash = text.find('/');
    const double num = std::atof(text.substr(0, slash).c_str());
    if (slash == std::string::npos) return num;
    const double den = std::atof(text.substr(slash + 1).c_str());
    return den > 0 ? num / den : 0.0;
}

// "3 problems, the first: ..."
std::string Problems(const std::vector<std::string>& messages) {
    return std::to_string(messages.size()) + (messages.size() == 1 ? " problem: " : " problems, the first: ") +
           messages.front();
}

}  // namespace

bool VideoSource::open(const std::string& path, double fps, std::string* error) {
    path_ = path;
    if (!CheckReadable(path, error)) return false;
    std::string out, line, err;
    int code = 0;
    const std::vector<std::string> probe = {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                            "stream=width,height,avg_frame_rate,r_frame_rate,nb_frames,duration:"
                                            "format=duration",
                                            "-of", "default", FileUrl(path)};
    if (!RunCapture(probe, &out, &code, &line, &err)) {
        if (error) *error = "cannot read video '" + path + "': " + err + " (is ffmpeg installed?)";
        return false;
    }
    double avg = 0, real = 0, streamSeconds = 0, fileSeconds = 0;
    long count = 0;
    // duration occurs in both sections of the output, so the section decides which length is being
    // set. A value of N/A is read as 0 by atof and so counts as not given.
    bool inFormat = false;
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);) {
        if (l == "[FORMAT]") inFormat = true;
        if (l == "[STREAM]") inFormat = false;
        const size_t eq = l.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = l.substr(0, eq), value = l.substr(eq + 1);
        if (inFormat) {
            if (key == "duration") fileSeconds = std::atof(value.c_str());
            continue;
        }
        if (key == "width") w_ = std::atoi(value.c_str());
        if (key == "height") h_ = std::atoi(value.c_str());
        if (key == "avg_frame_rate") avg = ParseRate(value);
        if (key == "r_frame_rate") real = ParseRate(value);
        if (key == "nb_frames") count = std::atol(value.c_str());
        if (key == "duration") streamSeconds = std::atof(value.c_str());
    }
    if (code != 0 || w_ <= 0 || h_ <= 0) {
        if (error) {
            *error = "ffmpeg cannot read '" + path + "' as video";
            if (!line.empty()) *error += ": " + line;
        }
        return false;
    }
    if (w_ > kMaxPictureSide || h_ > kMaxPictureSide) {
        if (error) *error = "video '" + path + "' " + TooLargeText(w_, h_);
        return false;
    }
    fps_ = fps > 0 ? fps : (avg > 0 ? avg : real);
    // The frames the file announces: the stream's own count or length are
    // taken at their word; the length of the whole file (the only one some
    // containers give) may include longer audio, so it counts only when
    // ffmpeg also reports trouble.
    const double seconds = streamSeconds > 0 ? streamSeconds : fileSeconds;
    // The stream's own count holds only at its own rate. With resampling the length decides: 10 s
    // at fps 25 announces 250 frames.
    if (fps <= 0 && count > 0)
        expected_ = count;
    else if (seconds > 0 && fps_ > 0 && std::isfinite(seconds * fps_) && seconds * fps_ < 1e9)
        expected_ = std::lround(seconds * fps_);
    expectedIsFirm_ = expected_ > 0 && ((fps <= 0 && count > 0) || streamSeconds > 0);

    // -noautorotate keeps the frames at the probed size. A clip stored sideways would otherwise
    // come out with its sides swapped, and the fixed-size reads in next would scramble the rows.
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-nostdin", "-noautorotate", "-i", FileUrl(path),
                                     "-map", "0:v:0", "-an", "-sn", "-dn"};
    if (fps > 0) {
        args.push_back("-vf");
        args.push_back("fps=" + FpsText(fps));
    }
    for (const char* a : {"-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1"}) args.push_back(a);
    return proc_.start(args, false, true, error);
}

bool VideoSource::next(Image& out, std::string* error) {
    if (done_) return false;
    Image img(w_, h_);
    const long got = proc_.readFull(img.px.data(), img.px.size());
    if (got == static_cast<long>(img.px.size())) {
        Premultiply(img);
        out = std::move(img);
        ++frames_;
        return true;
    }
    // Set first, so that later calls return at once instead of reading from a finished child. The
    // pipe is closed before the wait because a child blocked on writing to it would never exit.
    done_ = true;
    proc_.closeStdout();
    const int code = proc_.wait();
    // A positive count here is a frame cut off in the middle, which is as much a failure as a read
    // error.
    if (got < 0 || got > 0 || code != 0 || frames_ == 0) {
        if (error) {
            if (frames_ == 0)
                *error = "ffmpeg cannot read '" + path_ + "' as video";
            else
                *error = "ffmpeg stopped reading '" + path_ + "' after " + std::to_string(frames_) + " frames";
            const std::string line = proc_.lastErrorLine();
            if (!line.empty()) *error += ": " + line;
        }
        return false;
    }
    // A few frames either way are rounding in the announced length or a
    // variable frame rate; more missing means the file is damaged or cut
    // short, and a render of part of it must not pass for the whole.
    const std::vector<std::string> messages = DecoderMessages(proc_.errorText());
    // With 300 frames announced the allowance is 1 + 6 = 7: 293 decoded frames pass, 292 do not.
    const bool cutShort = frames_ < expected_ && expected_ - frames_ > 1 + expected_ / 50;
    if (cutShort && (expectedIsFirm_ || !messages.empty())) {
        if (error) {
            *error = "'" + path_ + "' is damaged or cut short: ffmpeg decoded " + std::to_string(frames_) +
                     " of its " + std::to_string(expected_) + " frames";
            if (!messages.empty()) *error += " and reported " + Problems(messages);
            *error += "; --frames " + std::to_string(frames_) + " renders the frames that are there";
        }
        return false;
    }
    // No error text is set: this is the ordinary end, and messages that did not stop the video
    // stay available through warning().
    return false;
}

std::string VideoSource::warning() const {
    const std::vector<std::string> messages = DecoderMessages(proc_.errorText());
    if (messages.empty()) return {};
    return "ffmpeg decoded " + std::to_string(frames_) + " frames of '" + path_ + "' and reported " + Problems(messages);
}

}  // namespace render
