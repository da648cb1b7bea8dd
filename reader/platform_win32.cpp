// The operating system layer on Windows: the standard handles, the scene file read
// by its size or to its end through the Win32 file API, committed virtual memory
// for the scene buffer, and side files created or cut with CreateFileA. Names are
// taken in the ANSI code page, as the command line hands them to main().
#include "platform.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace drx::platform {

const bool kDosLineEnds = true;

namespace {

bool usable(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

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

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (usable(h_)) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// One read of at most n bytes; -1 on an error. The end of a pipe whose writer has
// gone is the end of the input.
long long read_some(HANDLE h, std::uint8_t* to, std::size_t n) {
  const DWORD ask = static_cast<DWORD>(n < (std::size_t{1} << 30) ? n : std::size_t{1} << 30);
  DWORD got = 0;
  if (!ReadFile(h, to, ask, &got, nullptr)) {
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  }
  return got;
}

// A file whose size is known: read by it, in as many reads as it takes.
Loaded read_by_size(HANDLE h, std::uint64_t size, std::uint64_t limit, SceneMemory& memory) {
  Loaded r;
  if (size >= limit || size > SIZE_MAX - 2) {
    r.status = LoadStatus::kTooLarge;
    return r;
  }
  const std::size_t n = static_cast<std::size_t>(size);
  if (!memory.resize(n + 2)) {
    r.status = LoadStatus::kNoMemory;
    r.asked = size + 2;
    return r;
  }
  while (r.length < n) {
    const long long got = read_some(h, memory.data() + r.length, n - r.length);
    if (got < 0) {
      r.status = LoadStatus::kCannotRead;
      return r;
    }
    if (got == 0) break;
    r.length += static_cast<std::size_t>(got);
  }
  return r;
}

// A pipe or a device: read until it ends, the block growing as it fills.
Loaded read_to_end(HANDLE h, std::uint64_t limit, SceneMemory& memory) {
  Loaded r;
  std::size_t cap = std::size_t{1} << 16;
  if (!memory.resize(cap)) {
    r.status = LoadStatus::kNoMemory;
    r.asked = cap;
    return r;
  }
  for (;;) {
    if (r.length + 2 == cap) {
      if (r.length >= limit) {
        r.status = LoadStatus::kTooLarge;
        return r;
      }
      std::uint64_t grown = 2 * std::uint64_t{cap};
      if (grown - 2 > limit) grown = limit + 2;
      if (grown > SIZE_MAX || !memory.resize(static_cast<std::size_t>(grown))) {
        r.status = LoadStatus::kNoMemory;
        r.asked = grown;
        return r;
      }
      cap = static_cast<std::size_t>(grown);
    }
    const long long got = read_some(h, memory.data() + r.length, cap - 2 - r.length);
    if (got < 0) {
      r.status = LoadStatus::kCannotRead;
      return r;
    }
    if (got == 0) break;
    r.length += static_cast<std::size_t>(got);
  }
  if (r.length >= limit) {
    r.status = LoadStatus::kTooLarge;
    return r;
  }
  memory.resize(r.length + 2);
  return r;
}

}  // namespace

// There are no descriptor numbers to be taken over: a side file never becomes
// standard output. Only a missing standard output is refused.
bool open_standard_streams() { return usable(GetStdHandle(STD_OUTPUT_HANDLE)); }

// A pipe whose reader has gone fails the write; there is no signal.
void ignore_broken_pipes() {}

bool stdout_is_terminal() { return is_console(GetStdHandle(STD_OUTPUT_HANDLE)); }
bool stderr_is_terminal() { return is_console(GetStdHandle(STD_ERROR_HANDLE)); }

bool write_stdout(const char* data, std::size_t size) {
  return write_all(GetStdHandle(STD_OUTPUT_HANDLE), data, size);
}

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

Loaded load_scene(const char* name, std::uint64_t limit, SceneMemory& memory) {
  // Directories open too (with backup semantics), so that one is a file that
  // cannot be read, as on other systems, not one that is missing.
  Handle h(CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS,
                       nullptr));
  if (!usable(h.get())) return {LoadStatus::kCannotOpen, 0, 0};
  const DWORD type = GetFileType(h.get());
  if (type == FILE_TYPE_DISK) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h.get(), &info)) return {LoadStatus::kCannotOpen, 0, 0};
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return {LoadStatus::kCannotRead, 0, 0};
    const std::uint64_t size = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
    if (size > 0) return read_by_size(h.get(), size, limit, memory);
  }
  return read_to_end(h.get(), limit, memory);
}

SideFile::~SideFile() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

// A read-only file of that name, or a directory, cannot be created; nor is anything
// but a file on a disk taken (a device name such as NUL or CON).
bool SideFile::create(const char* name) {
  HANDLE h = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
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

}  // namespace drx::platform
