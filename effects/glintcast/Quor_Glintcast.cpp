#include "effects/glintcast/Quor_Glintcast.h"

#include "ffgl/EmbeddedGlsl.h"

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
