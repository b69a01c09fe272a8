/*
 * Turns premultiplied frames into straight-alpha PNG files that stay pending until a Publisher
 * puts them in place. The sequence encodes a file on each write(), the single picture only in
 * prepare(); both fail there when no frame came.
 */
#include "tools/media/PngSinks.h"

namespace render {

bool PngSequenceSink::write(const Image& frame, long index, std::string* error) {
    PendingFile f;
    if (!f.create(pattern_.format(start_ + index), error, folders_)) return false;
    Image straight = frame;
    Unpremultiply(straight);
    if (!WritePending(f, straight, error)) return false;
    files_.push_back(std::move(f));
    return true;
}

bool PngSequenceSink::prepare(Publisher& batch, std::string* error) {
    if (files_.empty()) {
        if (error) *error = "no frames were rendered for '" + text_ + "'";
        return false;
    }
    // Ownership moves to the batch, so a later abort() no longer reaches these files.
    for (PendingFile& f : files_) batch.add(std::move(f));
    files_.clear();
    return true;
}

bool SinglePngSink::prepare(Publisher& batch, std::string* error) {
    if (!have_) {
        if (error) *error = "no frames were rendered for '" + path_ + "'";
        return false;
    }
    PendingFile f;
    if (!f.create(path_, error, folders_)) return false;
    Image straight = last_;
    Unpremultiply(straight);
    if (!WritePending(f, straight, error)) return false;
    batch.add(std::move(f));
    return true;
}

}  // namespace render
