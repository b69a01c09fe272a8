// Where the render tool's frames come from and where they go: the demo
// figure, PNG files and sequences, and video through the ffmpeg command; PNG
// files and sequences, video and a contact sheet on the way out.
//
// Sources hand out premultiplied RGBA (top-down rows), as a host hands
// premultiplied textures to an effect. Sinks take premultiplied frames and
// write straight alpha (or, for formats without alpha, the picture composed
// over a background colour). Every file a sink writes first exists under a
// temporary name and gets its final name only when it is complete; a sink
// that is aborted or destroyed without finishing removes what it wrote.
// Several outputs of one render are put in place together by a Publisher:
// all of them or none, and a file that stood under an output's name before
// comes back when the render fails.
#pragma once

#include "tools/media/DemoFigure.h"
#include "tools/media/Image.h"
#include "tools/media/Subprocess.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace render {

// ---------------------------------------------------------------------------
// Frame-number patterns such as "frame_%04d.png": exactly one %d or %0Nd
// conversion; "%%" stands for a literal percent sign.
class FramePattern {
public:
    // False with *error set when the text is not such a pattern.
    bool parse(const std::string& text, std::string* error);
    std::string format(long number) const;
    static bool LooksLikePattern(const std::string& text);  // contains a % conversion at all

private:
    std::string prefix_, suffix_;
    int width_ = 0;
};

// ---------------------------------------------------------------------------
class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // Frame rate the source was made at; 0 when it has none (pictures).
    virtual double fps() const { return 0.0; }
    // True when the source ends by itself (sequences, video).
    virtual bool finite() const { return false; }
    // Trouble met on the way that did not stop the source (damage the
    // decoder concealed), as one line; empty when there was none.
    virtual std::string warning() const { return {}; }
    // The next frame, premultiplied. False at the end (error left empty) or
    // on a failure (error set).
    virtual bool next(Image& out, std::string* error) = 0;
};

class DemoSource : public FrameSource {
public:
    DemoSource(uint32_t seed, int width, int height, double fps, double bpm)
        : figure_(seed), w_(width), h_(height), fps_(fps), bpm_(bpm) {}
    int width() const override { return w_; }
    int height() const override { return h_; }
    bool next(Image& out, std::string* error) override;

private:
    DemoFigure figure_;
    int w_, h_;
    double fps_, bpm_;
    long frame_ = 0;
};

// One picture, handed out again for every frame.
class StillPngSource : public FrameSource {
public:
    bool open(const std::string& path, std::string* error);
    int width() const override { return img_.width; }
    int height() const override { return img_.height; }
    bool next(Image& out, std::string* error) override;

private:
    Image img_;
};

class PngSequenceSource : public FrameSource {
public:
    // Finds the first frame among the numbers 0 to 4 (as ffmpeg does) and
    // reads it; fails when none exists or it cannot be read.
    bool open(const std::string& pattern, std::string* error);
    int width() const override { return first_.width; }
    int height() const override { return first_.height; }
    bool finite() const override { return true; }
    bool next(Image& out, std::string* error) override;

private:
    FramePattern pattern_;
    std::string text_;
    Image first_;
    bool firstPending_ = true;
    long number_ = 0;
};

// Video decoded by the ffmpeg command into raw RGBA frames on a pipe.
class VideoSource : public FrameSource {
public:
    // `fps` > 0 asks ffmpeg to resample the video to that rate.
    bool open(const std::string& path, double fps, std::string* error);
    int width() const override { return w_; }
    int height() const override { return h_; }
    double fps() const override { return fps_; }
    bool finite() const override { return true; }
    // At the end of the stream, fewer frames than the file announces (its
    // frame count or duration) is an error: the file is damaged or cut short.
    bool next(Image& out, std::string* error) override;
    // What ffmpeg reported while decoding, when it did not stop the video.
    std::string warning() const override;
    // Frames the file announces; 0 when it does not say.
    long expectedFrames() const { return expected_; }

private:
    std::string path_;
    Subprocess proc_;
    int w_ = 0, h_ = 0;
    double fps_ = 0.0;
    long frames_ = 0;
    long expected_ = 0;
    bool expectedIsFirm_ = false;  // from the video stream itself
    bool done_ = false;
};

// Opens "demo", a PNG file, a PNG sequence pattern or a video file.
std::unique_ptr<FrameSource> OpenSource(const std::string& input, uint32_t seed, int demoWidth, int demoHeight,
                                        double fps, bool fpsGiven, double bpm, std::string* error);

