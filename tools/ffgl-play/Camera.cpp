/*
 * Reads a camera by running ffmpeg as a child process and cutting its output into RGBA frames. A
 * successful open has to come first: it gets the size and rate from ffprobe, then starts ffmpeg.
 * The raw stream carries no frame headers, so next relies on that size alone to find where each
 * frame ends.
 */
#include "tools/ffgl-play/Camera.h"

#include <cstdlib>
#include <sstream>
#include <sys/stat.h>

namespace play {
namespace {

// Accepts a fraction or a plain number: "30000/1001" gives about 29.97 and "25" gives 25. A zero
// denominator, as in "0/0", gives 0.
double ParseRate(const std::string& text) {
    const size_t slash = text.find('/');
    const double num = std::atof(text.substr(0, slash).c_str());
    const double den = slash == std::string::npos ? 1.0 : std::atof(text.substr(slash + 1).c_str());
    return den > 0 ? num / den : 0.0;
}

}  // namespace

bool IsCameraDevice(const std::string& input) { return input.rfind("/dev/video", 0) == 0; }

bool CameraSource::open(const std::string& device, std::string* error) {
    device_ = device;
    struct stat st {};
    // Requires an existing character device, so a missing camera or an ordinary file is refused
    // before any process starts.
    if (::stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
        if (error) *error = "camera '" + device + "' not found";
        return false;
    }
    std::string out, line, err;
    int code = 0;
    if (!render::RunCapture({"ffprobe", "-v", "error", "-f", "v4l2", "-select_streams", "v:0", "-show_entries",
                             "stream=width,height,avg_frame_rate", "-of", "default=noprint_wrappers=1", device},
                            &out, &code, &line, &err)) {
        if (error) *error = "cannot open camera '" + device + "': " + err + " (is ffmpeg installed?)";
        return false;
    }
    // Each line is key=value, matched by key, so the order ffprobe prints them in does not matter.
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);) {
        const size_t eq = l.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = l.substr(0, eq), value = l.substr(eq + 1);
        if (key == "width") w_ = std::atoi(value.c_str());
        if (key == "height") h_ = std::atoi(value.c_str());
        if (key == "avg_frame_rate") fps_ = ParseRate(value);
    }
    // A size that was never printed stays at its initial 0 on a new object and is refused here
    // along with a failed exit code.
    if (code != 0 || w_ <= 0 || h_ <= 0 || w_ > 16384 || h_ > 16384) {
        // ffmpeg says why: "Device or resource busy" for a camera in use.
        if (error) *error = "cannot open camera '" + device + "'" + (line.empty() ? std::string() : ": " + line);
        return false;
    }
    return proc_.start({"ffmpeg", "-v", "error", "-nostdin", "-f", "v4l2", "-i", device, "-map", "0:v:0", "-an",
                        "-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1"},
                       false, true, error);
}

bool CameraSource::next(render::Image& out, std::string* error) {
    out = render::Image(w_, h_);
    // One frame is width * height * 4 bytes, 1228800 at 640x480. A shorter read means the stream
    // ended, and the partial frame is reported as a failure.
    const long n = proc_.readFull(out.px.data(), out.px.size());
    if (n == static_cast<long>(out.px.size())) {
        // A camera picture is opaque: straight and premultiplied agree.
        for (size_t i = 3; i < out.px.size(); i += 4) out.px[i] = 255;
        return true;
    }
    // Closing the read end before waiting keeps ffmpeg from staying blocked on a full pipe, which
    // would make the wait hang.
    proc_.closeStdout();
    proc_.wait();
    const std::string why = proc_.lastErrorLine();
    if (error) *error = "camera '" + device_ + "' stopped" + (why.empty() ? std::string() : ": " + why);
    return false;
}

}  // namespace play
