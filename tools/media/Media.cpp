/*
 * Reads pictures from a generated demo, PNG files or ffmpeg, and writes them as PNGs, videos or
 * contact sheets. Sources hand out premultiplied frames one by one through next(), which returns
 * false both at a clean end and on failure, with *error filled in only for the failure. Sinks take
 * frames through write() and build each output under a temporary name held by a PendingFile.
 * prepare() then moves the finished files into a Publisher, whose commit() renames them all into
 * place or restores what was there before. Folders made on the way are noted in MadeFolders, so
 * that a failed run can remove them.
 */
#include "tools/media/Media.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wshadow"
#include <stb_easy_font.h>
#pragma GCC diagnostic pop

namespace render {
namespace fs = std::filesystem;

namespace {

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The dot is kept and the case is dropped: "Clip.MOV" gives ".mov", and a name without an
// extension gives an empty string.
std::string Extension(const std::string& path) { return Lower(fs::path(path).extension().string()); }

// ffmpeg and ffprobe read "file:" URLs as plain local paths: a name that
// starts with "-" or looks like "http://..." stays a file name.
std::string FileUrl(const std::string& path) { return "file:" + path; }

// Six significant digits, without trailing zeros: 30 gives "30" and 30000/1001 gives "29.97".
std::string FpsText(double fps) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", fps);
    return buf;
}

// Finds out by really opening the file, so that permissions and the like are reported in the
// system's own words before a decoder is involved.
bool CheckReadable(const std::string& path, std::string* error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (error) *error = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    // A directory can be opened read-only without an error, so it has to be ruled out before the
    // open below.
    if (S_ISDIR(st.st_mode)) {
        if (error) *error = "'" + path + "' is a directory, not a file";
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    return true;
}

// Takes ffprobe's fractions as well as plain numbers: "30000/1001" gives about 29.97 and "25"
// gives 25. A zero denominator, as in the "0/0" of an unknown rate, gives 0, which the caller
// treats as not known.
double ParseRate(const std::string& text) {
    const size_t slash = text.find('/');
    const double num = std::atof(text.substr(0, slash).c_str());
    if (slash == std::string::npos) return num;
    const double den = std::atof(text.substr(slash + 1).c_str());
    return den > 0 ? num / den : 0.0;
}

// ffmpeg's messages (it runs with "-v error", so each is a complaint), one a
// line, with the object addresses taken out of the "[h264 @ 0x55d0...]"
// tags; "Last message repeated" notes are not messages of their own.
std::vector<std::string> DecoderMessages(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        // The carriage return goes first, so that a line holding nothing else counts as empty in
        // the next test.
        if (!l.empty() && l.back() == '\r') l.pop_back();
        // The repeat notes are indented, and that is how they are told apart from real messages.
        if (l.empty() || std::isspace(static_cast<unsigned char>(l[0]))) continue;
        // Cuts from the space before the @ up to the bracket: "[h264 @ 0x55d0] bad data" becomes
        // "[h264] bad data". Without this the same complaint would read differently on each run.
        const size_t at = l.find(" @ 0x"), close = l.find(']');
        if (l[0] == '[' && at != std::string::npos && close != std::string::npos && at < close) l.erase(at, close - at);
        // This matches only once the address is gone, so it has to come after the erase above.
        if (l.rfind("[NULL] ", 0) == 0) l.erase(0, 7);  // a parser without a name
        while (!l.empty() && (l.back() == '.' || std::isspace(static_cast<unsigned char>(l.back())))) l.pop_back();
        if (!l.empty()) out.push_back(l);
    }
    return out;
}

// "3 problems, the first: ..."
std::string Problems(const std::vector<std::string>& messages) {
    // Needs at least one message, since front() of an empty vector is undefined; callers test for
    // that first.
    return std::to_string(messages.size()) + (messages.size() == 1 ? " problem: " : " problems, the first: ") +
           messages.front();
}

// A message about a pending file, naming the output instead of its
// temporary file.
std::string WithOutputName(std::string text, const std::string& tempPath, const std::string& finalPath) {
    // An empty search text would be found at position 0 forever, hence the test. The loop ends
    // because a temporary name is the final name plus a suffix, so the replacement cannot contain
    // what is searched for.
    for (size_t at; !tempPath.empty() && (at = text.find(tempPath)) != std::string::npos;)
        text.replace(at, tempPath.size(), finalPath);
    return text;
}

// Why ffmpeg could not write an output, from its messages: a write the system
// refused (a full disk, a quota) is named as such; otherwise ffmpeg's first
// complaint, which carries the cause (the lines after it are its
// consequences), with the temporary file's name replaced by the output's.
std::string WriteFailure(const std::string& text, const std::string& tempPath, const std::string& finalPath) {
    // The comparison is by text, because ffmpeg passes on the system's wording and not the error
    // number.
    for (const int code : {ENOSPC, EDQUOT, EFBIG, EIO})
        if (text.find(std::strerror(code)) != std::string::npos) return std::strerror(code);
    const std::vector<std::string> messages = DecoderMessages(text);
    if (messages.empty()) return {};
    // The form with "file:" is replaced first; the other way round, the prefix would be left
    // standing in front of the output's name.
    return WithOutputName(WithOutputName(messages.front(), FileUrl(tempPath), finalPath), tempPath, finalPath);
}

// Writes a picture into a pending file; a failure names the output rather
// than its temporary file.
bool WritePending(const PendingFile& f, const Image& img, std::string* error) {
    // The reason is collected in a local string, because it mentions the temporary path and has to
    // be rewritten before the caller sees it.
    std::string why;
    if (WritePng(f.tempPath(), img, &why)) return true;
    if (error) *error = WithOutputName(why, f.tempPath(), f.finalPath());
    return false;
}

// Draws text with the easy-font quads into a premultiplied picture.
void DrawText(Image& img, int x, int y, const std::string& text, uint8_t grey) {
    // The font routine takes a writable, null-terminated char pointer, which the const string
    // cannot give it.
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    std::vector<float> quads(static_cast<size_t>(text.size() + 1) * 270u);
    unsigned char colour[4] = {255, 255, 255, 255};
    // The buffer size is passed in bytes, and the result is the number of quads written, not of
    // vertices or floats.
    const int n = stb_easy_font_print(0, 0, buf.data(), colour, quads.data(), static_cast<int>(quads.size() * sizeof(float)));
    // Each quad is 4 vertices of (x, y, z, colour); scaled 2x for legibility.
    for (int q = 0; q < n; ++q) {
        // A vertex is three floats and four colour bytes, so 4 floats wide, and a quad takes 16.
        // Elements 0 and 1 are the first corner, 8 and 9 the one diagonally opposite.
        const float* v = quads.data() + q * 16;
        const int x0 = x + static_cast<int>(v[0] * 2), y0 = y + static_cast<int>(v[1] * 2);
        const int x1 = x + static_cast<int>(v[8] * 2), y1 = y + static_cast<int>(v[9] * 2);
        // The limits are clipped to the picture, so text that runs over an edge is cut off and
        // does not write outside the pixels.
        for (int py = std::max(0, y0); py < std::min(img.height, y1); ++py)
            for (int px = std::max(0, x0); px < std::min(img.width, x1); ++px) {
                uint8_t* p = img.at(px, py);
                p[0] = p[1] = p[2] = grey;
                p[3] = 255;
            }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
bool FramePattern::LooksLikePattern(const std::string& text) {
    // Looks for a %, digits or none, and a d, without judging the width: "%5d" counts here, and
    // parse() then rejects it with an explanation.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '%') continue;
        size_t j = i + 1;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
        if (j < text.size() && text[j] == 'd') return true;
        // Steps over an escaped percent sign as a pair. In "100%%d" the second % would otherwise
        // be read together with the d as a frame number.
        if (text[i + 1] == '%') ++i;
    }
    return false;
}

// Splits the text around its single %d into a prefix and a suffix, with each %% turned into %.
// "a%%_%04d.png" gives "a%_", width 4 and ".png".
bool FramePattern::parse(const std::string& text, std::string* error) {
    std::string before, after;
    bool found = false;
    int width = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Literal text goes to the prefix until the number has been seen, and to the suffix from
        // then on.
        std::string& out = found ? after : before;
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        std::string digits;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) digits += text[j++];
        // A width has to start with a zero: "%d" and "%04d" pass, while "%4d" and "%12d" are
        // refused.
        const bool validWidth = digits.empty() || (digits.size() <= 2 && digits[0] == '0' && std::atoi(digits.c_str()) <= 12);
        if (j >= text.size() || text[j] != 'd' || !validWidth || found) {
            if (error)
                *error = "malformed frame pattern '" + text +
                         "': use one %d or %0Nd (for example frame_%04d.png) and write a literal % as %%";
            return false;
        }
        found = true;
        width = digits.empty() ? 0 : std::atoi(digits.c_str());
        // Leaves i on the d, which the loop's own increment then steps over.
        i = j;
    }
    if (!found) {
        if (error) *error = "frame pattern '" + text + "' has no %d";
        return false;
    }
    // The members change only here, after every check, so a failed parse leaves the pattern as it
    // was.
    prefix_ = before;
    suffix_ = after;
    width_ = width;
    return true;
}

