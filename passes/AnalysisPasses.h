// The analysis passes that run before the effect every frame: input
// stabilisation and the motion-reveal history, the mask field with its blurs
// and temporal smoothing, the motion field, and the body-physics field with
// its inertia low-pass. All fields are 480 texels wide.
#pragma once

#include "ffgl/ScreenQuad.h"
#include "ffgl/Shader.h"
#include "glres/RenderTarget.h"
#include "passes/NearestSampler.h"

#include <functional>
#include <string>

namespace zyn {

constexpr int kFieldWidth = 480;

// Field height for a viewport: max(16, round(480 * max(H, 1) / max(W, 1))),
// at most INT_MAX.
int FieldHeightFor(int viewportWidth, int viewportHeight);

// Field size for a viewport within a largest texture side: 480 x
// FieldHeightFor when that fits; a taller field keeps its aspect with the
// limit as its height (and a width of at least 1). 0 x 0 without a limit.
struct FieldSize {
    int width = 0;
    int height = 0;
};
FieldSize FieldSizeFor(int viewportWidth, int viewportHeight, int maxSide);

// The fields' own largest side, below the context's limit: a very tall or
// narrow output (an LED column) gets a field of at most 480 x 2048 texels
// instead of one as tall as a texture may be, whose passes would cost many
// times a usual frame.
constexpr int kFieldMaxSide = 2048;

// Frame interval from the host time: 1/60 s when there is no previous time or
// the host time did not advance, otherwise the difference limited to
// 1/240 ... 1/15 s.
float FrameIntervalFor(double lastTime, double now);
// The host time's advance from lastTime to now, not limited: 1/60 s when
// there is no last time or the time did not advance. FrameIntervalFor is
// this, limited to 1/240 ... 1/15 s.
float FrameElapsedFor(double lastTime, double now);

// What the frame driver hands the analysis passes each frame.
struct AnalysisFrame {
    GLuint inputTexture = 0;      // the host's input texture
    int inputAllocW = 0;          // its allocated (hardware) size
    int inputAllocH = 0;
    float maxUV[2] = {1.0f, 1.0f};
    float renderScale = 1.0f;
    int renderW = 0;
    int renderH = 0;
    bool inertiaFromField = false;  // the main pass reads the inertia low-pass field
    double hostTime = 0.0;        // seconds, as the host set it
    // Reads a parameter by exact name, with the caller's fallback when absent.
    std::function<float(const char*, float)> param;
};

class AnalysisPasses {
public:
    struct Features {
        bool motionPasses = false;
        bool motionReveal = false;
        bool genericInertia = false;
    };

    void SetFeatures(const Features& f) { features_ = f; }
    const Features& GetFeatures() const { return features_; }

    // Compiles the always-present programs and those the features ask for, in
    // the driver's order. Answers false at the first failure. afterMotion,
    // when given, compiles the driver's own programs that come between the
    // motion program and the physics program; its false is a failure too.
    bool CompilePrograms(const std::string& plainVertex, const std::function<bool()>& afterMotion = {});

    // Field-texture routine: mask, blur and smoothed-mask targets, then the
    // motion and physics textures, at 480 x fieldH. Answers false when any
    // creation fails.
    bool EnsureFieldTextures(int viewportWidth, int viewportHeight);

    // Input stabilisation and, when requested, the reveal pass. Afterwards
    // InputPicture() names the texture the main pass and the effect's memory
    // passes sample, as the fields do. Leaves the viewport as it found it.
    void RunStabiliser(const AnalysisFrame& frame, const ffglex::FFGLScreenQuad& quad);
    // Mask, blurs, smoothing, motion, frame interval, physics and low-pass.
    // Leaves the viewport as it found it; the low-pass takes its aspect from
    // that viewport (the host's).
    void RunFields(const AnalysisFrame& frame, const ffglex::FFGLScreenQuad& quad);

