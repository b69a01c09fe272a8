// Where the diagnostics look for their switch file and write their log: the
// user's ZynFX documents folders, plus the few file and time calls the
// performance log needs, behind one interface for Windows and POSIX.
//
// Paths are UTF-8 text everywhere in the program. On Windows they are turned
// into UTF-16 only at the moment a file function is called.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace zyn {
namespace platform {

// The possible ZynFX documents folders, best first, each ending with the
// platform's path separator. Folders are listed whether or not they exist;
// nothing is created. Duplicates are kept.
//
// Windows: the shell's documents folder (SHGetFolderPathW, looked up at run
// time in "shell32.dll"), then %OneDrive%, %USERPROFILE% and %PUBLIC%, each
// followed by "\Documents". Every entry ends in "\ZynFX\".
//
// POSIX: the documents folder (XDG_DOCUMENTS_DIR, else the one configured in
// the xdg-user-dirs file "user-dirs.dirs", else $HOME/Documents), then
// $HOME/Documents. Every entry ends in "/ZynFX/".
//
// An environment variable that is set but empty counts as not set.
std::vector<std::string> ZynFXDocumentsFolders();

// True when the status of the file (or folder) at path can be read.
bool PathExists(const std::string& utf8Path);

// Opens the file for appending in binary mode ("ab"); null on failure.
std::FILE* OpenForAppend(const std::string& utf8Path);

// Local calendar time of t; false when it cannot be converted.
bool ToLocalTime(std::time_t t, std::tm* out);

#ifdef _WIN32
// UTF-8 to UTF-16 for the file functions. Text that is not valid UTF-8 is
// converted from the system ANSI code page instead; empty text gives empty.
std::wstring WidePath(const std::string& utf8);
// UTF-16 to UTF-8; empty on failure.
std::string Utf8FromWide(const std::wstring& wide);
#endif

}  // namespace platform
}  // namespace zyn