// The width is a minimum. With width 4, frame 7 becomes "0007", while 12345 keeps its five digits.
std::string FramePattern::format(long number) const {
    std::string digits = std::to_string(number);
    if (static_cast<int>(digits.size()) < width_) digits.insert(0, static_cast<size_t>(width_) - digits.size(), '0');
    return prefix_ + digits + suffix_;
}

// ---------------------------------------------------------------------------
bool DemoSource::next(Image& out, std::string*) {
    // The time follows from the frame number, not from a running sum, so rounding does not build
    // up: frame 45 at 30 fps is drawn at 1.5 seconds. This source has no end, so the caller has to
    // decide when to stop.
    out = figure_.Render(w_, h_, static_cast<double>(frame_) / fps_, bpm_);
    ++frame_;
    return true;
}

// Premultiplies once here, so next() can hand out plain copies.
bool StillPngSource::open(const std::string& path, std::string* error) {
    if (!CheckReadable(path, error) || !ReadPng(path, img_, error)) return false;
    Premultiply(img_);
    return true;
}

// The same picture comes back on every call without an end, so the number of frames is up to the
// caller.
bool StillPngSource::next(Image& out, std::string*) {
    out = img_;
    return true;
}

// Finds the start of the sequence by trying numbers 0 to 4 and decodes that first frame at once,
// so that its size is known before next() is called.
bool PngSequenceSource::open(const std::string& pattern, std::string* error) {
    text_ = pattern;
    if (!pattern_.parse(pattern, error)) return false;
    for (long n = 0; n <= 4; ++n) {
        const std::string path = pattern_.format(n);
        struct stat st {};
        // A number that does not exist is passed over, but a file that exists and cannot be read
        // is an error, not a reason to try the next number.
        if (::stat(path.c_str(), &st) != 0) continue;
        if (!CheckReadable(path, error) || !ReadPng(path, first_, error)) return false;
        Premultiply(first_);
        number_ = n;
        return true;
    }
    if (error) *error = "no frames match '" + pattern + "' (looked for " + pattern_.format(0) + " to " + pattern_.format(4) + ")";
    return false;
}

