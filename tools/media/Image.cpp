/*
 * Moves pictures between PNG files and packed 8-bit RGBA memory, and does the pixel arithmetic for
 * compositing them. ReadPng and WritePng deal in straight alpha, while FlattenOver,
 * ResizePremultiplied and BlitOver expect premultiplied colour, so a picture read from disk goes
 * through Premultiply before them and through Unpremultiply before it is written. ReadPng checks
 * the signature, then the size in the header, and then lets libpng decode. File failures come back
 * as false, with a text in *error when the caller passed one.
 */
#include "tools/media/Image.h"

#include "host/PixelConvert.h"

#include <png.h>
#include <stb_image_resize.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace render {

std::string TooLargeText(long width, long height) {
    const std::string limit = std::to_string(kMaxPictureSide);
    return "is " + std::to_string(width) + "x" + std::to_string(height) + ", larger than the " + limit + "x" + limit +
           " pixels this tool reads";
}

// Malformed text leaves w and h untouched and *problem empty. A side out of range still stores
// both values, so on false they must not be used.
bool ParseSize(const std::string& text, int& w, int& h, std::string* problem) {
    if (problem) problem->clear();
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos || x == 0 || x + 1 >= text.size()) return false;
    const std::string a = text.substr(0, x), b = text.substr(x + 1);
    auto digits = [](const std::string& s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(a) || !digits(b)) return false;
    // Beyond the limit by any number of digits is too large, not malformed.
    auto side = [](const std::string& s) {
        // Leading zeros do not count towards the length: "0001280" has four significant digits and
        // gives 1280. For all zeros the search finds nothing, min() turns that into the full
        // length, and the result is 0. More than six significant digits become 1000000, which is
        // over the limit and spares stoi an overflow.
        const size_t first = std::min(s.find_first_not_of('0'), s.size());
        return s.size() - first > 6 ? 1000000 : std::stoi(s);
    };
    w = side(a);
    h = side(b);
    if (w < 1 || h < 1) {
        if (problem) *problem = "too small: each side at least 1";
        return false;
    }
    if (w > kMaxPictureSide || h > kMaxPictureSide) {
        if (problem) *problem = "too large: each side at most " + std::to_string(kMaxPictureSide);
        return false;
    }
    return true;
}

bool ParseSize(const std::string& text, int& w, int& h) { return ParseSize(text, w, h, nullptr); }

void Premultiply(Image& img) { host::Premultiply(img.px.data(), img.px.size() / 4); }

void Unpremultiply(Image& img) { host::Unpremultiply(img.px.data(), img.px.size() / 4); }

// Adds the background in proportion to the missing alpha. With colour 100, alpha 128 and
// background 200, inv is 127, the background adds 100 and the result is 200. The clamp matters
// when a colour exceeds its alpha, where the sum could pass 255 and wrap.
void FlattenOver(Image& img, uint8_t r, uint8_t g, uint8_t b) {
    const uint8_t bg[3] = {r, g, b};
    for (size_t i = 0; i + 3 < img.px.size(); i += 4) {
        const unsigned inv = 255u - img.px[i + 3];
        for (int c = 0; c < 3; ++c) {
            const unsigned v = img.px[i + c] + (bg[c] * inv + 127u) / 255u;
            img.px[i + c] = static_cast<uint8_t>(std::min(v, 255u));
        }
        img.px[i + 3] = 255;
    }
}

Image ResizePremultiplied(const Image& src, int width, int height) {
    if (src.width == width && src.height == height) return src;
    Image out(width, height);
    // The flag tells the resizer that colour is already weighted by alpha (channel 3 of 4), so it
    // is not weighted a second time. The linear colour space filters the values as stored, with no
    // gamma curve.
    stbir_resize_uint8_generic(src.px.data(), src.width, src.height, src.width * 4, out.px.data(), width, height,
                               width * 4, 4, 3, STBIR_FLAG_ALPHA_PREMULTIPLIED, STBIR_EDGE_CLAMP,
                               STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_LINEAR, nullptr);
    return out;
}

// The return value tells whether the file could be read, not whether it is a PNG: a file shorter
// than 8 bytes gives true with *isPng false. isPng must not be null.
bool HasPngSignature(const std::string& path, bool* isPng, std::string* error) {
    *isPng = false;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        if (error) *error = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    unsigned char sig[8] = {};
    const size_t got = std::fread(sig, 1, sizeof sig, f);
    const bool readError = std::ferror(f) != 0;
    std::fclose(f);
    if (readError) {
        if (error) *error = "cannot read '" + path + "'";
        return false;
    }
    *isPng = got == sizeof sig && png_sig_cmp(sig, 0, sizeof sig) == 0;
    return true;
}

namespace {

// What libpng's error callback leaves behind before it jumps back.
struct PngReadState {
    std::string message;
    Image img;
    // Row pointers into the pixels of img, so img must keep its buffer while they are in use.
    std::vector<png_bytep> rows;
};

// libpng does not allow an error callback to return. The message is copied first, because the jump
// lands at the setjmp in ReadPng, where it is reported.
void OnPngError(png_structp png, png_const_charp message) {
    static_cast<PngReadState*>(png_get_error_ptr(png))->message = message ? message : "error";
    png_longjmp(png, 1);
}
// An empty callback rather than null, since libpng's default would print warnings to stderr.
void OnPngWarning(png_structp, png_const_charp) {}

}  // namespace

