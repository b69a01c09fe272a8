// A file that exists under a temporary name in the same directory until it is
// committed; removed when dropped uncommitted. Every file a sink writes is
// one, so that no output is seen under its name before it is complete.
#pragma once

#include "tools/media/Image.h"
#include "tools/media/MadeFolders.h"

#include <string>

namespace render {

class PendingFile {
public:
    PendingFile() = default;
    ~PendingFile() { discard(); }
    PendingFile(PendingFile&& o) noexcept : final_(std::move(o.final_)), temp_(std::move(o.temp_)) { o.temp_.clear(); }
    PendingFile& operator=(PendingFile&& o) noexcept;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Creates the parent directory if needed (noting each folder it makes in
    // `folders`, when given) and an empty temporary file.
    bool create(const std::string& finalPath, std::string* error, MadeFolders* folders = nullptr);
    bool commit(std::string* error);
    void discard();
    const std::string& tempPath() const { return temp_; }
    const std::string& finalPath() const { return final_; }

private:
    std::string final_, temp_;
};

// A message about a pending file, naming the output instead of its
// temporary file.
std::string WithOutputName(std::string text, const std::string& tempPath, const std::string& finalPath);

// Writes a picture into a pending file; a failure names the output rather
// than its temporary file.
bool WritePending(const PendingFile& f, const Image& img, std::string* error);

}  // namespace render
