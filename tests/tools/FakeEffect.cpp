// A minimal FFGL 2.x effect module for testing the render tool: it copies its
// input texture unchanged into the host framebuffer, so any change between
// the tool's input and output files is the tool's own doing. Parameters: a
// range "Gain" (0..2, default 1), an option "Mode_Select" ("First",
// "Second Choice", "Third") and a text "Label".
//
// Built in variants: FAKE_FAIL_INSTANTIATE answers FF_FAIL to instantiation.
// At run time, FAKE_EFFECT_FAIL_FRAME=N makes processing fail from the N-th
// frame on (counting from 1), to test what a render left behind.
#include "ffgl/FFGLTypes.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

using namespace ffgl;

namespace {

// One row of the parameter table. A row's position is the parameter number the host uses, so
// reordering rows renumbers the parameters.
struct Param {
    const char* name;
    const char* display;
    uint32_t type;
    float min, max, def;
};
// For the option row, min and max are element numbers: 0 to 2 spans the three entries of kOptions.
// The element queries in plugMain test for number 1 directly, so Mode_Select has to stay second.
const Param kParams[] = {
    {"Gain", "Gain", FF_TYPE_STANDARD, 0.0f, 2.0f, 1.0f},
    {"Mode_Select", "Mode Select", FF_TYPE_OPTION, 0.0f, 2.0f, 0.0f},
    {"Label", "Label", FF_TYPE_TEXT, 0.0f, 1.0f, 0.0f},
};
// Has to match the number of rows in kParams: it bounds each table lookup by parameter number and
// sizes Instance::values.
constexpr uint32_t kCount = 3;
const char* const kOptions[] = {"First", "Second Choice", "Third"};

PluginInfoStruct gInfo = {2, 1, {'F', 'A', 'K', 'E'}, {'F', 'a', 'k', 'e', ' ', 'C', 'o', 'p', 'y'}, FF_EFFECT};
PluginExtendedInfoStruct gExt = {1, 0, "", "", 0, nullptr};

// State of one instantiated effect. The initial values and label repeat the defaults that plugMain
// reports, so change both together. Text goes to label, not into values.
struct Instance {
    float values[kCount] = {1.0f, 0.0f, 0.0f};
    std::string label = "hello";
    FFGLViewportStruct viewport{};
    GLuint fbo = 0;
    long frames = 0;
};

FFMixed U(uint32_t v) { return MixedFromUInt(v); }
FFMixed P(const void* p) { return MixedFromPointer(p); }

// Counts the call before any check, so a frame that fails still advances the count. Both failure
// exits come before the first GL call and leave the host's state untouched.
FFMixed Process(Instance* inst, const ProcessOpenGLStruct* frame) {
    ++inst->frames;
    // Read again on each frame. With 3, frames 1 and 2 are drawn and frame 3 and later fail; text
    // that is not a number parses as 0 and fails from the first frame.
    if (const char* failAt = std::getenv("FAKE_EFFECT_FAIL_FRAME"))
        if (inst->frames >= std::atol(failAt)) return U(FF_FAIL);
    if (!frame || frame->numInputTextures < 1 || !frame->inputTextures || !frame->inputTextures[0]) return U(FF_FAIL);
    const FFGLTextureStruct& tex = *frame->inputTextures[0];
    // Draw and read framebuffers are separate bindings, so each is saved here and restored after
    // the blit.
    GLint drawFbo = 0, readFbo = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFbo);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFbo);
    // Made on the first frame that gets this far and reused afterwards; 0 means not made yet.
    if (!inst->fbo) glGenFramebuffers(1, &inst->fbo);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, inst->fbo);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex.Handle, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, frame->HostFBO);
    // Source and target sizes match in a one-to-one copy; otherwise the blit scales by picking
    // nearest texels. The target size is the viewport stored at instantiation.
    glBlitFramebuffer(0, 0, static_cast<GLint>(tex.Width), static_cast<GLint>(tex.Height), 0, 0,
                      static_cast<GLint>(inst->viewport.width), static_cast<GLint>(inst->viewport.height),
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Detaches the host's texture while this framebuffer is still bound for reading. Left
    // attached, a texture the host deletes would keep its storage alive.
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFbo));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFbo));
    return U(glGetError() == GL_NO_ERROR ? FF_SUCCESS : FF_FAIL);
}

// The length includes the terminating zero, so "Gain" takes 5 bytes, and is capped at the room the
// caller gives.
FFMixed CopyText(const void* input, const char* text) {
    const auto* q = static_cast<const GetStringStruct*>(input);
    if (!q || !q->stringStruct.address || q->stringStruct.maxToWrite == 0) return U(FF_FAIL);
    const size_t n = std::min<size_t>(std::strlen(text) + 1, q->stringStruct.maxToWrite);
    std::memcpy(q->stringStruct.address, text, n);
    return U(FF_SUCCESS);
}

}  // namespace

