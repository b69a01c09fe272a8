// "--set NAME=VALUE" against a parameter list: names and display names in any
// case, options by name, values passed as given, and clear refusals.
#include "tools/media/PluginParams.h"

#include <gtest/gtest.h>

using namespace render;

namespace {

// The list covers the ways a value is read: Density keeps the default type and takes a number, two
// options take a name or a number, Title takes text, Enable takes on or off. Each index equals the
// position in the list, and the tests below rely on these indexes, names and option numbers.
std::vector<ParamInfo> Fixture() {
    std::vector<ParamInfo> ps(5);
    ps[0].index = 0, ps[0].name = "Density", ps[0].displayName = "Density";
    ps[1].index = 1, ps[1].name = "Mask_Source", ps[1].displayName = "Mask Source", ps[1].type = ffgl::FF_TYPE_OPTION;
    ps[1].options = {"Alpha (ZynAlpha)", "Luma Key"}, ps[1].optionValues = {0, 1};
    // Entry k of optionValues is the number that stands for entry k of options, so both lists must
    // keep the same length and order.
    ps[2].index = 2, ps[2].name = "Material", ps[2].displayName = "Material", ps[2].type = ffgl::FF_TYPE_OPTION;
    ps[2].options = {"None", "Auto", "Fragment", "Sand Dust"}, ps[2].optionValues = {0, 1, 2, 3};
    ps[3].index = 3, ps[3].name = "Title", ps[3].displayName = "Title", ps[3].type = ffgl::FF_TYPE_TEXT;
    ps[4].index = 4, ps[4].name = "Enable", ps[4].displayName = "Enable", ps[4].type = ffgl::FF_TYPE_BOOLEAN;
    return ps;
}

}  // namespace

TEST(ResolveSetting, FindsParametersAndValuesAsAHostWouldSendThem) {
    struct Case {
        const char* assignment;
        uint32_t index;
        float value;
        const char* text;  // non-null: a text value
    };
    // A setting splits at its first '=': for Title the rest, with its own '=' and blanks, stays
    // one text. Blanks around that '=' do not count, as in "DENSITY = 2.5".
    const Case cases[] = {
        {"Density=0.5", 0, 0.5f, nullptr},
        {"DENSITY = 2.5", 0, 2.5f, nullptr},       // outside 0..1: passed as given
        {"density=-3", 0, -3.0f, nullptr},
        {"mask source=luma key", 1, 1.0f, nullptr},  // display name, option name, any case
        {"Mask_Source=Alpha (ZynAlpha)", 1, 0.0f, nullptr},
        {"Material=Sand Dust", 2, 3.0f, nullptr},
        {"Material=2", 2, 2.0f, nullptr},          // an option by the number it stands for
        {"Title=Hello = World", 3, 0.0f, "Hello = World"},
        {"Enable=on", 4, 1.0f, nullptr},
        {"enable=false", 4, 0.0f, nullptr},
    };
    const auto ps = Fixture();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.assignment);
        ParamSetting s;
        std::string error;
        ASSERT_TRUE(ResolveSetting(ps, c.assignment, s, &error)) << error;
        EXPECT_EQ(s.index, c.index);
        // The kind of value is checked first; the expected kind then decides which field is
        // compared. For Title that is textValue, so the 0.0f in its case is never looked at.
        EXPECT_EQ(s.text, c.text != nullptr);
        if (c.text)
            EXPECT_EQ(s.textValue, c.text);
        else
            EXPECT_FLOAT_EQ(s.value, c.value);
    }
}

TEST(ResolveSetting, RefusesWhatItCannotSendWithOneLine) {
    struct Case {
        const char* assignment;
        const char* message;
    };
    // These are fragments, looked up inside the error. 1e999 overflows a float and nan is not a
    // finite number, so both are refused like text. Four options give "0 to 3", two give "0 or 1",
    // and the message uses the parameter's name even where the setting used the display name.
    const Case cases[] = {
        {"Nope=1", "unknown parameter 'Nope'"},
        {"Material=Lava", "unknown option 'Lava' for parameter 'Material' (options: None, Auto, Fragment, Sand Dust)"},
        {"Density=abc", "malformed value 'abc'"},
        {"Density=", "malformed value ''"},
        {"Density=0.5x", "malformed value"},
        {"Density=1e999", "malformed value"},
        {"Density=nan", "malformed value"},
        {"Density", "expected NAME=VALUE"},
        {"Enable=maybe", "malformed value 'maybe'"},
        // A number for an option must be one of the options' numbers.
        {"Material=12", "no option 12 for parameter 'Material': give 0 to 3 or a name (options: None, Auto, "
                        "Fragment, Sand Dust)"},
        {"Material=99", "no option 99 for parameter 'Material': give 0 to 3 or a name"},
        {"Material=-1", "no option -1 for parameter 'Material': give 0 to 3 or a name"},
        {"Material=2.5", "no option 2.5 for parameter 'Material'"},
        {"Mask Source=2", "no option 2 for parameter 'Mask_Source': give 0 or 1 or a name (options: "
                          "Alpha (ZynAlpha), Luma Key)"},
    };
    const auto ps = Fixture();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.assignment);
        ParamSetting s;
        std::string error;
        EXPECT_FALSE(ResolveSetting(ps, c.assignment, s, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // The end-to-end test wants a single line on stderr, so no message may hold a line break.
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}
