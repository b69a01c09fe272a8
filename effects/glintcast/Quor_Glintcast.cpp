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
    // At these values a look draws nothing: no dots, no rays, no sparkles
    // (and a second dot layer that stands still). A frame at one draws with
    // a main program built without that look's code.
    ConstantWhen("Density", 0.0f);
    ConstantWhen("Rays", 0.0f);
    ConstantWhen("Scatter", 0.0f);
}

Quor_Glintcast::ClockPhases Quor_Glintcast::PhasesAt(double clockSeconds, float speed) {
    // Each term that runs with t is reduced to its phase within its own
    // period, so the rays, the drift of the second dot layer, the twinkle and
    // the sparkle pattern run on without a seam at any age of the clock.
    constexpr double kTwoPi = 6.283185307179586;
    const double rate = std::isfinite(speed) ? static_cast<double>(speed) : 0.0;
    ClockPhases p{};
    p.ray = static_cast<float>(zyn::ClockPhase(clockSeconds, rate * 0.8, 1.0));
    p.driftX = static_cast<float>(zyn::ClockPhase(clockSeconds, rate * 0.3, kTwoPi));
    p.driftY = static_cast<float>(zyn::ClockPhase(clockSeconds, rate * 0.25, kTwoPi));
    p.twinkle = static_cast<float>(zyn::ClockPhase(clockSeconds, rate * 3.0, kTwoPi));
    // floor(t x 10) modulo 1024, taken as the floor of the reduced phase:
    // the reduction moves by whole multiples of 1024, so both are equal.
    p.sparkleDraw = static_cast<float>(std::floor(zyn::ClockPhase(clockSeconds, rate * 10.0, 1024.0)));
    return p;
}

void Quor_Glintcast::OnMainUniforms(ffglex::FFGLShader& mainProgram) {
    const ClockPhases p = PhasesAt(GetClockSeconds(), ParamValue("Speed", 1.0f));
    mainProgram.Set("glintRayPhase", p.ray);
    mainProgram.Set("glintDriftPhase", p.driftX, p.driftY);
    mainProgram.Set("glintTwinklePhase", p.twinkle);
    mainProgram.Set("glintSparkleDraw", p.sparkleDraw);
}
