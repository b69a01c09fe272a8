// Windows side of the documents-folder lookup. The shell function is looked
// up at run time so that the library does not import shell32 at load; file
// paths are UTF-8 inside the program and UTF-16 at the file functions.
#ifdef _WIN32

#include "platform/DocumentsFolder.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdlib>
#include <cwchar>

namespace zyn {
namespace platform {
namespace {

// HRESULT SHGetFolderPathW(HWND, int, HANDLE, DWORD, LPWSTR)
using SHGetFolderPathWFn = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);

constexpr int kCsidlPersonal = 5;          // CSIDL_PERSONAL: "My Documents"
constexpr DWORD kShgfpTypeCurrent = 0;     // SHGFP_TYPE_CURRENT
constexpr int kMaxPathChars = 260;         // MAX_PATH

// The shell function, looked up once per process; null when unavailable.
SHGetFolderPathWFn ShellFolderFunction() {
    static bool tried = false;
    static SHGetFolderPathWFn fn = nullptr;
    if (!tried) {
        tried = true;
        HMODULE shell = ::LoadLibraryW(L"shell32.dll");
        if (shell) {
            fn = reinterpret_cast<SHGetFolderPathWFn>(
                reinterpret_cast<void*>(::GetProcAddress(shell, "SHGetFolderPathW")));
        }
    }
    return fn;
}

// The shell's documents folder in UTF-8, or empty.
std::string ShellDocumentsFolder() {
    SHGetFolderPathWFn fn = ShellFolderFunction();
    if (!fn) return std::string();
    wchar_t buffer[kMaxPathChars] = {};
    HRESULT hr = fn(nullptr, kCsidlPersonal, nullptr, kShgfpTypeCurrent, buffer);
    if (FAILED(hr)) return std::string();
    buffer[kMaxPathChars - 1] = L'\0';
    return Utf8FromWide(std::wstring(buffer));
}

// Value of an environment variable in UTF-8; empty when unset or empty.
std::string Env(const wchar_t* name) {
    const wchar_t* v = ::_wgetenv(name);
    return v ? Utf8FromWide(std::wstring(v)) : std::string();
}

}  // namespace

std::wstring WidePath(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    const int inLen = static_cast<int>(utf8.size());
    UINT codePage = CP_UTF8;
    DWORD flags = MB_ERR_INVALID_CHARS;
    int n = ::MultiByteToWideChar(codePage, flags, utf8.data(), inLen, nullptr, 0);
    if (n <= 0) {
        // Not valid UTF-8: the text came from an ANSI source.
        codePage = CP_ACP;
        flags = 0;
        n = ::MultiByteToWideChar(codePage, flags, utf8.data(), inLen, nullptr, 0);
        if (n <= 0) return std::wstring();
    }
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(codePage, flags, utf8.data(), inLen, &out[0], n);
    return out;
}

std::string Utf8FromWide(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    const int inLen = static_cast<int>(wide.size());
    int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), inLen, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), inLen, &out[0], n, nullptr, nullptr);
    return out;
}

std::vector<std::string> ZynFXDocumentsFolders() {
    std::vector<std::string> out;
    std::string shell = ShellDocumentsFolder();
    if (!shell.empty()) out.push_back(shell + "\\ZynFX\\");
    static const wchar_t* const kVariables[] = {L"OneDrive", L"USERPROFILE", L"PUBLIC"};
    for (const wchar_t* name : kVariables) {
        std::string base = Env(name);
        if (!base.empty()) out.push_back(base + "\\Documents\\ZynFX\\");
    }
    return out;
}

bool PathExists(const std::string& utf8Path) {
    std::wstring wide = WidePath(utf8Path);
    if (wide.empty()) return false;
    struct _stat64 st;
    return ::_wstat64(wide.c_str(), &st) == 0;
}

std::FILE* OpenForAppend(const std::string& utf8Path) {
    std::wstring wide = WidePath(utf8Path);
    if (wide.empty()) return nullptr;
    return ::_wfopen(wide.c_str(), L"ab");
}

bool ToLocalTime(std::time_t t, std::tm* out) {
    return ::localtime_s(out, &t) == 0;
}

}  // namespace platform
}  // namespace zyn

#endif  // _WIN32
