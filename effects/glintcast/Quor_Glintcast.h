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

    // The clock terms of the look as phases of their own periods.
    void OnMainUniforms(ffglex::FFGLShader& mainProgram) override;
};
