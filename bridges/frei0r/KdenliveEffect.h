// The effect description Kdenlive lists a frei0r effect from (one XML file
// per effect, in the shape of the files Kdenlive ships for the frei0r effects
// it knows), made from an FFGL module's own parameter answers.
//
// Numbers: Kdenlive 22.12 shows a number as MLT's value times `factor` and
// sends MLT the shown value divided by it (it has no offset), while the bridge
// takes the fraction of the range. So a range that starts at 0 is shown as
// itself, in the effect's own units (factor = its top); any other range (its
// shown value would need an offset) is shown as a percentage of the range,
// and its comment says what 0 % and 100 % are. Decimals follow the span shown
// and the default. Switches are "bool", options a "list" of their names (the
// bridge takes an option by name), texts "keywords". Each parameter's one-line
// description, when there is one, is its <comment>, which Kdenlive shows with
// the parameter.
#pragma once

#include "host/ParamMap.h"

#include <map>
#include <string>
#include <vector>

namespace frei0rbridge {

struct EffectText {
    std::string frei0rName;  // the bridge's file name without ".so": "frei0r.<name>" in MLT
    std::string title;       // shown in Kdenlive's effect list
    std::string description;
    std::string author;
};

// One-line descriptions by parameter name.
using Summaries = std::map<std::string, std::string>;

// Reads lines "Name<TAB>one-line description" (the docs' parameter
// summaries); false with `error` set on a line that is not of that shape.
bool ReadSummaries(const std::string& text, Summaries& out, std::string* error);

std::string KdenliveEffectXml(const EffectText& text, const std::vector<host::ParamDesc>& params,
                              const Summaries& summaries = {});

}  // namespace frei0rbridge
