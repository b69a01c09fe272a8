/*
 * Gives an effect textures that outlive a frame: a ring of past input pictures, a ping-pong state
 * pair and a reduced pre-pass picture. CaptureEchoes, RunPre and RunState fill them, and
 * BindForMain hands the results to the main shader until UnbindFromMain. RunState samples the pre
 * texture, so RunPre has to come before it in the frame. The size fields double as existence
 * marks: an empty size means there is nothing to draw into or bind. Times start at -1, which makes
 * the next pass start afresh.
 */
#include "passes/EffectMemory.h"

#include "ffgl/EmbeddedGlsl.h"
#include "ffgl/Scoped.h"
#include "glres/TextureUnits.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace zyn {
namespace {

// Limits for the state step: a 2 ms frame counts as 1/240 s and a 200 ms frame as 1/15 s, so a
// hitch cannot push the simulation far in one go.
constexpr float kMinStateDt = 1.0f / 240.0f;
constexpr float kMaxStateDt = 1.0f / 15.0f;
constexpr float kDefaultStateDt = 1.0f / 60.0f;
constexpr double kCapPixels = 2073600.0;  // 1920 x 1080
// After a longer gap all echo slots are refilled, so pictures from before the pause do not
// reappear.
constexpr double kEchoRefillPause = 1.5;  // seconds
constexpr double kStateResetPause = 1.0;  // seconds
constexpr float kMinDelay = 0.02f;        // seconds

int RoundHalfAway(double v) { return static_cast<int>(std::round(v)); }

}  // namespace

// Both sides shrink by the square root of the excess, which keeps the aspect. At scale 1, 3840 x
// 2160 has 4 times the cap, so f is 0.5 and the result 1920 x 1080. Truncation avoids rounding
// back above the cap.
MemorySize CappedScaledSize(int viewportW, int viewportH, float scale) {
    int x = std::max(8, RoundHalfAway(static_cast<double>(viewportW) * scale));
    int y = std::max(8, RoundHalfAway(static_cast<double>(viewportH) * scale));
    const double pixels = static_cast<double>(x) * static_cast<double>(y);
    if (pixels > kCapPixels) {
        const double f = 1.0 / std::sqrt(pixels / kCapPixels);
        x = std::max(8, static_cast<int>(std::trunc(x * f)));
        y = std::max(8, static_cast<int>(std::trunc(y * f)));
    }
    return {x, y};
}

// A fixed size wins over scale, line rules and budget. Otherwise 1920 x 1080 at 0.5 would give 540
// lines, so s rises to 2/3 and the result is 1280 x 720, within a budget of 1036800.
MemorySize PreSizeFor(int renderW, int renderH, float scale, double pixelBudget, int fixedW, int fixedH) {
    if (fixedW > 0 && fixedH > 0) return {fixedW, fixedH};
    double s = scale;
    double ph = static_cast<double>(renderH) * s;
    if (renderH > 720) {
        // Large outputs: never fewer than 720 lines.
        if (ph < 720.0) {
            s = 720.0 / static_cast<double>(renderH);
            ph = 720.0;
        }
    } else if (s < 1.0) {
        // 720 lines or fewer: drawn at full size.
        s = 1.0;
        ph = static_cast<double>(renderH);
    }
    int pw = std::max(8, RoundHalfAway(s * static_cast<double>(renderW)));
    int h = std::max(8, RoundHalfAway(ph));
    // A zero or negative budget counts as 4096, which keeps the ratio under the root finite and
    // positive.
    const double budget = std::max(4096.0, pixelBudget);
    const double pixels = static_cast<double>(pw) * static_cast<double>(h);
    // The budget comes last and outranks the 720-line floor: 3440 x 1440 at 0.5 gives 1720 x 720,
    // which a budget of 1036800 cuts to 1573 x 658.
    if (pixels > budget) {
        const double f = 1.0 / std::sqrt(pixels / budget);
        h = std::max(8, static_cast<int>(std::trunc(h * f)));
        pw = std::max(8, static_cast<int>(std::trunc(pw * f)));
    }
    return {pw, h};
}

// Configure must come first, since config_ decides what is compiled. A feature that is off is
// skipped and does not count as a failure.
bool EffectMemory::CompilePrograms(const std::string& effectVertex, const std::string& plainVertex,
                                   const std::string& stateFragment, const std::string& preFragment) {
    if (config_.stateEnabled && !stateProgram_.Compile(effectVertex, stateFragment)) return false;
    if (config_.preEnabled && !preProgram_.Compile(effectVertex, preFragment)) return false;
    if (config_.echoCount > 0 &&
        !echoProgram_.Compile(plainVertex, std::string(EmbeddedGlsl("passes/EchoCapture.glsl"))))
        return false;
    return true;
}

