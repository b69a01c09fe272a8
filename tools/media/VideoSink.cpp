/*
 * Encodes rendered frames to a video by piping them as raw RGBA into an ffmpeg child, and checks
 * the result before handing it over. The first write starts the child, because the picture size is
 * known only then, and later writes must keep that size. prepare comes last: it closes the pipe,
 * waits for the child and counts what the temporary file holds before the publisher gets it.
 * Encoder failures end in fail, which reads the child's messages, so the child is waited for
 * first.
 */
#include "tools/media/VideoSink.h"

#include "tools/media/Ffmpeg.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace render {
namespace {

// Why ffmpeg could not write an output, from its messages: a write the system
// refused (a full disk, a quota) is named as such; otherwise ffmpeg's first
// complaint, which carries the cause (the lines after it are its
// consequences), with the temporary file's name replaced by the output's.
std::string WriteFailure(const std::string& text, const std::string& tempPath, const std::string& finalPath) {
    // ffmpeg prints the system's own text for such an error, for example "No space left on device"
    // for ENOSPC, so a plain search finds it. The whole text is searched, since the line with the
    // cause need not be the first.
    for (const int code : {ENOSPC, EDQUOT, EFBIG, EIO})
        if (text.find(std::strerror(code)) != std::string::npos) return std::strerror(code);
    const std::vector<std::string> messages = DecoderMessages(text);
    if (messages.empty()) return {};
    // The URL form goes first: where it contains the plain path, replacing that path first would
    // break it up and leave the URL's remains in the message.
    return WithOutputName(WithOutputName(messages.front(), FileUrl(tempPath), finalPath), tempPath, finalPath);
}

}  // namespace

bool VideoSink::write(const Image& frame, long, std::string* error) {
    if (!started_ && !start(frame.width, frame.height, error)) return false;
    if (frame.width != w_ || frame.height != h_) {
        if (error) *error = "frame size changed while writing '" + path_ + "'";
        return false;
    }
    Image out = frame;
    // Frames arrive premultiplied. H.264 is written as yuv420p, which has no alpha, so
    // transparency is resolved here; the other codecs keep straight alpha, so the colours are
    // divided by it again.
    if (codec_ == VideoCodec::H264)
        FlattenOver(out, opts_.background.r, opts_.background.g, opts_.background.b);
    else
        Unpremultiply(out);
    if (!proc_.writeAll(out.px.data(), out.px.size())) {
        proc_.closeStdin();
        proc_.wait();
        fail(error, "ffmpeg stopped while writing '" + path_ + "'");
        return false;
    }
    ++frames_;
    return true;
}

bool VideoSink::prepare(Publisher& batch, std::string* error) {
    if (!started_ || frames_ == 0) {
        if (error) *error = "no frames were rendered for '" + path_ + "'";
        abort();
        return false;
    }
    // End of input is what tells ffmpeg that the video is complete; waiting with the pipe still
    // open would block for ever.
    proc_.closeStdin();
    const int code = proc_.wait();
    if (code != 0 || !proc_.errorText().empty()) {
        fail(error, "ffmpeg could not write '" + path_ + "'");
        return false;
    }
    std::string why;
    const long stored = StoredFrames(&why);
    // frames_ is at least 1 here, so the -1 of an unreadable file fails the same comparison as a
    // wrong count.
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

bool VideoSink::start(int w, int h, std::string* error) {
    w_ = w;
    h_ = h;
    if (!file_.create(path_, error, opts_.folders)) return false;
    // Raw video has no header, so format, size and rate must stand before -i to describe the
    // input.
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "rawvideo", "-pix_fmt",
                                     "rgba", "-s", std::to_string(w) + "x" + std::to_string(h), "-framerate",
                                     FpsText(opts_.fps), "-i", "pipe:0", "-an"};
    const std::vector<std::string> codecArgs = [&]() -> std::vector<std::string> {
        switch (codec_) {
            case VideoCodec::ProRes4444:
                return {"-c:v", "prores_ks", "-profile:v", "4", "-pix_fmt", "yuva444p10le", "-vendor", "apl0"};
            case VideoCodec::QtRle:
                return {"-c:v", "qtrle", "-pix_fmt", "argb"};
            // The pad rounds an odd side up, so 641x359 becomes 642x360, and leaves an even one
            // alone.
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

long VideoSink::StoredFrames(std::string* why) const {
    std::string out, line, err;
    int code = 0;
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
    if (end == out.c_str()) {
        *why = "the finished file holds no video";
        return -1;
    }
    return n;
}

void VideoSink::fail(std::string* error, const std::string& what) {
    if (error) {
        // The cause is worked out before the file is dropped, as it needs the temporary name.
        const std::string cause = WriteFailure(proc_.errorText(), file_.tempPath(), path_);
        *error = cause.empty() ? what : what + ": " + cause;
    }
    file_.discard();
    started_ = false;
}

}  // namespace render