// The first switch answers codes that need no instance; the second runs only with one. The pointer
// returned by FF_INSTANTIATE_GL comes back as id. index is meaningful only for codes whose input
// is a number, not a pointer.
FFGL_EXPORT FFMixed FFGL_CALL plugMain(uint32_t code, FFMixed input, void* id) {
    auto* inst = static_cast<Instance*>(id);
    const uint32_t index = input.UIntValue;
    switch (code) {
        case FF_GET_INFO: return P(&gInfo);
        case FF_GET_EXTENDED_INFO: return P(&gExt);
        case FF_INITIALISE_V2:
        case FF_DEINITIALISE: return U(FF_SUCCESS);
        case FF_GET_NUM_PARAMETERS: return U(kCount);
        case FF_GET_PARAMETER_NAME: return index < kCount ? P(kParams[index].name) : P(nullptr);
        case FF_GET_PARAMETER_TYPE: return U(index < kCount ? kParams[index].type : FF_FAIL);
        case FF_GET_PARAMETER_DEFAULT:
            if (index >= kCount) return U(FF_FAIL);
            if (kParams[index].type == FF_TYPE_TEXT) return P("hello");
            return MixedFromFloat(kParams[index].def);
        // The caller fills in the parameter number and the range is written into the same struct.
        // An unknown number gets 0 to 1 and still succeeds.
        case FF_GET_RANGE: {
            auto* r = static_cast<GetRangeStruct*>(input.PointerValue);
            if (!r) return U(FF_FAIL);
            r->range = r->parameterNumber < kCount ? RangeStruct{kParams[r->parameterNumber].min, kParams[r->parameterNumber].max}
                                                   : RangeStruct{0.0f, 1.0f};
            return U(FF_SUCCESS);
        }
        case FF_GET_NUM_PARAMETER_ELEMENTS: return U(index == 1 ? 3u : 1u);
        case FF_GET_PARAMETER_ELEMENT_NAME: {
            const auto* q = static_cast<const GetParameterElementNameStruct*>(input.PointerValue);
            if (!q || q->ParameterNumber != 1 || q->ElementNumber >= 3) return P(nullptr);
            return P(kOptions[q->ElementNumber]);
        }
        // An element's value is its own number, so "Third" is 2.0, the top of the option's range.
        case FF_GET_PARAMETER_ELEMENT_DEFAULT: {
            const auto* q = static_cast<const GetParameterElementValueStruct*>(input.PointerValue);
            return MixedFromFloat(q ? static_cast<float>(q->ElementNumber) : 0.0f);
        }
        case FF_INSTANTIATE_GL: {
#ifdef FAKE_FAIL_INSTANTIATE
            return U(FF_FAIL);
#else
            const auto* vp = static_cast<const FFGLViewportStruct*>(input.PointerValue);
            if (!vp) return U(FF_FAIL);
            // Has to be set before glewInit so that GLEW loads entry points even where a core
            // context does not list their extensions.
            glewExperimental = GL_TRUE;
            glewInit();  // under EGL this loads the core entry points and answers "no GLX display"
            // Without nothrow, a failed allocation would throw through the plugin's entry point
            // instead of answering FF_FAIL.
            auto* created = new (std::nothrow) Instance();
            if (!created) return U(FF_FAIL);
            created->viewport = *vp;
            return P(created);
#endif
        }
        default: break;
    }
    if (!inst) return U(FF_FAIL);
    switch (code) {
        case FF_DEINSTANTIATE_GL:
            // Needs the GL context current, and has to come before the delete, which frees the
            // name.
            if (inst->fbo) glDeleteFramebuffers(1, &inst->fbo);
            delete inst;
            return U(FF_SUCCESS);
        case FF_SET_TIME:
        case FF_SET_BEAT_INFO: return U(input.PointerValue ? FF_SUCCESS : FF_FAIL);
        case FF_SET_PARAMETER: {
            const auto* s = static_cast<const SetParameterStruct*>(input.PointerValue);
            if (!s || s->ParameterNumber >= kCount) return U(FF_FAIL);
            if (kParams[s->ParameterNumber].type == FF_TYPE_TEXT) {
                // Assigning to the string copies the text, so the host's buffer is not needed
                // after the call. Null clears the label.
                inst->label = s->NewParameterValue.PointerValue ? static_cast<const char*>(s->NewParameterValue.PointerValue) : "";
                return U(FF_SUCCESS);
            }
            // Stored as given, without clamping to the range. Process reads none of these values,
            // so setting them leaves the picture unchanged.
            inst->values[s->ParameterNumber] = FloatFromMixed(s->NewParameterValue);
            return U(FF_SUCCESS);
        }
        case FF_GET_PARAMETER:
            if (index >= kCount) return U(FF_FAIL);
            // The pointer refers to the instance's own string, valid until the label is next set
            // or the instance is deleted.
            if (kParams[index].type == FF_TYPE_TEXT) return P(inst->label.c_str());
            return MixedFromFloat(inst->values[index]);
        case FF_GET_PARAMETER_DISPLAY_NAME:
            // A null input selects the empty text here and CopyText then answers FF_FAIL. An
            // unknown parameter number gets an empty name and success.
            return CopyText(input.PointerValue, static_cast<const GetStringStruct*>(input.PointerValue) &&
                                                        static_cast<const GetStringStruct*>(input.PointerValue)->parameterNumber < kCount
                                                    ? kParams[static_cast<const GetStringStruct*>(input.PointerValue)->parameterNumber].display
                                                    : "");
        case FF_PROCESS_OPENGL: return Process(inst, static_cast<const ProcessOpenGLStruct*>(input.PointerValue));
        default: return U(FF_FAIL);
    }
}
