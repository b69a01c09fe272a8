// An FFGL module that loads but refuses to initialise: every call answers
// FF_FAIL.
#include "ffgl/FFGLTypes.h"

extern "C" __attribute__((visibility("default"))) ffgl::FFMixed FFGL_CALL plugMain(uint32_t, ffgl::FFMixed, void*) {
    return ffgl::MixedFromUInt(ffgl::FF_FAIL);
}
