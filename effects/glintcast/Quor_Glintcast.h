// Zyn Glintcast: golden glinting dots in two layers over the keyed figure, a
// fan of light rays and sparkles along its outline.
#pragma once

#include "framework/FXBase.h"

class Quor_Glintcast : public zyn::FXBase {
public:
    Quor_Glintcast();
    ~Quor_Glintcast() override = default;

    // The effect's GLSL source as handed to the framework.
    static const std::string& Source();

    // The terms of the effect clock t = clock x "Speed" as the shader takes
    // them, each a phase within its own period.
    struct ClockPhases {
        float ray;         // t x 0.8 modulo 1 (ray streaks)
        float driftX;      // t x 0.3 modulo 2 pi (second dot layer)
        float driftY;      // t x 0.25 modulo 2 pi
        float twinkle;     // t x 3 modulo 2 pi (dot twinkle)
        float sparkleDraw; // floor(t x 10) modulo 1024 (sparkle pattern)
    };
    static ClockPhases PhasesAt(double clockSeconds, float speed);

    // The clock terms of the look as phases of their own periods.
    void OnMainUniforms(ffglex::FFGLShader& mainProgram) override;
};