// ----------------------------------------------------------------------------
// Echoes

int EffectMemory::EchoSlotFor(int i) const {
    // nextEcho_ is the slot written next, so the newest picture lies just before it. With n = 3
    // and nextEcho_ = 1, echoes 0, 1, 2 show slots 0, 2, 1, and echo 3 repeats slot 1, the oldest.
    // At least 1 keeps the modulo valid when echoes are off.
    const int n = std::max(1, std::min(kMaxEchoes, config_.echoCount));
    const int k = nextEcho_ - 1 - std::min(i, n - 1);
    // The C++ remainder of a negative number is negative, so n is added: -1 with n = 3 becomes 2.
    return ((k % n) + n) % n;
}

// Neither saves the viewport nor stamps the time; CaptureEchoes does both around its calls.
void EffectMemory::DrawEcho(int slot, const MemoryFrame& frame, const ffglex::FFGLScreenQuad& quad) {
    ffglex::ScopedShaderBinding program(echoProgram_.GetGLID());
    ffglex::Scoped2DTextureBinding input(frame.inputPicture, kUnitInput);
    echoProgram_.Set("inputTexture", static_cast<int>(kUnitInput));
    echoProgram_.Set("maxUV", frame.maxUV[0], frame.maxUV[1]);
    DrawInto(echoes_[slot], quad);
}

void EffectMemory::CaptureEchoes(const MemoryFrame& frame, const ffglex::FFGLScreenQuad& quad) {
    const int n = std::min(kMaxEchoes, config_.echoCount);
    if (n <= 0) return;

    // 1. Slots at the echo size.
    bool created = false;
    const MemorySize want = CappedScaledSize(frame.hostW, frame.hostH, config_.echoScale);
    // A failed creation leaves echoSize_ empty. The wanted size is at least 8 x 8, so it differs
    // and the next frame tries again.
    if (want != echoSize_ || !echoes_[0].Exists()) {
        for (RenderTarget& e : echoes_) ReleaseTarget(e);
        bool ok = true;
        for (int i = 0; i < n && ok; ++i)
            ok = CreateTarget(echoes_[i], static_cast<unsigned>(want.w), static_cast<unsigned>(want.h), GL_RGBA8);
        echoSize_ = ok ? want : MemorySize{};
        created = ok;
    }

    // 2.-4. Interval and whether every slot is refilled.
    const float interval = frame.hasDelay ? std::max(kMinDelay, frame.delay) : config_.echoInterval;
    const double since = lastCapture_ < 0.0 ? 1e9 : frame.now - lastCapture_;
    // Fresh textures hold no picture yet, and a negative gap means the host time jumped back. Both
    // need a full refill, as do a first capture and a long pause.
    const bool fillAll = lastCapture_ < 0.0 || since < 0.0 || since > kEchoRefillPause || created;

    // 5. Capture.
    if (echoSize_.Empty() || !echoProgram_.IsReady()) return;
    // The interval is a minimum gap: at 0.1 s after a capture at 2.00, a frame at 2.05 is skipped,
    // one at 2.12 is taken, and the next is due from 2.22.
    if (!fillAll && since < static_cast<double>(interval)) return;
    ffglex::ScopedViewport viewport;
    if (fillAll) {
        for (int i = 0; i < n; ++i) {
            DrawEcho(i, frame, quad);
            echoTime_[i] = frame.now;
        }
        // All slots now hold the same picture, so the ring can restart anywhere.
        nextEcho_ = 0;
    } else {
        // Wrapped again because the count may have been lowered since: nextEcho_ = 3 with n = 2
        // gives slot 1.
        const int slot = ((nextEcho_ % n) + n) % n;
        DrawEcho(slot, frame, quad);
        echoTime_[slot] = frame.now;
        nextEcho_ = (slot + 1) % n;
    }
    lastCapture_ = frame.now;
}

// ----------------------------------------------------------------------------
// Pre-pass and state passes

void EffectMemory::SetCommonInputs(ffglex::FFGLShader& program, const MemoryFrame& frame) const {
    // The program must already be in use. The standard values go first, so the settings below win
    // where names coincide.
    if (frame.uploadStandard) frame.uploadStandard(program);
    program.Set("inputTexture", static_cast<int>(kUnitInput));
    program.Set("maxUV", frame.maxUV[0], frame.maxUV[1]);
    program.Set("maskField", static_cast<int>(kUnitMask));
    program.Set("fieldTexel", 1.0f / static_cast<float>(std::max(1, frame.fieldW)), 1.0f / static_cast<float>(std::max(1, frame.fieldH)));
    program.Set("beatClock", frame.beatClock);
    if (frame.motionField) program.Set("motionField", static_cast<int>(kUnitMotion));
    program.Set("physField", static_cast<int>(kUnitPhys));
    if (!preSize_.Empty() && pre_.Exists())
        program.Set("preTexel", 1.0f / static_cast<float>(preSize_.w), 1.0f / static_cast<float>(preSize_.h));
}