// The first call hands out the frame that open() has already decoded; later calls read from disk.
// With files 1, 2 and 4 present, two frames come out and the third call returns false.
bool PngSequenceSource::next(Image& out, std::string* error) {
    if (firstPending_) {
        firstPending_ = false;
        const int w = first_.width, h = first_.height;
        out = std::move(first_);
        first_.width = w;  // the size stays known; the pixels are handed out
        first_.height = h;
        ++number_;
        return true;
    }
    const std::string path = pattern_.format(number_);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;  // the sequence ends at the first gap
    if (!ReadPng(path, out, error)) return false;
    Premultiply(out);
    ++number_;
    return true;
}

// Asks ffprobe for size, rate and length, then starts ffmpeg decoding to raw RGBA on a pipe that
// next() reads frame by frame.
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
    // Both sections of ffprobe's answer have a "duration", so the parser has to remember which one
    // it is in.
    bool inFormat = false;
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);) {
        if (l == "[FORMAT]") inFormat = true;
        if (l == "[STREAM]") inFormat = false;
        const size_t eq = l.find('=');
        if (eq == std::string::npos) continue;
        // A value given as "N/A" turns into 0 in the conversions below, and 0 is read as unknown
        // from there on.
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
    // The size has to be positive whatever the exit status says, since next() works out from it
    // how many bytes make a frame.
    if (code != 0 || w_ <= 0 || h_ <= 0) {
        if (error) {
            *error = "ffmpeg cannot read '" + path + "' as video";
            if (!line.empty()) *error += ": " + line;
        }
        return false;
    }
    // Checked before next() allocates a picture of this size.
    if (w_ > kMaxPictureSide || h_ > kMaxPictureSide) {
        if (error) *error = "video '" + path + "' " + TooLargeText(w_, h_);
        return false;
    }
    // The rate asked for comes first, then the average rate, then r_frame_rate. An fps of 0 means
    // that none was asked for.
    fps_ = fps > 0 ? fps : (avg > 0 ? avg : real);
    // The frames the file announces: the stream's own count or length are
    // taken at their word; the length of the whole file (the only one some
    // containers give) may include longer audio, so it counts only when
    // ffmpeg also reports trouble.
    const double seconds = streamSeconds > 0 ? streamSeconds : fileSeconds;
    // The stream's own count holds only at the file's own rate, as the fps filter adds or drops
    // frames. Otherwise the length decides: 10 seconds at 30 fps makes 300. The upper bound keeps
    // the value within what lround can return.
    if (fps <= 0 && count > 0)
        expected_ = count;
    else if (seconds > 0 && fps_ > 0 && std::isfinite(seconds * fps_) && seconds * fps_ < 1e9)
        expected_ = std::lround(seconds * fps_);
    // A firm figure lets next() call the file cut short on the frame count alone; the length of
    // the whole file needs a message from ffmpeg as well.
    expectedIsFirm_ = expected_ > 0 && ((fps <= 0 && count > 0) || streamSeconds > 0);

    // With automatic rotation, a film recorded upright could arrive with width and height swapped
    // against what ffprobe reported, and the frames read from the pipe would be scrambled.
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-nostdin", "-noautorotate", "-i", FileUrl(path),
                                     "-map", "0:v:0", "-an", "-sn", "-dn"};
    if (fps > 0) {
        args.push_back("-vf");
        args.push_back("fps=" + FpsText(fps));
    }
    for (const char* a : {"-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1"}) args.push_back(a);
    // The flags ask for a pipe from ffmpeg's output and none to its input; VideoSink passes them
    // the other way round.
    return proc_.start(args, false, true, error);
}

bool VideoSource::next(Image& out, std::string* error) {
    // Once the stream has ended, the process has been waited for, so further calls must not read
    // again.
    if (done_) return false;
    Image img(w_, h_);
    // The pipe has no frame marks: a frame is simply the next width times height times 4 bytes.
    // Fewer bytes mean the end, and a few left over mean a frame broken off in the middle.
    const long got = proc_.readFull(img.px.data(), img.px.size());
    if (got == static_cast<long>(img.px.size())) {
        Premultiply(img);
        out = std::move(img);
        ++frames_;
        return true;
    }
    done_ = true;
    // Closed before the wait, because ffmpeg could otherwise block on a full pipe that nobody
    // reads while it is being waited for.
    proc_.closeStdout();
    const int code = proc_.wait();
    // A clean end needs all of these: no read error, no partial frame, exit status 0 and at least
    // one frame delivered.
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
    // The tolerance is one frame plus two percent. With 300 expected it is 7, so 293 decoded
    // frames pass and 292 count as cut short.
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
    // A normal end: false with *error left untouched.
    return false;
}

