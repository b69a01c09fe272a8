/*
 * Turns a module's answers about its parameters into a list of ParamDesc and converts values
 * between the module's floats and fractions, booleans and option names. OpenModule brings a module
 * up and calls DescribeParams, which fills one entry per parameter, with index equal to its
 * position in the list. The conversion functions then work from such an entry alone and never ask
 * the module again. No state is kept between calls.
 */
#include "host/ParamMap.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace host {
namespace {

// The unsigned char cast matters: passing tolower a negative char is undefined behaviour.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Each failing branch undoes just the steps that had succeeded: a failed initialise only unloads,
// a failed description deinitialises first and then unloads. On success the module stays loaded
// and initialised for the caller.
bool OpenModule(Module& module, const std::string& path, std::vector<ParamDesc>& out, std::string* problem) {
    out.clear();
    std::string why;
    if (!module.load(path)) {
        why = module.error();
    } else if (!module.initialise()) {
        why = "FFGL module '" + path + "' failed to initialise";
        module.unload();
    } else if (!DescribeParams(module, nullptr, out, &why)) {
        why = "FFGL module '" + path + "': " + why;
        out.clear();
        module.deinitialise();
        module.unload();
    } else {
        return true;
    }
    if (problem) *problem = why;
    return false;
}

ParamDesc::Kind KindOf(uint32_t type) {
    switch (type) {
        case ffgl::FF_TYPE_BOOLEAN:
        case ffgl::FF_TYPE_EVENT: return ParamDesc::Kind::Switch;
        case ffgl::FF_TYPE_OPTION: return ParamDesc::Kind::Option;
        case ffgl::FF_TYPE_TEXT:
        case ffgl::FF_TYPE_FILE: return ParamDesc::Kind::Text;
        default: return ParamDesc::Kind::Number;
    }
}

bool DescribeParams(const Module& module, void* instance, std::vector<ParamDesc>& out, std::string* error) {
    out.clear();
    const uint32_t count = module.parameterCount();
    // The count bounds the loop below, so an absurd number is treated like a failed answer instead
    // of being looped over.
    if (count == ffgl::FF_FAIL || count > 10000) {
        if (error) *error = "the module does not report its parameters";
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        ParamDesc p;
        p.index = i;
        p.name = module.parameterName(i).value_or("param" + std::to_string(i));
        p.type = module.parameterType(i);
        p.kind = KindOf(p.type);
        if (p.kind == ParamDesc::Kind::Text) {
            // A text default arrives as a pointer in the same FFMixed that can carry FF_FAIL, so
            // both null and FF_FAIL leave the text empty. The characters are copied, so the
            // description doesn't depend on the module's memory.
            const ffgl::FFMixed d = module.call(ffgl::FF_GET_PARAMETER_DEFAULT, ffgl::MixedFromUInt(i));
            if (d.PointerValue && d.UIntValue != ffgl::FF_FAIL)
                p.defaultText = std::string(static_cast<const char*>(d.PointerValue));
        } else {
            p.defaultValue = module.parameterDefault(i);
        }
        if (const auto range = module.parameterRange(i)) {
            p.min = range->min;
            p.max = range->max;
            p.hasRange = true;
        }
        if (p.kind == ParamDesc::Kind::Option) {
            const uint32_t n = module.elementCount(i);
            // Names and values are pushed in pairs, keeping both lists the same length. A failed
            // count gives no options, and at most 1000 are taken.
            for (uint32_t e = 0; n != ffgl::FF_FAIL && e < n && e < 1000; ++e) {
                p.options.push_back(module.elementName(i, e).value_or(std::to_string(e)));
                p.optionValues.push_back(module.elementDefault(i, e));
            }
        }
        std::optional<std::string> display;
        if (instance) display = module.displayName(instance, i);
        // A missing or empty display name falls back to the plain one: "Edge_Smooth" is shown as
        // "Edge Smooth".
        if (display && !display->empty()) {
            p.displayName = *display;
        } else {
            p.displayName = p.name;
            std::replace(p.displayName.begin(), p.displayName.end(), '_', ' ');
        }
        out.push_back(std::move(p));
    }
    return true;
}

double ToFraction(const ParamDesc& p, float value) {
    const double span = static_cast<double>(p.max) - static_cast<double>(p.min);
    // Avoids dividing by zero. Otherwise, with a range of -1 to 3, value 0 gives 1 / 4 = 0.25, and
    // FromFraction turns 0.25 back into 0.
    if (span == 0.0) return 0.0;
    return (static_cast<double>(value) - static_cast<double>(p.min)) / span;
}

float FromFraction(const ParamDesc& p, double fraction) {
    const double span = static_cast<double>(p.max) - static_cast<double>(p.min);
    return static_cast<float>(static_cast<double>(p.min) + fraction * span);
}

bool ToSwitch(float value) { return value >= 0.5f; }

float FromSwitch(bool on) { return on ? 1.0f : 0.0f; }

// Names are tried before positions, so with options named "1", "2" and "4" the text "2" picks the
// second option, not the third, while "0" matches no name and picks the first. Spaces and tabs
// around the text are ignored.
std::optional<float> OptionValueFor(const ParamDesc& p, const std::string& text) {
    const size_t b = text.find_first_not_of(" \t");
    const size_t e = text.find_last_not_of(" \t");
    const std::string t = b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
    const std::string key = Lower(t);
    for (size_t i = 0; i < p.options.size() && i < p.optionValues.size(); ++i)
        if (Lower(p.options[i]) == key) return p.optionValues[i];
    // Only digits count as a position, so "-1" and "1.5" are refused, and six digits at most keep
    // atoi within an int.
    if (!t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        t.size() < 7) {
        const size_t i = static_cast<size_t>(std::atoi(t.c_str()));
        if (i < p.optionValues.size()) return p.optionValues[i];
    }
    return std::nullopt;
}

std::string OptionNameFor(const ParamDesc& p, float value) {
    // The list's size stands for "none yet", so the first option is always taken. The strict
    // comparison gives ties to the earlier option: with values 0, 1 and 2, 1.5 names the option of
    // value 1.
    size_t best = p.options.size();
    float bestDist = 0.0f;
    for (size_t i = 0; i < p.options.size() && i < p.optionValues.size(); ++i) {
        const float d = std::fabs(p.optionValues[i] - value);
        if (best == p.options.size() || d < bestDist) {
            best = i;
            bestDist = d;
        }
    }
    return best < p.options.size() ? p.options[best] : std::string();
}

}  // namespace host
