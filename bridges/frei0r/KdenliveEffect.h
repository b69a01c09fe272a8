// The effect description Kdenlive lists a frei0r effect from (one XML file
// per effect, in the shape of the files Kdenlive ships for the frei0r effects
// it knows), made from an FFGL module's own parameter answers.
//
// Numbers: a range that starts at 0 is shown as itself (factor = its top, so
// Kdenlive's value / factor is the 0..1 fraction the bridge takes); any other
// range is shown as 0..1000, thousandths of the range. Switches are "bool",
// options a "list" of their names (the bridge takes an option by name), texts
// "keywords".
#pragma once

#include "host/ParamMap.h"

#include <string>
#include <vector>

namespace frei0rbridge {

struct EffectText {
    std::string frei0rName;  // the bridge's file name without ".so": "frei0r.<name>" in MLT
    std::string title;       // shown in Kdenlive's effect list
    std::string description;
    std::string author;
};

std::string KdenliveEffectXml(const EffectText& text, const std::vector<host::ParamDesc>& params);

}  // namespace frei0rbridge