// Reports complaints from a decode that was let through all the same. It is meant for after the
// last next(), when the message text and the frame count are complete.
std::string VideoSource::warning() const {
    const std::vector<std::string> messages = DecoderMessages(proc_.errorText());
    if (messages.empty()) return {};
    return "ffmpeg decoded " + std::to_string(frames_) + " frames of '" + path_ + "' and reported " + Problems(messages);
}

// Picks the source in a fixed order: the word "demo", a pattern, a PNG, and ffmpeg for the rest. A
// file that is itself called demo can be reached as "./demo".
std::unique_ptr<FrameSource> OpenSource(const std::string& input, uint32_t seed, int demoWidth, int demoHeight,
                                        double fps, bool fpsGiven, double bpm, std::string* error) {
    if (input == "demo") return std::make_unique<DemoSource>(seed, demoWidth, demoHeight, fps, bpm);
    if (FramePattern::LooksLikePattern(input)) {
        auto src = std::make_unique<PngSequenceSource>();
        if (!src->open(input, error)) return nullptr;
        return src;
    }
    if (!CheckReadable(input, error)) return nullptr;
    bool isPng = false;
    if (!HasPngSignature(input, &isPng, error)) return nullptr;
    // The content counts before the name, so a PNG under another extension is still read as a
    // still. A .png without the signature goes to the PNG reader as well, not to ffmpeg.
    if (isPng || Extension(input) == ".png") {
        auto src = std::make_unique<StillPngSource>();
        if (!src->open(input, error)) return nullptr;
        return src;
    }
    auto src = std::make_unique<VideoSource>();
    // Passes 0 unless the rate was given explicitly, so that a video keeps its own rate and is not
    // resampled to a default.
    if (!src->open(input, fpsGiven ? fps : 0.0, error)) return nullptr;
    return src;
}

// ---------------------------------------------------------------------------
PendingFile& PendingFile::operator=(PendingFile&& o) noexcept {
    // Without this test, assigning an object to itself would delete its own temporary file.
    if (this != &o) {
        // The file held so far is removed first, or it would stay on disk with nothing pointing to
        // it.
        discard();
        final_ = std::move(o.final_);
        temp_ = std::move(o.temp_);
        // A moved-from string may still hold its text, and then the other object's discard() would
        // delete the file that now belongs here.
        o.temp_.clear();
    }
    return *this;
}

// Makes the missing folders and an empty temporary file beside the output. The writer opens that
// file by name later, and commit() gives it its final name.
bool PendingFile::create(const std::string& finalPath, std::string* error, MadeFolders* folders) {
    discard();
    final_ = finalPath;
    const fs::path parent = fs::path(finalPath).parent_path();
    if (!parent.empty()) {
        // The missing folders, outermost first, each made and noted in turn.
        std::vector<fs::path> missing;
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link counts as present and is turned
        // down by the directory test below. For "a/b/c.png" with nothing there, the list becomes
        // "a/b", "a" and the loop stops at the empty parent.
        for (fs::path p = parent; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
            missing.push_back(p);
            // The root is its own parent, so without this the loop would not end there.
            if (p == p.parent_path()) break;
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            const bool made = fs::create_directory(*it, ec);
            if (ec) {
                if (error) *error = "cannot create directory '" + it->string() + "': " + ec.message();
                return false;
            }
            // create_directory returns false without an error when the folder has appeared in the
            // meantime. Such a folder belongs to someone else and is not noted for removal.
            if (made && folders) folders->add(it->string());
        }
        if (!fs::is_directory(parent, ec)) {
            if (error) *error = "cannot create directory '" + parent.string() + "': " + std::strerror(ENOTDIR);
            return false;
        }
    }
    // Found out now and not at the rename, which for a long render would come only after all the
    // work.
    if (fs::is_directory(finalPath)) {
        if (error) *error = "output '" + finalPath + "' is a directory";
        return false;
    }
    // The temporary file lies in the output's own folder, because rename works only within one
    // file system.
    std::string pattern = finalPath + ".partXXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // The call writes the chosen name over the X's, hence the writable buffer. The close-on-exec
    // flag keeps the descriptor out of child processes such as ffmpeg.
    const int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = "cannot write '" + finalPath + "': " + std::strerror(errno);
        return false;
    }
    // mkostemp makes the file private; give it the permissions a plainly
    // created file would have, so the finished output is not owner-only.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    // Set only now that the file exists, so after an earlier failure discard() has nothing to
    // delete.
    temp_ = buf.data();
    return true;
}

