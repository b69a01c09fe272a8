// The host library's pieces that the bridges into other programs share: the
// GL worker thread, the straight/premultiplied and orientation conversion,
// and the parameter mapping.
#include "host/GLWorker.h"
#include "host/Host.h"
#include "host/ParamMap.h"
#include "host/PixelConvert.h"
#include "tests/support/TestSupport.h"

#include <GL/glew.h>
#include <EGL/egl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Pixels

TEST(PixelConvert, PremultipliesAndTurnsRowsOver) {
    // 2x2, straight, top row first: top row opaque red and half-covered white,
    // bottom row transparent green and a colour at alpha 1.
    const std::vector<uint8_t> straight = {255, 0, 0, 255, 255, 255, 255, 128,
                                           0,   255, 0, 0, 200, 100, 50, 1};
    // The converter writes into memory the caller provides, so gl is sized beforehand to the same
    // four bytes per pixel as the source.
    std::vector<uint8_t> gl(straight.size());
    host::StraightTopDownToPremultipliedBottomUp(straight.data(), 2, 2, gl.data());
    // GL order: the bottom row first.
    const std::vector<uint8_t> expected = {0, 0, 0, 0, 1, 0, 0, 1,  // (200*1+127)/255 = 1, (100+127)/255 = 0
                                           255, 0, 0, 255, 128, 128, 128, 128};
    // The comparison is exact, so it fixes the rounding as well as the row order: half-covered
    // white gives (255*128+127)/255 = 128, and the 200 at alpha 1 rounds up to 1 while the 100
    // beside it drops to 0.
    EXPECT_EQ(gl, expected);
}

TEST(PixelConvert, BackToStraightTopDown) {
    struct Case {
        uint8_t in[4];
        uint8_t out[4];
    };
    // Each case pairs a premultiplied input with its straight result, rounded by adding half the
    // alpha before dividing. In the last case 90 becomes (90*255+50)/100 = 230, while 200 would
    // become 510 and has to stop at 255.
    const Case cases[] = {
        {{10, 20, 30, 255}, {10, 20, 30, 255}},   // opaque: unchanged
        {{10, 20, 30, 0}, {0, 0, 0, 0}},          // transparent: no colour
        {{64, 32, 0, 128}, {128, 64, 0, 128}},    // (64*255+64)/128 = 128
        {{200, 90, 255, 100}, {255, 230, 255, 100}},  // colour above alpha is clamped
    };
    for (const Case& c : cases) {
        // One column of two rows: the case's pixel at the bottom, black above.
        const std::vector<uint8_t> gl = {c.in[0], c.in[1], c.in[2], c.in[3], 0, 0, 0, 255};
        std::vector<uint8_t> out(8);
        host::PremultipliedBottomUpToStraightTopDown(gl.data(), 1, 2, out.data());
        // The output starts with the top row, so the black pixel stored second in gl must come out
        // first. With two different rows, a conversion that forgot to turn them over fails here.
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), std::vector<uint8_t>({0, 0, 0, 255}));
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + 4, out.end()),
                  std::vector<uint8_t>(c.out, c.out + 4))
            << "premultiplied " << int(c.in[0]) << "," << int(c.in[1]) << "," << int(c.in[2]) << "," << int(c.in[3]);
    }
}

