// What an FFGL module says about its parameters, and turning the user's
// "--set NAME=VALUE" into the value a host would send.
#pragma once

#include "host/Host.h"
#include "host/ParamMap.h"

#include <cstdint>
#include <string>
#include <vector>

namespace render {

// A parameter as the host library describes it, with the tools' questions.
struct ParamInfo : host::ParamDesc {
    bool isText() const { return type == ffgl::FF_TYPE_TEXT || type == ffgl::FF_TYPE_FILE; }
    bool isOption() const { return type == ffgl::FF_TYPE_OPTION; }
    bool isBoolean() const { return type == ffgl::FF_TYPE_BOOLEAN || type == ffgl::FF_TYPE_EVENT; }
};

const char* TypeName(uint32_t type);

// Asks the module (codes 4, 5, 15, 6, 41, 31, 35, 36, and 51 when an instance
// is given). Display names fall back to the name with underscores turned into
// spaces when the module gives none. False with *error set when the module
// does not answer the parameter count.
bool QueryParams(const host::Module& module, void* instance, std::vector<ParamInfo>& out, std::string* error);

// A value to send with code 8.
struct ParamSetting {
    uint32_t index = 0;
    bool text = false;
    float value = 0.0f;
    std::string textValue;
};

// Resolves "NAME=VALUE": NAME is a parameter's name or display name, any
// letter case; VALUE is a number (sent as given, even outside the range), an
// option's name or the number it stands for (no other) for option parameters, on/off/true/false/yes/no for switches,
// or any text for text parameters. False with a one-line *error otherwise.
bool ResolveSetting(const std::vector<ParamInfo>& params, const std::string& assignment, ParamSetting& out,
                    std::string* error);

// Finds a parameter by name or display name, any letter case; null if none.
const ParamInfo* FindParam(const std::vector<ParamInfo>& params, const std::string& name);

// Parses a whole decimal number; false for anything else (including inf/nan).
bool ParseFloat(const std::string& text, float& out);

// The --list-params table.
std::string FormatParamTable(const std::vector<ParamInfo>& params);

// The current value of a parameter as text: the number, and for option
// parameters the name of the option it selects.
std::string DescribeValue(const ParamInfo& p, float value);

}  // namespace render