void EffectMemory::RunPre(const MemoryFrame& frame, const ffglex::FFGLScreenQuad& quad) {
    if (!config_.preEnabled) return;
    // 1. The texture at the pre size; RGBA32F for a fixed size.
    const MemorySize want = PreSizeFor(frame.renderW, frame.renderH, config_.preScale, config_.prePixelBudget,
                                       config_.preFixedW, config_.preFixedH);
    // On failure preSize_ is emptied, which keeps RunState and BindForMain off the texture and
    // makes the next frame retry.
    if (want != preSize_ || !pre_.Exists()) {
        ReleaseTarget(pre_);
        const bool fixed = config_.preFixedW > 0 && config_.preFixedH > 0;
        if (!CreateTarget(pre_, static_cast<unsigned>(want.w), static_cast<unsigned>(want.h),
                          fixed ? GL_RGBA32F : GL_RGBA16F)) {
            preSize_ = {};
            return;
        }
        preSize_ = want;
    }
    if (!preProgram_.IsReady()) return;

    // 2. The pre variant, told the full render size so its aspect and pixel
    // size match the main pass.
    ffglex::ScopedViewport viewport;
    ffglex::ScopedShaderBinding program(preProgram_.GetGLID());
    ffglex::Scoped2DTextureBinding input(frame.inputPicture, kUnitInput);
    ffglex::Scoped2DTextureBinding mask(frame.maskField, kUnitMask);
    // The optional holds the binding until the function ends; a plain object inside the if would
    // be gone before the draw.
    std::optional<ffglex::Scoped2DTextureBinding> motion;
    if (frame.motionField) motion.emplace(frame.motionField, kUnitMotion);
    ffglex::Scoped2DTextureBinding phys(frame.physField, kUnitPhys);
    SetCommonInputs(preProgram_, frame);
    // Set after SetCommonInputs, so that nothing uploaded there replaces it.
    preProgram_.Set("resolution", static_cast<float>(frame.renderW), static_cast<float>(frame.renderH));
    DrawInto(pre_, quad);
}

void EffectMemory::RunState(const MemoryFrame& frame, const ffglex::FFGLScreenQuad& quad) {
    if (!config_.stateEnabled) return;
    ffglex::ScopedViewport viewport;

    // 1. The pair at the state size.
    bool created = false;
    const MemorySize want = CappedScaledSize(frame.hostW, frame.hostH, config_.stateScale);
    if (want != stateSize_ || !statePair_.t[0].Exists()) {
        // Create releases both first, and both again when either fails.
        if (statePair_.Create(static_cast<unsigned>(want.w), static_cast<unsigned>(want.h), GL_RGBA16F)) {
            stateSize_ = want;
            created = true;
        } else {
            stateSize_ = {};
        }
    }

    // 2. Timing: a fresh pair, a first frame, a host time that went back or a
    // pause of over a second starts the state afresh.
    const double now = frame.now;
    const double last = lastStateTime_;
    if (created || last < 0.0 || now < last || now - last > kStateResetPause) {
        // Both textures are cleared, so neither carries anything over from the earlier run.
        if (!stateSize_.Empty()) {
            ClearTarget(statePair_.t[0], static_cast<unsigned>(stateSize_.w), static_cast<unsigned>(stateSize_.h));
            ClearTarget(statePair_.t[1], static_cast<unsigned>(stateSize_.w), static_cast<unsigned>(stateSize_.h));
        }
        stateDt_ = kDefaultStateDt;
    } else {
        stateDt_ = std::min(kMaxStateDt, std::max(kMinStateDt, static_cast<float>(now - last)));
    }
    // Recorded even when nothing can be drawn below, so the next step is measured from this frame.
    lastStateTime_ = now;
    if (stateSize_.Empty() || !stateProgram_.IsReady()) return;

    // 3. The passes, each reading the current texture and writing the other.
    ffglex::ScopedShaderBinding program(stateProgram_.GetGLID());
    ffglex::Scoped2DTextureBinding input(frame.inputPicture, kUnitInput);
    ffglex::Scoped2DTextureBinding mask(frame.maskField, kUnitMask);
    std::optional<ffglex::Scoped2DTextureBinding> motion;
    if (frame.motionField) motion.emplace(frame.motionField, kUnitMotion);
    std::optional<ffglex::Scoped2DTextureBinding> pre;
    // Without a pre texture the state shader gets no preTex setting, and the state passes still
    // run.
    if (config_.preEnabled && !preSize_.Empty() && pre_.Exists()) {
        pre.emplace(pre_.texture, kUnitPre);
        stateProgram_.Set("preTex", static_cast<int>(kUnitPre));
    }
    ffglex::Scoped2DTextureBinding phys(frame.physField, kUnitPhys);
    SetCommonInputs(stateProgram_, frame);
    stateProgram_.Set("resolution", static_cast<float>(frame.hostW), static_cast<float>(frame.hostH));
    stateProgram_.Set("stateTex", static_cast<int>(kUnitState));
    stateProgram_.Set("stateTexel", 1.0f / static_cast<float>(stateSize_.w), 1.0f / static_cast<float>(stateSize_.h));
    stateProgram_.Set("stateDt", stateDt_);
    // With two passes A is read into B, then B into A. The swap after each draw makes the newest
    // result current for the next pass and for BindForMain. The passes share one full stateDt_,
    // and stateIter tells them apart.
    for (int i = 0; i < config_.statePasses; ++i) {
        {
            ffglex::Scoped2DTextureBinding current(statePair_.Current().texture, kUnitState);
            stateProgram_.Set("stateIter", i);
            DrawInto(statePair_.Other(), quad);
        }
        statePair_.Swap();
    }
    // 4. The viewport comes back with the scope.
}

