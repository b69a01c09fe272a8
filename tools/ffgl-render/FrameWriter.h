// Writes rendered frames to the outputs on a thread of its own, so that
// encoding frame n (PNG compression, the pipe into ffmpeg) runs while frame
// n + 1 is drawn. One frame waits at most: a writer slower than the drawing
// holds the drawing back instead of piling frames up in memory. Frames reach
// every output in order.
#pragma once

#include "tools/media/Image.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace render {

class FrameSink;

class FrameWriter {
public:
    // The outputs are written from the writer's thread only, until Finish.
    explicit FrameWriter(std::vector<FrameSink*> outputs);
    ~FrameWriter();  // finishes (waits for the frame in hand) if the caller has not
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // Hands over the frame numbered `index` (taken from `frame`). Waits while
    // the frame before is still being written. False, with the first failure
    // of any earlier write, once a write has failed: nothing more is written.
    bool Submit(Image&& frame, long index, std::string* error);
    // Waits until every frame handed over is written and stops the thread.
    // False, with the first failure, when a write failed.
    bool Finish(std::string* error);

private:
    void Run();

    std::vector<FrameSink*> outputs_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Image pending_;
    long pendingIndex_ = 0;
    bool hasPending_ = false;
    bool busy_ = false;  // the thread holds a frame it is writing
    bool stopping_ = false;
    bool failed_ = false;
    std::string failure_;
    std::thread thread_;
};

}  // namespace render
