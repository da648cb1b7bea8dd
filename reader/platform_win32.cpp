// The operating system layer on Windows: the standard handles, the scene file
// opened and read through the Win32 file API, committed virtual memory
// for the scene buffer, side files created or cut with CreateFileW, and folder
// listings. Names are
// taken in the ANSI code page, as the command line hands them to main(), and
// opened by their full paths in `\\?\` form.
#include "platform.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

namespace drx::platform {

const bool kDosLineEnds = true;
// Reads of one synchronous handle take their turns.
const bool kPartedReads = false;

namespace {

bool usable(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

bool starts_with(const std::wstring& s, const wchar_t* prefix) { return s.rfind(prefix, 0) == 0; }

// A name as the wide-character calls are given it: the full path in its `\\?\` form
// (`\\?\UNC\` on a share), which is not held to MAX_PATH characters, as mod folders
// nest deeply. The system takes a `\\?\` name as it is, so the full path is made
// first, as for any other name: the current directory, `.` and `..`, `/` for `\`,
// trailing dots and blanks. Devices (NUL, CON, `\\.\` names), names in `\\?\` form
// already and anything else that is no path on a drive or a share are passed as
// they are, and open as they always have.
std::wstring wide_name(const char* name) {
  const int n = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, name, -1, wide.data(), n);
  wide.resize(static_cast<std::size_t>(n - 1));
  // CreateFile knows the console buffers by the names CONIN$ and CONOUT$ alone.
  if (starts_with(wide, L"\\\\?\\") || starts_with(wide, L"\\\\.\\") ||
      lstrcmpiW(wide.c_str(), L"CONIN$") == 0 || lstrcmpiW(wide.c_str(), L"CONOUT$") == 0) {
    return wide;
  }
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return wide;
  std::wstring full(size, L'\0');
  const DWORD got = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (got == 0 || got >= size) return wide;
  full.resize(got);
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
  if (starts_with(full, L"\\\\") && !starts_with(full, L"\\\\.\\") &&
      !starts_with(full, L"\\\\?\\")) {
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return wide;
}

bool is_console(HANDLE h) {
  DWORD mode;
  return usable(h) && GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode);
}

bool write_all(HANDLE h, const char* data, std::size_t size) {
  // A console takes a limited amount per call; files and pipes take a lot.
  const std::size_t most = is_console(h) ? std::size_t{1} << 15 : std::size_t{1} << 30;
  while (size > 0) {
    const DWORD n = static_cast<DWORD>(size < most ? size : most);
    DWORD done = 0;
    if (!WriteFile(h, data, n, &done, nullptr)) return false;
    data += done;
    size -= done;
  }
  return true;
}

}  // namespace

// There are no descriptor numbers to be taken over: a side file never becomes
// standard output. Only a missing standard output is refused.
bool open_standard_streams() { return usable(GetStdHandle(STD_OUTPUT_HANDLE)); }

// A pipe whose reader has gone, or a full disk, fails the write; there is no signal.
void ignore_write_signals() {}

// The same file is the same volume and file index. Under Wine, standard output
// redirected by a Unix shell is a handle without a volume, whose information
// cannot be had: that redirect is not recognised.
bool stdout_is_file(const char* name) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!usable(out) || GetFileType(out) != FILE_TYPE_DISK) return false;
  const HANDLE h = CreateFileW(wide_name(name).c_str(), 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (!usable(h)) return false;
  BY_HANDLE_FILE_INFORMATION a, b;
  const bool same = GetFileInformationByHandle(out, &a) && GetFileInformationByHandle(h, &b) &&
                    a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                    a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  CloseHandle(h);
  return same;
}

bool stdout_is_terminal() { return is_console(GetStdHandle(STD_OUTPUT_HANDLE)); }
bool stderr_is_terminal() { return is_console(GetStdHandle(STD_ERROR_HANDLE)); }

bool write_stdout(const char* data, std::size_t size) {
  return write_all(GetStdHandle(STD_OUTPUT_HANDLE), data, size);
}

