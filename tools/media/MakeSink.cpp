/*
 * Turns an output path and its options into the object that will write it, or into nullptr with a
 * message in *error. A path with a percent sign is settled first; after that the extension picks
 * PNG or a video container, and a codec left at Auto takes the container's default before the
 * VideoSink is built.
 */
#include "tools/media/MakeSink.h"

#include "tools/media/FramePattern.h"
#include "tools/media/Paths.h"
#include "tools/media/PngSinks.h"
#include "tools/media/VideoSink.h"

namespace render {

std::unique_ptr<FrameSink> MakeSink(const std::string& path, const OutputOptions& opts, std::string* error) {
    // A stray % goes to the pattern parser too, so "50%.png" ends in its error message instead of
    // becoming a file name.
    if (FramePattern::LooksLikePattern(path) || path.find('%') != std::string::npos) {
        FramePattern pattern;
        if (!pattern.parse(path, error)) return nullptr;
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
    // Matroska and MOV pass with whatever codec was asked for; an .m4v path counts as MP4 here.
    if (container == "mp4" && codec != VideoCodec::H264) {
        if (error) *error = "MP4 holds H.264 only; write the keyed result as .mov";
        return nullptr;
    }
    return std::make_unique<VideoSink>(path, codec, container, opts);
}

}  // namespace render