bool PendingFile::commit(std::string* error) {
    if (temp_.empty()) {
        if (error) *error = "nothing to write for '" + final_ + "'";
        return false;
    }
    // rename replaces an existing output in one step, so a reader sees either the old file or the
    // complete new one.
    if (std::rename(temp_.c_str(), final_.c_str()) != 0) {
        if (error) *error = "cannot write '" + final_ + "': " + std::strerror(errno);
        discard();
        return false;
    }
    // From here on the file is the finished output, and discard() must not touch it any more.
    temp_.clear();
    return true;
}

// May be called repeatedly; an empty name means that there is nothing to remove.
void PendingFile::discard() {
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

void MadeFolders::add(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The order matters: removeEmpty() relies on a parent having been added before its children.
    made_.push_back(path);
}

// rmdir refuses a folder that still has contents, and that refusal is what keeps folders with
// files in them. Its result is ignored for this reason.
void MadeFolders::removeEmpty() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Innermost first: a folder made inside another was noted after it.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) ::rmdir(it->c_str());
    made_.clear();
}

// Puts all files in place or none. Each earlier file is kept under a second name until the whole
// batch has succeeded, and fail() uses those names to go back.
bool Publisher::commit(std::string* error, std::vector<std::string>* created) {
    // What is in place so far: the final name and, when a file stood there,
    // the name it is kept under meanwhile.
    struct Placed {
        std::string final, backup;
    };
    std::vector<Placed> placed;
    // If "a.png" is named twice in a batch, the second entry has the first as its backup. Undoing
    // the second brings the first back, and undoing the first then deletes it, which leaves no
    // file, as before.
    auto fail = [&](std::string message) {
        // Newest first, so that an output named twice ends as it began.
        for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
            if (it->backup.empty()) {
                ::unlink(it->final.c_str());  // this batch made it
            } else if (std::rename(it->backup.c_str(), it->final.c_str()) != 0) {
                message += "; the earlier '" + it->final + "' is kept as '" + it->backup + "'";
            }
        }
        files_.clear();  // the rest are discarded
        if (error) *error = message;
        return false;
    };
    for (PendingFile& f : files_) {
        Placed p{f.finalPath(), {}};
        struct stat st {};
        // lstat looks at a symbolic link itself, so an output that is a link is kept and replaced
        // as a link, and its target is left alone.
        if (::lstat(p.final.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) return fail("output '" + p.final + "' is a directory");
            // Keep the earlier file under a second name: a hard link leaves
            // it where it is until the new one replaces it in one step;
            // where links are not possible it is moved aside.
            p.backup = f.tempPath() + ".old";
            const bool linked = ::link(p.final.c_str(), p.backup.c_str()) == 0;
            // EEXIST means that the backup name is already taken. Moving the file there would
            // overwrite what stands under it, so the rename is tried only after other link errors.
            if (!linked && (errno == EEXIST || std::rename(p.final.c_str(), p.backup.c_str()) != 0))
                return fail("cannot write '" + p.final + "': cannot keep the earlier file aside: " + std::strerror(errno));
            std::string why;
            if (!f.commit(&why)) {
                // This file is not in the list yet, so fail() would not restore it; its backup has
                // to be undone here.
                if (linked)
                    ::unlink(p.backup.c_str());
                else
                    std::rename(p.backup.c_str(), p.final.c_str());
                return fail(why);
            }
        } else if (errno != ENOENT) {
            return fail("cannot write '" + p.final + "': " + std::strerror(errno));
        } else {
            std::string why;
            if (!f.commit(&why)) return fail(why);
        }
        // Added only after its commit succeeded, so fail() undoes just the changes that were
        // really made.
        placed.push_back(std::move(p));
    }
    files_.clear();
    // Nothing can fail the batch any more, so the backups go. Only names under which nothing stood
    // before are reported as created.
    for (const Placed& p : placed) {
        if (!p.backup.empty())
            ::unlink(p.backup.c_str());
        else if (created)
            created->push_back(p.final);
    }
    return true;
}

// The default for a sink that cannot join a batch; one that can has to override it.
bool FrameSink::prepare(Publisher&, std::string* error) {
    if (error) *error = describe() + " cannot be written together with other outputs";
    return false;
}

// Publishes this sink alone, as a batch of its own, and remembers which files are new for
// unpublish().
bool FrameSink::finish(std::string* error) {
    Publisher batch;
    std::vector<std::string> created;
    if (!prepare(batch, error) || !batch.commit(error, &created)) return false;
    published_ = created;
    return true;
}

void FrameSink::unpublish() {
    // Removes only files that were new. An output that replaced an earlier file stays, since the
    // earlier one is gone by then.
    for (const std::string& p : published_) ::unlink(p.c_str());
    published_.clear();
}

namespace {

// Writes each frame to its own temporary file as it arrives, so only names pile up in memory, not
// pictures. The numbered files appear together when the batch is committed.
class PngSequenceSink : public FrameSink {
public:
    PngSequenceSink(FramePattern pattern, std::string text, long start, MadeFolders* folders)
        : pattern_(std::move(pattern)), text_(std::move(text)), start_(start), folders_(folders) {}
    ~PngSequenceSink() override { abort(); }