// The processors of the process's affinity mask (of its first processor group,
// where a machine has more than 64).
unsigned usable_cores() {
  DWORD_PTR process = 0, system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned n = 0;
    for (; process != 0; process &= process - 1) ++n;
    return n;
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

// Windows has no way to lend pages to a pipe: a plain write.
bool write_stdout_kept(const char* data, std::size_t size) { return write_stdout(data, size); }

// The error stream is a text stream too: its line ends are "\r\n".
void write_stderr(std::string_view line) {
  std::string text;
  for (char c : line) {
    if (c == '\n') text += '\r';
    text += c;
  }
  const HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  if (usable(h)) write_all(h, text.data(), text.size());
}

SceneMemory::~SceneMemory() {
  if (data_) VirtualFree(data_, 0, MEM_RELEASE);
}

BulkMemory::~BulkMemory() {
  if (data_) VirtualFree(data_, 0, MEM_RELEASE);
}

// Committed pages are made present as they are first written.
bool BulkMemory::reserve(std::size_t size) {
  void* p = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (!p) return false;
  data_ = static_cast<std::uint8_t*>(p);
  size_ = size;
  return true;
}

// Committed pages read as zeros; a new size is a new block with the old bytes.
bool SceneMemory::resize(std::size_t size) {
  void* p = VirtualAlloc(nullptr, size == 0 ? 1 : size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (p == nullptr) return false;
  if (data_ != nullptr) {
    std::memcpy(p, data_, size < size_ ? size : size_);
    VirtualFree(data_, 0, MEM_RELEASE);
  }
  data_ = static_cast<std::uint8_t*>(p);
  size_ = size;
  return true;
}

SceneFile::~SceneFile() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

SceneFile::Opened SceneFile::open(const char* name) {
  // Directories open too (with backup semantics), so that one is a file that
  // cannot be read, as on other systems, not one that is missing.
  const HANDLE h = CreateFileW(wide_name(name).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (!usable(h)) return Opened::kCannotOpen;
  handle_ = reinterpret_cast<std::intptr_t>(h);
  if (GetFileType(h) == FILE_TYPE_DISK) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return Opened::kCannotOpen;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return Opened::kCannotRead;
    size_ = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
  }
  return Opened::kOk;
}

// The end of a pipe whose writer has gone is the end of the input.
long long SceneFile::read_some(std::uint8_t* to, std::size_t n) {
  const DWORD ask = static_cast<DWORD>(n < (std::size_t{1} << 30) ? n : std::size_t{1} << 30);
  DWORD got = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), to, ask, &got, nullptr)) {
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  }
  return got;
}

long long SceneFile::read_at(std::uint8_t* to, std::size_t n, std::uint64_t offset) {
  const DWORD ask = static_cast<DWORD>(n < (std::size_t{1} << 30) ? n : std::size_t{1} << 30);
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), to, ask, &got, &at)) {
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return got;
}

SideFile::~SideFile() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

// A read-only file of that name, or a directory, cannot be created; nor is anything
// but a file on a disk taken (a device name such as NUL or CON).
bool SideFile::create(const char* name) {
  HANDLE h = CreateFileW(wide_name(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!usable(h)) {
    handle_ = -1;
    return false;
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    handle_ = -1;
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return true;
}

bool SideFile::write(const char* data, std::size_t size) {
  return write_all(reinterpret_cast<HANDLE>(handle_), data, size);
}

bool SideFile::close() {
  const HANDLE h = reinterpret_cast<HANDLE>(handle_);
  handle_ = -1;
  return CloseHandle(h) != 0;
}

ListStatus list_folder(const char* name, std::vector<std::string>& names) {
  std::wstring folder = wide_name(name);
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_NAME
               ? ListStatus::kMissing
               : ListStatus::kCannotRead;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ListStatus::kNotFolder;
  if (folder.empty() || folder.back() != L'\\') folder += L'\\';
  folder += L'*';
  WIN32_FIND_DATAW found;
  const HANDLE h = FindFirstFileW(folder.c_str(), &found);
  if (!usable(h)) return GetLastError() == ERROR_FILE_NOT_FOUND ? ListStatus::kOk : ListStatus::kCannotRead;
  ListStatus status = ListStatus::kOk;
  do {
    const wchar_t* w = found.cFileName;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    // A name the code page cannot hold cannot be what a scene names.
    BOOL lossy = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w, -1, nullptr, 0, nullptr, &lossy);
    if (n <= 1 || lossy) continue;
    std::string narrow(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w, -1, narrow.data(), n, nullptr, nullptr);
    narrow.resize(static_cast<std::size_t>(n - 1));
    names.push_back(std::move(narrow));
  } while (FindNextFileW(h, &found));
  if (GetLastError() != ERROR_NO_MORE_FILES) status = ListStatus::kCannotRead;
  FindClose(h);
  return status;
}

// The new file is created beside the old one, under a name no file has, and moved
// over it once written through.
bool replace_file(const char* name, const std::uint8_t* data, std::size_t size) {
  const std::wstring target = wide_name(name);
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  std::wstring temp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (unsigned n = GetCurrentProcessId(), tries = 0; tries < 100 && !usable(h); ++n, ++tries) {
    temp = target + L".patch-" + std::to_wstring(n);
    h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                    nullptr);
  }
  if (!usable(h)) return false;
  const bool written = write_all(h, reinterpret_cast<const char*>(data), size) &&
                       FlushFileBuffers(h) != 0;
  if (!CloseHandle(h) || !written ||
      !MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace drx::platform