TEST(PixelConvert, RoundTripOfAnOddSizeKeepsEveryPixelWithinTheAlphaRounding) {
    // Odd dimensions leave a middle row, row 2 of 5, that maps onto itself when the rows are
    // turned over. A width unlike the height also exposes swapped dimensions.
    const int w = 7, h = 5;
    std::vector<uint8_t> straight(static_cast<size_t>(w) * h * 4);
    unsigned seed = 12345;
    for (uint8_t& v : straight) {
        // A fixed seed makes the bytes the same on every run. The unsigned multiplication wraps by
        // definition, and the shift below skips the low bits, which repeat quickly in a generator
        // of this form.
        seed = seed * 1103515245u + 12345u;
        v = static_cast<uint8_t>(seed >> 16);
    }
    std::vector<uint8_t> gl(straight.size()), back(straight.size());
    host::StraightTopDownToPremultipliedBottomUp(straight.data(), w, h, gl.data());
    host::PremultipliedBottomUpToStraightTopDown(gl.data(), w, h, back.data());
    for (size_t i = 0; i < straight.size(); i += 4) {
        const int a = straight[i + 3];
        // Alpha passes through both conversions unscaled, so it must match exactly. It is asserted
        // first because the colour tolerance below is computed from it.
        ASSERT_EQ(back[i + 3], a);
        for (int c = 0; c < 3; ++c) {
            if (a == 0) {
                // Premultiplying by zero wipes out the colour, so nothing is left to restore and
                // black is the only accepted result.
                EXPECT_EQ(back[i + c], 0);
            } else if (a == 255) {
                // At full alpha both scalings are by 255/255, so no rounding loss is tolerated.
                EXPECT_EQ(back[i + c], straight[i + c]);
            } else {
                // One premultiplied level is 255/a straight levels.
                EXPECT_LE(std::abs(back[i + c] - straight[i + c]), 255 / a / 2 + 1)
                    << "pixel " << i / 4 << " alpha " << a;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Parameters

host::ParamDesc Number(float min, float max) {
    // Only the range is set; the other fields keep the defaults of ParamDesc, which is all the
    // range tests need.
    host::ParamDesc p;
    p.min = min;
    p.max = max;
    return p;
}

TEST(ParamMap, NumbersMapZeroToOneOntoTheirRange) {
    struct Case {
        float min, max, value;
        double fraction;
    };
    const Case cases[] = {
        {0.0f, 1.0f, 0.25f, 0.25}, {0.0f, 4.0f, 1.0f, 0.25}, {-1.0f, 1.0f, 0.0f, 0.5},
        {0.0f, 2.0f, 3.0f, 1.5},  // beyond the range, as given
    };
    for (const Case& c : cases) {
        const host::ParamDesc p = Number(c.min, c.max);
        // Both directions are checked with the same pair. For -1..1 the value 0 gives (0+1)/2 =
        // 0.5, and 0.5 leads back to 0. The value 3 in 0..2 gives 1.5, so neither direction may
        // clamp.
        EXPECT_DOUBLE_EQ(host::ToFraction(p, c.value), c.fraction) << c.min << ".." << c.max;
        EXPECT_FLOAT_EQ(host::FromFraction(p, c.fraction), c.value) << c.min << ".." << c.max;
    }
    // With min equal to max the span is zero and a plain division would have no usable result. The
    // fraction is expected to be 0, and any fraction must lead back to the single value 2.
    const host::ParamDesc empty = Number(2.0f, 2.0f);
    EXPECT_EQ(host::ToFraction(empty, 2.0f), 0.0);
    EXPECT_EQ(host::FromFraction(empty, 0.7), 2.0f);
}

TEST(ParamMap, AFractionReadBackGivesTheSameFloat) {
    // A client that reads a value and hands it back must not move it.
    const host::ParamDesc p = Number(0.8f, 6.0f);
    // EXPECT_EQ is used on purpose instead of a float tolerance: the value must return bit for
    // bit, including both ends of the range and 5.999 just below the top.
    for (float v : {0.8f, 2.2f, 3.4f, 5.999f, 6.0f}) EXPECT_EQ(host::FromFraction(p, host::ToFraction(p, v)), v);
}

TEST(ParamMap, OptionsByNameOrPosition) {
    host::ParamDesc p;
    p.kind = host::ParamDesc::Kind::Option;
    p.options = {"None", "Sand Dust", "Digital"};
    p.optionValues = {0.0f, 1.0f, 2.0f};
    // Names match in full, ignoring case and surrounding blanks; the fragment "Sand" is refused. A
    // number counts as a position from zero, so "2" picks the third option, while "3" and "-1"
    // fall outside the list and give no value.
    EXPECT_EQ(host::OptionValueFor(p, "Sand Dust"), 1.0f);
    EXPECT_EQ(host::OptionValueFor(p, " sand dust "), 1.0f);
    EXPECT_EQ(host::OptionValueFor(p, "2"), 2.0f);
    EXPECT_FALSE(host::OptionValueFor(p, "3").has_value());
    EXPECT_FALSE(host::OptionValueFor(p, "Sand").has_value());
    EXPECT_FALSE(host::OptionValueFor(p, "").has_value());
    EXPECT_FALSE(host::OptionValueFor(p, "-1").has_value());
    // The way back accepts values that match no option exactly: 1.2 is closest to 1, and 9 lies
    // past the end and gets the last name. A description without options yields an empty name.
    EXPECT_EQ(host::OptionNameFor(p, 1.2f), "Sand Dust");
    EXPECT_EQ(host::OptionNameFor(p, 9.0f), "Digital");
    EXPECT_EQ(host::OptionNameFor(host::ParamDesc{}, 1.0f), "");
}

TEST(ParamMap, KindsOfTheFfglTypes) {
    using K = host::ParamDesc::Kind;
    EXPECT_EQ(host::KindOf(ffgl::FF_TYPE_BOOLEAN), K::Switch);
    EXPECT_EQ(host::KindOf(ffgl::FF_TYPE_EVENT), K::Switch);
    EXPECT_EQ(host::KindOf(ffgl::FF_TYPE_OPTION), K::Option);
    EXPECT_EQ(host::KindOf(ffgl::FF_TYPE_TEXT), K::Text);
    EXPECT_EQ(host::KindOf(ffgl::FF_TYPE_FILE), K::Text);
    EXPECT_EQ(host::KindOf(ffgl::FF_TYPE_STANDARD), K::Number);
    EXPECT_EQ(host::KindOf(ffgl::FF_TYPE_HUE), K::Number);
    // The switch threshold belongs to the on side: 0.5 is on and 0.49 is off.
    EXPECT_TRUE(host::ToSwitch(0.5f));
    EXPECT_FALSE(host::ToSwitch(0.49f));
}

TEST(ParamMap, DescribesTheBuiltModuleInItsOrder) {
    host::Module m;
    // The module has to be loaded and then initialised before its parameters are described, and it
    // is deinitialised only after the last query below.
    ASSERT_TRUE(m.load(testsupport::ModulePath())) << m.error();
    ASSERT_TRUE(m.initialise());
    std::vector<host::ParamDesc> params;
    std::string error;
    ASSERT_TRUE(host::DescribeParams(m, nullptr, params, &error)) << error;
    // The sizes are asserted before the loop because it uses one index for both the descriptions
    // and the module's own parameters.
    ASSERT_EQ(params.size(), m.parameterCount());
    for (size_t i = 0; i < params.size(); ++i) {
        EXPECT_EQ(params[i].index, i);
        // A parameter for which the module gives no name is expected to be described with an empty
        // one.
        EXPECT_EQ(params[i].name, m.parameterName(static_cast<uint32_t>(i)).value_or(""));
        EXPECT_EQ(params[i].kind, host::KindOf(m.parameterType(static_cast<uint32_t>(i))));
        if (params[i].kind == host::ParamDesc::Kind::Option) {
            EXPECT_EQ(params[i].options.size(), m.elementCount(static_cast<uint32_t>(i)));
        }
    }
    const auto material = std::find_if(params.begin(), params.end(), [](auto& p) { return p.name == "Material"; });
    // The iterator is dereferenced below, so a missing parameter must end the test here.
    ASSERT_NE(material, params.end());
    // The name is resolved through the real option list, whose eleventh entry it should be. Using
    // at() turns a shorter list into an exception instead of a read past its end.
    EXPECT_EQ(host::OptionValueFor(*material, "Sand Dust"), material->optionValues.at(10));
    m.deinitialise();
}

// ---------------------------------------------------------------------------
// GL worker

TEST(GLWorker, RunsJobsFromManyThreadsOneAtATimeOnItsOwnThreadWithAContext) {
    host::GLWorker worker;
    EXPECT_FALSE(worker.run([] {})) << "not started yet";
    ASSERT_TRUE(worker.start()) << worker.error();
    EXPECT_TRUE(worker.running());
    EXPECT_FALSE(worker.onWorkerThread());

    // Counts the jobs currently inside their body. fetch_add returns the count before the
    // increment, so anything but 0 means that another job had not finished.
    std::atomic<int> inside{0};
    // These flags and the vector of ids are plain variables: the jobs should touch them from one
    // thread only, and the test reads them after joining the callers.
    bool overlapped = false, noContext = false;
    std::vector<std::thread::id> ran;
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                // A failed ASSERT inside the lambda only leaves that caller's thread function. The
                // count of 80 ids, 4 callers times 20 jobs, then shows the missing runs.
                ASSERT_TRUE(worker.run([&] {
                    if (inside.fetch_add(1) != 0) overlapped = true;
                    if (!glGetString(GL_VERSION)) noContext = true;
                    ran.push_back(std::this_thread::get_id());
                    // A job handed in from the worker itself runs at once.
                    bool nested = false;
                    // If this were queued and waited for like a call from another thread, the
                    // worker would wait for itself forever. A nested job that did not run is also
                    // reported through the overlapped flag.
                    worker.run([&] { nested = true; });
                    if (!nested) overlapped = true;
                    inside.fetch_sub(1);
                }));
            }
        });
    }
    for (std::thread& c : callers) c.join();
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(noContext);
    ASSERT_EQ(ran.size(), 80u);
    for (const std::thread::id& id : ran) EXPECT_EQ(id, ran.front());
    EXPECT_NE(ran.front(), std::this_thread::get_id());

    // A job that throws answers false; the worker goes on.
    EXPECT_FALSE(worker.run([] { throw std::runtime_error("job failed"); }));
    bool after = false;
    EXPECT_TRUE(worker.run([&] { after = true; }));
    EXPECT_TRUE(after);

    worker.stop();
    EXPECT_FALSE(worker.running());
    EXPECT_FALSE(worker.run([] {}));
    // It starts again with a new context.
    ASSERT_TRUE(worker.start()) << worker.error();
    bool again = false;
    EXPECT_TRUE(worker.run([&] { again = glGetString(GL_VERSION) != nullptr; }));
    EXPECT_TRUE(again);
}

