// Header checks of a module file before the system loader maps it.
#include "host/ModuleFile.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace host {
namespace {

constexpr const char* kCopyAgain = "; the module is not whole: copy or install it again";

// A little- or big-endian unsigned field of `n` bytes.
uint64_t Field(const unsigned char* p, int n, bool bigEndian) {
    // Bytes are taken from least to most significant, so byte i lands at bit 8 * i: the bytes 34
    // 12 give 0x1234 little-endian and 0x3412 big-endian. The cast comes before the shift because
    // an 8-byte field shifts by up to 56 bits, more than an int holds.
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[bigEndian ? n - 1 - i : i]) << (8 * i);
    return v;
}

// offset + length without wrapping: UINT64_MAX when it would.
uint64_t End(uint64_t offset, uint64_t length) {
    // Offsets and lengths come from the file and can be any number. A wrapped sum would look small
    // and pass the size checks; the capped one exceeds any real file size and is refused.
    return offset > UINT64_MAX - length ? UINT64_MAX : offset + length;
}

std::string Short(const ByteSource& file, const std::string& what, uint64_t end) {
    return "the file ends at byte " + std::to_string(file.size()) + ", but its " + what + " reaches byte " +
           (end == UINT64_MAX ? std::string("beyond 2^64") : std::to_string(end)) + kCopyAgain;
}

// Serves the checks from a file on disk. The size is the one measured by the caller, so bounds and
// messages all use the same number.
class FileBytes : public ByteSource {
public:
    FileBytes(const std::string& path, uint64_t size) : in_(path, std::ios::binary), size_(size) {}
    bool open() const { return static_cast<bool>(in_); }
    uint64_t size() const override { return size_; }
    bool read(uint64_t offset, void* out, uint64_t n) const override {
        // Refused before seeking, so the casts to the signed stream types below only see values
        // within the file's size.
        if (End(offset, n) > size_) return false;
        // An earlier short read leaves the stream's fail bits set, and reads would go on failing
        // until they are cleared.
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        in_.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
        return static_cast<uint64_t>(in_.gcount()) == n;
    }

private:
    // Mutable because read() is const in the interface but moves the stream's position; one object
    // can't serve two threads at once.
    mutable std::ifstream in_;
    uint64_t size_;
};

}  // namespace

// Works from the outside in: identification, header, program header table, then each segment. Each
// step reads only fields whose place the step before has established.
std::string ElfWholenessProblem(const ByteSource& file) {
    unsigned char id[16] = {};
    if (!file.read(0, id, sizeof id) || id[0] != 0x7f || id[1] != 'E' || id[2] != 'L' || id[3] != 'F')
        return "it is no ELF shared library (the file does not start with the ELF signature)";
    const int elfClass = id[4];  // 1: 32-bit, 2: 64-bit
    const int data = id[5];      // 1: little-endian, 2: big-endian
    if ((elfClass != 1 && elfClass != 2) || (data != 1 && data != 2))
        return "";  // an ELF kind this host cannot tell apart: the loader refuses it itself
    const bool be = data == 2;
    const bool wide = elfClass == 2;
    // The class decides the header's length and where its later fields lie, so the header is read
    // again from byte 0 once the class is known.
    const uint64_t headerSize = wide ? 64 : 52;
    unsigned char h[64] = {};
    if (!file.read(0, h, headerSize)) return Short(file, "ELF header", headerSize);
    const uint64_t phoff = wide ? Field(h + 32, 8, be) : Field(h + 28, 4, be);
    const uint64_t phentsize = Field(h + (wide ? 54 : 42), 2, be);
    const uint64_t phnum = Field(h + (wide ? 56 : 44), 2, be);
    const uint64_t minEntry = wide ? 56 : 32;
    if (phnum == 0) return "it is no loadable ELF file (it has no program headers)";
    if (phentsize < minEntry)
        return "its ELF header is damaged (program header entries of " + std::to_string(phentsize) + " bytes)";
    // Both factors are 16-bit fields, so the product can't overflow; only adding phoff needs End.
    // With phoff 64 and 9 entries of 56 bytes the table ends at byte 568.
    const uint64_t tableEnd = End(phoff, phentsize * phnum);
    if (tableEnd > file.size()) return Short(file, "program header table", tableEnd);
    for (uint64_t i = 0; i < phnum; ++i) {
        unsigned char ph[56] = {};
        // Steps by the file's own entry size, which may be larger than the structure, but reads
        // only the part whose fields are used.
        if (!file.read(phoff + i * phentsize, ph, minEntry)) return Short(file, "program header table", tableEnd);
        const uint64_t type = Field(ph, 4, be);
        const uint64_t offset = wide ? Field(ph + 8, 8, be) : Field(ph + 4, 4, be);
        const uint64_t fileSize = wide ? Field(ph + 32, 8, be) : Field(ph + 16, 4, be);
        // Every segment with bytes in the file (loadable, dynamic, notes...)
        // must have them all there: the loader maps or reads them as they are.
        if (fileSize == 0) continue;
        // A segment at offset 4096 with 168549 bytes ends at 172645; a file of 4096 bytes is then
        // reported as short.
        const uint64_t end = End(offset, fileSize);
        if (end > file.size())
            return Short(file, std::string(type == 1 ? "load segment " : "segment ") + std::to_string(i), end);
    }
    return "";
}

