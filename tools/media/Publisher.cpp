#include "tools/media/Publisher.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace render {

bool Publisher::commit(std::string* error, std::vector<std::string>* created) {
    // What is in place so far: the final name and, when a file stood there,
    // the name it is kept under meanwhile.
    struct Placed {
        std::string final, backup;
    };
    std::vector<Placed> placed;
    auto fail = [&](std::string message) {
        // Newest first, so that an output named twice ends as it began.
        for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
            if (it->backup.empty()) {
                ::unlink(it->final.c_str());  // this batch made it
            } else if (std::rename(it->backup.c_str(), it->final.c_str()) != 0) {
                message += "; the earlier '" + it->final + "' is kept as '" + it->backup + "'";
            }
        }
        files_.clear();  // the rest are discarded
        if (error) *error = message;
        return false;
    };
    for (PendingFile& f : files_) {
        Placed p{f.finalPath(), {}};
        struct stat st {};
        if (::lstat(p.final.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) return fail("output '" + p.final + "' is a directory");
            // Keep the earlier file under a second name: a hard link leaves
            // it where it is until the new one replaces it in one step;
            // where links are not possible it is moved aside.
            p.backup = f.tempPath() + ".old";
            const bool linked = ::link(p.final.c_str(), p.backup.c_str()) == 0;
            if (!linked && (errno == EEXIST || std::rename(p.final.c_str(), p.backup.c_str()) != 0))
                return fail("cannot write '" + p.final + "': cannot keep the earlier file aside: " + std::strerror(errno));
            std::string why;
            if (!f.commit(&why)) {
                if (linked)
                    ::unlink(p.backup.c_str());
                else
                    std::rename(p.backup.c_str(), p.final.c_str());
                return fail(why);
            }
        } else if (errno != ENOENT) {
            return fail("cannot write '" + p.final + "': " + std::strerror(errno));
        } else {
            std::string why;
            if (!f.commit(&why)) return fail(why);
        }
        placed.push_back(std::move(p));
    }
    files_.clear();
    for (const Placed& p : placed) {
        if (!p.backup.empty())
            ::unlink(p.backup.c_str());
        else if (created)
            created->push_back(p.final);
    }
    return true;
}

}  // namespace render
