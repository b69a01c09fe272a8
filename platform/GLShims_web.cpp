// The few OpenGL 4.1 entry points the core calls that WebGL2 (OpenGL ES 3.0)
// has only as extension functions or under another name. The callers ask
// first whether the context offers them (glres/GLCaps.h): the timer queries
// exist only with EXT_disjoint_timer_query_webgl2.
#define GL_GLEXT_PROTOTYPES 1
#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>

extern "C" {

void glQueryCounter(GLuint id, GLenum target) { glQueryCounterEXT(id, target); }

void glGetQueryObjectui64v(GLuint id, GLenum pname, GLuint64* params) { glGetQueryObjectui64vEXT(id, pname, params); }

// ES 3.0 answers query objects as unsigned only.
void glGetQueryObjectiv(GLuint id, GLenum pname, GLint* params) {
    GLuint value = 0;
    glGetQueryObjectuiv(id, pname, &value);
    *params = static_cast<GLint>(value);
}

}  // extern "C"
