// The module's two exported entry points, and its registration at load time.
#include "ffgl/FFGLTypes.h"
#include "plugin/PlugMain.h"

namespace {
struct LoadTimeRegistration {
    LoadTimeRegistration() { zyn::RegisterGlintcast(); }
} gRegistration;
}  // namespace

FFGL_EXPORT ffgl::FFMixed FFGL_CALL plugMain(uint32_t functionCode, ffgl::FFMixed inputValue, void* instanceID) {
    return zyn::PlugMain(functionCode, inputValue, instanceID);
}

FFGL_EXPORT void FFGL_CALL SetLogCallback(ffgl::LogCallbackFn callback) { zyn::SetLogCallback(callback); }
