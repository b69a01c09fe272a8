// The analysis passes that run before the effect every frame: input
// stabilisation and the motion-reveal history, the mask field with its blurs
// and temporal smoothing, the motion field, and the body-physics field with
// its inertia low-pass. All fields are 480 texels wide.
#pragma once

#include "ffgl/ScreenQuad.h"
#include "ffgl/Shader.h"
#include "framework/RenderTarget.h"

#include <functional>
#include <string>

namespace zyn {

constexpr int kFieldWidth = 480;

// Field height for a viewport: max(16, round(480 * max(H, 1) / max(W, 1))).
int FieldHeightFor(int viewportWidth, int viewportHeight);

// What the frame driver hands the analysis passes each frame.
struct AnalysisFrame {
    GLuint inputTexture = 0;      // the host's input texture
    int inputAllocW = 0;          // its allocated (hardware) size
    int inputAllocH = 0;
    float maxUV[2] = {1.0f, 1.0f};
    float renderScale = 1.0f;
    int renderW = 0;
    int renderH = 0;
    bool bigOutput = false;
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
    // the driver's order. Answers false at the first failure.
    bool CompilePrograms(const std::string& plainVertex);

    // Field-texture routine: mask, blur and smoothed-mask targets, then the
    // motion and physics textures, at 480 x fieldH. Answers false when any
    // creation fails.
    bool EnsureFieldTextures(int viewportWidth, int viewportHeight);

    // Input stabilisation and, when requested, the reveal pass. Afterwards
    // InputPicture() names the texture later passes sample.
    void RunStabiliser(const AnalysisFrame& frame, const ffglex::FFGLScreenQuad& quad);
    // Mask, blurs, smoothing, motion, frame interval, physics and low-pass.
    void RunFields(const AnalysisFrame& frame, const ffglex::FFGLScreenQuad& quad);

    // Results for the main pass.
    GLuint InputPicture(GLuint hostTexture) const;
    GLuint MaskField() const { return smoothPair_.Current().texture; }
    GLuint MotionField() const { return motionPair_.Current().texture; }
    GLuint PhysField() const { return physPair_.Current().texture; }
    GLuint InertiaField() const { return lowpass_.texture; }
    GLuint RevealField() const { return revealPair_.Current().texture; }
    int FieldW() const { return kFieldWidth; }
    int FieldH() const { return fieldH_; }
    float FrameDt() const { return dt_; }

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
    const TargetPair& PhysPair() const { return physPair_; }
    const TargetPair& PhysVPair() const { return physVPair_; }
    const TargetPair& InputPair() const { return inputPair_; }
    const TargetPair& RevealPair() const { return revealPair_; }
    const RenderTarget& MaskTarget() const { return maskTarget_; }
    const RenderTarget& BlurTarget() const { return blurTarget_; }
    const RenderTarget& Lowpass() const { return lowpass_; }
    bool StabiliserActive() const { return stabActive_; }
    bool RevealActive() const { return revealActive_; }
    int RecordedFieldW() const { return recordedFieldW_; }
    int RecordedFieldH() const { return recordedFieldH_; }

private:
    Features features_;

    ffglex::FFGLShader maskProgram_, blurProgram_, smoothProgram_, motionProgram_, physicsProgram_,
        stabiliserProgram_, lowpassProgram_, revealProgram_;
    bool revealCompileFailed_ = false;

    RenderTarget maskTarget_, blurTarget_, lowpass_;
    TargetPair smoothPair_, motionPair_, physPair_, physVPair_, inputPair_, revealPair_;
    int recordedFieldW_ = 0, recordedFieldH_ = 0;
    int fieldH_ = 16;
    int inputPairW_ = 0, inputPairH_ = 0;
    bool stabActive_ = false, revealActive_ = false;
    bool stabilisedThisFrame_ = false;

    // Frame interval measured by the physics step (seconds); the smoothing
    // interval of the next frame. 1/60 before any measurement.
    float dt_ = 1.0f / 60.0f;
    double lastPhysTime_ = -1.0;
};

}  // namespace zyn