    bool write(const Image& frame, long index, std::string* error) override {
        PendingFile f;
        // The file number is the start plus the frame's index: with a start of 1001, index 0
        // becomes frame 1001.
        if (!f.create(pattern_.format(start_ + index), error, folders_)) return false;
        // Works on a copy, because the frame is const and PNG stores colours that are not
        // multiplied by alpha.
        Image straight = frame;
        Unpremultiply(straight);
        if (!WritePending(f, straight, error)) return false;
        files_.push_back(std::move(f));
        return true;
    }
    bool prepare(Publisher& batch, std::string* error) override {
        if (files_.empty()) {
            if (error) *error = "no frames were rendered for '" + text_ + "'";
            return false;
        }
        for (PendingFile& f : files_) batch.add(std::move(f));
        files_.clear();
        return true;
    }
    void abort() override { files_.clear(); }
    std::string describe() const override {
        return "PNG sequence " + pattern_.format(start_) + " ...";
    }

private:
    FramePattern pattern_;
    std::string text_;
    long start_;
    // Not owned and may be null, in which case new folders are not noted; otherwise it has to
    // outlive the sink.
    MadeFolders* folders_;
    std::vector<PendingFile> files_;
};

// Keeps a copy of the latest frame and encodes it only in prepare(), so a path that cannot be
// written shows up at the end of the run.
class SinglePngSink : public FrameSink {
public:
    SinglePngSink(std::string path, MadeFolders* folders) : path_(std::move(path)), folders_(folders) {}
    bool write(const Image& frame, long, std::string*) override {
        last_ = frame;
        have_ = true;
        return true;
    }
    bool prepare(Publisher& batch, std::string* error) override {
        if (!have_) {
            if (error) *error = "no frames were rendered for '" + path_ + "'";
            return false;
        }
        PendingFile f;
        if (!f.create(path_, error, folders_)) return false;
        Image straight = last_;
        Unpremultiply(straight);
        if (!WritePending(f, straight, error)) return false;
        batch.add(std::move(f));
        return true;
    }
    void abort() override { have_ = false; }
    std::string describe() const override { return "PNG " + path_; }

private:
    std::string path_;
    MadeFolders* folders_;
    Image last_;
    bool have_ = false;
};

// Pipes raw frames into an ffmpeg process that encodes to a temporary file. ffmpeg starts with the
// first frame, since the size is known only then; prepare() ends and checks it, and abort() stops
// it.
class VideoSink : public FrameSink {
public:
    VideoSink(std::string path, VideoCodec codec, std::string container, const OutputOptions& opts)
        : path_(std::move(path)), codec_(codec), container_(std::move(container)), opts_(opts) {}
    ~VideoSink() override { abort(); }

    bool write(const Image& frame, long, std::string* error) override {
        if (!started_ && !start(frame.width, frame.height, error)) return false;
        // Raw video has no frame headers, so one picture of another size would shift every frame
        // after it.
        if (frame.width != w_ || frame.height != h_) {
            if (error) *error = "frame size changed while writing '" + path_ + "'";
            return false;
        }
        Image out = frame;
        // H.264 is written here without alpha, so transparency is resolved against the background
        // colour. The other codecs keep alpha and expect colours that are not premultiplied.
        if (codec_ == VideoCodec::H264)
            FlattenOver(out, opts_.background.r, opts_.background.g, opts_.background.b);
        else
            Unpremultiply(out);
        if (!proc_.writeAll(out.px.data(), out.px.size())) {
            // Ending the process first makes its messages complete before fail() looks for the
            // cause in them.
            proc_.closeStdin();
            proc_.wait();
            fail(error, "ffmpeg stopped while writing '" + path_ + "'");
            return false;
        }
        ++frames_;
        return true;
    }

    // The file is put in place only when ffmpeg succeeded, said nothing (it
    // runs with "-v error": every message is a complaint; some write errors,
    // a full disk among them, leave its exit status at 0) and the finished
    // file holds every frame sent.
    bool prepare(Publisher& batch, std::string* error) override {
        if (!started_ || frames_ == 0) {
            if (error) *error = "no frames were rendered for '" + path_ + "'";
            abort();
            return false;
        }
        // The closed pipe is how ffmpeg learns that no more frames come. Waiting without it would
        // hang, as ffmpeg would go on waiting for input.
        proc_.closeStdin();
        const int code = proc_.wait();
        if (code != 0 || !proc_.errorText().empty()) {
            fail(error, "ffmpeg could not write '" + path_ + "'");
            return false;
        }
        std::string why;
        const long stored = StoredFrames(&why);
        if (stored != frames_) {
            fail(error, "cannot write '" + path_ + "': " +
                            (stored < 0 ? why
                                        : "the finished file holds " + std::to_string(stored) + " of the " +
                                              std::to_string(frames_) + " frames"));
            return false;
        }
        started_ = false;
        batch.add(std::move(file_));
        return true;
    }

