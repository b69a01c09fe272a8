/*
 * Answers questions about paths by asking the file system or looking at the text alone, and
 * reports failures through an optional error string.
 */
#include "tools/media/Paths.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace render {
namespace fs = std::filesystem;

namespace {

std::string Lower(std::string s) {
    // tolower is undefined for negative values, which bytes above 127 can be as plain char.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::string Extension(const std::string& path) { return Lower(fs::path(path).extension().string()); }

bool CheckReadable(const std::string& path, std::string* error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (error) *error = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    // Opening a directory read-only succeeds on POSIX, so the open below would not catch it.
    if (S_ISDIR(st.st_mode)) {
        if (error) *error = "'" + path + "' is a directory, not a file";
        return false;
    }
    // Only a real open tests permission, as stat needs none on the file itself.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    return true;
}

}  // namespace render
