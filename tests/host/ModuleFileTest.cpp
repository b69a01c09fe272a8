// The host library's check of a module file before the system loader maps
// it: a module cut short is refused with a message instead of killing the
// process (SIGBUS inside dlopen), whole modules still load.
#include "host/Host.h"
#include "host/ModuleFile.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class Bytes : public host::ByteSource {
public:
    explicit Bytes(std::string b) : b_(std::move(b)) {}
    uint64_t size() const override { return b_.size(); }
    bool read(uint64_t offset, void* out, uint64_t n) const override {
        if (offset > b_.size() || n > b_.size() - offset) return false;
        std::memcpy(out, b_.data() + offset, n);
        return true;
    }

private:
    std::string b_;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file of this test's own in the temporary folder, removed afterwards.
struct TempFile {
    fs::path path;
    TempFile(const std::string& name, const std::string& bytes)
        : path(fs::temp_directory_path() / ("zyn_module_file_" + std::to_string(::getpid()) + "_" + name)) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    ~TempFile() { fs::remove(path); }
};

// The built module cut at several lengths, through the host library's load
// (the path every program built on it takes). Each cut copy is refused with
// one message before the loader maps it; the whole copy loads. A cut inside
// the section header table at the very end is no harm to the loader (it does
// not read that table) and still loads.
TEST(ModuleFile, CutCopiesOfTheModuleAreRefusedBeforeLoading) {
    const std::string whole = ReadFile(testsupport::ModulePath());
    ASSERT_GT(whole.size(), 65536u);
    struct Case {
        size_t length;
        const char* said;  // in the error; null: loads
    };
    const Case cases[] = {
        {0, "no ELF shared library"},
        {10, "no ELF shared library"},
        {40, "ELF header"},
        {100, "program header table"},       // the table starts at byte 64
        {4096, "load segment"},              // what a user measured: OBS and ffgl-render died of SIGBUS
        {65536, "load segment"},             // within the code (debug information may follow the segments)
        {whole.size(), nullptr},
        {whole.size() - 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("first " + std::to_string(c.length) + " bytes of " + std::to_string(whole.size()));
        const TempFile file("cut.so", whole.substr(0, c.length));
        const std::string problem = host::ElfWholenessProblem(Bytes(whole.substr(0, c.length)));
        host::Module m;
        const bool loaded = m.load(file.path.string());
        if (!c.said) {
            EXPECT_EQ(problem, "");
            EXPECT_TRUE(loaded) << m.error();
            continue;
        }
        EXPECT_FALSE(loaded);
        EXPECT_NE(problem.find(c.said), std::string::npos) << problem;
        EXPECT_EQ(m.error(), "cannot load module '" + file.path.string() + "': " + problem);
        EXPECT_EQ(m.error().find('\n'), std::string::npos) << m.error();
    }
}

// The ends that a damaged header gives cannot wrap around: a segment whose
// offset plus size passes 2^64 is out of the file, not within it.
TEST(ModuleFile, SegmentOffsetsThatWrapAroundAreOutOfTheFile) {
    std::string elf = ReadFile(testsupport::ModulePath());
    ASSERT_GT(elf.size(), 64u + 56u);
    ASSERT_EQ(elf[4], 2) << "a 64-bit module";
    // The first program header's offset made 2^64 - 16 (its size is more).
    const uint64_t phoff = 64;
    const uint64_t huge = ~uint64_t{0} - 15;
    std::memcpy(&elf[phoff + 8], &huge, 8);
    const std::string problem = host::ElfWholenessProblem(Bytes(elf));
    EXPECT_NE(problem.find("segment 0 reaches byte beyond 2^64"), std::string::npos) << problem;
}

// A Windows DLL's headers: a small image of the layout the linker writes (MZ
// stub, PE signature, file header, a PE32+ optional header, two sections of
// raw data), whole and cut at each structure, and, where wine is installed,
// a real DLL of wine's cut short.
std::string SmallDll() {
    std::string b(0x600, '\0');
    auto put = [&b](size_t at, uint64_t v, int n) {
        for (int i = 0; i < n; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    };
    b[0] = 'M';
    b[1] = 'Z';
    put(0x3c, 0x80, 4);
    std::memcpy(&b[0x80], "PE\0\0", 4);
    put(0x84, 0x8664, 2);  // machine: x86-64
    put(0x86, 2, 2);       // sections
    put(0x94, 240, 2);     // optional header size
    put(0x98, 0x20b, 2);   // PE32+
    put(0x98 + 60, 0x200, 4);  // size of headers
    const size_t table = 0x98 + 240;
    std::memcpy(&b[table], ".text\0\0\0", 8);
    put(table + 16, 0x200, 4);
    put(table + 20, 0x200, 4);
    std::memcpy(&b[table + 40], ".data\0\0\0", 8);
    put(table + 40 + 16, 0x200, 4);
    put(table + 40 + 20, 0x400, 4);
    return b;
}

TEST(ModuleFile, WindowsDllsCutShortAreRefused) {
    const std::string dll = SmallDll();
    struct Case {
        size_t length;
        const char* said;
    };
    const Case cases[] = {
        {dll.size(), nullptr},
        {0, "no Windows DLL"},
        {0x90, "PE header"},
        {0x100, "optional header"},
        {0x1a0, "section table"},
        {0x1e0, "headers reaches byte 512"},  // the table is whole, the headers' declared size is not
        {0x300, "section 0 (.text) reaches byte 1024"},
        {0x5ff, "section 1 (.data) reaches byte 1536"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("first " + std::to_string(c.length) + " bytes");
        const std::string problem = host::PeWholenessProblem(Bytes(dll.substr(0, c.length)));
        if (c.said)
            EXPECT_NE(problem.find(c.said), std::string::npos) << problem;
        else
            EXPECT_EQ(problem, "");
    }
    std::string noSignature = dll;
    noSignature[0x81] = 'X';
    EXPECT_NE(host::PeWholenessProblem(Bytes(noSignature)).find("no PE signature"), std::string::npos);

    const fs::path real = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/kernel32.dll";
    if (!fs::exists(real)) GTEST_SKIP() << "wine is not installed: " << real << " cannot be checked";
    const std::string kernel32 = ReadFile(real.string());
    EXPECT_EQ(host::PeWholenessProblem(Bytes(kernel32)), "");
    EXPECT_NE(host::PeWholenessProblem(Bytes(kernel32.substr(0, 4096))).find("section"), std::string::npos);
}

}  // namespace