    void abort() override {
        // Terminated before the wait, so that ffmpeg does not finish encoding a file that is about
        // to be deleted.
        if (proc_.running()) {
            proc_.closeStdin();
            proc_.terminate();
            proc_.wait();
        }
        file_.discard();
        started_ = false;
    }
    std::string describe() const override { return "video " + path_; }

private:
    bool start(int w, int h, std::string* error) {
        w_ = w;
        h_ = h;
        if (!file_.create(path_, error, opts_.folders)) return false;
        // The -y is needed because create() has already made the temporary file, and ffmpeg would
        // refuse to overwrite it.
        std::vector<std::string> args = {"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "rawvideo", "-pix_fmt",
                                         "rgba", "-s", std::to_string(w) + "x" + std::to_string(h), "-framerate",
                                         FpsText(opts_.fps), "-i", "pipe:0", "-an"};
        const std::vector<std::string> codecArgs = [&]() -> std::vector<std::string> {
            switch (codec_) {
                case VideoCodec::ProRes4444:
                    return {"-c:v", "prores_ks", "-profile:v", "4", "-pix_fmt", "yuva444p10le", "-vendor", "apl0"};
                case VideoCodec::QtRle:
                    return {"-c:v", "qtrle", "-pix_fmt", "argb"};
                // A 1919x1081 picture is padded to 1920x1082. The colours are converted with the
                // BT.709 matrix and the stream is tagged to match, so that players convert them
                // back the same way.
                default:
                    // 4:2:0 needs even sizes; the padding is the background.
                    return {"-vf",
                            "pad=ceil(iw/2)*2:ceil(ih/2)*2,scale=out_color_matrix=bt709:out_range=tv,format=yuv420p",
                            "-c:v", "libx264", "-preset", "medium", "-crf", "18", "-colorspace", "bt709",
                            "-color_primaries", "bt709", "-color_trc", "bt709"};
            }
        }();
        args.insert(args.end(), codecArgs.begin(), codecArgs.end());
        if (container_ == "mp4" || container_ == "mov") {
            args.push_back("-movflags");
            args.push_back("+faststart");
        }
        // The container has to be named, because ffmpeg cannot tell it from a temporary name that
        // ends in ".part" and random letters.
        args.push_back("-f");
        args.push_back(container_);
        args.push_back(FileUrl(file_.tempPath()));
        if (!proc_.start(args, true, false, error)) {
            if (error) *error += " (is ffmpeg installed?)";
            file_.discard();
            return false;
        }
        started_ = true;
        return true;
    }

    // Frames of the finished file's video stream, as ffprobe counts them; -1
    // with *why set when it cannot be read at all.
    long StoredFrames(std::string* why) const {
        std::string out, line, err;
        int code = 0;
        // Packets are counted without decoding them, which is quick and works because these codecs
        // store one frame per packet.
        if (!RunCapture({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                         "stream=nb_read_packets", "-of", "csv=p=0", FileUrl(file_.tempPath())},
                        &out, &code, &line, &err)) {
            *why = err;
            return -1;
        }
        if (code != 0) {
            *why = "the finished file cannot be read back" + (line.empty() ? std::string() : ": " + line);
            return -1;
        }
        char* end = nullptr;
        const long n = std::strtol(out.c_str(), &end, 10);
        // No digits at all means that ffprobe found no video stream to count, which is different
        // from a count of 0.
        if (end == out.c_str()) {
            *why = "the finished file holds no video";
            return -1;
        }
        return n;
    }

    // The message of a failed output, with the cause ffmpeg gave; the files
    // of the output are dropped.
    void fail(std::string* error, const std::string& what) {
        if (error) {
            // Has to come before the discard, which clears the temporary name that is replaced in
            // the message.
            const std::string cause = WriteFailure(proc_.errorText(), file_.tempPath(), path_);
            *error = cause.empty() ? what : what + ": " + cause;
        }
        file_.discard();
        started_ = false;
    }

    std::string path_;
    VideoCodec codec_;
    std::string container_;
    OutputOptions opts_;
    PendingFile file_;
    Subprocess proc_;
    // True while an encode is under way; prepare(), fail() and abort() all reset it.
    bool started_ = false;
    int w_ = 0, h_ = 0;
    // Counts only frames that were written to the pipe in full; prepare() compares it with what
    // the file holds.
    long frames_ = 0;
};

}  // namespace

std::unique_ptr<FrameSink> MakeSink(const std::string& path, const OutputOptions& opts, std::string* error) {
    if (FramePattern::LooksLikePattern(path) || path.find('%') != std::string::npos) {
        FramePattern pattern;
        if (!pattern.parse(path, error)) return nullptr;
        // The test uses a formatted name, so that the escapes are resolved and the number filled
        // in as in the real file names.
        if (Extension(pattern.format(0)) != ".png") {
            if (error) *error = "a frame sequence is written as PNG: '" + path + "' must end in .png";
            return nullptr;
        }
        return std::make_unique<PngSequenceSink>(pattern, path, opts.startNumber, opts.folders);
    }
    const std::string ext = Extension(path);
    if (ext == ".png") {
        if (opts.codec != VideoCodec::Auto) {
            if (error) *error = "--codec applies to video output, not to '" + path + "'";
            return nullptr;
        }
        return std::make_unique<SinglePngSink>(path, opts.folders);
    }
    std::string container;
    // Auto is resolved to a real codec in each branch below, so VideoSink does not have to deal
    // with it.
    VideoCodec codec = opts.codec;
    if (ext == ".mp4" || ext == ".m4v") {
        container = "mp4";
        if (codec == VideoCodec::Auto) codec = VideoCodec::H264;
    } else if (ext == ".mkv") {
        container = "matroska";
        if (codec == VideoCodec::Auto) codec = VideoCodec::H264;
    } else if (ext == ".mov") {
        container = "mov";
        if (codec == VideoCodec::Auto) codec = VideoCodec::ProRes4444;
    } else {
        if (error)
            *error = "cannot tell what to write for '" + path +
                     "': use .png, a pattern like frame_%04d.png, .mp4, .mkv or .mov";
        return nullptr;
    }
    if (container == "mp4" && codec != VideoCodec::H264) {
        if (error) *error = "MP4 holds H.264 only; write the keyed result as .mov";
        return nullptr;
    }
    return std::make_unique<VideoSink>(path, codec, container, opts);
}

