/*
 * Runs the per-frame GPU analysis: a stabilised copy of the input and an optional reveal trail,
 * then a mask field, a motion field, a physics simulation and an optional low-pass of its result.
 * CompilePrograms comes first; EnsureFieldTextures then sizes the small field textures,
 * RunStabiliser prepares the input picture and RunFields draws the rest from it. Passes with a
 * history keep two textures, read one while drawing into the other and then swap, with warm-up
 * counters telling the shaders when the history can be used. The interval measured by RunFields is
 * kept in dt_ and drives the smoothing and decay of the following frame. The release methods at
 * the end free all this in groups and reset the flags that make the Ensure methods build again.
 */
#include "passes/AnalysisPasses.h"

#include "ffgl/EmbeddedGlsl.h"
#include "ffgl/Scoped.h"

#include <algorithm>
#include <cmath>

namespace zyn {
namespace {

// Limits for the physics step in FrameIntervalFor. The default lies between them, so a frame
// without a usable earlier time passes through the clamp unchanged.
constexpr float kMinDt = 1.0f / 240.0f;
constexpr float kMaxDt = 1.0f / 15.0f;
constexpr float kDefaultDt = 1.0f / 60.0f;

// Texture units of the analysis passes.
constexpr GLuint kUnit0 = 0;
constexpr GLuint kUnit1 = 1;
constexpr GLuint kUnit2 = 2;
constexpr GLuint kUnit3 = 3;
constexpr GLuint kUnit4 = 4;
constexpr GLuint kUnit5 = 5;

// Minimum blend weight of the temporal smoothers: 1 - (0.9 * strength)^(60 dt).
// The base is kept within 0..1 so a strength outside its range neither makes
// NaN nor a negative weight.
float MinBlendWeight(float strength, float smoothingDt) {
    // With strength 0.8 the base is 0.72: at 1/60 s the weight is 1 - 0.72 = 0.28, and at 1/30 s
    // it is 1 - 0.72^2 = 0.4816, so two short frames blend as much as one long one. Strength 0
    // gives weight 1.
    const float base = std::min(1.0f, std::max(0.0f, 0.9f * strength));
    return 1.0f - std::pow(base, 60.0f * smoothingDt);
}

// A per-1/60 s persistence factor raised to the frame's interval.
float DecayPerFrame(float motionDecay, float smoothingDt) {
    // Capped below 1 so a trail always loses something. With 0.92 the factor is 0.92 at 1/60 s and
    // 0.92^2 = 0.8464 at 1/30 s, which keeps the fade the same per second at either frame rate.
    const float d = std::min(0.999f, std::max(0.0f, motionDecay));
    return std::pow(d, 60.0f * smoothingDt);
}

// Passes the embedded text on with nothing put in front, so a shader compiled this way cannot use
// the shared read that CompileWithTexelAt supplies.
bool CompileFrom(ffglex::FFGLShader& program, const std::string& vertex, const char* fragmentName) {
    return program.Compile(vertex, std::string(EmbeddedGlsl(fragmentName)));
}

// A pass that reads whole texels away unfiltered: the version line, the
// shared read (TexelAt.glsl), then the pass's own text.
bool CompileWithTexelAt(ffglex::FFGLShader& program, const std::string& vertex, const char* fragmentName) {
    return program.Compile(vertex, "#version 410 core\n" + std::string(EmbeddedGlsl("passes/TexelAt.glsl")) +
                                       std::string(EmbeddedGlsl(fragmentName)));
}

// The mask and motion passes share their input sub-samples: each program is
// the sample code, then the pass's own (or, together, both and a main that
// writes both).
std::string FieldPassText(std::initializer_list<const char*> names, bool together) {
    // GLSL wants the version line before everything else, and the define must come before the pass
    // texts that may test it. The names are appended in list order, so a text that uses another's
    // functions has to follow it.
    std::string text = "#version 410 core\n";
    if (together) text += "#define FIELD_PASSES_TOGETHER 1\n";
    text += std::string(EmbeddedGlsl("passes/TexelAt.glsl"));
    text += std::string(EmbeddedGlsl("passes/InputTaps.glsl"));
    for (const char* name : names) text += std::string(EmbeddedGlsl(name));
    return text;
}

// Stops at zero, which the passes take as warmed up. A pair starts at 2 and counts down after each
// draw, so the first two draws, one into each texture, see warm = 0 and the third sees 1.
void CountDown(int& warmup) {
    if (warmup > 0) --warmup;
}

// One framebuffer drawing into every target given (colour attachments 0, 1,
// ... in that order), all of one size; 0 when GL refuses it.
GLuint CreateFramebufferOf(std::initializer_list<const RenderTarget*> targets) {
    // The list must hold one to eight targets: the first is read without a test, and the array of
    // draw buffers below has eight slots.
    const RenderTarget& first = **targets.begin();
    // A missing target or one of another size ends the call before any GL object is made, so there
    // is nothing to free on this path.
    for (const RenderTarget* t : targets)
        if (!t->Exists() || t->width != first.width || t->height != first.height) return 0;
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    if (!framebuffer) return 0;
    bool complete = false;
    {
        // The binding lives only in this block, so the framebuffer is no longer bound by it when
        // an incomplete one is deleted below.
        ffglex::ScopedFBOBinding fbo(framebuffer);
        GLenum buffers[8];
        GLsizei n = 0;
        for (const RenderTarget* t : targets) {
            buffers[n] = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(n);
            glFramebufferTexture2D(GL_FRAMEBUFFER, buffers[n], GL_TEXTURE_2D, t->texture, 0);
            ++n;
        }
        glDrawBuffers(n, buffers);  // per-framebuffer state
        complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    if (!complete) glDeleteFramebuffers(1, &framebuffer);
    return complete ? framebuffer : 0;
}

}  // namespace

namespace {
// The rounded field height in double precision, before any limit.
double ExactFieldHeight(int viewportWidth, int viewportHeight) {
    // A zero or negative side counts as 1, which keeps the division below defined.
    const double w = viewportWidth > 1 ? viewportWidth : 1;
    const double h = viewportHeight > 1 ? viewportHeight : 1;
    // The height follows the viewport's aspect at a nominal width of 480: 1920x1080 gives 480 *
    // 1080 / 1920 = 270. Very wide viewports stop at 16 rows.
    return std::max(16.0, std::round(480.0 * h / w));
}
}  // namespace

// A viewport of 1 x 10000000 asks for 4.8e9 rows, more than an int holds, and gets 2147483647.
// FieldSizeFor applies the real texture limit.
int FieldHeightFor(int viewportWidth, int viewportHeight) {
    // Limited before the conversion: an extreme ratio must not wrap.
    return static_cast<int>(std::min(ExactFieldHeight(viewportWidth, viewportHeight), 2147483647.0));
}

// Fits the field within maxSide. When the height is too large, height becomes maxSide and the
// width shrinks by the same factor, so the aspect is kept; otherwise only the width is limited.
FieldSize FieldSizeFor(int viewportWidth, int viewportHeight, int maxSide) {
    if (maxSide < 1) return {};
    const double fh = ExactFieldHeight(viewportWidth, viewportHeight);
    if (fh <= maxSide) return {std::min(kFieldWidth, maxSide), static_cast<int>(fh)};
    // For a 100x2000 viewport the height is 480 * 2000 / 100 = 9600. With maxSide 4096 the width
    // is scaled by 4096 / 9600, about 0.43, and the line below keeps it at 1 or more for extreme
    // ratios.
    const double fw = std::round(static_cast<double>(kFieldWidth) * maxSide / fh);
    return {static_cast<int>(std::max(1.0, fw)), maxSide};
}

// Seconds since the last physics step, without limits: a pause of half a second returns 0.5. A
// negative lastTime means there was no earlier step; that case, and a clock that stood still or
// ran backwards, returns 1/60.
float FrameElapsedFor(double lastTime, double now) {
    if (lastTime < 0.0 || lastTime >= now) return kDefaultDt;
    return static_cast<float>(now - lastTime);
}

// The same interval held within 1/240 to 1/15 s for the simulation: a pause of 0.5 s becomes 1/15,
// and a frame after 1 ms becomes 1/240.
float FrameIntervalFor(double lastTime, double now) {
    return std::min(kMaxDt, std::max(kMinDt, FrameElapsedFor(lastTime, now)));
}

// Compiles the programs needed from the start and stops at the first failure, leaving the earlier
// ones for the release methods. The vertex text is kept because the reveal program and the joint
// mask and motion program are compiled later, when first wanted.
bool AnalysisPasses::CompilePrograms(const std::string& plainVertex, const std::function<bool()>& afterMotion) {
    plainVertex_ = plainVertex;
    maxTextureSide_ = MaxTextureSize();
    if (!nearest_.Create()) return false;
    if (!maskProgram_.Compile(plainVertex, FieldPassText({"passes/Mask.glsl"}, false))) return false;
    if (!CompileWithTexelAt(blurProgram_, plainVertex, "passes/Blur.glsl")) return false;
    if (features_.motionPasses && !motionProgram_.Compile(plainVertex, FieldPassText({"passes/Motion.glsl"}, false)))
        return false;
    // Lets the caller compile its own programs at this point in the sequence. An empty function is
    // skipped, and one that returns false fails the whole call.
    if (afterMotion && !afterMotion()) return false;
    if (!CompileWithTexelAt(physicsProgram_, plainVertex, "passes/Physics.glsl")) return false;
    if (!CompileWithTexelAt(physicsTapsProgram_, plainVertex, "passes/PhysicsTaps.glsl")) return false;
    if (!CompileWithTexelAt(stabiliserProgram_, plainVertex, "passes/Stabiliser.glsl")) return false;
    if (!CompileWithTexelAt(smoothProgram_, plainVertex, "passes/Smooth.glsl")) return false;
    if (features_.genericInertia && !CompileFrom(lowpassProgram_, plainVertex, "passes/Lowpass.glsl"))
        return false;
    return true;
}

// Makes every field-sized texture and framebuffer, or returns true at once when the size is
// unchanged. A rebuild also restarts all field histories, so smoothing, motion and physics begin
// again after a change of size. On false the caller has no complete set to draw with.
bool AnalysisPasses::EnsureFieldTextures(int viewportWidth, int viewportHeight) {
    // Within what the context allows, whatever the viewport's aspect.
    const int limit = maxTextureSide_ > 0 ? maxTextureSide_ : MaxTextureSize();
    const FieldSize size = FieldSizeFor(viewportWidth, viewportHeight, std::min(kFieldMaxSide, limit));
    const int fw = size.width, fh = size.height;
    if (fw < 1 || fh < 1) return false;
    // Every failure below zeroes the recorded size, so a match means the whole set was made. The
    // two Exists tests catch the case where the mask group was released afterwards.
    if (recordedFieldW_ == fw && recordedFieldH_ == fh && maskTarget_.Exists() && blurTarget_.Exists())
        return true;
    const unsigned w = static_cast<unsigned>(fw), h = static_cast<unsigned>(fh);

    // Mask, blur and the smoothed-mask pair, in that order; the framebuffers
    // drawing into the mask and motion textures go first.
    ReleaseFramebuffers(maskMotionFbo_, 2);
    ReleaseFramebuffers(smoothFbo_, 2);
    ReleaseFramebuffers(&maskFbo_, 1);
    ReleaseFramebuffers(&blurFbo_, 1);
    ReleaseTarget(maskTarget_);
    ReleaseTarget(blurTarget_);
    smoothPair_.Release();
    ReleaseTarget(fieldGA_);
    ReleaseTarget(maskRA_);
    ReleaseTarget(blurGB_);
    // The chain stops at the first failure. Targets already made stay until the next call, which
    // releases everything before trying again.
    bool made = CreateTarget(maskTarget_, w, h, GL_RGBA16F) && CreateTarget(blurTarget_, w, h, GL_RGBA16F) &&
                CreateTarget(smoothPair_.t[0], w, h, GL_RGBA16F) && CreateTarget(smoothPair_.t[1], w, h, GL_RGBA16F) &&
                CreateTarget(fieldGA_, w, h, GL_RG16F) && CreateTarget(maskRA_, w, h, GL_RG16F) &&
                CreateTarget(blurGB_, w, h, GL_RG16F);
    if (made) {
        maskFbo_ = CreateTwoTargetFramebuffer(maskTarget_, maskRA_);
        blurFbo_ = CreateTwoTargetFramebuffer(blurTarget_, blurGB_);
        made = maskFbo_ != 0 && blurFbo_ != 0;
    }
    // Both framebuffers share fieldGA_ as their second target. Whichever texture of the pair is
    // drawn, the g and a copy for the physics passes lands in the same place.
    for (int i = 0; made && i < 2; ++i) {
        smoothFbo_[i] = CreateTwoTargetFramebuffer(smoothPair_.t[i], fieldGA_);
        made = smoothFbo_[i] != 0;
    }
    if (!made) {
        recordedFieldW_ = recordedFieldH_ = 0;
        return false;
    }
    // Recorded before the motion and physics textures exist; the failure branch at the end takes
    // it back if any of those cannot be made.
    recordedFieldW_ = fw;
    recordedFieldH_ = fh;
    fieldW_ = fw;
    fieldH_ = fh;
    // The smoothed pair is not cleared, so its contents are undefined until drawn. The count of 2
    // holds warm at 0 until both textures have been written once.
    smoothPair_.warmup = 2;

    // Clearing moves the viewport; give it back afterwards.
    ffglex::ScopedViewport viewport;
    bool ok = true;
    if (features_.motionPasses) {
        // The joint framebuffers that draw into these textures were already released above, and
        // MaskAndMotionTogether makes them again for the new textures.
        motionPair_.Release();
        ok = CreateTarget(motionPair_.t[0], w, h, GL_RGBA16F) && CreateTarget(motionPair_.t[1], w, h, GL_RGBA16F);
        if (ok) {
            ClearTarget(motionPair_.t[0], w, h);
            ClearTarget(motionPair_.t[1], w, h);
            motionPair_.warmup = 2;
        }
    }
    if (ok) {
        // These framebuffers hold the physics textures as attachments, so they go before the
        // textures do.
        ReleasePhysicsFramebuffers();
        for (int i = 0; i < 2; ++i) {
            ReleaseTarget(physTex_[i]);
            ReleaseTarget(physVTex_[i]);
            ReleaseTarget(physVel_[i]);
        }
        ReleaseTarget(lowpass_);
        ReleaseFramebuffers(&tapsFbo_, 1);
        ReleaseTarget(physTaps_);
        ReleaseTarget(fieldG32_);
        ReleaseTarget(inertiaTaps_);
        auto createCleared = [&](RenderTarget& t) {
            if (!CreateTarget(t, w, h, GL_RGBA16F)) return false;
            ClearTarget(t, w, h);
            return true;
        };
        auto createClearedRG = [&](RenderTarget& t) {
            if (!CreateTarget(t, w, h, GL_RG16F)) return false;
            ClearTarget(t, w, h);
            return true;
        };
        // The velocity and displacement copies start cleared like the
        // fields they copy.
        ok = createCleared(physTex_[0]) && createCleared(physVTex_[0]) &&
             (!features_.genericInertia || CreateTarget(lowpass_, w, h, GL_RGBA16F)) &&
             createCleared(physTex_[1]) && createCleared(physVTex_[1]) && createClearedRG(physVel_[0]) &&
             createClearedRG(physVel_[1]) && createClearedRG(inertiaTaps_) && CreatePhysicsFramebuffers() &&
             CreateTarget(physTaps_, w, h, GL_RGBA32F) && CreateTarget(fieldG32_, w, h, GL_R32F);
        if (ok) {
            tapsFbo_ = CreateTwoTargetFramebuffer(physTaps_, fieldG32_);
            ok = tapsFbo_ != 0;
        }
        if (ok) {
            // A time of -1 makes the next step use the default interval instead of the gap since
            // the old field. physIndex_ can stay as it is, since both sides were cleared.
            physWarmup_ = 2;
            lastPhysTime_ = -1.0;
        }
    }
    if (!ok) {
        // Forget the recorded size so the next frame makes every field texture
        // again instead of running with the motion or physics ones missing.
        recordedFieldW_ = recordedFieldH_ = 0;
        return false;
    }
    return true;
}

// Valid only after this frame's RunStabiliser, which sets the flag. When the stabiliser did not
// draw, later passes sample the host's texture directly.
GLuint AnalysisPasses::InputPicture(GLuint hostTexture) const {
    return stabilisedThisFrame_ ? inputPicture_.texture : hostTexture;
}

// ----------------------------------------------------------------------------
// Input stabilisation and the reveal history

bool AnalysisPasses::EnsureInputPair(int w, int h) {
    // Leaving early keeps the history. Any change of size drops it, and the reveal pair with it.
    if (w == inputPairW_ && h == inputPairH_ && inputPair_.t[0].Exists() && inputPair_.t[1].Exists()) return true;
    // All in 8 bits, which a software rasteriser samples several times
    // faster than half floats. The pair is the history: straight colour, so
    // that a colour held under a fading alpha is kept as it is instead of
    // being divided out of rounded values every frame (it would drift to
    // grey), and an alpha the stabiliser moves at least one level a frame.
    // The premultiplied picture every later pass samples is written by the
    // same draw, through one framebuffer per history texture.
    ReleaseFramebuffers(stabFbo_, 2);
    ReleaseTarget(inputPair_.t[0]);
    ReleaseTarget(inputPair_.t[1]);
    ReleaseTarget(inputPicture_);
    const unsigned uw = static_cast<unsigned>(w), uh = static_cast<unsigned>(h);
    bool ok = CreateTarget(inputPair_.t[0], uw, uh, GL_RGBA8) && CreateTarget(inputPair_.t[1], uw, uh, GL_RGBA8) &&
              CreateTarget(inputPicture_, uw, uh, GL_RGBA8);
    // One framebuffer per history texture, both with inputPicture_ as second target, so the
    // picture has one fixed name while the history alternates.
    for (int i = 0; ok && i < 2; ++i) {
        stabFbo_[i] = CreateTwoTargetFramebuffer(inputPair_.t[i], inputPicture_);
        ok = stabFbo_[i] != 0;
    }
    // The reveal history has the pair's size; it is made again on request.
    revealPair_.Release();
    if (!ok) {
        // Treated as missing, so the next frame tries again.
        ReleaseFramebuffers(stabFbo_, 2);
        inputPair_.Release();
        ReleaseTarget(inputPicture_);
        inputPairW_ = inputPairH_ = 0;
        return false;
    }
    inputPairW_ = w;
    inputPairH_ = h;
    inputPair_.warmup = 2;
    revealPair_.warmup = 2;
    return true;
}

// Call after EnsureInputPair with the same size. Only the existence of the pair is tested here,
// not its size; a stale one has already been released by EnsureInputPair when the size changed.
bool AnalysisPasses::EnsureReveal(int w, int h) {
    // The reveal program is made on first request; a failure is remembered
    // until the GL resources are released.
    if (!revealProgram_.IsReady()) {
        if (revealCompileFailed_) return false;
        if (!CompileWithTexelAt(revealProgram_, plainVertex_, "passes/Reveal.glsl")) {
            revealCompileFailed_ = true;
            return false;
        }
    }
    // TargetPair::Create releases both textures when either fails. A new
    // pair starts from an empty trail: the trail fades what the pair held
    // even during warm-up, and a new texture's contents are undefined.
    // Half floats: in 8 bits the faded trail (h x decay) rounds back to the
    // same level and never falls below a few levels.
    if (!revealPair_.Exists()) {
        if (!revealPair_.Create(static_cast<unsigned>(w), static_cast<unsigned>(h), GL_RGBA16F)) return false;
        ffglex::ScopedViewport viewport;
        ClearTarget(revealPair_.t[0], static_cast<unsigned>(w), static_cast<unsigned>(h));
        ClearTarget(revealPair_.t[1], static_cast<unsigned>(w), static_cast<unsigned>(h));
    }
    return true;
}

void AnalysisPasses::RunStabiliser(const AnalysisFrame& frame, const ffglex::FFGLScreenQuad& quad) {
    stabilisedThisFrame_ = false;
    const float edgeSmooth = frame.param("Edge_Smooth", 0.8f);
    const float scope = frame.param("Scope", 1.0f);
    // The reveal needs the feature, a Motion_Mode above 0.5 and a Motion that is not practically
    // zero. It compares two stabilised frames, so it makes the stabiliser run even when edge
    // smoothing is off.
    const bool reveal = features_.motionReveal && frame.param("Motion_Mode", 0.0f) > 0.5f &&
                        frame.param("Motion", 1.0f) > 0.001f;
    const bool runs = (scope >= 0.5f && edgeSmooth > 0.001f) || reveal;
    if (!runs) {
        // Later passes read the host's texture; the pair stays allocated.
        stabActive_ = revealActive_ = false;
        return;
    }
    // After a stretch without stabilising, the pair holds an old picture. Restarting both warm-ups
    // keeps it from being blended into the present one.
    if (!stabActive_) {
        inputPair_.warmup = 2;
        revealPair_.warmup = 2;
        stabActive_ = true;
    }
    // The reveal can be switched on while the stabiliser keeps running; its own history is then
    // the only stale one.
    if (reveal && !revealActive_) revealPair_.warmup = 2;
    revealActive_ = reveal;

    int w = std::max(1, frame.inputAllocW);
    int h = std::max(1, frame.inputAllocH);
    // At reduced render scale the history need not be larger than what is rendered: an input of
    // 1920x1080 with a render size of 960x540 gives 960x540. The min keeps it from ever exceeding
    // the input.
    if (frame.renderScale < 0.999f) {
        w = std::min(w, std::max(1, frame.renderW));
        h = std::min(h, std::max(1, frame.renderH));
    }
    if (!EnsureInputPair(w, h)) return;
    const bool revealReady = reveal && EnsureReveal(w, h);
    if (!stabiliserProgram_.IsReady()) return;

    ffglex::ScopedViewport viewport;
    // The smoothing interval is last frame's measured interval.
    const float smoothingDt = dt_;
    {
        ffglex::ScopedShaderBinding program(stabiliserProgram_.GetGLID());
        ffglex::Scoped2DTextureBinding input(frame.inputTexture, kUnit0);
        // Reads the current history while the draw goes into the other texture, since GL leaves
        // sampling a texture that is being drawn into undefined.
        ffglex::Scoped2DTextureBinding prev(inputPair_.Current().texture, kUnit1);
        ScopedSamplerBinding prevAt(kUnit1, nearest_.Name());
        stabiliserProgram_.Set("inputTexture", static_cast<int>(kUnit0));
        stabiliserProgram_.Set("prevTex", static_cast<int>(kUnit1));
        stabiliserProgram_.Set("amin", MinBlendWeight(edgeSmooth, smoothingDt));
        stabiliserProgram_.Set("warm", inputPair_.warmup < 1 ? 1.0f : 0.0f);
        // History and picture in one draw.
        DrawInto(stabFbo_[inputPair_.OtherIndex()], inputPair_.Other().width, inputPair_.Other().height, quad);
    }
    // After the swap Current() is this frame and Other() the previous one, which is what
    // RevealPass relies on.
    inputPair_.Swap();
    CountDown(inputPair_.warmup);
    // Set only once the draw is done, so every early return above leaves later passes on the
    // host's texture.
    stabilisedThisFrame_ = true;

    if (revealReady) RevealPass(frame, smoothingDt, quad);
}

// Draws the next reveal trail from this frame, the last one and the trail so far. It must follow
// the stabiliser's swap, and all three textures are read without filtering.
void AnalysisPasses::RevealPass(const AnalysisFrame& frame, float smoothingDt, const ffglex::FFGLScreenQuad& quad) {
    const RenderTarget& cur = inputPair_.Current();
    const RenderTarget& prev = inputPair_.Other();
    {
        ffglex::ScopedShaderBinding program(revealProgram_.GetGLID());
        ffglex::Scoped2DTextureBinding curTex(cur.texture, kUnit0);
        ffglex::Scoped2DTextureBinding prevTex(prev.texture, kUnit1);
        ffglex::Scoped2DTextureBinding histTex(revealPair_.Current().texture, kUnit2);
        ScopedSamplerBinding curAt(kUnit0, nearest_.Name());
        ScopedSamplerBinding prevAt(kUnit1, nearest_.Name());
        ScopedSamplerBinding histAt(kUnit2, nearest_.Name());
        revealProgram_.Set("curTex", static_cast<int>(kUnit0));
        revealProgram_.Set("prevTex", static_cast<int>(kUnit1));
        revealProgram_.Set("histTex", static_cast<int>(kUnit2));
        // Higher sensitivity lowers the threshold: 0 gives 0.14, the default 0.6 gives 0.14 -
        // 0.066 = 0.074, and 1 gives 0.03.
        revealProgram_.Set("thr", 0.14f - frame.param("Motion_Sens", 0.6f) * 0.11f);
        revealProgram_.Set("decay", DecayPerFrame(frame.param("Motion_Decay", 0.92f), smoothingDt));
        // Both histories must be warm. When they start together, the input count is already one
        // ahead here, having been lowered before this call, so the reveal count decides and the
        // third frame is the first with warm = 1.
        revealProgram_.Set("warm", revealPair_.warmup < 1 && inputPair_.warmup < 1 ? 1.0f : 0.0f);
        DrawInto(revealPair_.Other(), quad);
    }
    revealPair_.Swap();
    CountDown(revealPair_.warmup);
}

// ----------------------------------------------------------------------------
// Mask field, motion field, physics

void AnalysisPasses::RunFields(const AnalysisFrame& frame, const ffglex::FFGLScreenQuad& quad) {
    // Read before any pass changes the viewport, because the low-pass needs the host's aspect
    // ratio at the end.
    GLint hostViewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, hostViewport);
    ffglex::ScopedViewport viewport;

