// Puts finished files in place together: every one of them, or none. A file
// that already stands under a final name is kept aside until the whole batch
// is in place and comes back if any part fails; the only files ever removed
// are the batch's own. Files added but not committed are discarded with the
// batch. Several outputs of one render go through one Publisher.
#pragma once

#include "tools/media/PendingFile.h"

#include <cstddef>
#include <string>
#include <vector>

namespace render {

class Publisher {
public:
    Publisher() = default;
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    void add(PendingFile file) { files_.push_back(std::move(file)); }
    size_t size() const { return files_.size(); }
    // Renames every file to its final name. On a failure everything done so
    // far is undone and *error says which file failed. `created`, when
    // given, receives the final names where no file stood before.
    bool commit(std::string* error, std::vector<std::string>* created = nullptr);

private:
    std::vector<PendingFile> files_;
};

}  // namespace render
