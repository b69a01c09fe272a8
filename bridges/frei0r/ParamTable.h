// The parameters of the FFGL module a bridge was built for, as a small text
// compiled into the bridge: when the module beside the bridge cannot be used,
// the bridge still declares them (and passes the frames through), so that a
// pipeline or project that sets one keeps working instead of failing on a
// parameter the filter no longer has.
//
// One line per parameter, fields separated by tabs: index, kind (N number,
// S switch, O option, T text), FFGL type, name, display name, min, max,
// default, default text, then for options each option's name and value.
#pragma once

#include "host/ParamMap.h"

#include <string>
#include <vector>

namespace frei0rbridge {

std::string ParamTableText(const std::vector<host::ParamDesc>& params);
// The parameters of a table; lines that do not parse are left out.
std::vector<host::ParamDesc> ParseParamTable(const std::string& text);

}  // namespace frei0rbridge