// The OBS filter's use of the worker: a context shared with the caller's
// (the worker reads a texture the caller made), jobs handed in without
// waiting, run in order, and run before stop() returns.
TEST(GLWorker, SharesTheCallersContextAndRunsPostedJobsInOrder) {
    // Declared before the worker, so it is destroyed after it. It also provides the current
    // context that the texture calls and the EGL queries below depend on.
    testsupport::GLTestContext gl;
    ASSERT_TRUE(gl.ok()) << gl.error();
    const uint8_t pixels[8] = {10, 20, 30, 40, 200, 150, 100, 50};
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    // The upload must be complete before another context reads the texture; sharing objects does
    // not by itself order the commands of two contexts.
    glFinish();

    host::GLWorker worker;
    EXPECT_FALSE(worker.post([] {})) << "not started yet";
    host::GLContext::ShareWith none;
    // Sharing with nothing is refused with an error text rather than falling back to a context of
    // its own. The same worker can still be started properly afterwards.
    EXPECT_FALSE(worker.start(none));
    EXPECT_FALSE(worker.error().empty());
    host::GLContext::ShareWith share;
    // EGL keeps the current display and context per thread, so they have to be fetched here by the
    // caller and passed on; the worker's thread could not look them up.
    share.display = eglGetCurrentDisplay();
    share.context = eglGetCurrentContext();
    ASSERT_TRUE(worker.start(share)) << worker.error();

    // The posted jobs write to these through references and nobody waits for them individually, so
    // they are read only after the later run() has returned.
    std::vector<uint8_t> seen(8, 0);
    std::vector<int> order;
    ASSERT_TRUE(worker.post([&] {
        glBindTexture(GL_TEXTURE_2D, tex);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, seen.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    }));
    // The counter is captured by value because the job may run after the loop has moved on; a
    // reference would record the wrong number.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(worker.post([&order, i] { order.push_back(i); }));
    // A job posted from the worker thread itself waits for its turn.
    bool postedRan = false, ranAtOnce = true;
    // Unlike a nested run(), a nested post() only queues. ranAtOnce starts as true so that the
    // false expected below also proves that the outer job copied postedRan before the queued job
    // ran.
    ASSERT_TRUE(worker.run([&] {
        worker.post([&] { postedRan = true; });
        ranAtOnce = postedRan;
    }));
    EXPECT_FALSE(ranAtOnce);
    ASSERT_TRUE(worker.run([] {}));  // behind everything posted before it
    EXPECT_TRUE(postedRan);
    EXPECT_EQ(seen, std::vector<uint8_t>(pixels, pixels + 8)) << "the worker does not see the caller's texture";
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i) expected[static_cast<size_t>(i)] = i;
    EXPECT_EQ(order, expected);

    // A job still queued at stop() runs before stop() returns; exceptions
    // from posted jobs are dropped.
    std::atomic<bool> late{false};
    // Queued ahead of the slow job, so that job can only set its flag if the worker survives the
    // exception.
    ASSERT_TRUE(worker.post([] { throw std::runtime_error("dropped"); }));
    ASSERT_TRUE(worker.post([&] {
        // The delay makes it likely that stop() is called while this job is still pending or
        // running, so a stop() that did not wait for it would leave late false.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        late = true;
    }));
    worker.stop();
    EXPECT_TRUE(late);
    EXPECT_FALSE(worker.post([] {}));
    // The texture is deleted through the caller's context, once the stopped worker has no job left
    // that could read it.
    glDeleteTextures(1, &tex);
}

}  // namespace
