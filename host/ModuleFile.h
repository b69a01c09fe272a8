// Checks that a file can be a whole loadable module before the system loader
// maps it. The loaders map a library's segments straight from the file; a
// file cut short (a half-copied module, a download that stopped) leaves
// pages past its end mapped, and the first touch of one kills the process
// with SIGBUS inside dlopen, before any error can be returned. So the host
// reads the headers itself and refuses such a file with a message.
//
// ELF (Linux): the identification bytes, a header of the file's class, the
// program header table, and the bytes of every segment that has any in the
// file (load, dynamic, notes...) lie within the file. PE (Windows): the MZ
// stub, the PE signature, the file header, the optional header, the section
// table, the headers' declared size and every section's raw data lie within
// the file. ELF files of an unknown class or byte order are left to the
// loader, which refuses them with its own error without mapping them.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// Reads `size` bytes at `offset` of some file into `out`; false when they are
// not all there.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    virtual bool read(uint64_t offset, void* out, uint64_t size) const = 0;
};

// "" when the bytes can be a whole ELF shared library, else why not
// ("the file ends at byte 4096, but its load segment 2 reaches byte 172645").
std::string ElfWholenessProblem(const ByteSource& file);
// The same for a PE (Windows DLL) image.
std::string PeWholenessProblem(const ByteSource& file);

// The check of this platform's format (PE on Windows, ELF elsewhere) on the
// file at `path`: "" when the loader may be given the file. A file that
// cannot be opened answers "" too: the loader then says why in its own words.
std::string ModuleFileProblem(const std::string& path);

}  // namespace host
