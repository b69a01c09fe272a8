#include "tools/media/MadeFolders.h"

#include <unistd.h>

namespace render {

void MadeFolders::add(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    made_.push_back(path);
}

void MadeFolders::removeEmpty() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Innermost first: a folder made inside another was noted after it.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) ::rmdir(it->c_str());
    made_.clear();
}

}  // namespace render
