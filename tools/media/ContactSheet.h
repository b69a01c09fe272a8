// A grid of evenly spaced frames over a checkerboard, each labelled with its
// number, written as one PNG when the render is done.
#pragma once

#include "tools/media/FrameSink.h"

#include <string>
#include <utility>
#include <vector>

namespace render {

class ContactSheet : public FrameSink {
public:
    ContactSheet(std::string path, int count, int columns, int thumbWidth, MadeFolders* folders = nullptr)
        : path_(std::move(path)), count_(count < 1 ? 1 : count), columns_(columns < 1 ? 1 : columns),
          thumbWidth_(thumbWidth), folders_(folders) {}
    // The number of frames the render will write, when it is known before
    // the first: the sheet then keeps exactly the evenly spaced ones. Without
    // it (an input that ends when it ends), the frames nearest to even
    // spacing among a thinned-out selection are shown.
    void expect(long frames) { expected_ = frames > 0 ? frames : -1; }
    bool write(const Image& frame, long index, std::string* error) override;
    bool prepare(Publisher& batch, std::string* error) override;
    void abort() override {
        thumbs_.clear();
        planned_.clear();
    }
    std::string describe() const override { return "contact sheet " + path_; }
    // The sheet itself (for tests), from the frames written so far.
    Image compose() const;

private:
    std::string path_;
    int count_, columns_, thumbWidth_;
    MadeFolders* folders_;
    long stride_ = 1;     // every stride-th frame is kept
    long written_ = 0;
    long expected_ = -1;
    std::vector<std::pair<long, Image>> thumbs_;   // thinned out as the render goes on
    std::vector<std::pair<long, Image>> planned_;  // the cells of an expected frame count
    bool Planned(long index) const;
};

}  // namespace render
