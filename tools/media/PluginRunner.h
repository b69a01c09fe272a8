// Runs an FFGL 2.x effect module the way a host does, in a headless GL
// context: load, initialise (34), parameter queries, instantiate (18) with the
// viewport; per frame set time (20), beat info (38), parameters (8), process
// (17); then de-instantiate (19) and de-initialise (2).
#pragma once

#include "host/GLContext.h"
#include "host/Host.h"
#include "tools/media/Image.h"
#include "tools/media/PluginParams.h"

#include <memory>
#include <string>
#include <vector>

namespace render {

class PluginRunner {
public:
    PluginRunner() = default;
    ~PluginRunner() { release(); }
    PluginRunner(const PluginRunner&) = delete;
    PluginRunner& operator=(const PluginRunner&) = delete;

    // Loads the module, initialises it and reads its parameter list.
    bool load(const std::string& path, std::string* error);
    // The headless GL context, made current on this thread.
    bool createContext(std::string* error);
    // One instance with a viewport of width x height; the parameter list is
    // read again so that it carries the instance's display names.
    bool instantiate(int width, int height, std::string* error);
    // A further instance in the same context (for measurements).
    std::unique_ptr<host::Instance> newInstance(int width, int height, std::string* error);

    bool sendSetting(host::Instance& inst, const ParamSetting& s);

    // One frame through the instance: `input` premultiplied, top-down; the
    // output is the host framebuffer, premultiplied, top-down, at the
    // instance's size.
    bool renderFrame(const Image& input, double seconds, float bpm, float barPhase,
                     const std::vector<ParamSetting>& settings, Image& output, std::string* error);

    // Code 9 on the instance.
    float value(uint32_t index) const;

    // 19, then 2; releases the GL objects and the context, unloads.
    void release();

    host::Module& module() { return module_; }
    const std::vector<ParamInfo>& params() const { return params_; }
    std::string pluginName() const;
    host::Instance* instance() { return inst_.get(); }

private:
    bool uploadInput(const Image& input, std::string* error);

    host::Module module_;
    bool initialised_ = false;
    host::GLContext ctx_;
    std::unique_ptr<host::Instance> inst_;
    host::InputTexture input_;
    host::HostFramebuffer fb_;
    std::vector<ParamInfo> params_;
    int width_ = 0, height_ = 0;
};

using host::BarPhase;

}  // namespace render
