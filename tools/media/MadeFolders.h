// The folders a run made on the way to its outputs. A run that fails removes
// those it left empty, so that it leaves nothing behind; a folder that holds
// anything else is kept. Safe to use from several threads.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace render {

class MadeFolders {
public:
    void add(const std::string& path);
    // Removes every folder noted that is empty, innermost first, and forgets
    // them all.
    void removeEmpty();

private:
    std::mutex mutex_;
    std::vector<std::string> made_;
};

}  // namespace render
