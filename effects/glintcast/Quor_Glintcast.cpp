#include "effects/glintcast/Quor_Glintcast.h"

#include "ffgl/EmbeddedGlsl.h"

#include <cmath>

const std::string& Quor_Glintcast::Source() {
    static const std::string text(zyn::EmbeddedGlsl("effects/glintcast/Glintcast.glsl"));
    return text;
}

Quor_Glintcast::Quor_Glintcast() {
    AddRangeParam("Density", 0.8f, 0.0f, 1.0f);
    AddRangeParam("Dot", 2.2f, 0.8f, 6.0f);
    AddRangeParam("Rays", 0.6f, 0.0f, 1.0f);
    AddRangeParam("Speed", 1.0f, 0.0f, 4.0f);
    AddRangeParam("Scatter", 0.4f, 0.0f, 1.0f);
    AddRangeParam("Hue", 0.1f, 0.0f, 1.0f);
    AddRangeParam("Volume_3D", 0.0f, 0.0f, 1.0f);
    AddRangeParam("Mix", 1.0f, 0.0f, 1.0f);
    // Offers the 3D option; "Auto" debris uses row 8 ("Sand Dust"); a figure
    // keyed by alpha.
    SetupEffect(Source(), true, 8, 0);
}

void Quor_Glintcast::OnMainUniforms(ffglex::FFGLShader& mainProgram) {
    // t = clock x "Speed"; each term that runs with t is handed on as its
    // phase within its own period, so the rays, the drift of the second dot
    // layer, the twinkle and the sparkle pattern run on without a seam at
    // any age of the clock.
    constexpr double kTwoPi = 6.283185307179586;
    const double clock = GetClockSeconds();
    const double speed = static_cast<double>(ParamValue("Speed", 1.0f));
    const double rate = std::isfinite(speed) ? speed : 0.0;
    mainProgram.Set("glintRayPhase", static_cast<float>(zyn::ClockPhase(clock, rate * 0.8, 1.0)));
    mainProgram.Set("glintDriftPhase", static_cast<float>(zyn::ClockPhase(clock, rate * 0.3, kTwoPi)),
                    static_cast<float>(zyn::ClockPhase(clock, rate * 0.25, kTwoPi)));
    mainProgram.Set("glintTwinklePhase", static_cast<float>(zyn::ClockPhase(clock, rate * 3.0, kTwoPi)));
    // floor(t x 10) modulo 1024, taken as the floor of the reduced phase:
    // the reduction moves by whole multiples of 1024, so both are equal.
    mainProgram.Set("glintSparkleDraw", static_cast<float>(std::floor(zyn::ClockPhase(clock, rate * 10.0, 1024.0))));
}
