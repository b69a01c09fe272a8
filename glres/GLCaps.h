// What the current context offers beyond OpenGL 4.1 core's guarantees. A
// desktop 4.1 context has all of it; an OpenGL ES 3.0 context (WebGL2) has it
// only through extensions, and these say which.
#pragma once

namespace zyn {

// The current context names the extension (with or without the "GL_"
// prefix). Asked of ES contexts only: a desktop core context answers
// extensions one by one and needs none of these.
bool HasGLExtension(const char* name);

// Float (RGBA16F, RGBA32F) colour attachments, EXT_color_buffer_float on ES,
// and linear filtering of RGBA32F textures, OES_texture_float_linear on ES
// (without it a linear RGBA32F texture reads as incomplete).
bool FloatTargetsAvailable();
// GPU elapsed-time and timestamp queries: EXT_disjoint_timer_query_webgl2
// (or EXT_disjoint_timer_query) on ES.
bool GpuTimersAvailable();

// The line logged when an instance cannot start for want of float targets:
// names the missing extensions. Empty when nothing is missing.
const char* MissingFloatTargetsMessage();

}  // namespace zyn
