// The Kdenlive effect description made for the frei0r bridge, held to the
// shape of the descriptions Kdenlive ships for frei0r effects (kdenlive-data
// 22.12: an <effect LC_NUMERIC="C" tag="frei0r.NAME" id="frei0r.NAME"> with
// name, description and author, then one <parameter> per frei0r parameter
// named as the frei0r parameter, numbers as "animated" with min, max,
// factor, decimals and suffix (Kdenlive shows default * factor and sends MLT
// the default as it stands, and value / factor once changed; it has no
// offset), switches "bool", choices a "list" with a ';'-separated paramlist
// and a ','-separated paramlistdisplay, and a <comment> under the name).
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
        Param("Dot", K::Number, 0.8f, 6.0f, 2.2f),     // any other: a percentage of the range
        Param("On", K::Switch, 0.0f, 1.0f, 1.0f),
        Param("Material", K::Option, 0.0f, 2.0f, 1.0f),
        Param("Label", K::Text, 0.0f, 1.0f, 0.0f),
    };
    params[3].options = {"None", "Sand Dust", "Fire & \"Ice\""};
    params[3].optionValues = {0.0f, 1.0f, 2.0f};
    params[3].displayName = "Debris <material>";
    params[4].defaultText = "hello";
    const frei0rbridge::Summaries summaries = {{"Speed", "How fast it runs & <flows>."}, {"Dot", "Dot radius."}};
    const std::string xml =
        frei0rbridge::KdenliveEffectXml({"zyn_glintcast", "Zyn Glintcast", "d", "a"}, params, summaries);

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
    const std::set<std::string> known = {"type",     "name",      "default", "min",   "max",
                                         "factor",   "decimals",  "suffix",  "paramlist"};
    for (const std::string& t : tags)
        for (const auto& [k, v] : Attributes(t)) EXPECT_TRUE(known.count(k)) << k << " in " << t;

    auto speed = Attributes(tags[0]);
    EXPECT_EQ(speed["type"], "animated");
    EXPECT_EQ(speed["name"], "Speed");
    EXPECT_EQ(speed["default"], "0.25");  // what Kdenlive sends MLT: shown as 0.25 * 4 = 1
    EXPECT_EQ(speed["min"], "0");
    EXPECT_EQ(speed["max"], "4");
    EXPECT_EQ(speed["factor"], "4");  // 1 / 4 = 0.25, the bridge's fraction of 0..4
    EXPECT_EQ(speed["decimals"], "2");
    EXPECT_EQ(speed.count("suffix"), 0u);
    EXPECT_NE(xml.find("<name>Speed</name>\n        <comment>How fast it runs &amp; &lt;flows&gt;.</comment>"),
              std::string::npos)
        << xml;

    auto dot = Attributes(tags[1]);
    EXPECT_EQ(dot["type"], "animated");
    // Shown as 0 .. 100 % of its range (no offset in Kdenlive), the ends
    // named in its comment after the description.
    EXPECT_EQ(dot["min"], "0");
    EXPECT_EQ(dot["max"], "100");
    EXPECT_EQ(dot["factor"], "100");
    EXPECT_EQ(dot["suffix"], "%");
    EXPECT_EQ(dot["decimals"], "1");  // 26.9 %
    EXPECT_NE(xml.find("<comment>Dot radius. 0 % is 0.8, 100 % is 6.</comment>"), std::string::npos) << xml;
    // The fraction of 0.8 .. 6 (shown as 26.9 %) that gives back 2.2 exactly.
    EXPECT_NEAR(std::stod(dot["default"]), (2.2 - 0.8) / 5.2, 1e-7);
    EXPECT_EQ(host::FromFraction(params[1], std::stod(dot["default"])), 2.2f) << dot["default"];

    EXPECT_EQ(xml.find("<comment>", xml.find("name=\"On\"")), std::string::npos) << "no summary, no comment";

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

