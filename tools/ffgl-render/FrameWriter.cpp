/*
 * Writes frames to a list of sinks on a background thread so the caller can go on rendering.
 * Submit places a frame in a single slot and Run takes it out, so at most one frame waits while
 * another is written. One mutex guards the slot and flags, and one condition variable signals
 * every change.
 */
#include "tools/ffgl-render/FrameWriter.h"

#include "tools/media/FrameSink.h"

#include <utility>

namespace render {

// The sinks are not owned; they must outlive the thread.
FrameWriter::FrameWriter(std::vector<FrameSink*> outputs) : outputs_(std::move(outputs)) {
    thread_ = std::thread([this] { Run(); });
}

// Errors are lost here; call Finish first to learn of them.
FrameWriter::~FrameWriter() {
    std::string ignored;
    Finish(&ignored);
}

bool FrameWriter::Submit(Image&& frame, long index, std::string* error) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Blocks while the slot is full, which bounds memory when the sinks are slower than the
    // renderer.
    changed_.wait(lock, [this] { return !hasPending_ || failed_; });
    if (failed_ || stopping_) {
        if (error) *error = failed_ ? failure_ : "the frame writer has finished";
        return false;
    }
    pending_ = std::move(frame);
    pendingIndex_ = index;
    hasPending_ = true;
    changed_.notify_all();
    return true;
}

bool FrameWriter::Finish(std::string* error) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // An empty slot is not enough: busy_ covers the frame Run has taken but not finished
        // writing.
        changed_.wait(lock, [this] { return (!hasPending_ && !busy_) || failed_; });
        stopping_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_ && error) *error = failure_;
    return !failed_;
}

void FrameWriter::Run() {
    for (;;) {
        Image frame;
        long index = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return hasPending_ || stopping_; });
            if (!hasPending_) return;  // stopping, nothing left
            frame = std::move(pending_);
            index = pendingIndex_;
            hasPending_ = false;
            busy_ = true;
            changed_.notify_all();
        }
        std::string error;
        bool ok = true;
        // Runs without the lock, so Submit can fill the slot meanwhile; the first failing sink
        // stops the rest.
        for (size_t i = 0; ok && i < outputs_.size(); ++i) ok = outputs_[i]->write(frame, index, &error);
        std::lock_guard<std::mutex> lock(mutex_);
        busy_ = false;
        if (!ok) {
            failed_ = true;
            failure_ = error;
            hasPending_ = false;  // a frame handed over meanwhile is dropped with the rest
            changed_.notify_all();
            return;
        }
        changed_.notify_all();
    }
}

}  // namespace render
