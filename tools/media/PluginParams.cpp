/*
 * Turns the parameters a module describes into a list, and resolves NAME=VALUE text against that
 * list. QueryParams fills the vector that the lookup, setting and table functions read; none of
 * these calls the module itself, so a resolved setting is only an index with a number or a text
 * for the caller to apply. Names are compared without regard to case, while numbers go through one
 * strict parser and one short formatter, so messages and the table print values alike.
 */
#include "tools/media/PluginParams.h"

#include "host/ParamMap.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace render {
namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Six significant digits without trailing zeros: 1.0 prints as "1" and 0.25 as "0.25".
std::string Num(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
    return buf;
}

std::string OptionList(const ParamInfo& p) {
    std::string s;
    for (size_t i = 0; i < p.options.size(); ++i) s += (i ? ", " : "") + p.options[i];
    return s;
}

// The numbers that select the options: "0 to 11" when they run on one by
// one, else each of them.
std::string OptionNumbers(const ParamInfo& p) {
    if (p.optionValues.empty()) return "nothing";
    // A run counts as steady when value i equals the first plus i. So 0, 1, 2 gives "0 to 2", and
    // 0, 2, 5 gives "0, 2 or 5"; a pair such as 0, 1 is still spelled out as "0 or 1".
    bool steps = true;
    for (size_t i = 1; i < p.optionValues.size(); ++i)
        steps = steps && p.optionValues[i] == p.optionValues[0] + static_cast<float>(i);
    if (steps && p.optionValues.size() > 2)
        return Num(p.optionValues.front()) + " to " + Num(p.optionValues.back());
    std::string s;
    for (size_t i = 0; i < p.optionValues.size(); ++i)
        s += (i == 0 ? "" : i + 1 == p.optionValues.size() ? " or " : ", ") + Num(p.optionValues[i]);
    return s;
}

}  // namespace

const char* TypeName(uint32_t type) {
    switch (type) {
        case ffgl::FF_TYPE_BOOLEAN: return "boolean";
        case ffgl::FF_TYPE_EVENT: return "event";
        case ffgl::FF_TYPE_RED: return "red";
        case ffgl::FF_TYPE_GREEN: return "green";
        case ffgl::FF_TYPE_BLUE: return "blue";
        case ffgl::FF_TYPE_STANDARD: return "standard";
        case ffgl::FF_TYPE_OPTION: return "option";
        case ffgl::FF_TYPE_FILE: return "file";
        case ffgl::FF_TYPE_TEXT: return "text";
        case ffgl::FF_TYPE_HUE: return "hue";
        case ffgl::FF_TYPE_SATURATION: return "saturation";
        case ffgl::FF_TYPE_BRIGHTNESS: return "brightness";
        case ffgl::FF_TYPE_ALPHA: return "alpha";
        default: return "other";
    }
}

// The list is cleared before the module is asked, so after a failure it is empty rather than
// stale.
bool QueryParams(const host::Module& module, void* instance, std::vector<ParamInfo>& out, std::string* error) {
    out.clear();
    std::vector<host::ParamDesc> described;
    if (!host::DescribeParams(module, instance, described, nullptr)) {
        if (error) *error = "the plugin does not report its parameters";
        return false;
    }
    for (host::ParamDesc& d : described) {
        ParamInfo p;
        // Only the base part is assigned, which moves the described strings over and leaves what
        // ParamInfo itself adds at its defaults.
        static_cast<host::ParamDesc&>(p) = std::move(d);
        out.push_back(std::move(p));
    }
    return true;
}

