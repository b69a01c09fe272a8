// What a host learns about the module before and after instantiation: the
// identity record, the parameter list with its types, defaults, ranges,
// options and display names, and how parameter values are stored.
#include "tests/blackbox/Blackbox.h"

#include <cmath>
#include <cstring>

namespace blackbox {
namespace {

using ffgl::FF_FAIL;
using ffgl::FF_SUCCESS;

TEST(Identity, InfoStructCarriesApiIdNameAndType) {
    host::Module* m = SharedModule();
    ASSERT_NE(m, nullptr);
    const ffgl::PluginInfoStruct* info = m->info();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->APIMajorVersion, 2u);
    EXPECT_EQ(info->APIMinorVersion, 1u);
    EXPECT_EQ(std::memcmp(info->PluginUniqueID, "K7M2", 4), 0)
        << "id bytes: " << std::string(info->PluginUniqueID, 4);
    const char expectedName[16] = {'Z', 'y', 'n', ' ', 'G', 'l', 'i', 'n', 't', 'c', 'a', 's', 't', 0, 0, 0};
    EXPECT_EQ(std::memcmp(info->PluginName, expectedName, 16), 0)
        << "name bytes: " << std::string(info->PluginName, 16);
    EXPECT_EQ(info->PluginType, ffgl::FF_EFFECT);
    // The record lives as long as the module: the same answer every time.
    EXPECT_EQ(m->info(), info);
}

TEST(Identity, ExtendedInfoHasVersionOneZeroAndNoExtras) {
    host::Module* m = SharedModule();
    ASSERT_NE(m, nullptr);
    const ffgl::PluginExtendedInfoStruct* ext = m->extendedInfo();
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->PluginMajorVersion, 1u);
    EXPECT_EQ(ext->PluginMinorVersion, 0u);
    ASSERT_NE(ext->Description, nullptr);
    ASSERT_NE(ext->About, nullptr);
    EXPECT_STREQ(ext->Description, "");
    EXPECT_STREQ(ext->About, "");
    EXPECT_EQ(ext->FreeFrameExtendedDataSize, 0u);
    EXPECT_EQ(ext->FreeFrameExtendedDataBlock, nullptr);
}

// Every parameter as the host reads it without an instance: name, type,
// default, range (standard parameters), element count, element names and
// element values, visibility, usage and group.
TEST(Parameters, HostSeesAllTwentyThreeInOrder) {
    host::Module* m = SharedModule();
    ASSERT_NE(m, nullptr);
    const auto& expected = ExpectedParams();
    ASSERT_EQ(m->parameterCount(), expected.size());
    for (uint32_t i = 0; i < expected.size(); ++i) {
        const ExpectedParam& e = expected[i];
        SCOPED_TRACE(std::string("parameter ") + std::to_string(i) + " \"" + e.name + "\"");
        EXPECT_EQ(m->parameterName(i).value_or("<null>"), e.name);
        EXPECT_EQ(m->parameterType(i), e.type);
        EXPECT_FLOAT_EQ(m->parameterDefault(i), e.defaultValue);
        if (e.type == ffgl::FF_TYPE_STANDARD) {
            auto range = m->parameterRange(i);
            ASSERT_TRUE(range.has_value());
            EXPECT_FLOAT_EQ(range->min, e.min);
            EXPECT_FLOAT_EQ(range->max, e.max);
            EXPECT_EQ(m->elementCount(i), 1u);
        } else {
            ASSERT_EQ(m->elementCount(i), e.options.size());
            for (uint32_t k = 0; k < e.options.size(); ++k) {
                EXPECT_EQ(m->elementName(i, k).value_or("<null>"), e.options[k]) << "element " << k;
                EXPECT_FLOAT_EQ(m->elementDefault(i, k), static_cast<float>(k)) << "element " << k;
            }
            EXPECT_FALSE(m->elementName(i, static_cast<uint32_t>(e.options.size())).has_value())
                << "element past the last option must answer null";
        }
        EXPECT_EQ(m->callUInt(ffgl::FF_GET_PRAMETER_VISIBILITY, i), 1u);
        EXPECT_EQ(m->callUInt(ffgl::FF_GET_PARAMETER_USAGE, i), 0u);
        EXPECT_EQ(m->parameterGroup(i).value_or("<failed>"), "");
    }
}

// Option parameters declare no range of their own, so code 41 reports the
// table's default range 0 … 1 for them.
TEST(Parameters, OptionParametersReportTheDefaultRange) {
    host::Module* m = SharedModule();
    ASSERT_NE(m, nullptr);
    for (const char* name : {"Motion_Mode", "Material", "Scope", "Mask_Source", "Render_Scale"}) {
        auto range = m->parameterRange(IndexOf(name));
        ASSERT_TRUE(range.has_value()) << name;
        EXPECT_FLOAT_EQ(range->min, 0.0f) << name;
        EXPECT_FLOAT_EQ(range->max, 1.0f) << name;
    }
}

