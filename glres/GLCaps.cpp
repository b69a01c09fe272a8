/*
 * Answers what the current GL context can do by looking names up in its extension string. On a
 * desktop context the float and timer checks succeed before that lookup. On an ES context float
 * targets need two extensions together, while either of two suffices for timers. Float
 * availability is derived from the message, so the yes/no answer and the explanation cannot
 * disagree.
 */
#include "glres/GLCaps.h"

#include "ffgl/GlslVersion.h"

#include <GL/glew.h>

#include <cstring>

namespace zyn {

bool HasGLExtension(const char* name) {
    const GLubyte* list = glGetString(GL_EXTENSIONS);
    if (!list || !name || !*name) return false;
    const char* all = reinterpret_cast<const char*>(list);
    const std::size_t n = std::strlen(name);
    // Only whole names count, since one extension name may begin another: in
    // "GL_EXT_disjoint_timer_query_webgl2", "EXT_disjoint_timer_query" is followed by '_' and is
    // passed over.
    for (const char* p = all; (p = std::strstr(p, name)) != nullptr; p += n) {
        const bool startOk = p == all || p[-1] == ' ' || (p - all >= 3 && std::strncmp(p - 3, "GL_", 3) == 0 &&
                                                          (p - 3 == all || p[-4] == ' '));
        const bool endOk = p[n] == '\0' || p[n] == ' ';
        if (startOk && endOk) return true;
    }
    return false;
}

bool FloatTargetsAvailable() { return *MissingFloatTargetsMessage() == '\0'; }

const char* MissingFloatTargetsMessage() {
    if (!ffglex::ContextIsES()) return "";
    const bool render = HasGLExtension("EXT_color_buffer_float");
    const bool linear = HasGLExtension("OES_texture_float_linear");
    if (render && linear) return "";
    if (!render && !linear)
        return "Zyn Glintcast: this OpenGL ES context can neither render into float textures "
               "(EXT_color_buffer_float) nor filter them (OES_texture_float_linear); the effect needs both";
    if (!render)
        return "Zyn Glintcast: this OpenGL ES context cannot render into float textures "
               "(EXT_color_buffer_float is missing); the effect needs them";
    return "Zyn Glintcast: this OpenGL ES context cannot filter float textures "
           "(OES_texture_float_linear is missing); the effect needs it";
}

bool GpuTimersAvailable() {
    return !ffglex::ContextIsES() || HasGLExtension("EXT_disjoint_timer_query_webgl2") ||
           HasGLExtension("EXT_disjoint_timer_query");
}

}  // namespace zyn