// Accepts a number only when it fills the whole trimmed text, and leaves `out` untouched
// otherwise.
bool ParseFloat(const std::string& text, float& out) {
    const std::string t = Trim(text);
    if (t.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // Trailing characters ("1.5x"), values out of double's range, and the "inf" and "nan" that
    // strtod accepts are all refused here.
    if (end != t.c_str() + t.size() || errno == ERANGE || !std::isfinite(v)) return false;
    // A double can exceed the largest float, about 3.4e38; the bound lies below that, so the cast
    // cannot overflow.
    if (std::fabs(v) > 3.0e38) return false;
    out = static_cast<float>(v);
    return true;
}

// Goes through all the names before any display name, so a parameter's own name wins over an equal
// display name of an earlier one. The result points into `params` and is valid only while that
// vector is unchanged.
const ParamInfo* FindParam(const std::vector<ParamInfo>& params, const std::string& name) {
    const std::string key = Lower(Trim(name));
    for (const ParamInfo& p : params)
        if (Lower(p.name) == key) return &p;
    for (const ParamInfo& p : params)
        if (Lower(p.displayName) == key) return &p;
    return nullptr;
}

bool ResolveSetting(const std::vector<ParamInfo>& params, const std::string& assignment, ParamSetting& out,
                    std::string* error) {
    // Splitting at the first sign lets a value contain more of them: "title=a=b" sets "title" to
    // "a=b".
    const size_t eq = assignment.find('=');
    if (eq == std::string::npos) {
        if (error) *error = "malformed --set '" + assignment + "': expected NAME=VALUE";
        return false;
    }
    const std::string name = Trim(assignment.substr(0, eq));
    const std::string value = assignment.substr(eq + 1);
    const ParamInfo* p = FindParam(params, name);
    if (!p) {
        if (error) *error = "unknown parameter '" + name + "' (see --list-params)";
        return false;
    }
    // Resetting first keeps a text or number from an earlier use of `out` from leaking into this
    // setting.
    out = ParamSetting{};
    out.index = p->index;
    // Text is taken untrimmed, as spaces may be part of it; the other types use the trimmed value.
    if (p->isText()) {
        out.text = true;
        out.textValue = value;
        return true;
    }
    const std::string v = Trim(value);
    if (p->isOption()) {
        const std::string key = Lower(v);
        // Names are tried before numbers, so an option called "2" is chosen by its name even if
        // its value is another number. What goes out is the element value, not the position in the
        // list.
        for (size_t i = 0; i < p->options.size(); ++i) {
            if (Lower(p->options[i]) == key) {
                out.value = p->optionValues[i];
                return true;
            }
        }
        // A number must be the value of one of the options: a module is not
        // asked to make sense of one it did not offer.
        float number = 0.0f;
        if (ParseFloat(v, number)) {
            for (const float ov : p->optionValues) {
                // Compared as floats, so "1", "1.0" and "1e0" all select the option whose value is
                // 1.
                if (ov == number) {
                    out.value = number;
                    return true;
                }
            }
            if (error)
                *error = "no option " + v + " for parameter '" + p->name + "': give " + OptionNumbers(*p) +
                         " or a name (options: " + OptionList(*p) + ")";
            return false;
        }
        if (error)
            *error = "unknown option '" + v + "' for parameter '" + p->name + "' (options: " + OptionList(*p) + ")";
        return false;
    }
    // Other words are not refused here but fall through to the number parser, which is how "1" and
    // "0" work for a boolean.
    if (p->isBoolean()) {
        const std::string key = Lower(v);
        if (key == "on" || key == "true" || key == "yes") {
            out.value = 1.0f;
            return true;
        }
        if (key == "off" || key == "false" || key == "no") {
            out.value = 0.0f;
            return true;
        }
    }
    if (!ParseFloat(v, out.value)) {
        if (error) *error = "malformed value '" + v + "' for parameter '" + p->name + "': expected a number";
        return false;
    }
    return true;
}

std::string DescribeValue(const ParamInfo& p, float value) {
    std::string s = Num(value);
    if (p.isOption()) {
        // The option whose element value this is; hosts send element values.
        for (size_t i = 0; i < p.options.size(); ++i)
            if (p.optionValues[i] == value) return s + " (" + p.options[i] + ")";
    }
    return s;
}

std::string FormatParamTable(const std::vector<ParamInfo>& params) {
    // The starting widths are the lengths of the headings "name" and "display name", so short
    // entries cannot push the columns out of line.
    size_t nameW = 4, dispW = 12;
    for (const ParamInfo& p : params) {
        nameW = std::max(nameW, p.name.size());
        dispW = std::max(dispW, p.displayName.size());
    }
    std::ostringstream os;
    char line[512];
    std::snprintf(line, sizeof line, "%5s  %-*s  %-*s  %-10s  %-17s  %s\n", "index", static_cast<int>(nameW), "name",
                  static_cast<int>(dispW), "display name", "type", "range", "default");
    os << line;
    for (const ParamInfo& p : params) {
        // The dash stays for text and for numbers that report no range.
        std::string range = "-";
        std::string def;
        if (p.isText()) {
            def = "\"" + p.defaultText + "\"";
        } else if (p.isOption()) {
            range = std::to_string(p.options.size()) + " options";
            def = DescribeValue(p, p.defaultValue);
        } else {
            if (p.hasRange) range = Num(p.min) + " .. " + Num(p.max);
            def = Num(p.defaultValue);
        }
        std::snprintf(line, sizeof line, "%5u  %-*s  %-*s  %-10s  %-17s  %s\n", p.index, static_cast<int>(nameW),
                      p.name.c_str(), static_cast<int>(dispW), p.displayName.c_str(), TypeName(p.type), range.c_str(),
                      def.c_str());
        os << line;
        if (p.isOption()) {
            // The indent is the index column of 5, a gap of 2, the name column and another gap of
            // 2, so options line up under the display names.
            for (size_t i = 0; i < p.options.size(); ++i)
                os << std::string(9 + nameW, ' ') << "option " << Num(p.optionValues[i]) << ": " << p.options[i]
                   << "\n";
        }
    }
    return os.str();
}

}  // namespace render
