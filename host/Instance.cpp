// One effect instance driven through the GL codes of the module.
#include "host/Host.h"

#include <GL/glew.h>

#include <cmath>

namespace host {

// Drives one effect instance through numbered calls into a loaded module, and derives a bar phase
// from time and tempo. instantiate() obtains the identifier kept in id_, and later calls hand it
// back to the module until deinstantiate() drops it. Argument structs live on the stack for the
// length of one call. Calls that answer bool turn a refused answer into text in error_ through
// fail(), and renderFrame() chains the per-frame calls, stopping at the first failure.
float BarPhase(double seconds, double bpm) {
    const double bars = seconds * bpm / 240.0;
    // Subtracting the floor also wraps negative times: at 120 bpm, 3 s is 1.5 bars and gives 0.5,
    // while -0.5 s is -0.25 bars and gives 0.75.
    return static_cast<float>(bars - std::floor(bars));
}

Instance::~Instance() {
    // module_ is a plain pointer, so the Module object must outlive this one; if it was merely
    // unloaded, the call comes back as FF_FAIL.
    if (id_) deinstantiate();
}

bool Instance::fail(const std::string& what, uint32_t answer) {
    error_ = what + " answered " + (answer == ffgl::FF_FAIL ? std::string("FF_FAIL") : std::to_string(answer));
    return false;
}

bool Instance::instantiate(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    ffgl::FFGLViewportStruct vp{x, y, width, height};
    return instantiate(vp);
}

bool Instance::instantiate(const ffgl::FFGLViewportStruct& viewport) {
    // A live instance is released first, and error_ is cleared after that so a failed release
    // leaves no message behind.
    if (id_) deinstantiate();
    error_.clear();
    ffgl::FFGLViewportStruct vp = viewport;
    ffgl::FFMixed r = module_->call(ffgl::FF_INSTANTIATE_GL, ffgl::MixedFromPointer(&vp), nullptr);
    // The 32-bit field is tested as well as the whole pointer, which catches an FF_FAIL whose
    // remaining pointer bytes are not zero.
    if (r.PointerValue == nullptr || r.UIntValue == ffgl::FF_FAIL ||
        reinterpret_cast<uintptr_t>(r.PointerValue) == ffgl::FF_FAIL) {
        return fail("instantiate (18)", r.UIntValue);
    }
    id_ = r.PointerValue;
    return true;
}

bool Instance::deinstantiate() {
    if (!id_) {
        error_ = "no instance";
        return false;
    }
    uint32_t r = module_->callUInt(ffgl::FF_DEINSTANTIATE_GL, 0, id_);
    // Cleared before the answer is checked, so neither the destructor nor a later instantiate()
    // releases the same identifier twice.
    id_ = nullptr;
    if (r != ffgl::FF_SUCCESS) return fail("de-instantiate (19)", r);
    return true;
}

bool Instance::setTime(double seconds) {
    double t = seconds;
    uint32_t r = module_->callPtr(ffgl::FF_SET_TIME, &t, id_);
    return r == ffgl::FF_SUCCESS ? true : fail("set time (20)", r);
}

bool Instance::setBeatInfo(float bpm, float phase) {
    ffgl::SetBeatinfoStruct b{bpm, phase};
    uint32_t r = module_->callPtr(ffgl::FF_SET_BEAT_INFO, &b, id_);
    return r == ffgl::FF_SUCCESS ? true : fail("set beat info (38)", r);
}

bool Instance::setParameter(uint32_t index, float value) {
    uint32_t r = module_->setParameter(id_, index, value);
    return r == ffgl::FF_SUCCESS ? true : fail("set parameter (8) " + std::to_string(index), r);
}

bool Instance::setText(uint32_t index, const std::string& text) {
    ffgl::SetParameterStruct sp{};
    sp.ParameterNumber = index;
    sp.NewParameterValue = ffgl::MixedFromPointer(text.c_str());
    const uint32_t r = module_->call(ffgl::FF_SET_PARAMETER, ffgl::MixedFromPointer(&sp), id_).UIntValue;
    // Accepts any answer except FF_FAIL, unlike setParameter(), which insists on FF_SUCCESS.
    return r != ffgl::FF_FAIL ? true : fail("set text parameter (8) " + std::to_string(index), r);
}

float Instance::getParameter(uint32_t index) const { return module_->getParameter(id_, index); }

std::optional<std::string> Instance::displayName(uint32_t index, uint32_t bufferSize) const {
    return module_->displayName(id_, index, bufferSize);
}

std::optional<std::string> Instance::parameterDisplay(uint32_t index) const {
    return module_->parameterDisplay(id_, index);
}

bool Instance::resize(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    ffgl::FFGLViewportStruct vp{x, y, width, height};
    uint32_t r = module_->callPtr(ffgl::FF_RESIZE, &vp, id_);
    return r == ffgl::FF_SUCCESS ? true : fail("resize (23)", r);
}

bool Instance::process(const InputTexture* input, uint32_t hostFbo) {
    if (!input) return process(static_cast<const ffgl::FFGLTextureStruct*>(nullptr), hostFbo);
    ffgl::FFGLTextureStruct t = input->ffglStruct();
    return process(&t, hostFbo);
}

bool Instance::process(const ffgl::FFGLTextureStruct* input, uint32_t hostFbo) {
    ffgl::FFGLTextureStruct texture{};
    ffgl::FFGLTextureStruct* list[1] = {nullptr};
    ffgl::ProcessOpenGLStruct p{};
    if (input) {
        // The module gets a pointer to this copy, so anything it writes there does not reach the
        // caller's record.
        texture = *input;
        list[0] = &texture;
        p.numInputTextures = 1;
        p.inputTextures = list;
    } else {
        p.numInputTextures = 0;
        p.inputTextures = nullptr;
    }
    p.HostFBO = hostFbo;
    uint32_t r = module_->callPtr(ffgl::FF_PROCESS_OPENGL, &p, id_);
    return r == ffgl::FF_SUCCESS ? true : fail("process (17)", r);
}

bool Instance::renderFrame(const FrameInput& frame, const InputTexture& input, const HostFramebuffer& target) {
    GLint drawFbo = 0, readFbo = 0, viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFbo);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFbo);
    glGetIntegerv(GL_VIEWPORT, viewport);
    target.bind();

    // A failure skips all remaining calls, so error_ keeps the message of the call that failed
    // first.
    bool ok = setTime(frame.time) && setBeatInfo(frame.bpm, frame.barPhase);
    for (const auto& pv : frame.params) {
        if (!ok) break;
        ok = setParameter(pv.first, pv.second);
    }
    if (ok) ok = process(&input, target.fbo());

    // Reached after a failure too. Draw and read bindings are put back separately because the
    // caller may have had two different framebuffers bound.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFbo));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFbo));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    return ok;
}

}  // namespace host
