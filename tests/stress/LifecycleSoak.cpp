// Lifecycle soak of the built module: a few hundred cycles of instantiate,
// parameters, a frame on one of the output routes in turn, and release, in
// one GL context and alternating between two. Live GL objects (counted by name) must come
// back to the same numbers, and resident memory must stay flat after the
// warm-up. One instance stays alive in each context throughout, as in a
// host that adds and removes effects around a running one, so the cycles
// share its compiled programs; the first cycle in each context makes every
// program a frame can ask for.
//
// ZYN_SOAK_CYCLES sets the number of lifecycles of each test (default 200).
#include "host/Host.h"
#include "tests/stress/StressSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

using ffgl::FF_SUCCESS;

constexpr uint32_t kMotionMode = 8, kDebris = 13, kMaterial = 16, kRenderScale = 22;

// Names up to this bound are scanned for live objects; far above what the
// soak ever has alive at once.
constexpr GLuint kNameBound = 2048;

// Resident memory moves by some 5 to 20 MB over a run here (allocator and
// driver noise); a leaked instance's field textures alone are some 10 MB, so
// leaking them, or a few hundred kilobytes per cycle, goes far above this.
constexpr uint64_t kRssSlackBytes = 64ull << 20;

struct Context {
    std::unique_ptr<testsupport::GLTestContext> gl;
    std::unique_ptr<host::Instance> anchor;
    host::InputTexture input;
    host::HostFramebuffer target;
};

// One frame on one of the routes: the host framebuffer, the scaled target at
// 50%, or the debris composite with motion reveal.
bool Frame(host::Instance& instance, Context& c, int route, double time, std::string* error) {
    struct Route {
        float renderScale, material, motionMode;
    } routes[] = {{1.0f, 0.0f, 0.0f}, {3.0f, 0.0f, 0.0f}, {0.0f, 2.0f, 1.0f}};
    const Route& r = routes[route % 3];
    host::Instance::FrameInput f;
    f.time = time;
    f.params = {{kRenderScale, r.renderScale}, {kMaterial, r.material}, {kMotionMode, r.motionMode},
                {kDebris, 0.8f}};
    if (!instance.renderFrame(f, c.input, c.target)) {
        *error = instance.error();
        return false;
    }
    return true;
}

