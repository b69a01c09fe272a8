/*
 * Keeps an output under a temporary name until a rename moves it to its final one. The temporary
 * path doubles as the state: while it is non-empty the object owns a file on disk, and commit,
 * discard and moves all clear it to give up that ownership. The order is create, then writing
 * through the temporary path, then commit; dropping the object earlier unlinks the file.
 */
#include "tools/media/PendingFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace render {
namespace fs = std::filesystem;

PendingFile& PendingFile::operator=(PendingFile&& o) noexcept {
    if (this != &o) {
        // The file held so far must go first, or overwriting its path would leave it on disk with
        // no owner.
        discard();
        final_ = std::move(o.final_);
        temp_ = std::move(o.temp_);
        o.temp_.clear();
    }
    return *this;
}

bool PendingFile::create(const std::string& finalPath, std::string* error, MadeFolders* folders) {
    discard();
    final_ = finalPath;
    const fs::path parent = fs::path(finalPath).parent_path();
    if (!parent.empty()) {
        // The missing folders, outermost first, each made and noted in turn.
        std::vector<fs::path> missing;
        std::error_code ec;
        // The link itself is tested, not its target, so a dangling link counts as present and is
        // refused by the directory check below. With only "out" existing, "out/a/b" collects
        // "out/a/b" and "out/a", created in reverse.
        for (fs::path p = parent; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
            missing.push_back(p);
            // The root is its own parent, so without this the walk could go on forever.
            if (p == p.parent_path()) break;
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            // The result is false without an error when the folder already exists by now; it is
            // then not noted, since this run did not make it.
            const bool made = fs::create_directory(*it, ec);
            if (ec) {
                if (error) *error = "cannot create directory '" + it->string() + "': " + ec.message();
                return false;
            }
            if (made && folders) folders->add(it->string());
        }
        if (!fs::is_directory(parent, ec)) {
            if (error) *error = "cannot create directory '" + parent.string() + "': " + std::strerror(ENOTDIR);
            return false;
        }
    }
    if (fs::is_directory(finalPath)) {
        if (error) *error = "output '" + finalPath + "' is a directory";
        return false;
    }
    // Staying in the output's directory keeps the later rename within one file system, where it
    // can replace the name in one step.
    std::string pattern = finalPath + ".partXXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = "cannot write '" + finalPath + "': " + std::strerror(errno);
        return false;
    }
    // mkostemp makes the file private; give it the permissions a plainly
    // created file would have, so the finished output is not owner-only.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    temp_ = buf.data();
    return true;
}

bool PendingFile::commit(std::string* error) {
    if (temp_.empty()) {
        if (error) *error = "nothing to write for '" + final_ + "'";
        return false;
    }
    if (std::rename(temp_.c_str(), final_.c_str()) != 0) {
        if (error) *error = "cannot write '" + final_ + "': " + std::strerror(errno);
        discard();
        return false;
    }
    temp_.clear();
    return true;
}

void PendingFile::discard() {
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

std::string WithOutputName(std::string text, const std::string& tempPath, const std::string& finalPath) {
    // The temporary name is the longer one, so each replacement shortens the text and the loop
    // ends.
    for (size_t at; !tempPath.empty() && (at = text.find(tempPath)) != std::string::npos;)
        text.replace(at, tempPath.size(), finalPath);
    return text;
}

bool WritePending(const PendingFile& f, const Image& img, std::string* error) {
    std::string why;
    if (WritePng(f.tempPath(), img, &why)) return true;
    if (error) *error = WithOutputName(why, f.tempPath(), f.finalPath());
    return false;
}

}  // namespace render