    const GLuint input = InputPicture(frame.inputTexture);
    // Every decay and smoother of this frame uses last frame's interval; this
    // frame's is measured by the physics step below.
    const float smoothingDt = dt_;
    const bool motionDrawn = MaskPasses(frame, input, smoothingDt, quad);
    maskMotionDrawn_ = motionDrawn;
    // MaskPasses reports whether the joint draw covered motion too. If not, for whatever reason,
    // motion gets its own draw, so the motion pair advances at most once a frame.
    if (features_.motionPasses && !motionDrawn) MotionPass(frame, input, smoothingDt, quad);

    // Both intervals are taken before lastPhysTime_ is overwritten; afterwards the difference
    // would be zero and the default would be returned. After a 0.5 s pause dt is 1/15 while
    // elapsed_ stays 0.5.
    const float dt = FrameIntervalFor(lastPhysTime_, frame.hostTime);
    elapsed_ = FrameElapsedFor(lastPhysTime_, frame.hostTime);
    lastPhysTime_ = frame.hostTime;
    dt_ = dt;
    const float inertia = frame.param("Inertia", 1.0f);
    PhysicsPasses(dt, inertia, quad);
    if (features_.genericInertia && frame.inertiaFromField && inertia > 0.0f) {
        // Height over width, 0.5625 for 1920x1080. The max guards against a viewport of zero
        // width.
        const float aspYX = static_cast<float>(hostViewport[3]) / static_cast<float>(std::max(hostViewport[2], 1));
        LowpassPass(aspYX, quad);
    }
}

// Shared by the separate and the joint motion program, so the two draws agree. The program must be
// bound already, with the input on unit 0 and the previous motion on unit 1, and the pair not yet
// swapped.
void AnalysisPasses::SetMotionUniforms(ffglex::FFGLShader& program, const AnalysisFrame& frame,
                                       float smoothingDt) const {
    program.Set("inputTexture", static_cast<int>(kUnit0));
    program.Set("prevTex", static_cast<int>(kUnit1));
    program.Set("maxUV", frame.maxUV[0], frame.maxUV[1]);
    program.Set("fieldTexel", 1.0f / static_cast<float>(fieldW_), 1.0f / static_cast<float>(fieldH_));
    program.Set("sens", frame.param("Motion_Sens", 0.6f));
    program.Set("decay", DecayPerFrame(frame.param("Motion_Decay", 0.92f), smoothingDt));
    program.Set("warm", motionPair_.warmup < 1 ? 1.0f : 0.0f);
}

// Draws mask and motion in one pass so the input is sampled once for both. On false nothing was
// drawn or swapped, and the caller falls back to the two separate programs.
bool AnalysisPasses::MaskAndMotionTogether(const AnalysisFrame& frame, GLuint input, float maskMode,
                                           float smoothingDt, const ffglex::FFGLScreenQuad& quad) {
    if (!features_.motionPasses || maskMotionFailed_ || !motionPair_.Exists()) return false;
    if (!maskMotionProgram_.IsReady()) {
        // A failure is remembered so the compile is not repeated every frame;
        // ClearFailureFlagsAndFieldSize allows another try.
        maskMotionFailed_ = !maskMotionProgram_.Compile(
            plainVertex_, FieldPassText({"passes/Mask.glsl", "passes/Motion.glsl", "passes/MaskMotion.glsl"}, true));
        if (maskMotionFailed_) return false;
    }
    // One framebuffer per motion texture, both drawing into the mask target
    // too; made once, since the textures change only with the field size.
    if (!maskMotionFbo_[0]) {
        for (int i = 0; i < 2; ++i)
            maskMotionFbo_[i] = CreateFramebufferOf({&maskTarget_, &motionPair_.t[i], &maskRA_});
        if (!maskMotionFbo_[0] || !maskMotionFbo_[1]) {
            // Both go even if one was made, because the test above looks only at the first slot to
            // decide whether the pair exists.
            ReleaseFramebuffers(maskMotionFbo_, 2);
            maskMotionFailed_ = true;
            return false;
        }
    }
    {
        ffglex::ScopedShaderBinding program(maskMotionProgram_.GetGLID());
        ffglex::Scoped2DTextureBinding tex(input, kUnit0);
        ffglex::Scoped2DTextureBinding prev(motionPair_.Current().texture, kUnit1);
        ScopedSamplerBinding prevAt(kUnit1, nearest_.Name());
        SetMotionUniforms(maskMotionProgram_, frame, smoothingDt);
        maskMotionProgram_.Set("maskMode", maskMode);
        maskMotionProgram_.Set("lumaKey", frame.param("Luma_Key", 0.12f));
        DrawInto(maskMotionFbo_[motionPair_.OtherIndex()], maskTarget_.width, maskTarget_.height, quad);
    }
    motionPair_.Swap();
    CountDown(motionPair_.warmup);
    return true;
}

// Draws the mask, blurs it in two steps and smooths it over time. The return value says only
// whether motion was drawn as well: false is also the result of a normal frame with a separate
// mask.
bool AnalysisPasses::MaskPasses(const AnalysisFrame& frame, GLuint input, float smoothingDt,
                                const ffglex::FFGLScreenQuad& quad) {
    if (!maskTarget_.Exists() || !blurTarget_.Exists() || !smoothPair_.Exists() || !maskFbo_ || !blurFbo_)
        return false;
    if (!maskProgram_.IsReady() || !blurProgram_.IsReady() || !smoothProgram_.IsReady()) return false;
    const float texelX = 1.0f / static_cast<float>(fieldW_);
    const float texelY = 1.0f / static_cast<float>(fieldH_);

    float maskMode = frame.param("Mask_Source", 0.0f);
    // A Scope below 0.5 overrides the chosen mask source with mode 2.
    if (frame.param("Scope", 1.0f) < 0.5f) maskMode = 2.0f;
    const bool motionDrawn = MaskAndMotionTogether(frame, input, maskMode, smoothingDt, quad);
    if (!motionDrawn) {
        ffglex::ScopedShaderBinding program(maskProgram_.GetGLID());
        ffglex::Scoped2DTextureBinding tex(input, kUnit0);
        maskProgram_.Set("inputTexture", static_cast<int>(kUnit0));
        maskProgram_.Set("maxUV", frame.maxUV[0], frame.maxUV[1]);
        maskProgram_.Set("fieldTexel", texelX, texelY);
        maskProgram_.Set("maskMode", maskMode);
        maskProgram_.Set("lumaKey", frame.param("Luma_Key", 0.12f));
        DrawInto(maskFbo_, maskTarget_.width, maskTarget_.height, quad);
    }
    {
        ffglex::ScopedShaderBinding program(blurProgram_.GetGLID());
        ScopedSamplerBinding tapsAt(kUnit0, nearest_.Name());
        ScopedSamplerBinding centreAt(kUnit1, nearest_.Name());
        blurProgram_.Set("taps", static_cast<int>(kUnit0));
        blurProgram_.Set("centre", static_cast<int>(kUnit1));
        {
            // The mask's r and a: taps and centre alike.
            ffglex::Scoped2DTextureBinding tex(maskRA_.texture, kUnit0);
            ffglex::Scoped2DTextureBinding centre(maskRA_.texture, kUnit1);
            blurProgram_.Set("passIndex", 0.0f);
            // Fills blurTarget_ and its two-channel copy blurGB_, which the second step reads.
            DrawInto(blurFbo_, blurTarget_.width, blurTarget_.height, quad);
        }
        {
            ffglex::Scoped2DTextureBinding tex(blurGB_.texture, kUnit0);
            ffglex::Scoped2DTextureBinding centre(blurTarget_.texture, kUnit1);
            blurProgram_.Set("passIndex", 1.0f);
            // The second step writes back into maskTarget_, replacing the raw mask. This is
            // allowed because it reads only the blur textures, and the smoothing below then finds
            // the blurred mask there.
            DrawInto(maskTarget_, quad);
        }
    }
    {
        const float edgeSmooth = frame.param("Edge_Smooth", 0.8f);
        ffglex::ScopedShaderBinding program(smoothProgram_.GetGLID());
        ffglex::Scoped2DTextureBinding cur(maskTarget_.texture, kUnit0);
        ffglex::Scoped2DTextureBinding prev(smoothPair_.Current().texture, kUnit1);
        ScopedSamplerBinding curAt(kUnit0, nearest_.Name());
        ScopedSamplerBinding prevAt(kUnit1, nearest_.Name());
        smoothProgram_.Set("curTex", static_cast<int>(kUnit0));
        smoothProgram_.Set("prevTex", static_cast<int>(kUnit1));
        // With smoothing practically off the weight is exactly 1, the same value MinBlendWeight
        // gives for strength 0.
        smoothProgram_.Set("amin", edgeSmooth > 0.001f ? MinBlendWeight(edgeSmooth, smoothingDt) : 1.0f);
        smoothProgram_.Set("warm", smoothPair_.warmup < 1 ? 1.0f : 0.0f);
        // The field and its g and a, in one draw.
        DrawInto(smoothFbo_[smoothPair_.OtherIndex()], smoothPair_.Other().width, smoothPair_.Other().height, quad);
    }
    smoothPair_.Swap();
    CountDown(smoothPair_.warmup);
    return motionDrawn;
}

// The separate motion draw, used when the joint one was not possible. It swaps and counts down the
// same pair in the same way, so changing between the two paths keeps the history.
void AnalysisPasses::MotionPass(const AnalysisFrame& frame, GLuint input, float smoothingDt,
                                const ffglex::FFGLScreenQuad& quad) {
    if (!motionPair_.Exists() || !motionProgram_.IsReady()) return;
    {
        ffglex::ScopedShaderBinding program(motionProgram_.GetGLID());
        ffglex::Scoped2DTextureBinding tex(input, kUnit0);
        ffglex::Scoped2DTextureBinding prev(motionPair_.Current().texture, kUnit1);
        ScopedSamplerBinding prevAt(kUnit1, nearest_.Name());
        SetMotionUniforms(motionProgram_, frame, smoothingDt);
        DrawInto(motionPair_.Other(), quad);
    }
    motionPair_.Swap();
    CountDown(motionPair_.warmup);
}

// fieldG32_ is not tested by itself: tapsFbo_ is made only after that texture, so a nonzero name
// covers it.
bool AnalysisPasses::PhysicsTexturesExist() const {
    return physTex_[0].Exists() && physTex_[1].Exists() && physVTex_[0].Exists() && physVTex_[1].Exists() &&
           physVel_[0].Exists() && physVel_[1].Exists() && inertiaTaps_.Exists() && physFbo_[0] != 0 &&
           physFbo_[1] != 0 && physTaps_.Exists() && tapsFbo_ != 0;
}

// The list order fixes the shader's output locations: signal, state, inertia values, velocity.
// inertiaTaps_ is shared by both framebuffers, as only the latest values are read. Both are made
// or neither is kept.
bool AnalysisPasses::CreatePhysicsFramebuffers() {
    ReleasePhysicsFramebuffers();
    for (int i = 0; i < 2; ++i)
        physFbo_[i] = CreateFramebufferOf({&physVTex_[i], &physTex_[i], &inertiaTaps_, &physVel_[i]});
    if (physFbo_[0] && physFbo_[1]) return true;
    ReleasePhysicsFramebuffers();
    return false;
}

void AnalysisPasses::ReleasePhysicsFramebuffers() { ReleaseFramebuffers(physFbo_, 2); }

// Advances the simulation by one step in two draws. The first prepares per-texel values in
// physTaps_ and fieldG32_; the second reads them together with last frame's state and writes the
// new state to the other side.
void AnalysisPasses::PhysicsPasses(float dt, float inertia, const ffglex::FFGLScreenQuad& quad) {
    if (!PhysicsTexturesExist() || !physicsProgram_.IsReady() || !physicsTapsProgram_.IsReady() ||
        !smoothPair_.Current().Exists() || !fieldGA_.Exists())
        return;
    // physIndex_ names the side holding the latest state. It is flipped only after both draws,
    // because each of them reads the current side.
    const int cur = physIndex_ & 1;
    const int other = cur ^ 1;
    {
        // The window's per-texel values, from this frame's field and last
        // frame's signal.
        ffglex::ScopedShaderBinding program(physicsTapsProgram_.GetGLID());
        ffglex::Scoped2DTextureBinding field(fieldGA_.texture, kUnit0);
        ffglex::Scoped2DTextureBinding physV(physVTex_[cur].texture, kUnit1);
        ScopedSamplerBinding fieldAt(kUnit0, nearest_.Name());
        ScopedSamplerBinding physVAt(kUnit1, nearest_.Name());
        physicsTapsProgram_.Set("fieldGA", static_cast<int>(kUnit0));
        physicsTapsProgram_.Set("physVTex", static_cast<int>(kUnit1));
        physicsTapsProgram_.Set("fieldTexel", 1.0f / static_cast<float>(fieldW_), 1.0f / static_cast<float>(fieldH_));
        DrawInto(tapsFbo_, physTaps_.width, physTaps_.height, quad);
    }
    {
        ffglex::ScopedShaderBinding program(physicsProgram_.GetGLID());
        ffglex::Scoped2DTextureBinding field(fieldG32_.texture, kUnit0);
        ffglex::Scoped2DTextureBinding phys(physTex_[cur].texture, kUnit1);
        ffglex::Scoped2DTextureBinding physV(physVTex_[cur].texture, kUnit2);
        ffglex::Scoped2DTextureBinding taps(physTaps_.texture, kUnit3);
        ffglex::Scoped2DTextureBinding vel(physVel_[cur].texture, kUnit4);
        ffglex::Scoped2DTextureBinding fieldAt(fieldGA_.texture, kUnit5);
        // Units 1, 2 and 5 are forced to unfiltered reads; the textures on 0, 3 and 4 keep their
        // own filter settings.
        ScopedSamplerBinding physAtTexel(kUnit1, nearest_.Name());
        ScopedSamplerBinding physVAtTexel(kUnit2, nearest_.Name());
        ScopedSamplerBinding fieldAtTexel(kUnit5, nearest_.Name());
        physicsProgram_.Set("fieldG", static_cast<int>(kUnit0));
        physicsProgram_.Set("physTex", static_cast<int>(kUnit1));
        physicsProgram_.Set("physVTex", static_cast<int>(kUnit2));
        physicsProgram_.Set("tapsTex", static_cast<int>(kUnit3));
        physicsProgram_.Set("physVel", static_cast<int>(kUnit4));
        physicsProgram_.Set("fieldGAAt", static_cast<int>(kUnit5));
        physicsProgram_.Set("fieldTexel", 1.0f / static_cast<float>(fieldW_), 1.0f / static_cast<float>(fieldH_));
        physicsProgram_.Set("dt", dt);
        physicsProgram_.Set("warm", physWarmup_ < 1 ? 1.0f : 0.0f);
        physicsProgram_.Set("inertia", inertia);
        // Every output comes from last frame's textures, in one draw.
        DrawInto(physFbo_[other], physTex_[other].width, physTex_[other].height, quad);
    }
    physIndex_ = other;
    CountDown(physWarmup_);
}

// Keeps no history: it filters the inertia values that PhysicsPasses has just written, so it must
// run after that in the frame.
void AnalysisPasses::LowpassPass(float aspYX, const ffglex::FFGLScreenQuad& quad) {
    if (!lowpass_.Exists() || !lowpassProgram_.IsReady() || !inertiaTaps_.Exists()) return;
    ffglex::ScopedShaderBinding program(lowpassProgram_.GetGLID());
    ffglex::Scoped2DTextureBinding disp(inertiaTaps_.texture, kUnit0);
    lowpassProgram_.Set("dispTex", static_cast<int>(kUnit0));
    lowpassProgram_.Set("aspYX", aspYX);
    DrawInto(lowpass_, quad);
}

// ----------------------------------------------------------------------------
// Release

void AnalysisPasses::ReleaseMaskProgramsAndTargets() {
    maskProgram_.FreeGLResources();
    blurProgram_.FreeGLResources();
    // These framebuffers attach both the mask and the motion textures, so they are released here
    // and in ReleaseMotion, whichever runs first.
    ReleaseFramebuffers(maskMotionFbo_, 2);
    ReleaseFramebuffers(&maskFbo_, 1);
    ReleaseFramebuffers(&blurFbo_, 1);
    ReleaseTarget(maskTarget_);
    ReleaseTarget(blurTarget_);
    ReleaseTarget(maskRA_);
    ReleaseTarget(blurGB_);
}

// Also frees the joint program, which cannot be used without the motion pair.
void AnalysisPasses::ReleaseMotion() {
    motionProgram_.FreeGLResources();
    motionPair_.Release();
    maskMotionProgram_.FreeGLResources();
    ReleaseFramebuffers(maskMotionFbo_, 2);
}

void AnalysisPasses::ReleasePhysicsProgram() {
    physicsProgram_.FreeGLResources();
    physicsTapsProgram_.FreeGLResources();
}

void AnalysisPasses::ReleaseStabiliserSmoothingRevealPrograms() {
    stabiliserProgram_.FreeGLResources();
    smoothProgram_.FreeGLResources();
    revealProgram_.FreeGLResources();
    // The sampler is shared by nearly all passes, not just the stabiliser; CompilePrograms has to
    // create it again before anything is drawn.
    nearest_.Release();
}

void AnalysisPasses::ReleaseInputSmoothRevealPairs() {
    ReleaseFramebuffers(stabFbo_, 2);
    ReleaseFramebuffers(smoothFbo_, 2);
    ReleaseTarget(inputPair_.t[0]);
    ReleaseTarget(inputPicture_);
    ReleaseTarget(smoothPair_.t[0]);
    ReleaseTarget(fieldGA_);
    ReleaseTarget(revealPair_.t[0]);
    ReleaseTarget(inputPair_.t[1]);
    ReleaseTarget(smoothPair_.t[1]);
    ReleaseTarget(revealPair_.t[1]);
    // A size of zero matches no request, as RunStabiliser asks for at least 1x1, so the next one
    // rebuilds the pair.
    inputPairW_ = inputPairH_ = 0;
}

// Makes the next active frame restart the input and reveal warm-ups.
void AnalysisPasses::ClearActiveFlags() { stabActive_ = revealActive_ = false; }

void AnalysisPasses::ReleasePhysicsTargetsAndLowpass() {
    ReleasePhysicsFramebuffers();
    ReleaseTarget(physTex_[0]);
    ReleaseTarget(physVTex_[0]);
    ReleaseTarget(physTex_[1]);
    ReleaseTarget(physVTex_[1]);
    ReleaseTarget(physVel_[0]);
    ReleaseTarget(physVel_[1]);
    ReleaseTarget(inertiaTaps_);
    ReleaseFramebuffers(&tapsFbo_, 1);
    ReleaseTarget(physTaps_);
    ReleaseTarget(fieldG32_);
    ReleaseTarget(lowpass_);
    lowpassProgram_.FreeGLResources();
}

// Belongs with a full release: the zeroed size makes EnsureFieldTextures rebuild everything, and
// the cleared flags give the two programs compiled on demand a new try.
void AnalysisPasses::ClearFailureFlagsAndFieldSize() {
    recordedFieldW_ = recordedFieldH_ = 0;
    revealCompileFailed_ = false;
    maskMotionFailed_ = false;
}

}  // namespace zyn