    // Results for the main pass.
    GLuint InputPicture(GLuint hostTexture) const;
    GLuint MaskField() const { return smoothPair_.Current().texture; }
    GLuint MotionField() const { return motionPair_.Current().texture; }
    GLuint PhysField() const { return physTex_[physIndex_ & 1].texture; }
    GLuint InertiaField() const { return lowpass_.texture; }
    // The spring displacement of PhysField() (its ba) on its own, two half
    // floats a texel: the same values, which a software rasteriser filters in
    // well under half the instructions of the four-channel field. The main
    // pass's inertia taps and the low-pass read it.
    GLuint InertiaTaps() const { return inertiaTaps_.texture; }
    GLuint RevealField() const { return revealPair_.Current().texture; }
    int FieldW() const { return fieldW_; }
    int FieldH() const { return fieldH_; }
    // The frame interval of the latest physics step; the next frame's
    // smoothing interval.
    float FrameDt() const { return dt_; }
    // The host time's advance measured by the same step, not limited: 1/60 s
    // when there is no previous time or it did not advance.
    float FrameElapsed() const { return elapsed_; }

    // Release in the order the driver's clean-up gives.
    void ReleaseMaskProgramsAndTargets();
    void ReleaseMotion();
    void ReleasePhysicsProgram();
    void ReleaseStabiliserSmoothingRevealPrograms();
    void ReleaseInputSmoothRevealPairs();
    void ClearActiveFlags();
    void ReleasePhysicsTargetsAndLowpass();
    void ClearFailureFlagsAndFieldSize();

    // Internal state, readable by tests.
    const TargetPair& SmoothPair() const { return smoothPair_; }
    const TargetPair& MotionPair() const { return motionPair_; }
    // Whether the last frame drew mask and motion in one draw.
    bool MaskAndMotionDrawnTogether() const { return maskMotionDrawn_; }
    // Tests: the two passes always draw on their own.
    void KeepMaskAndMotionApartForTesting() { maskMotionFailed_ = true; }
    const TargetPair& InputPair() const { return inputPair_; }
    const RenderTarget& InputPictureTarget() const { return inputPicture_; }
    const TargetPair& RevealPair() const { return revealPair_; }
    const RenderTarget& PhysTex(int i) const { return physTex_[i & 1]; }
    const RenderTarget& PhysVTex(int i) const { return physVTex_[i & 1]; }
    const RenderTarget& PhysCurrent() const { return physTex_[physIndex_ & 1]; }
    const RenderTarget& PhysVCurrent() const { return physVTex_[physIndex_ & 1]; }
    int PhysIndex() const { return physIndex_; }
    int PhysWarmup() const { return physWarmup_; }
    double RecordedPhysTime() const { return lastPhysTime_; }
    const RenderTarget& MaskTarget() const { return maskTarget_; }
    const RenderTarget& BlurTarget() const { return blurTarget_; }
    const RenderTarget& Lowpass() const { return lowpass_; }
    const RenderTarget& FieldGA() const { return fieldGA_; }
    const RenderTarget& PhysVel(int i) const { return physVel_[i & 1]; }
    const RenderTarget& InertiaTapsTarget() const { return inertiaTaps_; }
    bool StabiliserActive() const { return stabActive_; }
    bool RevealActive() const { return revealActive_; }
    bool StabilisedThisFrame() const { return stabilisedThisFrame_; }
    bool RevealProgramReady() const { return revealProgram_.IsReady(); }
    bool RevealCompileFailed() const { return revealCompileFailed_; }
    int InputPairW() const { return inputPairW_; }
    int InputPairH() const { return inputPairH_; }
    int RecordedFieldW() const { return recordedFieldW_; }
    int RecordedFieldH() const { return recordedFieldH_; }

private:
    bool EnsureInputPair(int w, int h);
    bool EnsureReveal(int w, int h);
    void RevealPass(const AnalysisFrame& frame, float smoothingDt, const ffglex::FFGLScreenQuad& quad);
    // The mask, its blurs and smoothing; true when the motion field was
    // drawn with the mask in one draw.
    bool MaskPasses(const AnalysisFrame& frame, GLuint input, float smoothingDt,
                    const ffglex::FFGLScreenQuad& quad);
    // Mask and motion in one draw, sharing their input reads; false when that
    // cannot be done (the program or framebuffer failed: not tried again
    // until Clean), and the two passes then draw on their own.
    bool MaskAndMotionTogether(const AnalysisFrame& frame, GLuint input, float maskMode, float smoothingDt,
                               const ffglex::FFGLScreenQuad& quad);
    // The motion pass's uniforms (input on unit 0, last frame's field on 1).
    void SetMotionUniforms(ffglex::FFGLShader& program, const AnalysisFrame& frame, float smoothingDt) const;
    void MotionPass(const AnalysisFrame& frame, GLuint input, float smoothingDt,
                    const ffglex::FFGLScreenQuad& quad);
    void PhysicsPasses(float dt, float inertia, const ffglex::FFGLScreenQuad& quad);
    void LowpassPass(float aspYX, const ffglex::FFGLScreenQuad& quad);
    bool PhysicsTexturesExist() const;
    bool CreatePhysicsFramebuffers();
    void ReleasePhysicsFramebuffers();