void SoakIn(std::vector<Context*> contexts, int cycles) {
    host::Module module;
    ASSERT_TRUE(module.load(testsupport::ModulePath())) << module.error();
    std::vector<uint8_t> px(96 * 54 * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        const uint8_t a = (i / 4) % 96 > 30 && (i / 4) % 96 < 60 ? 255 : 0;
        px[i] = px[i + 1] = static_cast<uint8_t>(a / 2);
        px[i + 2] = px[i + 3] = a;
    }
    for (Context* c : contexts) {
        ASSERT_TRUE(c->gl->context().makeCurrent());
        ASSERT_TRUE(c->input.create(px.data(), 96, 54));
        ASSERT_TRUE(c->target.create(96, 54));
        c->anchor = std::make_unique<host::Instance>(module);
        ASSERT_TRUE(c->anchor->instantiate(0, 0, 96, 54)) << c->anchor->error();
        std::string error;
        for (int route = 0; route < 3; ++route) ASSERT_TRUE(Frame(*c->anchor, *c, route, route / 60.0, &error)) << error;
    }

    // Which targets the running instance holds at a given moment depends on
    // the routes of its latest frames (a change of render size drops the
    // reveal pair, for one), so the objects are counted after every cycle and
    // the most of each kind seen in the second half of the run may not exceed
    // the most seen in the first half after the warm-up: a leak keeps
    // climbing, a changing set of held targets does not.
    const int warmup = 10;
    const int half = cycles / 2;
    std::vector<stress::GLObjectCounts> firstHalf(contexts.size()), secondHalf(contexts.size());
    uint64_t rssAtWarmup = 0;
    const uint32_t sizes[][2] = {{96, 54}, {64, 36}, {54, 96}, {32, 512}, {128, 72}};
    double time = 1.0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        for (size_t k = 0; k < contexts.size(); ++k) {
            Context& c = *contexts[k];
            ASSERT_TRUE(c.gl->context().makeCurrent());
            host::Instance instance(module);
            const auto* s = sizes[static_cast<size_t>(cycle) % (sizeof sizes / sizeof sizes[0])];
            ASSERT_TRUE(instance.instantiate(0, 0, s[0], s[1])) << "cycle " << cycle << ": " << instance.error();
            std::string error;
            ASSERT_TRUE(Frame(instance, c, cycle, time, &error)) << "cycle " << cycle << ": " << error;
            ASSERT_TRUE(instance.deinstantiate());
            // The running instance goes on drawing now and then.
            if (cycle % 5 == 0) {
                ASSERT_TRUE(Frame(*c.anchor, c, cycle / 5, time, &error)) << "cycle " << cycle << ": " << error;
            }
            time += 0.05;
            if (cycle >= warmup) {
                const stress::GLObjectCounts now = stress::GLObjectCounts::Take(kNameBound);
                (cycle < half ? firstHalf[k] : secondHalf[k]).KeepMost(now);
            }
        }
        if (cycle == warmup) rssAtWarmup = stress::ResidentBytes();
    }

    // The first half must see the running instance on every route.
    ASSERT_GE(half - warmup, 15) << "too few cycles to compare";
    for (size_t k = 0; k < contexts.size(); ++k) {
        std::printf("context %zu, most live GL objects in cycles %d-%d: %s\n", k, warmup, half - 1,
                    firstHalf[k].Text().c_str());
        std::printf("context %zu, most live GL objects in cycles %d-%d: %s\n", k, half, cycles - 1,
                    secondHalf[k].Text().c_str());
        EXPECT_TRUE(secondHalf[k].NoneAbove(firstHalf[k])) << "GL objects grew in context " << k;
        EXPECT_GT(firstHalf[k].Total(), 0) << "the count sees the running instance's objects";
    }
    const uint64_t rssEnd = stress::ResidentBytes();
    std::printf("resident memory: %.1f MB after the warm-up, %.1f MB after %d cycles\n", rssAtWarmup / 1048576.0,
                rssEnd / 1048576.0, cycles);
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer holds freed memory in quarantine, so resident
    // memory climbs until the quarantine is full: only the GL objects count.
    std::printf("(address sanitizer build: resident memory not checked)\n");
#else
    EXPECT_LE(rssEnd, rssAtWarmup + kRssSlackBytes) << "resident memory grew";
#endif

    for (Context* c : contexts) {
        ASSERT_TRUE(c->gl->context().makeCurrent());
        EXPECT_TRUE(c->anchor->deinstantiate());
        c->anchor.reset();
        c->input.release();
        c->target.release();
    }
    EXPECT_TRUE(module.deinitialise());
}

// Lifecycles in all: one context has them all, two contexts half each.
int Cycles() { return static_cast<int>(stress::EnvNumber("ZYN_SOAK_CYCLES", 200)); }

TEST(LifecycleSoak, OneContext) {
    Context a;
    a.gl = std::make_unique<testsupport::GLTestContext>();
    ASSERT_TRUE(a.gl->ok()) << a.gl->error();
    SoakIn({&a}, Cycles());
}

TEST(LifecycleSoak, TwoContexts) {
    Context a, b;
    a.gl = std::make_unique<testsupport::GLTestContext>();
    ASSERT_TRUE(a.gl->ok()) << a.gl->error();
    b.gl = std::make_unique<testsupport::GLTestContext>();
    ASSERT_TRUE(b.gl->ok()) << b.gl->error();
    SoakIn({&a, &b}, Cycles() / 2);
}

}  // namespace
