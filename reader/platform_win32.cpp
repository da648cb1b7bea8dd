// The operating system layer on Windows: the standard handles, the scene file
// opened and read through the Win32 file API, committed virtual memory
// for the scene buffer, side files created or cut with CreateFileW, and folder
// listings. Names are
// taken in the ANSI code page, as the command line hands them to main(), and
// opened by their full paths in `\\?\` form.
#include "platform.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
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

std::filesystem::path file_system_path(const std::string& name) { return wide_name(name.c_str()); }

namespace {
std::atomic<int>* interrupt_flag = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
  int sig = 0;
  switch (event) {
    case CTRL_C_EVENT:
      sig = 2;
      break;
    case CTRL_BREAK_EVENT:
      sig = 15;
      break;
    case CTRL_CLOSE_EVENT:
      sig = 1;
      break;
    default:
      return FALSE;
  }
  int none = 0;
  if (!interrupt_flag->compare_exchange_strong(none, sig)) ExitProcess(static_cast<UINT>(128 + sig));
  return TRUE;
}
}  // namespace

void catch_interrupts(std::atomic<int>& signal) {
  interrupt_flag = &signal;
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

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

namespace {

// A file opened to be read from start to end; directories open too (with backup
// semantics), so that the caller can tell one from a file that is missing.
HANDLE open_for_reading(const char* name) {
  return CreateFileW(wide_name(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

SceneFile::~SceneFile() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

SceneFile::Opened SceneFile::open(const char* name) {
  // Directories open too (with backup semantics), so that one is a file that
  // cannot be read, as on other systems, not one that is missing.
  const HANDLE h = open_for_reading(name);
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

SceneFile::Regular SceneFile::open_regular(const char* name) {
  // A named pipe's client end opens without waiting (or fails while it is busy),
  // and a disk file is what GetFileType calls FILE_TYPE_DISK: devices and pipes
  // are not.
  const HANDLE h = open_for_reading(name);
  if (!usable(h)) return Regular::kCannotOpen;
  handle_ = reinterpret_cast<std::intptr_t>(h);
  if (GetFileType(h) != FILE_TYPE_DISK) return Regular::kNotRegular;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return Regular::kCannotOpen;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return Regular::kNotRegular;
  size_ = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
  return Regular::kOk;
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

namespace {

std::string system_reason(DWORD e) {
  switch (e) {
    case ERROR_ACCESS_DENIED:
      return "Permission denied";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "No such file or directory";
    default:
      return "cannot be read (error " + std::to_string(e) + ")";
  }
}

// The lock is a named mutex of the file's full path: a lock on the file itself
// would end with its handle, which must be closed before the new file can be moved
// over it, and a run waiting for it would then read the old file. A mutex whose
// run ended without releasing it is taken as free.
HANDLE path_mutex(const std::wstring& full) {
  std::wstring folded = full;
  CharUpperBuffW(folded.data(), static_cast<DWORD>(folded.size()));
  std::uint64_t hash = 14695981039346656037ull;
  for (const wchar_t c : folded) hash = (hash ^ static_cast<std::uint16_t>(c)) * 1099511628211ull;
  wchar_t name[64];
  wsprintfW(name, L"Local\\dravexls-patch-%08lx%08lx", static_cast<unsigned long>(hash >> 32),
            static_cast<unsigned long>(hash & 0xffffffffu));
  return CreateMutexW(nullptr, FALSE, name);
}

bool take(HANDLE mutex, DWORD wait) {
  const DWORD got = WaitForSingleObject(mutex, wait);
  return got == WAIT_OBJECT_0 || got == WAIT_ABANDONED;
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

void identity(const BY_HANDLE_FILE_INFORMATION& i, std::uint64_t id[5]) {
  id[0] = i.dwVolumeSerialNumber;
  id[1] = std::uint64_t{i.nFileIndexHigh} << 32 | i.nFileIndexLow;
  id[2] = std::uint64_t{i.nFileSizeHigh} << 32 | i.nFileSizeLow;
  id[3] = std::uint64_t{i.ftLastWriteTime.dwHighDateTime} << 32 | i.ftLastWriteTime.dwLowDateTime;
  id[4] = 0;
}

// The information of the file that `name` opens now.
bool named_file(const std::wstring& name, BY_HANDLE_FILE_INFORMATION& info) {
  const HANDLE h = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (!usable(h)) return false;
  const bool got = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  return got;
}

}  // namespace

bool list_entries(const std::string& name, std::vector<Entry>& entries, std::string& why) {
  std::wstring folder = wide_name(name.c_str());
  if (folder.empty() || folder.back() != L'\\') folder += L'\\';
  folder += L'*';
  WIN32_FIND_DATAW found;
  const HANDLE h = FindFirstFileW(folder.c_str(), &found);
  if (!usable(h)) {
    const DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND) return true;
    why = system_reason(e);
    return false;
  }
  do {
    const wchar_t* w = found.cFileName;
    if (std::wcscmp(w, L".") == 0 || std::wcscmp(w, L"..") == 0) continue;
    BOOL lossy = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w, -1, nullptr, 0, nullptr, &lossy);
    if (n <= 1 || lossy) continue;
    std::string narrow(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w, -1, narrow.data(), n, nullptr, nullptr);
    narrow.resize(static_cast<std::size_t>(n - 1));
    const EntryKind kind = found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? EntryKind::kFolder : EntryKind::kFile;
    entries.push_back({std::move(narrow), kind});
  } while (FindNextFileW(h, &found));
  const DWORD e = GetLastError();
  FindClose(h);
  if (e != ERROR_NO_MORE_FILES) {
    why = system_reason(e);
    return false;
  }
  return true;
}

bool same_file(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION info[2];
  const std::string* names[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    const HANDLE h = CreateFileW(wide_name(names[i]->c_str()).c_str(), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (!usable(h)) return false;
    const BOOL got = GetFileInformationByHandle(h, &info[i]);
    CloseHandle(h);
    if (!got) return false;
  }
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
}

InPlaceFile::~InPlaceFile() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  if (lock_ != -1) {
    ReleaseMutex(reinterpret_cast<HANDLE>(lock_));
    CloseHandle(reinterpret_cast<HANDLE>(lock_));
  }
}

InPlaceFile::Status InPlaceFile::open(const char* name, void (*waiting)(const char*)) {
  const std::wstring target = wide_name(name);
  const HANDLE mutex = path_mutex(target);
  if (!usable(mutex)) return Status::kCannotOpen;
  if (!take(mutex, 0)) {
    if (waiting) waiting(name);
    if (!take(mutex, INFINITE)) {
      CloseHandle(mutex);
      return Status::kCannotOpen;
    }
  }
  lock_ = reinterpret_cast<std::intptr_t>(mutex);
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Status::kCannotOpen;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Status::kNotFile;
  if (attributes & FILE_ATTRIBUTE_READONLY) return Status::kReadOnly;
  const HANDLE h = CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!usable(h)) return GetLastError() == ERROR_ACCESS_DENIED ? Status::kReadOnly : Status::kCannotOpen;
  handle_ = reinterpret_cast<std::intptr_t>(h);
  if (GetFileType(h) != FILE_TYPE_DISK) return Status::kNotRegular;
  BY_HANDLE_FILE_INFORMATION now;
  if (!GetFileInformationByHandle(h, &now)) return Status::kCannotOpen;
  identity(now, id_);
  links_ = now.nNumberOfLinks;
  path_ = name;
  return links_ > 1 ? Status::kLinked : Status::kOk;
}

// The new file is created beside the old one under a short name no file has, and
// moved over it once written through.
InPlaceFile::Status InPlaceFile::replace(const std::uint8_t* read, std::size_t read_size,
                                         const std::uint8_t* data, std::size_t size) {
  const HANDLE scene = reinterpret_cast<HANDLE>(handle_);
  const std::wstring target = wide_name(path_.c_str());
  const std::size_t slash = target.rfind(L'\\');
  const std::wstring folder = slash == std::wstring::npos ? L"." : target.substr(0, slash);
  std::wstring temp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (unsigned n = GetCurrentProcessId(), tries = 0; tries < 100 && !usable(h); ++n, ++tries) {
    temp = folder + L"\\dravexls-" + std::to_wstring(n % 1000000) + L".tmp";
    h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (!usable(h)) return Status::kCannotWrite;
  const bool written = write_all(h, reinterpret_cast<const char*>(data), size) && FlushFileBuffers(h) != 0;
  if (!CloseHandle(h) || !written) {
    DeleteFileW(temp.c_str());
    return Status::kCannotWrite;
  }
  // The file is still the one read: the same file under its name, of the same
  // size and time, with the same bytes.
  BY_HANDLE_FILE_INFORMATION now, named;
  std::uint64_t id[5];
  bool same = GetFileInformationByHandle(scene, &now) && named_file(target, named) &&
              same_file(now, named);
  if (same) {
    identity(now, id);
    same = std::equal(id, id + 5, id_) && static_cast<std::uint64_t>(read_size) == id_[2];
  }
  std::string part(std::size_t{1} << 20, '\0');
  for (std::size_t at = 0; same && at < read_size; at += part.size()) {
    const DWORD n = static_cast<DWORD>(std::min(part.size(), read_size - at));
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(at) >> 32);
    DWORD got = 0;
    same = ReadFile(scene, part.data(), n, &got, &where) && got == n &&
           std::memcmp(part.data(), read + at, n) == 0;
  }
  if (!same) {
    DeleteFileW(temp.c_str());
    return Status::kChanged;
  }
  // A file open in this process cannot be replaced; the mutex stays taken.
  CloseHandle(scene);
  handle_ = -1;
  if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(temp.c_str());
    return Status::kCannotWrite;
  }
  return Status::kOk;
}

}  // namespace drx::platform
