// Texture units of the main pass. The effect-memory variants bind the fields
// they share with it on the same units, so one effect text reads the same
// samplers in every variant.
#pragma once

#include <GL/glew.h>

#include <cstdint>

namespace zyn {

constexpr GLuint kUnitInput = 0;
constexpr GLuint kUnitMask = 1;
constexpr GLuint kUnitMotion = 3;
constexpr GLuint kUnitPre = 4;
constexpr GLuint kUnitPhys = 5;
constexpr GLuint kUnitReveal = 6;
constexpr GLuint kUnitState = 8;
constexpr GLuint kUnitEcho0 = 9;  // echoes on 9 to 12
constexpr GLuint kUnitInertiaTaps = 14;  // the wrapper's own copy of the spring displacement
constexpr GLuint kUnitInertia = 15;

// The units whose 2D binding a frame, an instantiation or a release keeps
// for the host (one bit per unit): 0 to 15, the main pass's above and those
// the analysis, memory and debris passes bind.
constexpr uint32_t kUnitsBound = 0xFFFFu;

}  // namespace zyn