// Numbers show in their own units with the decimals their span and default
// need: Kdenlive shows the default as fraction * factor.
TEST(KdenliveEffect, NumbersShowInTheirOwnUnitsWithSensibleDecimals) {
    using K = host::ParamDesc::Kind;
    struct Case {
        float min, max, def;
        const char *top, *decimals;
    };
    const Case cases[] = {
        {0.0f, 1.0f, 0.35f, "1", "2"},    {0.0f, 0.99f, 0.92f, "0.99", "2"}, {0.0f, 2.0f, 1.0f, "2", "2"},
        {0.0f, 1.0f, 0.125f, "1", "3"},   {0.0f, 360.0f, 90.0f, "360", "0"}, {0.0f, 50.0f, 12.5f, "50", "1"},
        {-1.0f, 1.0f, 0.0f, "100", "1"},  // not from 0: 50 %
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.min) + " .. " + std::to_string(c.max) + ", default " + std::to_string(c.def));
        const std::string xml =
            frei0rbridge::KdenliveEffectXml({"x", "X", "d", "a"}, {Param("N", K::Number, c.min, c.max, c.def)});
        auto a = Attributes(ParameterTags(xml).at(0));
        EXPECT_EQ(a["max"], c.top);
        EXPECT_EQ(a["factor"], c.top);
        EXPECT_EQ(a["decimals"], c.decimals);
        if (c.min == 0.0f) {
            EXPECT_NEAR(std::stod(a["default"]) * std::stod(a["factor"]), c.def, 1e-6) << "shown in its own units";
        }
    }
}

TEST(KdenliveEffect, SummariesAreNameTabDescriptionLines) {
    frei0rbridge::Summaries s;
    std::string error;
    EXPECT_TRUE(frei0rbridge::ReadSummaries("Dot\tDot radius.\r\n\nMix\tBlend.\n", s, &error)) << error;
    EXPECT_EQ(s, (frei0rbridge::Summaries{{"Dot", "Dot radius."}, {"Mix", "Blend."}}));
    for (const char* bad : {"Dot Dot radius.\n", "\tNo name\n", "Dot\t\n", "Dot\tone\ttwo\n"}) {
        frei0rbridge::Summaries t;
        error.clear();
        EXPECT_FALSE(frei0rbridge::ReadSummaries(bad, t, &error)) << bad;
        EXPECT_NE(error.find("line 1"), std::string::npos) << error;
    }
}

// The file the build puts beside the bridge: one parameter per FFGL
// parameter, in the module's order, named as the bridge names them, each
// with the one-line description of docs/parameter-summaries.tsv (which
// names the module's parameters in its order).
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
    std::ifstream tsv(ZYN_PARAMETER_SUMMARIES);
    ASSERT_TRUE(tsv) << ZYN_PARAMETER_SUMMARIES;
    std::vector<std::pair<std::string, std::string>> lines;
    for (std::string line; std::getline(tsv, line);) {
        const size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        lines.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    ASSERT_EQ(lines.size(), params.size()) << "one line per parameter";
    for (size_t i = 0; i < params.size(); ++i) {
        SCOPED_TRACE(params[i].name);
        EXPECT_EQ(lines[i].first, params[i].name) << "in the module's order";
        const size_t at = xml.find("name=\"" + params[i].name + "\"");
        ASSERT_NE(at, std::string::npos);
        const size_t comment = xml.find("<comment>", at), end = xml.find("</parameter>", at);
        ASSERT_LT(comment, end) << "no comment";
        std::string escaped;
        for (char c : lines[i].second) {
            switch (c) {
                case '&': escaped += "&amp;"; break;
                case '<': escaped += "&lt;"; break;
                case '>': escaped += "&gt;"; break;
                case '"': escaped += "&quot;"; break;
                case '\'': escaped += "&apos;"; break;
                default: escaped += c;
            }
        }
        EXPECT_EQ(xml.compare(comment + 9, escaped.size(), escaped), 0) << xml.substr(comment, end - comment);
    }
    EXPECT_NE(xml.find("tag=\"frei0r.zyn_glintcast\""), std::string::npos);
}

}  // namespace