// ----------------------------------------------------------------------------
// Main pass

void EffectMemory::BindForMain(ffglex::FFGLShader& shader, double now) const {
    const int n = std::min(kMaxEchoes, config_.echoCount);
    if (n > 0 && !echoSize_.Empty()) {
        static const char* const kNames[kMaxEchoes] = {"echoTex0", "echoTex1", "echoTex2", "echoTex3"};
        float age[kMaxEchoes];
        // All four samplers are set even when n is smaller; with n = 2, echoTex2 and echoTex3
        // repeat the slot of echoTex1.
        for (int i = 0; i < kMaxEchoes; ++i) {
            const int slot = EchoSlotFor(i);
            // Plain GL calls instead of scoped bindings, because these must last beyond this
            // method until the main draw is done.
            glActiveTexture(GL_TEXTURE0 + kUnitEcho0 + static_cast<GLuint>(i));
            glBindTexture(GL_TEXTURE_2D, echoes_[slot].texture);
            shader.Set(kNames[i], static_cast<int>(kUnitEcho0) + i);
            // A host time that went back would give a negative age, so it stops at 0.
            age[i] = static_cast<float>(std::max(0.0, now - echoTime_[slot]));
        }
        shader.Set("echoAge", age[0], age[1], age[2], age[3]);
        shader.Set("echoCount", n);
    }
    if (config_.stateEnabled && !stateSize_.Empty()) {
        glActiveTexture(GL_TEXTURE0 + kUnitState);
        glBindTexture(GL_TEXTURE_2D, statePair_.Current().texture);
        shader.Set("stateTex", static_cast<int>(kUnitState));
        shader.Set("stateTexel", 1.0f / static_cast<float>(stateSize_.w), 1.0f / static_cast<float>(stateSize_.h));
        shader.Set("stateDt", stateDt_);
    }
    if (config_.preEnabled && !preSize_.Empty()) {
        glActiveTexture(GL_TEXTURE0 + kUnitPre);
        glBindTexture(GL_TEXTURE_2D, pre_.texture);
        shader.Set("preTex", static_cast<int>(kUnitPre));
        shader.Set("preTexel", 1.0f / static_cast<float>(preSize_.w), 1.0f / static_cast<float>(preSize_.h));
    }
}

void EffectMemory::UnbindFromMain() const {
    // Clears all the units BindForMain may use, whatever was bound; binding 0 to an unused unit
    // does no harm.
    for (GLuint unit : {kUnitPre, kUnitState, kUnitEcho0, kUnitEcho0 + 1, kUnitEcho0 + 2, kUnitEcho0 + 3}) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
}

// ----------------------------------------------------------------------------
// Release

void EffectMemory::ReleaseStateAndEchoPrograms() {
    stateProgram_.FreeGLResources();
    echoProgram_.FreeGLResources();
}

// The capture time of -1 makes the next capture refill all slots, which also renews their kept
// times.
void EffectMemory::ReleaseEchoes() {
    for (RenderTarget& e : echoes_) ReleaseTarget(e);
    nextEcho_ = 0;
    echoSize_ = {};
    lastCapture_ = -1.0;
}

// The time of -1 and the empty size make the next RunState create and clear a new pair.
void EffectMemory::ReleaseState() {
    statePair_.Release();
    lastStateTime_ = -1.0;
    stateSize_ = {};
}

// Takes the program along with the texture, unlike the echo and state releases, whose programs go
// separately.
void EffectMemory::ReleasePre() {
    preProgram_.FreeGLResources();
    ReleaseTarget(pre_);
    preSize_ = {};
}

}  // namespace zyn
