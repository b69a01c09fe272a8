#include "bridges/frei0r/KdenliveEffect.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace frei0rbridge {
namespace {

std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

// Floats with the digits they hold ("0.8", not "0.800000012").
std::string Num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.7g", v);
    return buf;
}

// The parameter's default as a fraction of its range, with the fewest
// digits that bring the default back exactly through the bridge.
std::string DefaultFraction(const host::ParamDesc& p) {
    const double fraction = host::ToFraction(p, p.defaultValue);
    char buf[32];
    for (int digits = 6; digits <= 17; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, fraction);
        if (host::FromFraction(p, std::strtod(buf, nullptr)) == p.defaultValue) break;
    }
    return buf;
}

std::string Attr(const char* name, const std::string& value) { return std::string(" ") + name + "=\"" + Escape(value) + "\""; }

// Decimals for a slider over 0 .. `top` whose default shows as `shown`: two
// up to a span of 10, one up to 100, none above; more (up to 3) when that
// is what it takes to show the default exactly.
int Decimals(double top, double shown) {
    int d = top <= 10.0 ? 2 : top <= 100.0 ? 1 : 0;
    for (int more = d; more <= 3; ++more) {
        const double scale = std::pow(10.0, more);
        if (std::fabs(std::round(shown * scale) / scale - shown) <= 1e-6 * std::max(1.0, std::fabs(shown)))
            return more;
    }
    return d;
}

std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

}  // namespace

bool ReadSummaries(const std::string& text, Summaries& out, std::string* error) {
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        line = Trimmed(line);
        if (line.empty()) continue;
        const size_t tab = line.find('\t');
        if (tab == 0 || tab == std::string::npos || tab + 1 == line.size() ||
            line.find('\t', tab + 1) != std::string::npos) {
            if (error) *error = "line " + std::to_string(n) + " is not 'Name<TAB>description': " + line;
            return false;
        }
        out[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return true;
}

std::string KdenliveEffectXml(const EffectText& text, const std::vector<host::ParamDesc>& params,
                              const Summaries& summaries) {
    const std::string tag = "frei0r." + text.frei0rName;
    std::string x = "<?xml version=\"1.0\"?>\n<!DOCTYPE kpartgui>\n";
    x += "<effect LC_NUMERIC=\"C\"" + Attr("tag", tag) + Attr("id", tag) + ">\n";
    x += "    <name>" + Escape(text.title) + "</name>\n";
    x += "    <description>" + Escape(text.description) + "</description>\n";
    x += "    <author>" + Escape(text.author) + "</author>\n";
    for (const host::ParamDesc& p : params) {
        std::string attrs, inner;
        const auto summary = summaries.find(p.name);
        std::string comment = summary == summaries.end() ? std::string() : summary->second;
        switch (p.kind) {
            case host::ParamDesc::Kind::Number: {
                // Kdenlive hands `default` to MLT as it stands and shows it
                // multiplied by `factor`; `min` and `max` are in the units it
                // shows. So the default is the fraction of the range the
                // bridge takes, and a range from 0 shows as itself; any other
                // as a percentage of the range.
                const std::string fraction = DefaultFraction(p);
                const bool fromZero = p.min == 0.0f && p.max > 0.0f;
                const double top = fromZero ? static_cast<double>(p.max) : 100.0;
                const double shown = host::ToFraction(p, p.defaultValue) * top;
                attrs = Attr("type", "animated") + Attr("name", p.name) + Attr("default", fraction) +
                        Attr("min", "0") + Attr("max", Num(top)) + Attr("factor", Num(top)) +
                        Attr("decimals", std::to_string(Decimals(top, shown)));
                if (!fromZero) {
                    attrs += Attr("suffix", "%");
                    const std::string ends = "0 % is " + Num(p.min) + ", 100 % is " + Num(p.max) + ".";
                    comment = comment.empty() ? ends : comment + " " + ends;
                }
                break;
            }
            case host::ParamDesc::Kind::Switch:
                attrs = Attr("type", "bool") + Attr("name", p.name) +
                        Attr("default", host::ToSwitch(p.defaultValue) ? "1" : "0");
                break;
            case host::ParamDesc::Kind::Option: {
                std::string list, shown;
                for (size_t i = 0; i < p.options.size(); ++i) {
                    list += (i ? ";" : "") + p.options[i];
                    shown += (i ? "," : "") + p.options[i];
                }
                attrs = Attr("type", "list") + Attr("name", p.name) +
                        Attr("default", host::OptionNameFor(p, p.defaultValue)) + Attr("paramlist", list);
                inner = "        <paramlistdisplay>" + Escape(shown) + "</paramlistdisplay>\n";
                break;
            }
            case host::ParamDesc::Kind::Text:
                attrs = Attr("type", "keywords") + Attr("name", p.name) + Attr("default", p.defaultText);
                break;
        }
        x += "    <parameter" + attrs + ">\n" + inner + "        <name>" + Escape(p.displayName) + "</name>\n";
        if (!comment.empty()) x += "        <comment>" + Escape(comment) + "</comment>\n";
        x += "    </parameter>\n";
    }
    x += "</effect>\n";
    return x;
}

}  // namespace frei0rbridge
