#include "passes/AnalysisPasses.h"

#include <cmath>

namespace zyn {

int FieldHeightFor(int viewportWidth, int viewportHeight) {
    const double w = viewportWidth > 1 ? viewportWidth : 1;
    const double h = viewportHeight > 1 ? viewportHeight : 1;
    const int fh = static_cast<int>(std::lround(480.0 * h / w));
    return fh > 16 ? fh : 16;
}

bool AnalysisPasses::EnsureFieldTextures(int viewportWidth, int viewportHeight) {
    const int fh = FieldHeightFor(viewportWidth, viewportHeight);
    if (recordedFieldW_ == kFieldWidth && recordedFieldH_ == fh && maskTarget_.Exists() && blurTarget_.Exists())
        return true;
    const unsigned w = kFieldWidth, h = static_cast<unsigned>(fh);
    ReleaseTarget(maskTarget_);
    ReleaseTarget(blurTarget_);
    smoothPair_.Release();
    if (!CreateTarget(maskTarget_, w, h, GL_RGBA16F) || !CreateTarget(blurTarget_, w, h, GL_RGBA16F) ||
        !CreateTarget(smoothPair_.t[0], w, h, GL_RGBA16F) || !CreateTarget(smoothPair_.t[1], w, h, GL_RGBA16F))
        return false;
    recordedFieldW_ = kFieldWidth;
    recordedFieldH_ = fh;
    fieldH_ = fh;
    smoothPair_.warmup = 2;

    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    bool ok = true;
    if (features_.motionPasses) {
        motionPair_.Release();
        ok = CreateTarget(motionPair_.t[0], w, h, GL_RGBA16F) && CreateTarget(motionPair_.t[1], w, h, GL_RGBA16F);
        if (ok) {
            ClearTarget(motionPair_.t[0], w, h);
            ClearTarget(motionPair_.t[1], w, h);
            motionPair_.warmup = 2;
        }
    }
    if (ok) {
        physPair_.Release();
        physVPair_.Release();
        ReleaseTarget(lowpass_);
        ok = CreateTarget(physPair_.t[0], w, h, GL_RGBA16F);
        if (ok) ClearTarget(physPair_.t[0], w, h);
        ok = ok && CreateTarget(physVPair_.t[0], w, h, GL_RGBA16F);
        if (ok) ClearTarget(physVPair_.t[0], w, h);
        if (ok && features_.genericInertia) ok = CreateTarget(lowpass_, w, h, GL_RGBA16F);
        ok = ok && CreateTarget(physPair_.t[1], w, h, GL_RGBA16F);
        if (ok) ClearTarget(physPair_.t[1], w, h);
        ok = ok && CreateTarget(physVPair_.t[1], w, h, GL_RGBA16F);
        if (ok) ClearTarget(physVPair_.t[1], w, h);
        if (ok) {
            physPair_.warmup = 2;
            lastPhysTime_ = -1.0;
        }
    }
    glViewport(vp[0], vp[1], vp[2], vp[3]);
    if (!ok) {
        // Force a full retry next frame.
        recordedFieldW_ = recordedFieldH_ = 0;
        return false;
    }
    return true;
}

GLuint AnalysisPasses::InputPicture(GLuint hostTexture) const {
    return stabilisedThisFrame_ ? inputPair_.Current().texture : hostTexture;
}

void AnalysisPasses::ReleaseMaskProgramsAndTargets() {
    maskProgram_.FreeGLResources();
    blurProgram_.FreeGLResources();
    ReleaseTarget(maskTarget_);
    ReleaseTarget(blurTarget_);
}

void AnalysisPasses::ReleaseMotion() {
    motionProgram_.FreeGLResources();
    motionPair_.Release();
}

void AnalysisPasses::ReleasePhysicsProgram() { physicsProgram_.FreeGLResources(); }

void AnalysisPasses::ReleaseStabiliserSmoothingRevealPrograms() {
    stabiliserProgram_.FreeGLResources();
    smoothProgram_.FreeGLResources();
    revealProgram_.FreeGLResources();
}

void AnalysisPasses::ReleaseInputSmoothRevealPairs() {
    ReleaseTarget(inputPair_.t[0]);
    ReleaseTarget(smoothPair_.t[0]);
    ReleaseTarget(revealPair_.t[0]);
    ReleaseTarget(inputPair_.t[1]);
    ReleaseTarget(smoothPair_.t[1]);
    ReleaseTarget(revealPair_.t[1]);
    inputPairW_ = inputPairH_ = 0;
}

void AnalysisPasses::ClearActiveFlags() { stabActive_ = revealActive_ = false; }

void AnalysisPasses::ReleasePhysicsTargetsAndLowpass() {
    ReleaseTarget(physPair_.t[0]);
    ReleaseTarget(physVPair_.t[0]);
    ReleaseTarget(physPair_.t[1]);
    ReleaseTarget(physVPair_.t[1]);
    ReleaseTarget(lowpass_);
    lowpassProgram_.FreeGLResources();
}

void AnalysisPasses::ClearFailureFlagsAndFieldSize() {
    recordedFieldW_ = recordedFieldH_ = 0;
    revealCompileFailed_ = false;
}

// The pass programs and the per-frame passes live in their own files.

}  // namespace zyn
