#include "tools/media/ContactSheet.h"

#include "tools/media/PendingFile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wshadow"
#include <stb_easy_font.h>
#pragma GCC diagnostic pop

namespace render {
namespace {

// Draws text with the easy-font quads into a premultiplied picture.
void DrawText(Image& img, int x, int y, const std::string& text, uint8_t grey) {
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    std::vector<float> quads(static_cast<size_t>(text.size() + 1) * 270u);
    unsigned char colour[4] = {255, 255, 255, 255};
    const int n = stb_easy_font_print(0, 0, buf.data(), colour, quads.data(), static_cast<int>(quads.size() * sizeof(float)));
    // Each quad is 4 vertices of (x, y, z, colour); scaled 2x for legibility.
    for (int q = 0; q < n; ++q) {
        // A quad is 16 floats, four to a vertex. Entries 0 and 1 are its first corner, 8 and 9 the
        // opposite one, which is enough for an upright rectangle. The loops below clip it to the
        // picture.
        const float* v = quads.data() + q * 16;
        const int x0 = x + static_cast<int>(v[0] * 2), y0 = y + static_cast<int>(v[1] * 2);
        const int x1 = x + static_cast<int>(v[8] * 2), y1 = y + static_cast<int>(v[9] * 2);
        for (int py = std::max(0, y0); py < std::min(img.height, y1); ++py)
            for (int px = std::max(0, x0); px < std::min(img.width, x1); ++px) {
                uint8_t* p = img.at(px, py);
                p[0] = p[1] = p[2] = grey;
                p[3] = 255;
            }
    }
}

// Cell i of k over n frames: i × (n − 1) / (k − 1), rounded to the nearest
// frame (halves up), in whole numbers so that 100 frames in 4 cells are
// exactly 0, 33, 66 and 99.
long CellFrame(long i, long k, long n) {
    if (k <= 1 || n <= 1) return 0;
    return (2 * i * (n - 1) + (k - 1)) / (2 * (k - 1));
}

}  // namespace

bool ContactSheet::Planned(long index) const {
    if (expected_ <= 0 || index >= expected_) return false;
    const long k = std::min<long>(count_, expected_);
    for (long i = 0; i < k; ++i)
        if (CellFrame(i, k, expected_) == index) return true;
    return false;
}

bool ContactSheet::write(const Image& frame, long index, std::string*) {
    written_ = index + 1;
    const int tw = std::max(1, std::min(thumbWidth_, frame.width));
    const int th = std::max(1, static_cast<int>(std::lround(static_cast<double>(frame.height) * tw / frame.width)));
    auto thumb = [&] { return ResizePremultiplied(frame, tw, th); };
    if (Planned(index)) planned_.emplace_back(index, thumb());
    if (index % stride_ == 0) {
        thumbs_.emplace_back(index, thumb());
        // Keep the memory bounded on long renders: thin out to every other
        // kept frame when there are far more than the sheet shows.
        if (thumbs_.size() > static_cast<size_t>(4 * count_)) {
            stride_ *= 2;
            thumbs_.erase(std::remove_if(thumbs_.begin(), thumbs_.end(),
                                         [&](const auto& t) { return t.first % stride_ != 0 && t.first != index; }),
                          thumbs_.end());
        }
    } else {
        // The last frame is always available; it replaces a previous
        // last frame that was kept only for that reason.
        if (!thumbs_.empty() && thumbs_.back().first % stride_ != 0) thumbs_.pop_back();
        thumbs_.emplace_back(index, thumb());
    }
    return true;
}

Image ContactSheet::compose() const {
    if (thumbs_.empty()) return Image();
    const long total = written_;
    std::vector<const std::pair<long, Image>*> chosen;
    if (total == expected_ && !planned_.empty()) {
        // The render wrote the frames it said it would: the cells are exact.
        for (const auto& t : planned_) chosen.push_back(&t);
    } else {
        const int k = static_cast<int>(std::min<long>(count_, static_cast<long>(thumbs_.size())));
        for (int i = 0; i < k; ++i) {
            const long target = CellFrame(i, k, total);
            const auto* best = &thumbs_.front();
            for (const auto* set : {&thumbs_, &planned_})
                for (const auto& t : *set)
                    if (std::labs(t.first - target) < std::labs(best->first - target)) best = &t;
            if (chosen.empty() || chosen.back()->first != best->first) chosen.push_back(best);
        }
    }
    const int cols = std::min(columns_, static_cast<int>(chosen.size()));
    const int rows = (static_cast<int>(chosen.size()) + cols - 1) / cols;
    const int tw = chosen.front()->second.width, th = chosen.front()->second.height;
    const int gap = 6, label = 20;
    Image sheet(cols * tw + (cols + 1) * gap, rows * (th + label) + (rows + 1) * gap);
    for (size_t i = 0; i < sheet.px.size(); i += 4) {
        sheet.px[i] = sheet.px[i + 1] = sheet.px[i + 2] = 32;
        sheet.px[i + 3] = 255;
    }
    const Image board = Checkerboard(tw, th, 8);
    for (size_t i = 0; i < chosen.size(); ++i) {
        const int col = static_cast<int>(i) % cols, row = static_cast<int>(i) / cols;
        const int x = gap + col * (tw + gap), y = gap + row * (th + label + gap);
        BlitOver(sheet, board, x, y);
        BlitOver(sheet, chosen[i]->second, x, y);
        DrawText(sheet, x + 2, y + th + 4, "frame " + std::to_string(chosen[i]->first), 220);
    }
    return sheet;
}

bool ContactSheet::prepare(Publisher& batch, std::string* error) {
    const Image sheet = compose();
    if (sheet.empty()) {
        if (error) *error = "no frames were rendered for the contact sheet '" + path_ + "'";
        return false;
    }
    PendingFile f;
    if (!f.create(path_, error, folders_)) return false;
    if (!WritePending(f, sheet, error)) return false;
    batch.add(std::move(f));
    return true;
}

}  // namespace render
