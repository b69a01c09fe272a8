/*
 * Gives a sink its standalone ending: finish() sends its files through prepare() and a private
 * Publisher, and remembers the paths reported as created so that unpublish() can delete those and
 * no others.
 */
#include "tools/media/FrameSink.h"

#include <unistd.h>

namespace render {

// A sink that does not override this refuses shared publishing, and the default finish() fails
// with it.
bool FrameSink::prepare(Publisher&, std::string* error) {
    if (error) *error = describe() + " cannot be written together with other outputs";
    return false;
}

bool FrameSink::finish(std::string* error) {
    Publisher batch;
    std::vector<std::string> created;
    if (!prepare(batch, error) || !batch.commit(error, &created)) return false;
    published_ = created;
    return true;
}

void FrameSink::unpublish() {
    for (const std::string& p : published_) ::unlink(p.c_str());
    published_.clear();
}

}  // namespace render
