// RGBA8 pictures as the tools handle them on the CPU: rows top-down,
// 4 bytes per pixel, tightly packed. Whether the colour is straight or
// premultiplied by alpha is the caller's to know; the helpers say which they
// expect.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace render {

// The largest width or height of a picture or video the tool reads, and of a
// render: the largest texture side GL drivers commonly allow.
constexpr int kMaxPictureSide = 16384;

// "is WxH, larger than the 16384x16384 pixels this tool reads".
std::string TooLargeText(long width, long height);

// Parses a size written "WxH", as the tools' command lines take it.
bool ParseSize(const std::string& text, int& w, int& h);
// The same, with *problem saying what is wrong when the text has the form
// WxH but a side is out of range (empty when it is malformed).
bool ParseSize(const std::string& text, int& w, int& h, std::string* problem);

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> px;  // width * height * 4

    Image() = default;
    Image(int w, int h) : width(w), height(h), px(static_cast<size_t>(w) * static_cast<size_t>(h) * 4u, 0) {}
    bool empty() const { return width <= 0 || height <= 0; }
    uint8_t* at(int x, int y) { return px.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4u; }
    const uint8_t* at(int x, int y) const {
        return px.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4u;
    }
};

// Straight -> premultiplied, rounding to nearest.
void Premultiply(Image& img);
// Premultiplied -> straight. Fully transparent pixels become transparent black.
void Unpremultiply(Image& img);
// Composes a premultiplied picture over an opaque colour; the result is opaque.
void FlattenOver(Image& img, uint8_t r, uint8_t g, uint8_t b);
// Premultiplied picture resized with a proper filter (alpha-aware because
// the colour is already weighted by alpha).
Image ResizePremultiplied(const Image& src, int width, int height);

// The first 8 bytes of the file are the PNG signature. False with *error set
// when the file cannot be opened or read.
bool HasPngSignature(const std::string& path, bool* isPng, std::string* error);
// Reads any PNG (grey, palette, 16-bit ...) as straight 8-bit RGBA.
bool ReadPng(const std::string& path, Image& out, std::string* error);
// Writes straight RGBA as an 8-bit RGBA PNG.
bool WritePng(const std::string& path, const Image& img, std::string* error);

// A grey checkerboard (opaque) with square cells of `cell` pixels.
Image Checkerboard(int width, int height, int cell);
// Composes the premultiplied `src` over `dst` (opaque or not, premultiplied)
// with its top-left corner at (x, y); parts outside `dst` are dropped.
void BlitOver(Image& dst, const Image& src, int x, int y);

}  // namespace render
