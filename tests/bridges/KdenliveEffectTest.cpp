// The Kdenlive effect description made for the frei0r bridge, held to the
// shape of the descriptions Kdenlive ships for frei0r effects (kdenlive-data
// 22.12: an <effect LC_NUMERIC="C" tag="frei0r.NAME" id="frei0r.NAME"> with
// name, description and author, then one <parameter> per frei0r parameter
// named as the frei0r parameter, numbers as "animated" with min, max and
// factor (Kdenlive shows default * factor and sends MLT the default as it
// stands, and value / factor once changed), switches "bool", choices a
// "list" with a ';'-separated paramlist and a ','-separated paramlistdisplay).
#include "bridges/frei0r/KdenliveEffect.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>

namespace {

std::map<std::string, std::string> Attributes(const std::string& tag) {
    std::map<std::string, std::string> out;
    const std::regex attr(R"re(([A-Za-z_]+)="([^"]*)")re");
    for (auto it = std::sregex_iterator(tag.begin(), tag.end(), attr); it != std::sregex_iterator(); ++it)
        out[(*it)[1]] = (*it)[2];
    return out;
}

std::vector<std::string> ParameterTags(const std::string& xml) {
    std::vector<std::string> out;
    const std::regex tag(R"re(<parameter [^>]*>)re");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), tag); it != std::sregex_iterator(); ++it)
        out.push_back(it->str());
    return out;
}

host::ParamDesc Param(const char* name, host::ParamDesc::Kind kind, float min, float max, float def) {
    host::ParamDesc p;
    p.name = name;
    p.displayName = name;
    p.kind = kind;
    p.min = min;
    p.max = max;
    p.defaultValue = def;
    return p;
}

TEST(KdenliveEffect, EachKindOfParameterInTheShippedShape) {
    using K = host::ParamDesc::Kind;
    std::vector<host::ParamDesc> params = {
        Param("Speed", K::Number, 0.0f, 4.0f, 1.0f),   // a range from 0: shown as itself
        Param("Dot", K::Number, 0.8f, 6.0f, 2.2f),     // any other: thousandths of the range
        Param("On", K::Switch, 0.0f, 1.0f, 1.0f),
        Param("Material", K::Option, 0.0f, 2.0f, 1.0f),
        Param("Label", K::Text, 0.0f, 1.0f, 0.0f),
    };
    params[3].options = {"None", "Sand Dust", "Fire & \"Ice\""};
    params[3].optionValues = {0.0f, 1.0f, 2.0f};
    params[3].displayName = "Debris <material>";
    params[4].defaultText = "hello";
    const std::string xml = frei0rbridge::KdenliveEffectXml({"zyn_glintcast", "Zyn Glintcast", "d", "a"}, params);

    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\"?>\n<!DOCTYPE kpartgui>\n", 0), 0u) << xml;
    EXPECT_NE(xml.find("<effect LC_NUMERIC=\"C\" tag=\"frei0r.zyn_glintcast\" id=\"frei0r.zyn_glintcast\">"),
              std::string::npos);
    EXPECT_NE(xml.find("<name>Zyn Glintcast</name>"), std::string::npos);
    EXPECT_NE(xml.find("<description>d</description>"), std::string::npos);
    EXPECT_NE(xml.find("<author>a</author>"), std::string::npos);
    EXPECT_NE(xml.find("<name>Debris &lt;material&gt;</name>"), std::string::npos) << xml;

    const std::vector<std::string> tags = ParameterTags(xml);
    ASSERT_EQ(tags.size(), params.size());
    // Only attributes the shipped frei0r descriptions use.
    const std::set<std::string> known = {"type", "name", "default", "min", "max", "factor", "decimals", "paramlist"};
    for (const std::string& t : tags)
        for (const auto& [k, v] : Attributes(t)) EXPECT_TRUE(known.count(k)) << k << " in " << t;

    auto speed = Attributes(tags[0]);
    EXPECT_EQ(speed["type"], "animated");
    EXPECT_EQ(speed["name"], "Speed");
    EXPECT_EQ(speed["default"], "0.25");  // what Kdenlive sends MLT: shown as 0.25 * 4 = 1
    EXPECT_EQ(speed["min"], "0");
    EXPECT_EQ(speed["max"], "4");
    EXPECT_EQ(speed["factor"], "4");  // 1 / 4 = 0.25, the bridge's fraction of 0..4

    auto dot = Attributes(tags[1]);
    EXPECT_EQ(dot["type"], "animated");
    EXPECT_EQ(dot["min"], "0");
    EXPECT_EQ(dot["max"], "1000");
    EXPECT_EQ(dot["factor"], "1000");
    // The fraction of 0.8 .. 6 (shown as 269.231) that gives back 2.2 exactly.
    EXPECT_NEAR(std::stod(dot["default"]), (2.2 - 0.8) / 5.2, 1e-7);
    EXPECT_EQ(host::FromFraction(params[1], std::stod(dot["default"])), 2.2f) << dot["default"];

    auto on = Attributes(tags[2]);
    EXPECT_EQ(on["type"], "bool");
    EXPECT_EQ(on["default"], "1");

    auto material = Attributes(tags[3]);
    EXPECT_EQ(material["type"], "list");
    EXPECT_EQ(material["default"], "Sand Dust");
    EXPECT_EQ(material["paramlist"], "None;Sand Dust;Fire &amp; &quot;Ice&quot;");
    EXPECT_NE(xml.find("<paramlistdisplay>None,Sand Dust,Fire &amp; &quot;Ice&quot;</paramlistdisplay>"),
              std::string::npos);

    auto label = Attributes(tags[4]);
    EXPECT_EQ(label["type"], "keywords");
    EXPECT_EQ(label["default"], "hello");
}

// The file the build puts beside the bridge: one parameter per FFGL
// parameter, in the module's order, named as the bridge names them.
TEST(KdenliveEffect, TheBuiltDescriptionCoversTheModule) {
    const std::string dir = ZYN_FREI0R_DIR;
    std::ifstream f(dir + "/zyn_glintcast.xml");
    ASSERT_TRUE(f) << "no " << dir << "/zyn_glintcast.xml";
    const std::string xml((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    host::Module m;
    ASSERT_TRUE(m.load(dir + "/zyn_glintcast.ffgl")) << m.error();
    ASSERT_TRUE(m.initialise());
    std::vector<host::ParamDesc> params;
    std::string error;
    ASSERT_TRUE(host::DescribeParams(m, nullptr, params, &error)) << error;
    m.deinitialise();
    const std::vector<std::string> tags = ParameterTags(xml);
    ASSERT_EQ(tags.size(), params.size());
    for (size_t i = 0; i < params.size(); ++i) EXPECT_EQ(Attributes(tags[i])["name"], params[i].name) << i;
    EXPECT_NE(xml.find("tag=\"frei0r.zyn_glintcast\""), std::string::npos);
}

}  // namespace
