// Shows the effect's premultiplied output in the window over a background:
// a grey checkerboard, black, or a chosen colour, so transparent parts of the
// output stay visible as what they are.
#pragma once

#include <cstdint>
#include <string>

namespace play {

enum class Background { Checker, Black, Colour };

class Compositor {
public:
    Compositor() = default;
    ~Compositor() { release(); }
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    bool init(std::string* error);
    // Draws `texture` (premultiplied RGBA, the whole texture) over the
    // background into the current draw framebuffer with a width x height
    // viewport. Leaves program, vertex array and texture bindings as found.
    void draw(uint32_t texture, int width, int height, Background bg, const float colour[3]) const;
    void release();

private:
    uint32_t program_ = 0, vao_ = 0;
    int srcLoc_ = -1, modeLoc_ = -1, colourLoc_ = -1;
};

}  // namespace play
