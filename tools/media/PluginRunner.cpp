/*
 * Drives one plugin module through its life, with the GL context, input texture and framebuffer it
 * draws with. Calls build on each other: load(), createContext(), instantiate(), then
 * renderFrame() once per picture, and release() to undo it all. instantiate() fixes the size that
 * every later output has, and refreshes the parameter list that load() first filled. A step that
 * fails returns false or null and puts the reason in *error when given.
 */
#include "tools/media/PluginRunner.h"

#include <cmath>
#include <sys/stat.h>

namespace render {

bool PluginRunner::load(const std::string& pathIn, std::string* error) {
    // A bare file name would make the loader search the library paths
    // instead of the current directory.
    const std::string path = pathIn.find('/') == std::string::npos ? "./" + pathIn : pathIn;
    // Checked before the loader runs, so that a missing file gets its own short message instead of
    // the loader's.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (error) *error = "plugin module '" + pathIn + "' not found";
        return false;
    }
    if (!module_.load(path)) {
        if (error) *error = module_.error();
        return false;
    }
    if (!module_.initialise()) {
        if (error) *error = "plugin module '" + pathIn + "' failed to initialise";
        return false;
    }
    // Set before the parameter query: if that fails, release() must still de-initialise the
    // module.
    initialised_ = true;
    return QueryParams(module_, nullptr, params_, error);
}

bool PluginRunner::createContext(std::string* error) {
    if (!ctx_.create(4, 1) || !ctx_.makeCurrent()) {
        if (error) *error = "cannot create an OpenGL 4.1 context: " + ctx_.error();
        return false;
    }
    std::string why;
    if (!host::LoadGLFunctions(&why)) {
        if (error) *error = "cannot load the OpenGL functions: " + why;
        return false;
    }
    return true;
}

// Leaves inst_ alone. The caller owns the result and should drop it before release(), which
// unloads the module it was made from.
std::unique_ptr<host::Instance> PluginRunner::newInstance(int width, int height, std::string* error) {
    auto inst = std::make_unique<host::Instance>(module_);
    if (!inst->instantiate(0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height))) {
        if (error) *error = "the plugin failed to create an instance at " + std::to_string(width) + "x" +
                            std::to_string(height) + " (" + inst->error() + ")";
        return nullptr;
    }
    return inst;
}

bool PluginRunner::instantiate(int width, int height, std::string* error) {
    inst_ = newInstance(width, height, error);
    if (!inst_) return false;
    width_ = width;
    height_ = height;
    if (!fb_.create(width, height)) {
        if (error) *error = "cannot create the host framebuffer: " + fb_.error();
        return false;
    }
    return QueryParams(module_, inst_->id(), params_, error);
}

bool PluginRunner::sendSetting(host::Instance& inst, const ParamSetting& s) {
    return s.text ? inst.setText(s.index, s.textValue) : inst.setParameter(s.index, s.value);
}

bool PluginRunner::uploadInput(const Image& input, std::string* error) {
    // FlipRows works in place and the caller's picture is const, so a copy is flipped.
    std::vector<uint8_t> rows = input.px;
    host::FlipRows(rows, input.width, input.height);  // GL keeps the bottom row first
    // The texture is kept while the size stays the same and only its pixels change; the first
    // picture (id 0) or another size creates it anew.
    const bool ok = (input_.id() != 0 && input_.width() == input.width && input_.height() == input.height)
                        ? input_.update(rows.data())
                        : input_.create(rows.data(), input.width, input.height);
    if (!ok && error) *error = "cannot upload the input picture: " + input_.error();
    return ok;
}

bool PluginRunner::renderFrame(const Image& input, double seconds, float bpm, float barPhase,
                               const std::vector<ParamSetting>& settings, Image& output, std::string* error) {
    if (!inst_) {
        if (error) *error = "no plugin instance";
        return false;
    }
    if (!uploadInput(input, error)) return false;
    // Cleared for each frame, so that nothing of the previous one remains where the plugin does
    // not draw.
    fb_.clear(0, 0, 0, 0);
    fb_.bind();
    inst_->setTime(seconds);
    inst_->setBeatInfo(bpm, barPhase);
    // Sent before process() so that they count for this frame; when an index occurs twice, the
    // later entry is sent last.
    for (const ParamSetting& s : settings) sendSetting(*inst_, s);
    if (!inst_->process(&input_, fb_.fbo())) {
        if (error) *error = "the plugin failed to process the frame at " + std::to_string(seconds) + " s";
        return false;
    }
    // The size comes from instantiate(), not from the input: a 640x360 input on a 1920x1080
    // instance gives 1920x1080.
    output.width = width_;
    output.height = height_;
    output.px = fb_.read();
    host::FlipRows(output.px, width_, height_);
    return true;
}

float PluginRunner::value(uint32_t index) const { return inst_ ? inst_->getParameter(index) : 0.0f; }

std::string PluginRunner::pluginName() const {
    const std::string name = module_.pluginName();
    return name.empty() ? "plugin" : name;
}

// The order matters: the instance and the GL objects go while the context still exists, and the
// module is unloaded last because its code runs until then. The destructor calls this again after
// an explicit release(); the reset pointer and flag keep the plugin calls from being repeated.
void PluginRunner::release() {
    if (inst_) {
        if (inst_->alive()) inst_->deinstantiate();
        inst_.reset();
    }
    input_.release();
    fb_.release();
    if (initialised_) module_.deinitialise();
    initialised_ = false;
    ctx_.destroy();
    module_.unload();
}

}  // namespace render