// ---------------------------------------------------------------------------
bool ContactSheet::write(const Image& frame, long index, std::string*) {
    written_ = index + 1;
    const int tw = std::max(1, std::min(thumbWidth_, frame.width));
    // Keeps the proportions, and at least one pixel: 1920x1080 at a thumbnail width of 320 gives
    // 180 rows. Small frames are not enlarged.
    const int th = std::max(1, static_cast<int>(std::lround(static_cast<double>(frame.height) * tw / frame.width)));
    auto thumb = [&] { return ResizePremultiplied(frame, tw, th); };
    if (index % stride_ == 0) {
        thumbs_.emplace_back(index, thumb());
        // Keep the memory bounded on long renders: thin out to every other
        // kept frame when there are far more than the sheet shows.
        if (thumbs_.size() > static_cast<size_t>(4 * count_)) {
            // The stride doubles, so after 0, 1, 2, 3, 4 the frames 0, 2, 4 remain. The newest
            // frame is spared whatever its number.
            stride_ *= 2;
            thumbs_.erase(std::remove_if(thumbs_.begin(), thumbs_.end(),
                                         [&](const auto& t) { return t.first % stride_ != 0 && t.first != index; }),
                          thumbs_.end());
        }
    } else {
        // The last frame is always available; it replaces a previous
        // last frame that was kept only for that reason.
        if (!thumbs_.empty() && thumbs_.back().first % stride_ != 0) thumbs_.pop_back();
        thumbs_.emplace_back(index, thumb());
    }
    return true;
}

// Spreads the cells evenly over the whole run and takes the kept frame nearest to each target.
// With 100 frames and 4 cells the targets are 0, 33, 66 and 99.
Image ContactSheet::compose() const {
    if (thumbs_.empty()) return Image();
    const long total = written_;
    const int k = static_cast<int>(std::min<long>(count_, static_cast<long>(thumbs_.size())));
    std::vector<const std::pair<long, Image>*> chosen;
    for (int i = 0; i < k; ++i) {
        // A single cell shows the start, and treating it apart avoids a division by zero.
        const long target = k == 1 ? 0 : std::lround(static_cast<double>(i) * (total - 1) / (k - 1));
        const auto* best = &thumbs_.front();
        for (const auto& t : thumbs_)
            if (std::labs(t.first - target) < std::labs(best->first - target)) best = &t;
        // Neighbouring targets can share a nearest frame; it is shown once, so the sheet may have
        // fewer cells than asked for.
        if (chosen.empty() || chosen.back() != best) chosen.push_back(best);
    }
    const int cols = std::min(columns_, static_cast<int>(chosen.size()));
    // Rounds up: 5 pictures in 4 columns take 2 rows.
    const int rows = (static_cast<int>(chosen.size()) + cols - 1) / cols;
    // All cells take the size of the first picture.
    const int tw = chosen.front()->second.width, th = chosen.front()->second.height;
    const int gap = 6, label = 20;
    Image sheet(cols * tw + (cols + 1) * gap, rows * (th + label) + (rows + 1) * gap);
    for (size_t i = 0; i < sheet.px.size(); i += 4) {
        sheet.px[i] = sheet.px[i + 1] = sheet.px[i + 2] = 32;
        sheet.px[i + 3] = 255;
    }
    const Image board = Checkerboard(tw, th, 8);
    for (size_t i = 0; i < chosen.size(); ++i) {
        const int col = static_cast<int>(i) % cols, row = static_cast<int>(i) / cols;
        const int x = gap + col * (tw + gap), y = gap + row * (th + label + gap);
        // The checkerboard goes down first, so that it shows through where the frame is
        // transparent.
        BlitOver(sheet, board, x, y);
        BlitOver(sheet, chosen[i]->second, x, y);
        DrawText(sheet, x + 2, y + th + 4, "frame " + std::to_string(chosen[i]->first), 220);
    }
    return sheet;
}

bool ContactSheet::prepare(Publisher& batch, std::string* error) {
    // The sheet is already opaque, so it is written without the conversion from premultiplied
    // colours that the PNG sinks need.
    const Image sheet = compose();
    if (sheet.empty()) {
        if (error) *error = "no frames were rendered for the contact sheet '" + path_ + "'";
        return false;
    }
    PendingFile f;
    if (!f.create(path_, error, folders_)) return false;
    if (!WritePending(f, sheet, error)) return false;
    batch.add(std::move(f));
    return true;
}

}  // namespace render
