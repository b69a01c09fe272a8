/*
 * Converts 8-bit RGBA pictures between straight and premultiplied alpha, resizes and composites
 * them, and moves them to and from PNG files. ReadPng delivers straight colour, so Premultiply has
 * to run before ResizePremultiplied, FlattenOver or BlitOver, which expect colour already
 * multiplied by alpha; Unpremultiply goes before WritePng. The file functions return false on
 * failure and fill the error string if the caller passed one.
 */
#include "tools/Image.h"

#include <png.h>
#include <stb_image_resize.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace render {

// Adding 127 before dividing by 255 rounds to nearest: colour 201 at alpha 128 gives (25728 + 127)
// / 255 = 101, where plain division would give 100.
void Premultiply(Image& img) {
    for (size_t i = 0; i + 3 < img.px.size(); i += 4) {
        const unsigned a = img.px[i + 3];
        for (int c = 0; c < 3; ++c) img.px[i + c] = static_cast<uint8_t>((img.px[i + c] * a + 127u) / 255u);
    }
}

void Unpremultiply(Image& img) {
    for (size_t i = 0; i + 3 < img.px.size(); i += 4) {
        const unsigned a = img.px[i + 3];
        // Alpha 0 holds no recoverable colour and would divide by zero below, so the pixel becomes
        // transparent black.
        if (a == 0) {
            img.px[i] = img.px[i + 1] = img.px[i + 2] = 0;
            continue;
        }
        if (a == 255) continue;
        for (int c = 0; c < 3; ++c) {
            // Half the divisor is added to round: 101 at alpha 128 gives (25755 + 64) / 128 = 201.
            // Colour above alpha would pass 255, as 200 at alpha 100 gives 510, hence the clamp.
            const unsigned v = (img.px[i + c] * 255u + a / 2u) / a;
            img.px[i + c] = static_cast<uint8_t>(std::min(v, 255u));
        }
    }
}

void FlattenOver(Image& img, uint8_t r, uint8_t g, uint8_t b) {
    const uint8_t bg[3] = {r, g, b};
    for (size_t i = 0; i + 3 < img.px.size(); i += 4) {
        const unsigned inv = 255u - img.px[i + 3];
        for (int c = 0; c < 3; ++c) {
            // The picture's colour is already weighted, so only the background is scaled: colour
            // 60 at alpha 128 over 100 gives 60 + (100 * 127 + 127) / 255 = 110.
            const unsigned v = img.px[i + c] + (bg[c] * inv + 127u) / 255u;
            img.px[i + c] = static_cast<uint8_t>(std::min(v, 255u));
        }
        img.px[i + 3] = 255;
    }
}

Image ResizePremultiplied(const Image& src, int width, int height) {
    if (src.width == width && src.height == height) return src;
    Image out(width, height);
    // Channel 3 is alpha, and the premultiplied flag keeps the library from weighting colour by
    // alpha a second time. The linear colour space filters the byte values as they are, without
    // sRGB conversion.
    stbir_resize_uint8_generic(src.px.data(), src.width, src.height, src.width * 4, out.px.data(), width, height,
                               width * 4, 4, 3, STBIR_FLAG_ALPHA_PREMULTIPLIED, STBIR_EDGE_CLAMP,
                               STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_LINEAR, nullptr);
    return out;
}

// A readable file that is no PNG still returns true, with isPng false; a false return means the
// file could not be opened or read.
bool HasPngSignature(const std::string& path, bool* isPng, std::string* error) {
    *isPng = false;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        if (error) *error = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    unsigned char sig[8] = {};
    const size_t got = std::fread(sig, 1, sizeof sig, f);
    // A file shorter than eight bytes also gives a short read, so only ferror tells a real failure
    // from a file that is merely too small.
    const bool readError = std::ferror(f) != 0;
    std::fclose(f);
    if (readError) {
        if (error) *error = "cannot read '" + path + "'";
        return false;
    }
    *isPng = got == sizeof sig && png_sig_cmp(sig, 0, sizeof sig) == 0;
    return true;
}

bool ReadPng(const std::string& path, Image& out, std::string* error) {
    bool isPng = false;
    if (!HasPngSignature(path, &isPng, error)) return false;
    if (!isPng) {
        if (error) *error = "'" + path + "' is not a PNG file";
        return false;
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        if (error) *error = "cannot read PNG '" + path + "': " + image.message;
        png_image_free(&image);
        return false;
    }
    // Checked before the pixel buffer is allocated, so a header with huge dimensions costs no
    // memory.
    if (image.width == 0 || image.height == 0 || image.width > 32768 || image.height > 32768) {
        if (error) *error = "PNG '" + path + "' has an unsupported size";
        png_image_free(&image);
        return false;
    }
    // Setting the format between the two read calls makes libpng convert whatever the file holds,
    // such as grey or palette, to four bytes per pixel.
    image.format = PNG_FORMAT_RGBA;
    Image img(static_cast<int>(image.width), static_cast<int>(image.height));
    // Decoding goes into a local picture, so the caller's one stays unchanged if this fails. Row
    // stride 0 means tightly packed rows.
    if (!png_image_finish_read(&image, nullptr, img.px.data(), 0, nullptr)) {
        if (error) *error = "cannot read PNG '" + path + "': " + image.message;
        png_image_free(&image);
        return false;
    }
    png_image_free(&image);
    out = std::move(img);
    return true;
}

bool WritePng(const std::string& path, const Image& img, std::string* error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(img.width);
    image.height = static_cast<png_uint_32>(img.height);
    image.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&image, path.c_str(), 0, img.px.data(), 0, nullptr)) {
        if (error) *error = "cannot write PNG '" + path + "': " + image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

Image Checkerboard(int width, int height, int cell) {
    Image img(width, height);
    // A cell of zero or less would break the divisions below.
    cell = std::max(cell, 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The parity of column plus row picks the shade: with cell 16, pixel (20, 5) is in
            // column 1, row 0, so it gets 102.
            const uint8_t v = ((x / cell + y / cell) & 1) ? 102 : 153;
            uint8_t* p = img.at(x, y);
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    return img;
}

// Source pixels that fall outside the destination are skipped, so negative or overhanging offsets
// are allowed.
void BlitOver(Image& dst, const Image& src, int x0, int y0) {
    for (int y = 0; y < src.height; ++y) {
        const int dy = y0 + y;
        if (dy < 0 || dy >= dst.height) continue;
        for (int x = 0; x < src.width; ++x) {
            const int dx = x0 + x;
            if (dx < 0 || dx >= dst.width) continue;
            const uint8_t* s = src.at(x, y);
            uint8_t* d = dst.at(dx, dy);
            const unsigned inv = 255u - s[3];
            // Alpha takes the same formula as colour: 128 over an opaque 255 gives 128 + 127 =
            // 255, so an opaque destination stays opaque.
            for (int c = 0; c < 4; ++c) {
                const unsigned v = s[c] + (d[c] * inv + 127u) / 255u;
                d[c] = static_cast<uint8_t>(std::min(v, 255u));
            }
        }
    }
}

}  // namespace render