TEST(Parameters, IndexPastTheListFailsOrAnswersNull) {
    host::Module* m = SharedModule();
    ASSERT_NE(m, nullptr);
    const uint32_t past = static_cast<uint32_t>(ExpectedParams().size());
    for (uint32_t index : {past, past + 1, 1000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE("index " + std::to_string(index));
        EXPECT_FALSE(m->parameterName(index).has_value());
        EXPECT_EQ(m->parameterType(index), FF_FAIL);
        EXPECT_EQ(m->parameterDefaultRaw(index), FF_FAIL);
        EXPECT_FALSE(m->elementName(index, 0).has_value());
        // The range query still succeeds and fills the default range.
        auto range = m->parameterRange(index);
        ASSERT_TRUE(range.has_value()) << "code 41 must answer FF_SUCCESS past the last parameter";
        EXPECT_EQ(range->min, 0.0f);
        EXPECT_EQ(range->max, 1.0f);
        // The group of an unknown index is empty, and the call succeeds.
        EXPECT_EQ(m->parameterGroup(index).value_or("<failed>"), "");
    }
}

TEST(Parameters, GroupQueryRejectsNullInputAndZeroSize) {
    host::Module* m = SharedModule();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->callPtr(ffgl::FF_GET_PARAMETER_GROUP, nullptr), FF_FAIL);
    char buffer[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    ffgl::GetStringStruct q{};
    q.parameterNumber = 0;
    q.stringStruct.address = buffer;
    q.stringStruct.maxToWrite = 0;
    EXPECT_EQ(m->callPtr(ffgl::FF_GET_PARAMETER_GROUP, &q), FF_FAIL);
    EXPECT_EQ(buffer[0], 'x') << "a zero-size buffer must not be written";
}

// --- With an instance -------------------------------------------------------

using InstanceParameters = InstanceFixture;

TEST_F(InstanceParameters, DisplayNamesReplaceUnderscoresWithSpaces) {
    const auto& expected = ExpectedParams();
    for (uint32_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(instance().displayName(i).value_or("<failed>"), expected[i].displayName) << "parameter " << i;
    EXPECT_EQ(instance().displayName(20).value_or("<failed>"), "Mask Source");
}

TEST_F(InstanceParameters, DisplayNameCopiesAtMostTheBufferSizeWithoutTerminator) {
    const uint32_t index = IndexOf("Mask_Source");
    struct Case {
        uint32_t size;
        const char* expected;
    };
    for (const Case& c : {Case{4, "Mask"}, Case{11, "Mask Source"}, Case{1, "M"}}) {
        char buffer[32];
        std::memset(buffer, '#', sizeof buffer);
        ffgl::GetStringStruct q{};
        q.parameterNumber = index;
        q.stringStruct.address = buffer;
        q.stringStruct.maxToWrite = c.size;
        ASSERT_EQ(module().callPtr(ffgl::FF_GET_PARAMETER_DISPLAY_NAME, &q, instance().id()), FF_SUCCESS)
            << "size " << c.size;
        EXPECT_EQ(std::string(buffer, c.size), c.expected);
        EXPECT_EQ(buffer[c.size], '#') << "byte past the buffer size was written (size " << c.size << ")";
    }
    // Zero size and null input fail.
    char buffer[4] = {'#', '#', '#', '#'};
    ffgl::GetStringStruct q{};
    q.parameterNumber = index;
    q.stringStruct.address = buffer;
    q.stringStruct.maxToWrite = 0;
    EXPECT_EQ(module().callPtr(ffgl::FF_GET_PARAMETER_DISPLAY_NAME, &q, instance().id()), FF_FAIL);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(module().callPtr(ffgl::FF_GET_PARAMETER_DISPLAY_NAME, nullptr, instance().id()), FF_FAIL);
}

// A new instance starts with every parameter at the default the host was told,
// including defaults outside 0 … 1 ("Dot" 2.2).
TEST_F(InstanceParameters, NewInstanceIsSeededWithTheDefaults) {
    const auto& expected = ExpectedParams();
    for (uint32_t i = 0; i < expected.size(); ++i)
        EXPECT_FLOAT_EQ(instance().getParameter(i), expected[i].defaultValue) << expected[i].name;
}

// Option values: the index is x truncated toward zero; inside the option list
// x itself is stored, outside it the value becomes 0.
TEST_F(InstanceParameters, OptionValuesOutsideTheListStoreZero) {
    const uint32_t material = IndexOf("Material");  // 12 options
    struct Case {
        float set;
        float stored;
    };
    const Case cases[] = {
        {2.0f, 2.0f},   {12.0f, 0.0f}, {-1.0f, 0.0f}, {11.0f, 11.0f}, {11.5f, 11.5f},
        {100.0f, 0.0f}, {5.0f, 5.0f},  {-0.5f, -0.5f},  // truncation toward zero gives option 0
        {12.0f, 0.0f},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(instance().setParameter(material, c.set)) << instance().error();
        EXPECT_FLOAT_EQ(instance().getParameter(material), c.stored) << "set " << c.set;
    }
    const uint32_t scope = IndexOf("Scope");  // 2 options
    ASSERT_TRUE(instance().setParameter(scope, 2.0f));
    EXPECT_FLOAT_EQ(instance().getParameter(scope), 0.0f);
    ASSERT_TRUE(instance().setParameter(scope, 1.0f));
    EXPECT_FLOAT_EQ(instance().getParameter(scope), 1.0f);
}

TEST_F(InstanceParameters, RangeValuesAreStoredUnclamped) {
    struct Case {
        const char* name;
        float value;
    };
    for (const Case& c : {Case{"Inertia", 3.0f}, Case{"Density", -0.5f}, Case{"Dot", 100.0f},
                          Case{"Motion_Decay", 1.0f}, Case{"Mix", 0.25f}}) {
        const uint32_t index = IndexOf(c.name);
        ASSERT_TRUE(instance().setParameter(index, c.value)) << instance().error();
        EXPECT_TRUE(SameBits(instance().getParameter(index), c.value))
            << c.name << ": set " << c.value << ", got " << instance().getParameter(index);
    }
}

TEST_F(InstanceParameters, SetPastTheListFails) {
    const uint32_t past = static_cast<uint32_t>(ExpectedParams().size());
    EXPECT_EQ(module().setParameter(instance().id(), past, 0.5f), FF_FAIL);
    EXPECT_EQ(module().setParameter(instance().id(), 0xFFFFFFFFu, 0.5f), FF_FAIL);
    EXPECT_EQ(module().callPtr(ffgl::FF_SET_PARAMETER, nullptr, instance().id()), FF_FAIL);
}

// Code 7 prints the current value with "%f" into a 16-byte field that always
// ends with a terminator; a value whose "%f" text would not fit (magnitude of
// 1e8 and above: values are stored unclamped) is shown in "%g" form instead.
TEST_F(InstanceParameters, DisplayValueIsATerminatedPrintfTextWithinSixteenBytes) {
    EXPECT_EQ(instance().parameterDisplay(IndexOf("Density")).value_or("<null>"), "0.800000");
    const uint32_t inertia = IndexOf("Inertia");
    struct Case {
        float value;
        const char* text;
    };
    for (const Case& c : {Case{3.0f, "3.000000"}, Case{-0.25f, "-0.250000"},
                          Case{12345678.0f, "12345678.000000"},   // 15 characters: still "%f"
                          Case{123456789.0f, "1.234568e+08"},     // "%f" would give 16 characters
                          Case{-123456789.0f, "-1.234568e+08"},   // and 17
                          Case{1e10f, "1e+10"}, Case{-3.4e38f, "-3.4e+38"},
                          Case{123456.0f, "123456.000000"}}) {
        ASSERT_TRUE(instance().setParameter(inertia, c.value));
        auto r = module().call(ffgl::FF_GET_PARAMETER_DISPLAY, ffgl::MixedFromUInt(inertia), instance().id());
        ASSERT_NE(r.PointerValue, nullptr);
        const char* field = static_cast<const char*>(r.PointerValue);
        // The terminator lies within the 16 bytes: a host's strlen never
        // reads past the field.
        const std::size_t length = strnlen(field, 16);
        ASSERT_LT(length, 16u) << "value " << c.value << ": no terminator within the field";
        EXPECT_EQ(std::string(field, length), c.text) << "value " << c.value;
    }
    // A shorter text after a longer one: the field is zeroed before each print.
    ASSERT_TRUE(instance().setParameter(inertia, 1.0f));
    auto r = module().call(ffgl::FF_GET_PARAMETER_DISPLAY, ffgl::MixedFromUInt(inertia), instance().id());
    ASSERT_NE(r.PointerValue, nullptr);
    const char* field = static_cast<const char*>(r.PointerValue);
    EXPECT_EQ(std::string(field, 16), std::string("1.000000") + std::string(8, '\0'));
}

}  // namespace
}  // namespace blackbox