// ---------------------------------------------------------------------------
// The folders a run made on the way to its outputs. A run that fails removes
// those it left empty, so that it leaves nothing behind; a folder that holds
// anything else is kept. Safe to use from several threads.
class MadeFolders {
public:
    void add(const std::string& path);
    // Removes every folder noted that is empty, innermost first, and forgets
    // them all.
    void removeEmpty();

private:
    std::mutex mutex_;
    std::vector<std::string> made_;
};

// A file that exists under a temporary name in the same directory until it is
// committed; removed when dropped uncommitted.
class PendingFile {
public:
    PendingFile() = default;
    ~PendingFile() { discard(); }
    PendingFile(PendingFile&& o) noexcept : final_(std::move(o.final_)), temp_(std::move(o.temp_)) { o.temp_.clear(); }
    PendingFile& operator=(PendingFile&& o) noexcept;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Creates the parent directory if needed (noting each folder it makes in
    // `folders`, when given) and an empty temporary file.
    bool create(const std::string& finalPath, std::string* error, MadeFolders* folders = nullptr);
    bool commit(std::string* error);
    void discard();
    const std::string& tempPath() const { return temp_; }
    const std::string& finalPath() const { return final_; }

private:
    std::string final_, temp_;
};

// Puts finished files in place together: every one of them, or none. A file
// that already stands under a final name is kept aside until the whole batch
// is in place and comes back if any part fails; the only files ever removed
// are the batch's own. Files added but not committed are discarded with the
// batch.
class Publisher {
public:
    Publisher() = default;
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    void add(PendingFile file) { files_.push_back(std::move(file)); }
    size_t size() const { return files_.size(); }
    // Renames every file to its final name. On a failure everything done so
    // far is undone and *error says which file failed. `created`, when
    // given, receives the final names where no file stood before.
    bool commit(std::string* error, std::vector<std::string>* created = nullptr);

private:
    std::vector<PendingFile> files_;
};

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // `frame` is premultiplied; `index` counts from 0.
    virtual bool write(const Image& frame, long index, std::string* error) = 0;
    // Completes the output under temporary names and hands its files to
    // `batch`, which puts them in place together with other outputs; after a
    // failure nothing of it is left.
    virtual bool prepare(Publisher& batch, std::string* error);
    // Completes the output and puts it in place on its own; after a failure
    // nothing of it is left.
    virtual bool finish(std::string* error);
    // Drops everything written so far.
    virtual void abort() = 0;
    virtual std::string describe() const = 0;
    // Removes the files a successful finish() created where no file stood
    // before. A file that finish() replaced is left alone: it cannot be told
    // from the user's. Outputs that must succeed or fail together go through
    // prepare() and one Publisher instead.
    void unpublish();

protected:
    std::vector<std::string> published_;
};

struct Rgb8 {
    uint8_t r = 0, g = 0, b = 0;
};

enum class VideoCodec { Auto, H264, ProRes4444, QtRle };

struct OutputOptions {
    VideoCodec codec = VideoCodec::Auto;
    Rgb8 background;  // for formats without alpha
    double fps = 30.0;
    long startNumber = 1;  // first number of a PNG sequence
    MadeFolders* folders = nullptr;  // where the folders the outputs make are noted
};

// Chooses the sink from the output path: a pattern -> PNG sequence, ".png" ->
// one PNG (the last frame), ".mp4"/".m4v"/".mkv" -> H.264 video, ".mov" ->
// ProRes 4444 with alpha (or the codec asked for). Fails on anything else.
std::unique_ptr<FrameSink> MakeSink(const std::string& path, const OutputOptions& opts, std::string* error);

// A grid of evenly spaced frames over a checkerboard.
class ContactSheet : public FrameSink {
public:
    ContactSheet(std::string path, int count, int columns, int thumbWidth, MadeFolders* folders = nullptr)
        : path_(std::move(path)), count_(count < 1 ? 1 : count), columns_(columns < 1 ? 1 : columns),
          thumbWidth_(thumbWidth), folders_(folders) {}
    bool write(const Image& frame, long index, std::string* error) override;
    bool prepare(Publisher& batch, std::string* error) override;
    void abort() override { thumbs_.clear(); }
    std::string describe() const override { return "contact sheet " + path_; }
    // The sheet itself (for tests), from the frames written so far.
    Image compose() const;

private:
    std::string path_;
    int count_, columns_, thumbWidth_;
    MadeFolders* folders_;
    long stride_ = 1;     // every stride-th frame is kept
    long written_ = 0;
    std::vector<std::pair<long, Image>> thumbs_;
};

}  // namespace render
