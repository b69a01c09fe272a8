// Parameter objects of the quick-start layer: every declared parameter is one
// of these, held by shared reference in the effect's ordered list. The name is
// also the GLSL uniform name.
#pragma once

#include "ffgl/FFGLTypes.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ffglqs {

class Param {
public:
    Param(std::string name, uint32_t type, float value) : name_(std::move(name)), type_(type), value_(value) {}
    virtual ~Param() = default;

    const std::string& GetName() const { return name_; }
    uint32_t GetType() const { return type_; }
    // The value as the host set it (code 9 answers it).
    float GetValue() const { return value_; }
    // The value the effect runs with: the stored value, except for an option,
    // where it is the index of the chosen option, the option the host shows.
    virtual float GetEffectValue() const { return value_; }
    virtual void SetValue(float value) { value_ = value; }

    static std::shared_ptr<Param> Create(std::string name, uint32_t type, float value) {
        return std::make_shared<Param>(std::move(name), type, value);
    }

protected:
    std::string name_;
    uint32_t type_;
    float value_;
};

struct Range {
    float min = 0.0f;
    float max = 1.0f;
};

// Standard (ranged) parameter. The value is stored exactly as set, unclamped.
class ParamRange : public Param {
public:
    ParamRange(std::string name, float value, Range range)
        : Param(std::move(name), ffgl::FF_TYPE_STANDARD, value), range_(range) {}
    const Range& GetRange() const { return range_; }

    static std::shared_ptr<ParamRange> Create(std::string name, float value, Range range) {
        return std::make_shared<ParamRange>(std::move(name), value, range);
    }

private:
    Range range_;
};

// Option parameter: the value is the chosen option's index as a float. A value
// whose truncated index names no option stores 0 and selects option 0.
class ParamOption : public Param {
public:
    struct Option {
        std::string name;
        float value = 0.0f;
    };
    ParamOption(std::string name, std::vector<Option> options, std::size_t defaultIndex)
        : Param(std::move(name), ffgl::FF_TYPE_OPTION, static_cast<float>(defaultIndex)), options_(std::move(options)) {
        SetValue(static_cast<float>(defaultIndex));
    }

    void SetValue(float value) override;
    float GetEffectValue() const override { return static_cast<float>(current_); }
    const std::vector<Option>& GetOptions() const { return options_; }
    std::size_t GetCurrentIndex() const { return current_; }
    const std::string& GetCurrentName() const { return options_[current_].name; }

    static std::shared_ptr<ParamOption> Create(std::string name, std::vector<Option> options,
                                               std::size_t defaultIndex = 0) {
        return std::make_shared<ParamOption>(std::move(name), std::move(options), defaultIndex);
    }

private:
    std::vector<Option> options_;
    std::size_t current_ = 0;
};

// Text parameter (also used for file parameters): a text value; the float
// value is unused.
class ParamText : public Param {
public:
    ParamText(std::string name, std::string text, uint32_t type = ffgl::FF_TYPE_TEXT)
        : Param(std::move(name), type, 0.0f), text_(std::move(text)) {}
    const std::string& GetText() const { return text_; }
    void SetText(const char* text) { text_ = text ? text : ""; }

    static std::shared_ptr<ParamText> Create(std::string name, std::string text = {}) {
        return std::make_shared<ParamText>(std::move(name), std::move(text));
    }

private:
    std::string text_;
};

}  // namespace ffglqs
