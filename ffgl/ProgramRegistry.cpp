#include "ffgl/ProgramRegistry.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

namespace zyn {
namespace programs {
namespace {

struct ContextRecord {
    void* context = nullptr;
    int users = 0;
    std::vector<ProgramEntry*> kept;  // one reference each
};

struct Registry {
    std::mutex mutex;
    std::vector<ProgramEntry*> entries;
    std::vector<ContextRecord> contexts;  // only contexts with instances
};

ContextRecord* FindContext(Registry& r, void* context) {
    for (ContextRecord& c : r.contexts)
        if (c.context == context) return &c;
    return nullptr;
}

// Made on first use in storage of its own and never destroyed: a host may
// release its last instance from a destructor of its own that runs after this
// module's static objects are gone. The list gives its memory back whenever it
// becomes empty, so nothing stays allocated once every instance is released.
Registry& TheRegistry() {
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static Registry* registry = new (storage) Registry();
    return *registry;
}

}  // namespace

std::string MakeKey(const std::string& vertex, const std::string& geometry, const std::string& fragment,
                    const char* const* varyings, std::size_t varyingCount) {
    std::string key;
    key.reserve(vertex.size() + geometry.size() + fragment.size() + 8);
    key += vertex;
    key += '\x01';
    key += geometry;
    key += '\x01';
    key += fragment;
    key += '\x01';
    for (std::size_t i = 0; i < varyingCount; ++i) {
        key += varyings[i];
        key += '\x02';
    }
    return key;
}

ProgramEntry* Acquire(void* context, const std::string& key) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (ProgramEntry* e : r.entries) {
        if (e->context != context || e->key != key) continue;
        // An entry whose context was destroyed by the host no longer names a
        // program; it is never matched again.
        if (!glIsProgram(e->program)) continue;
        ++e->refCount;
        return e;
    }
    return nullptr;
}

ProgramEntry* Register(void* context, std::string key, GLuint program) {
    auto* e = new ProgramEntry{context, std::move(key), program, 1};
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.entries.push_back(e);
    return e;
}

void Release(ProgramEntry* entry) {
    if (!entry) return;
    Registry& r = TheRegistry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (--entry->refCount > 0) return;
        r.entries.erase(std::remove(r.entries.begin(), r.entries.end(), entry), r.entries.end());
        if (r.entries.empty()) r.entries.shrink_to_fit();
    }
    if (entry->program && glIsProgram(entry->program)) glDeleteProgram(entry->program);
    delete entry;
}

void JoinContext(void* context) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (ContextRecord* c = FindContext(r, context)) {
        ++c->users;
        return;
    }
    r.contexts.push_back(ContextRecord{context, 1, {}});
}

void LeaveContext(void* context) {
    std::vector<ProgramEntry*> kept;
    {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> lock(r.mutex);
        ContextRecord* c = FindContext(r, context);
        if (!c || --c->users > 0) return;
        kept.swap(c->kept);
        r.contexts.erase(r.contexts.begin() + (c - r.contexts.data()));
        if (r.contexts.empty()) r.contexts.shrink_to_fit();
    }
    for (ProgramEntry* e : kept) Release(e);
}

void KeepForContext(ProgramEntry* entry) {
    if (!entry) return;
    ProgramEntry* dropped = nullptr;
    {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> lock(r.mutex);
        ContextRecord* c = FindContext(r, entry->context);
        if (!c || std::find(c->kept.begin(), c->kept.end(), entry) != c->kept.end()) return;
        // Full: the program kept longest ago makes room, so that an operator
        // who runs through every combination of looks holds a bounded set.
        if (c->kept.size() >= kMaxKeptPerContext) {
            dropped = c->kept.front();
            c->kept.erase(c->kept.begin());
        }
        ++entry->refCount;
        c->kept.push_back(entry);
    }
    // The entry is kept right after it was built, with its context current.
    Release(dropped);
}

int ContextUsers(void* context) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const ContextRecord* c = FindContext(r, context);
    return c ? c->users : 0;
}

std::size_t KeptCount(void* context) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const ContextRecord* c = FindContext(r, context);
    return c ? c->kept.size() : 0;
}

std::size_t EntryCount() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.entries.size();
}

}  // namespace programs
}  // namespace zyn
