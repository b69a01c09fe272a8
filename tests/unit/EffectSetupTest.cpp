// Effect set-up: common parameters, feature switches, option and range rules.
#include "effects/glintcast/Quor_Glintcast.h"
#include "framework/FXBase.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A minimal effect whose declarations and source the tests choose.
class ProbeEffect : public zyn::FXBase {
public:
    // The own parameter is added before SetupEffect runs, so it takes index 0 and the set-up can
    // see it when deciding which parameters to add. A null ownParam leaves only what SetupEffect
    // adds.
    ProbeEffect(const std::string& source, const char* ownParam, bool offers3D, int material, int kind) {
        if (ownParam) AddRangeParam(ownParam, 0.5f, 0.0f, 1.0f);
        SetupEffect(source, offers3D, material, kind);
    }
};

// An own "Motion_Sens" switches off both motion features and keeps their parameters out of the
// list.
TEST(EffectSetup, MotionParametersOnlyWithoutOwnMotionSens) {
    ProbeEffect own("void main() {}", "Motion_Sens", false, 0, 0);
    EXPECT_FALSE(own.MotionReveal());
    EXPECT_FALSE(own.MotionPasses());
    EXPECT_EQ(own.GetParam("Motion_Mode"), nullptr);
    EXPECT_EQ(own.GetParams().size(), 11u);  // its own + ten always-present

    // The name is compared with its case, so "motion_sens" does not count as the effect's own and
    // the motion block is added. It follows directly after index 0, with Motion_Mode at 1 and
    // Motion_Decay at 4.
    ProbeEffect caseDiffers("void main() {}", "motion_sens", false, 0, 0);
    EXPECT_TRUE(caseDiffers.MotionReveal());
    EXPECT_TRUE(caseDiffers.MotionPasses());
    ASSERT_NE(caseDiffers.GetParam("Motion_Mode"), nullptr);
    EXPECT_EQ(caseDiffers.GetParams()[1]->GetName(), "Motion_Mode");
    EXPECT_EQ(caseDiffers.GetParams()[4]->GetName(), "Motion_Decay");
}

// The decision is a case-sensitive search of the raw source, comments included: "inertia" in a
// comment or a bodyVel call turns the generic version off, while "Inertia" does not.
TEST(EffectSetup, GenericInertiaFollowsTheSourceText) {
    struct Case {
        const char* source;
        bool generic;
    } cases[] = {
        {"void main() {}", true},
        {"// the inertia of the body\nvoid main() {}", false},
        {"vec2 v = bodyVel(uv);\nvoid main() {}", false},
        {"// Inertia with a capital\nvoid main() {}", true},
    };
    for (const auto& c : cases) {
        ProbeEffect e(c.source, nullptr, false, 0, 0);
        EXPECT_EQ(e.GenericInertia(), c.generic) << c.source;
    }
}

// Materials are clamped to 0..9, so 12 is stored as 9 and -3 as 0. Kind 1 sets Mask_Source to 1,
// kind 2 sets Scope to 0, and the unknown kind 7 gets the same defaults as kind 0.
TEST(EffectSetup, DefaultMaterialClampedAndKindSelectsDefaults) {
    struct Case {
        int material, kind;
        int storedMaterial;
        float scope, maskSource;
    } cases[] = {
        {12, 0, 9, 1, 0}, {-3, 0, 0, 1, 0}, {8, 1, 8, 1, 1}, {8, 2, 8, 0, 0}, {8, 7, 8, 1, 0},
    };
    for (const auto& c : cases) {
        ProbeEffect e("void main() {}", nullptr, false, c.material, c.kind);
        EXPECT_EQ(e.DefaultDebrisMaterial(), c.storedMaterial);
        EXPECT_EQ(e.ParamValue("Scope", -1), c.scope) << "kind " << c.kind;
        EXPECT_EQ(e.ParamValue("Mask_Source", -1), c.maskSource) << "kind " << c.kind;
    }
}

// Hosts address parameters by index, so a parameter added or moved shifts those behind it and
// breaks these positions.
TEST(EffectSetup, GlintcastParametersInHostOrder) {
    Quor_Glintcast g;
    ASSERT_EQ(g.GetNumParams(), 23u);
    EXPECT_EQ(g.GetParamInfo(8)->name, "Motion_Mode");
    EXPECT_EQ(g.GetParamInfo(22)->name, "Render_Scale");
    EXPECT_EQ(g.GetParamInfo(20)->displayName, "Mask Source");
    EXPECT_EQ(g.GetParamInfo(6)->displayName, "Volume 3D");
    EXPECT_TRUE(g.GenericInertia());
    EXPECT_TRUE(g.Offers3D());
    EXPECT_TRUE(g.MotionReveal());
    EXPECT_EQ(g.DefaultDebrisMaterial(), 8);
    EXPECT_EQ(g.GetParamInfo(0)->pendingEvents, 0u) << "display names raise no event";
}

// An option value is cut to its whole part to pick the entry: 11.9 picks entry 11 and -0.5 picks
// entry 0, both stored unchanged. A whole part outside the list, such as 12 or -1, stores 0.
TEST(EffectSetup, OptionRuleAndUnclampedRanges) {
    Quor_Glintcast g;
    auto material = std::dynamic_pointer_cast<ffglqs::ParamOption>(g.GetParam("Material"));
    ASSERT_TRUE(material);
    const unsigned index = 16;
    ASSERT_EQ(g.GetParamInfo(index)->name, "Material");
    struct Case {
        float set, stored;
        const char* option;
    } cases[] = {{2.0f, 2.0f, "Fragment"}, {12.0f, 0.0f, "None"}, {-1.0f, 0.0f, "None"},
                 {11.9f, 11.9f, "Digital"}, {-0.5f, -0.5f, "None"}};
    for (const auto& c : cases) {
        g.SetFloatParameter(index, c.set);
        EXPECT_EQ(g.GetFloatParameter(index), c.stored) << c.set;
        EXPECT_EQ(material->GetCurrentName(), c.option) << c.set;
    }
    g.SetFloatParameter(18, 3.0f);  // "Inertia", range 0..2
    EXPECT_EQ(g.GetFloatParameter(18), 3.0f);
    // With 23 parameters the last index is 22, so 23 is the first invalid one: writing fails and
    // reading gives 0.
    EXPECT_EQ(g.SetFloatParameter(23, 1.0f).UIntValue, ffgl::FF_FAIL);
    EXPECT_EQ(g.GetFloatParameter(23), 0.0f);
    EXPECT_EQ(g.SetTextParameter(0, "x").UIntValue, ffgl::FF_FAIL);
}

}  // namespace
