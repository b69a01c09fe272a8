// An FFGL module's parameters as programs without FFGL's own types see them
// (frei0r, OBS): every number as a 0..1 fraction of its range, switches as
// booleans, options as their names, texts as texts. The description comes
// from the module's own answers, in its order.
#pragma once

#include "host/Host.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

struct ParamDesc {
    enum class Kind { Number, Switch, Option, Text };
    uint32_t index = 0;
    std::string name;         // code 5
    std::string displayName;  // code 51 when an instance answers it, else the name with '_' as ' '
    uint32_t type = ffgl::FF_TYPE_STANDARD;
    Kind kind = Kind::Number;
    float min = 0.0f, max = 1.0f;  // code 41; 0..1 when the module gives none
    bool hasRange = false;         // whether the module answered code 41
    float defaultValue = 0.0f;     // code 6 (numbers, switches, options)
    std::string defaultText;       // code 6 (texts and files)
    std::vector<std::string> options;  // option parameters: element names (code 35)
    std::vector<float> optionValues;   // and the value each sends (code 36)
};

// Loads the FFGL module at `path`, initialises it and describes its
// parameters: what a bridge does before it can offer the module. On any
// failure the module is left unloaded, `out` empty, and *problem says why.
bool OpenModule(Module& module, const std::string& path, std::vector<ParamDesc>& out, std::string* problem);

// Kind of an FFGL parameter type: boolean and event are switches, option an
// option, text and file texts, every other type a number.
ParamDesc::Kind KindOf(uint32_t type);

// Asks the module (codes 4, 5, 15, 6, 41, 31, 35, 36; 51 when `instance` is
// given). False with *error set when the module does not answer the count.
bool DescribeParams(const Module& module, void* instance, std::vector<ParamDesc>& out, std::string* error);

// A number's value as a fraction of its range, (v - min) / (max - min), and
// back, min + f * (max - min). Fractions outside 0..1 map outside the range,
// as given. An empty range (min == max) maps every fraction to min and min to 0.
double ToFraction(const ParamDesc& p, float value);
float FromFraction(const ParamDesc& p, double fraction);

// A switch as a boolean (on when the value is 0.5 or more) and back (1 or 0).
bool ToSwitch(float value);
float FromSwitch(bool on);

// The option a text names: an option's name in any letter case, or its
// position as a whole number ("0", "2"). The value it sends; nullopt for
// anything else.
std::optional<float> OptionValueFor(const ParamDesc& p, const std::string& text);
// The name of the option whose value is nearest `value` ("" without options).
std::string OptionNameFor(const ParamDesc& p, float value);

}  // namespace host
