// Frames written on the writer's own thread: every output gets every frame,
// in order, while the caller goes on; a failing write stops the writing and
// reaches the caller at its next hand-over, or when it finishes.
#include "tools/ffgl-render/FrameWriter.h"
#include "tools/media/FrameSink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records the frames it receives (their index and first byte); slow on
// purpose, so that the caller hands frames over while one is being written.
class RecordingSink : public render::FrameSink {
public:
    explicit RecordingSink(long failAt = -1) : failAt_(failAt) {}
    bool write(const render::Image& frame, long index, std::string* error) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        if (index == failAt_) {
            *error = "disk full at frame " + std::to_string(index);
            return false;
        }
        seen.push_back(index);
        firstBytes.push_back(frame.px.empty() ? -1 : frame.px[0]);
        return true;
    }
    void abort() override {}
    std::string describe() const override { return "recording"; }

    std::vector<long> seen;
    std::vector<int> firstBytes;

private:
    long failAt_;
};

render::Image Frame(long i) {
    render::Image im;
    im.width = 2;
    im.height = 1;
    im.px.assign(8, static_cast<uint8_t>(i));
    return im;
}

TEST(FrameWriter, EveryOutputGetsEveryFrameInOrder) {
    RecordingSink a, b;
    render::FrameWriter writer({&a, &b});
    std::string err;
    for (long i = 0; i < 20; ++i) ASSERT_TRUE(writer.Submit(Frame(i), i, &err)) << err;
    ASSERT_TRUE(writer.Finish(&err)) << err;
    for (const RecordingSink* s : {&a, &b}) {
        ASSERT_EQ(s->seen.size(), 20u);
        for (long i = 0; i < 20; ++i) {
            EXPECT_EQ(s->seen[static_cast<size_t>(i)], i);
            EXPECT_EQ(s->firstBytes[static_cast<size_t>(i)], static_cast<int>(i)) << "frame " << i << " was not its own";
        }
    }
    EXPECT_FALSE(writer.Submit(Frame(20), 20, &err)) << "a finished writer took another frame";
}

TEST(FrameWriter, AFailedWriteStopsTheWritingAndReachesTheCaller) {
    struct Case {
        long failAt;
        long frames;  // handed over before finishing
    } cases[] = {{0, 1}, {3, 10}, {9, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failAt);
        RecordingSink good, failing(c.failAt);
        render::FrameWriter writer({&good, &failing});
        std::string err;
        long accepted = 0;
        for (long i = 0; i < c.frames; ++i) {
            if (!writer.Submit(Frame(i), i, &err)) break;
            ++accepted;
        }
        std::string finishErr;
        EXPECT_FALSE(writer.Finish(&finishErr));
        EXPECT_EQ(finishErr, "disk full at frame " + std::to_string(c.failAt));
        if (accepted < c.frames) {
            EXPECT_EQ(err, finishErr);
        }
        // Outputs are written in turn: the one before the failing output has
        // the failing frame, nothing after it is written anywhere.
        EXPECT_EQ(failing.seen.size(), static_cast<size_t>(c.failAt));
        EXPECT_EQ(good.seen.size(), static_cast<size_t>(c.failAt + 1));
        // At most the failing frame and the one waiting behind it were
        // handed over after the failure.
        EXPECT_LE(accepted, c.failAt + 2);
    }
}

}  // namespace
