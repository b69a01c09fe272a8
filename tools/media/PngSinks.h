// PNG output: a numbered sequence with every frame, or one picture of the
// last frame.
#pragma once

#include "tools/media/FramePattern.h"
#include "tools/media/FrameSink.h"
#include "tools/media/PendingFile.h"

#include <string>
#include <vector>

namespace render {

// Writes each frame to its own pending file at once, so memory holds file handles rather than
// pictures. The number in a name is start plus the frame's index: with start 10, index 2 becomes
// number 12.
class PngSequenceSink : public FrameSink {
public:
    PngSequenceSink(FramePattern pattern, std::string text, long start, MadeFolders* folders)
        : pattern_(std::move(pattern)), text_(std::move(text)), start_(start), folders_(folders) {}
    ~PngSequenceSink() override { abort(); }

    bool write(const Image& frame, long index, std::string* error) override;
    bool prepare(Publisher& batch, std::string* error) override;
    // Dropping the pending files discards them; after prepare() the list is empty and this does
    // nothing.
    void abort() override { files_.clear(); }
    std::string describe() const override {
        return "PNG sequence " + pattern_.format(start_) + " ...";
    }

private:
    FramePattern pattern_;
    std::string text_;
    long start_;
    MadeFolders* folders_;
    std::vector<PendingFile> files_;
};

// Keeps a copy of the newest frame only, each write() replacing the one before, so just one PNG is
// encoded however many frames come.
class SinglePngSink : public FrameSink {
public:
    SinglePngSink(std::string path, MadeFolders* folders) : path_(std::move(path)), folders_(folders) {}
    bool write(const Image& frame, long, std::string*) override {
        last_ = frame;
        have_ = true;
        return true;
    }
    bool prepare(Publisher& batch, std::string* error) override;
    void abort() override { have_ = false; }
    std::string describe() const override { return "PNG " + path_; }

private:
    std::string path_;
    MadeFolders* folders_;
    Image last_;
    bool have_ = false;
};

}  // namespace render
