#include "ffgl/Params.h"

#include <cmath>

namespace ffglqs {

void ParamOption::SetValue(float value) {
    // Truncation toward zero; NaN and values far outside int range name no option.
    const float t = std::trunc(value);
    if (std::isfinite(t) && t >= 0.0f && t < static_cast<float>(options_.size())) {
        value_ = value;
        current_ = static_cast<std::size_t>(t);
    } else {
        value_ = 0.0f;
        current_ = 0;
    }
}

}  // namespace ffglqs
