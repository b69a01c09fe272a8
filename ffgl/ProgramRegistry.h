// Process-wide registry of linked GL programs, keyed by GL context and the
// exact shader texts, so that identical programs are compiled once per
// context and shared by every shader object (and every plugin instance)
// that asks for them.
#pragma once

#include <GL/glew.h>

#include <cstddef>
#include <string>

namespace zyn {

struct ProgramEntry {
    void* context = nullptr;
    std::string key;
    GLuint program = 0;
    int refCount = 0;
};

namespace programs {

// Builds the key text: vertex, 0x01, geometry, 0x01, fragment, 0x01, then every
// varying name followed by 0x02.
std::string MakeKey(const std::string& vertex, const std::string& geometry, const std::string& fragment,
                    const char* const* varyings, std::size_t varyingCount);

// Finds a live entry for (context, key), skipping entries whose program GL no
// longer recognises; raises its count and answers it, or null.
ProgramEntry* Acquire(void* context, const std::string& key);

// Registers a freshly linked program with a count of 1.
ProgramEntry* Register(void* context, std::string key, GLuint program);

// Drops one reference; the last one removes the entry and deletes the program
// (when GL still knows it).
void Release(ProgramEntry* entry);

// Number of entries, for diagnostics and tests.
std::size_t EntryCount();

// Instances living in a context: each GL initialisation joins its context
// and each GL release leaves it. Programs kept for a context (below) stay
// while at least one instance lives there.
void JoinContext(void* context);
void LeaveContext(void* context);
// Keeps a program for the rest of its context's life with instances: a
// reference of the context's own, given back when the last instance there
// leaves. Programs built on demand mid-show (main-pass variants) are thus
// built once per context, not again by every instance that comes after.
// Keeping a program twice keeps it once. At most kMaxKeptPerContext are
// kept; one more gives back the reference of the one kept longest ago. Call
// it with the entry's context current.
constexpr std::size_t kMaxKeptPerContext = 64;
void KeepForContext(ProgramEntry* entry);
// Instances joined to a context, and programs kept for it.
int ContextUsers(void* context);
std::size_t KeptCount(void* context);

}  // namespace programs
}  // namespace zyn