// The sample values are taken as they are stored, the way hosts upload
// pictures: no gamma conversion (16-bit samples are scaled to 8 bits).
bool ReadPng(const std::string& path, Image& out, std::string* error) {
    bool isPng = false;
    if (!HasPngSignature(path, &isPng, error)) return false;
    if (!isPng) {
        if (error) *error = "'" + path + "' is not a PNG file";
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        if (error) *error = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    // The size stands in the header chunk that must come first; a picture
    // beyond the limit is refused with its size before libpng (which would
    // only call the header invalid) reads anything.
    unsigned char head[24] = {};
    // After the 8-byte signature come the chunk length, the type at offset 12, the width at 16 and
    // the height at 20. A short file or a different first chunk falls through, and libpng reports
    // it.
    if (std::fread(head, 1, sizeof head, file) == sizeof head && std::memcmp(head + 12, "IHDR", 4) == 0) {
        auto be32 = [](const unsigned char* p) {
            return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                   (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
        };
        const uint32_t w = be32(head + 16), h = be32(head + 20);
        if (w > static_cast<uint32_t>(kMaxPictureSide) || h > static_cast<uint32_t>(kMaxPictureSide)) {
            std::fclose(file);
            if (error) *error = "cannot read PNG '" + path + "': it " + TooLargeText(w, h);
            return false;
        }
    }
    // libpng expects to read the signature itself, so it must start from the first byte.
    std::rewind(file);
    // Everything that must survive a jump out of libpng lives on the heap,
    // behind pointers that are set before setjmp and never changed after.
    const std::unique_ptr<PngReadState> holder = std::make_unique<PngReadState>();
    PngReadState* const state = holder.get();
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state, OnPngError, OnPngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_read_struct(png ? &png : nullptr, nullptr, nullptr);
        std::fclose(file);
        if (error) *error = "cannot read PNG '" + path + "': out of memory";
        return false;
    }
    // Returns 0 when first reached. An error in a later libpng call comes back here with a nonzero
    // value, and this branch releases the decoder and the file.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        if (error) *error = "cannot read PNG '" + path + "': " + state->message;
        return false;
    }
    png_init_io(png, file);
    png_set_user_limits(png, kMaxPictureSide, kMaxPictureSide);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    const int depth = png_get_bit_depth(png, info), type = png_get_color_type(png, info);
    const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    // These steps bring each layout to 8-bit RGBA, judged by the type and depth stored in the
    // file. A 4-bit grey picture without transparency, for example, is widened to 8 bits, spread
    // to RGB and given a filler alpha of 255.
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (hasTrns) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_scale_16(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if (!(type & PNG_COLOR_MASK_ALPHA) && !hasTrns) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    // Must follow the transformations, because the row size checked next has to include them.
    png_read_update_info(png, info);
    // The row pointers assume 4 bytes per pixel, and longer rows would run past the buffer.
    // png_error leaves through the setjmp branch above.
    if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 4u) png_error(png, "unsupported pixel layout");
    state->img = Image(static_cast<int>(width), static_cast<int>(height));
    state->rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) state->rows[y] = state->img.at(0, static_cast<int>(y));
    png_read_image(png, state->rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    // Reached only after the trailing chunks were read too, so a failed read leaves the caller's
    // picture as it was.
    out = std::move(state->img);
    return true;
}

bool WritePng(const std::string& path, const Image& img, std::string* error) {
    // Encoded in memory, then written here, so that a failed write (a full
    // disk, a quota) is reported with the system's reason rather than
    // libpng's bare "Write Error".
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(img.width);
    image.height = static_cast<png_uint_32>(img.height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    std::vector<uint8_t> bytes;
    // With a null buffer this call only finds the encoded size, and the second call fills the
    // buffer. A row stride of 0 means tightly packed rows, which is how Image stores them.
    bool encoded = png_image_write_to_memory(&image, nullptr, &size, 0, img.px.data(), 0, nullptr) != 0;
    if (encoded) {
        bytes.resize(size);
        encoded = png_image_write_to_memory(&image, bytes.data(), &size, 0, img.px.data(), 0, nullptr) != 0;
    }
    if (!encoded) {
        if (error) *error = "cannot write PNG '" + path + "': " + image.message;
        png_image_free(&image);
        return false;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (error) *error = "cannot write PNG '" + path + "': " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes.data() + done, size - done);
        // An interrupted write is tried again, and a partial one continues from where it stopped.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so a general I/O error stands in for the
            // reason.
            const int e = n < 0 ? errno : EIO;
            ::close(fd);
            if (error) *error = "cannot write PNG '" + path + "': " + std::strerror(e);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only on close, so success is not certain before
    // this.
    if (::close(fd) != 0) {
        if (error) *error = "cannot write PNG '" + path + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

Image Checkerboard(int width, int height, int cell) {
    Image img(width, height);
    // Keeps the divisions below from dividing by zero.
    cell = std::max(cell, 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The parity of column plus row picks the shade: with cell 8, pixel (8, 0) gives 1 and
            // is dark, while (8, 8) gives 2 and is light.
            const uint8_t v = ((x / cell + y / cell) & 1) ? 102 : 153;
            uint8_t* p = img.at(x, y);
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    return img;
}

// The offsets may be negative, since clipping is done per row and per pixel.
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
            // Alpha takes the same formula as colour: 128 over 128 gives 128 + 64 = 192, and an
            // opaque destination stays at 255.
            for (int c = 0; c < 4; ++c) {
                const unsigned v = s[c] + (d[c] * inv + 127u) / 255u;
                d[c] = static_cast<uint8_t>(std::min(v, 255u));
            }
        }
    }
}

}  // namespace render