    Features features_;
    std::string plainVertex_;  // kept for the programs made on first need

    ffglex::FFGLShader maskProgram_, blurProgram_, smoothProgram_, motionProgram_, physicsProgram_,
        physicsTapsProgram_, stabiliserProgram_, lowpassProgram_, revealProgram_;
    bool revealCompileFailed_ = false;
    ffglex::FFGLShader maskMotionProgram_;  // made on first need
    // Mask target and one motion texture each, made on first need with the
    // textures they draw into and released before them.
    GLuint maskMotionFbo_[2] = {0, 0};
    bool maskMotionFailed_ = false;
    bool maskMotionDrawn_ = false;
    // The stabiliser's premultiplied picture, written with its history in one
    // draw: one framebuffer per history texture, the picture attached to both.
    RenderTarget inputPicture_;
    GLuint stabFbo_[2] = {0, 0};  // both or neither, with the pair

    RenderTarget maskTarget_, blurTarget_, lowpass_;
    TargetPair smoothPair_, motionPair_, inputPair_, revealPair_;
    // The g and a of the smoothed mask field (two half floats a texel),
    // written with it by the smoothing pass, for the physics passes: the same
    // values, read in far fewer instructions than from the four-channel
    // field. One framebuffer per smoothed-mask texture, this one attached to
    // both.
    RenderTarget fieldGA_;
    GLuint smoothFbo_[2] = {0, 0};
    // The mask pass's r and a, and the horizontal blur's g and b, each again
    // in two half floats a texel: what the two blur passes read at their
    // taps. maskFbo_ draws the mask with its copy, blurFbo_ the horizontal
    // blur with its.
    RenderTarget maskRA_, blurGB_;
    GLuint maskFbo_ = 0, blurFbo_ = 0;
    // Reads whole texels in the passes that use texelAt.
    NearestSampler nearest_;
    // The physics field and the spring state: two pairs named by one index.
    RenderTarget physTex_[2], physVTex_[2];
    // The body velocity of each physics field (its rg), the neighbour spread's
    // read of last frame's field; and this frame's spring displacement (ba),
    // InertiaTaps(). Both two half floats a texel, written with the field.
    RenderTarget physVel_[2], inertiaTaps_;
    // One framebuffer per index, so a single draw writes the spring state
    // (attachment 0), the field (1), the displacement (2) and the velocity (3).
    GLuint physFbo_[2] = {0, 0};
    // What the physics window reads per texel, made fresh each frame before
    // the physics draw (32-bit floats: the differences are divided by a
    // texel's width).
    RenderTarget physTaps_;
    // The mask field's g once more, as the 32-bit float it reads as, written
    // by the taps draw for the neighbour spread's weights: one filtered
    // channel of 32-bit floats is the cheapest read there is on a software
    // rasteriser, and its values are the half floats of the field exactly.
    RenderTarget fieldG32_;
    GLuint tapsFbo_ = 0;
    int physIndex_ = 0;
    int physWarmup_ = 2;

    int recordedFieldW_ = 0, recordedFieldH_ = 0;
    int maxTextureSide_ = 0;  // the context's largest texture side, read with the programs
    int fieldW_ = kFieldWidth;
    int fieldH_ = 16;
    int inputPairW_ = 0, inputPairH_ = 0;
    bool stabActive_ = false, revealActive_ = false;
    bool stabilisedThisFrame_ = false;

    // Frame interval measured by the physics step (seconds); the smoothing
    // interval of the next frame. 1/60 before any measurement.
    float dt_ = 1.0f / 60.0f;
    float elapsed_ = 1.0f / 60.0f;
    double lastPhysTime_ = -1.0;
};

}  // namespace zyn