std::string PeWholenessProblem(const ByteSource& file) {
    unsigned char dos[64] = {};
    if (!file.read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z')
        return "it is no Windows DLL (the file does not start with the MZ signature)";
    // The MZ stub holds the PE header's position at 0x3c. PE fields are little-endian, hence the
    // constant false in every Field call here.
    const uint64_t pe = Field(dos + 0x3c, 4, false);
    unsigned char head[24] = {};  // the PE signature and the file header
    if (!file.read(pe, head, sizeof head)) return Short(file, "PE header", End(pe, sizeof head));
    if (head[0] != 'P' || head[1] != 'E' || head[2] != 0 || head[3] != 0)
        return "it is no Windows DLL (no PE signature where its MZ header points)";
    const uint64_t sections = Field(head + 6, 2, false);
    const uint64_t optionalSize = Field(head + 20, 2, false);
    // pe came from a 32-bit field, so this sum can't wrap in 64 bits.
    const uint64_t optional = pe + sizeof head;
    const uint64_t optionalEnd = End(optional, optionalSize);
    if (optionalEnd > file.size()) return Short(file, "optional header", optionalEnd);
    const uint64_t table = optionalEnd;
    // The section table follows the optional header directly, 40 bytes per section: 5 sections
    // take 200 bytes.
    const uint64_t tableEnd = End(table, sections * 40);
    if (tableEnd > file.size()) return Short(file, "section table", tableEnd);
    // The size field occupies bytes 60 to 63 of the optional header, so a shorter one doesn't
    // contain it and the check is left out.
    if (optionalSize >= 64) {  // the headers' declared size, the stub to the section table and padding
        unsigned char sizeOfHeaders[4] = {};
        if (file.read(optional + 60, sizeOfHeaders, 4)) {
            const uint64_t headersEnd = Field(sizeOfHeaders, 4, false);
            if (headersEnd > file.size()) return Short(file, "headers", headersEnd);
        }
    }
    for (uint64_t i = 0; i < sections; ++i) {
        unsigned char s[40] = {};
        if (!file.read(table + i * 40, s, sizeof s)) return Short(file, "section table", tableEnd);
        const uint64_t rawSize = Field(s + 16, 4, false);
        const uint64_t rawAt = Field(s + 20, 4, false);
        if (rawSize == 0) continue;  // no bytes in the file (uninitialised data)
        const uint64_t end = End(rawAt, rawSize);
        if (end > file.size()) {
            // A section name fills 8 bytes and has no terminator when it uses them all, so it is
            // built with a fixed length and then cut at the first zero, if there is one.
            std::string name(reinterpret_cast<const char*>(s), 8);
            name = name.substr(0, name.find('\0'));
            return Short(file, "section " + std::to_string(i) + (name.empty() ? "" : " (" + name + ")"), end);
        }
    }
    return "";
}

// Every doubt about reaching the file (not a regular file, size unknown, not opened) answers ""
// and leaves the error to the loader. The error_code overloads keep the filesystem queries from
// throwing.
std::string ModuleFileProblem(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return "";
    const uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) return "";
    FileBytes file(path, size);
    if (!file.open()) return "";
#if defined(_WIN32)
    return PeWholenessProblem(file);
#else
    return ElfWholenessProblem(file);
#endif
}

}  // namespace host
