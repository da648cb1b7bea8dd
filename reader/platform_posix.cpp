// The operating system layer on POSIX systems: file descriptors 0, 1 and 2, the
// scene file read by its size (a large one in parts on a few threads) or to its
// end, anonymous mappings for the scene buffer, and side files opened without
// blocking.
#include "platform.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace drx::platform {

const bool kDosLineEnds = false;

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Files from this size on are read in parts, into a block of huge pages that the
// reading threads make present.
constexpr std::size_t kPartedLoad = std::size_t{16} << 20;

bool fd_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Puts the null device on a closed descriptor.
void fill_with_null(int fd, int flags) {
  if (fd_open(fd)) return;
  const int n = ::open("/dev/null", flags | O_CLOEXEC);
  if (n < 0 || n == fd) {
    if (n == fd) ::fcntl(fd, F_SETFD, 0);
    return;
  }
  ::dup2(n, fd);
  ::close(n);
}

// Waits until fd is ready for `events`; false when the wait itself fails.
bool wait_ready(int fd, short events) {
  pollfd p{fd, events, 0};
  for (;;) {
    if (::poll(&p, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Standard output may have been left non-blocking by the program that
      // started this one: a full pipe is waited for, not a failure.
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd, POLLOUT)) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// One read; -1 on an error, waiting on an input that does not block.
ssize_t read_some(int fd, std::uint8_t* to, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd, to, n);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd, POLLIN)) continue;
    return -1;
  }
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Bytes [from, to) of the file into mem + from, in as many reads as it takes; the
// count read before the file ended, or -1 on an error.
long long read_part(int fd, std::uint8_t* mem, std::size_t from, std::size_t to) {
  std::size_t at = from;
  while (at < to) {
    ssize_t got;
    do {
      got = ::pread(fd, mem + at, to - at, static_cast<off_t>(at));
    } while (got < 0 && errno == EINTR);
    if (got < 0) return -1;
    if (got == 0) break;
    at += static_cast<std::size_t>(got);
  }
  return static_cast<long long>(at - from);
}

// A large file is read in parts on a few threads: making the block's pages present
// and copying the file into them is most of loading it, and the parts' are
// independent. Returns the bytes read before the first part the file ended in, or
// -1 on an error; the block past them is left zero.
long long read_in_parts(int fd, std::uint8_t* mem, std::size_t n) {
  constexpr std::size_t kPart = std::size_t{2} << 20;
  const unsigned cores = std::thread::hardware_concurrency();
  const unsigned parts = cores >= 4 ? std::min(4u, cores - 1) : 1;
  const std::size_t per = ((n + parts - 1) / parts + kPart - 1) & ~(kPart - 1);
  std::vector<long long> got(parts, 0);
  std::vector<std::thread> threads;
  std::vector<unsigned> left;  // parts no thread could be started for
  for (unsigned i = 1; i < parts; ++i) {
    if (std::size_t{i} * per >= n) break;
    try {
      threads.emplace_back([&, i] { got[i] = read_part(fd, mem, i * per, std::min(n, (i + 1) * per)); });
    } catch (const std::system_error&) {
      left.push_back(i);
    }
  }
  got[0] = read_part(fd, mem, 0, std::min(n, per));
  for (unsigned i : left) got[i] = read_part(fd, mem, i * per, std::min(n, (i + 1) * per));
  for (std::thread& t : threads) t.join();
  std::size_t length = 0;
  for (unsigned i = 0; i < parts && std::size_t{i} * per < n; ++i) {
    if (got[i] < 0) return -1;
    length += static_cast<std::size_t>(got[i]);
    if (static_cast<std::size_t>(got[i]) < std::min(n, (i + 1) * per) - i * per) {
      // The file ended early (it shrank since its size was taken): what the later
      // parts read does not follow on.
      std::memset(mem + length, 0, n - length);
      break;
    }
  }
  return static_cast<long long>(length);
}

// A file whose size is known: read by it, in as many reads as it takes.
Loaded read_by_size(int fd, std::uint64_t size, std::uint64_t limit, SceneMemory& memory) {
  Loaded r;
  if (size >= limit) {
    r.status = LoadStatus::kTooLarge;
    return r;
  }
  const std::size_t n = static_cast<std::size_t>(size);
  if (!memory.resize(n + 2)) {
    r.status = LoadStatus::kNoMemory;
    r.asked = size + 2;
    return r;
  }
  if (n >= kPartedLoad) {
    const long long got = read_in_parts(fd, memory.data(), n);
    if (got < 0) {
      r.status = LoadStatus::kCannotRead;
      return r;
    }
    r.length = static_cast<std::size_t>(got);
    return r;
  }
  while (r.length < n) {
    const ssize_t got = read_some(fd, memory.data() + r.length, n - r.length);
    if (got < 0) {
      r.status = LoadStatus::kCannotRead;
      return r;
    }
    if (got == 0) break;
    r.length += static_cast<std::size_t>(got);
  }
  return r;
}

// A pipe, a terminal or a device: read until it ends, the block growing as it fills.
Loaded read_to_end(int fd, std::uint64_t limit, SceneMemory& memory) {
  Loaded r;
  std::size_t cap = std::size_t{1} << 16;
  if (!memory.resize(cap)) {
    r.status = LoadStatus::kNoMemory;
    r.asked = cap;
    return r;
  }
  for (;;) {
    if (r.length + 2 == cap) {
      // Never more than the limit + 2 bytes: a full block at the limit is refused.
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
    const ssize_t got = read_some(fd, memory.data() + r.length, cap - 2 - r.length);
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
  memory.resize(r.length + 2);  // only ever smaller here
  return r;
}

}  // namespace

bool open_standard_streams() {
  fill_with_null(0, O_RDONLY);
  fill_with_null(2, O_WRONLY);
  return fd_open(1);
}

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

bool stdout_is_terminal() { return ::isatty(1) == 1; }
bool stderr_is_terminal() { return ::isatty(2) == 1; }

bool write_stdout(const char* data, std::size_t size) { return write_all(1, data, size); }

void write_stderr(std::string_view line) {
  for (;;) {
    const ssize_t n = ::write(2, line.data(), line.size());
    if (n >= 0 || errno != EINTR) return;
  }
}

SceneMemory::~SceneMemory() {
  if (data_) ::munmap(data_, size_);
}

BulkMemory::~BulkMemory() {
  if (data_) ::munmap(data_, size_);
}

bool BulkMemory::reserve(std::size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return false;
#ifdef MADV_HUGEPAGE
  ::madvise(p, size, MADV_HUGEPAGE);
#endif
  data_ = static_cast<std::uint8_t*>(p);
  size_ = size;
  return true;
}

void BulkMemory::make_present(std::size_t offset, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  ::madvise(data_ + offset, size, MADV_POPULATE_WRITE);
#else
  (void)offset;
  (void)size;
#endif
}

namespace {

// A block of `size` bytes. A small one is made present when it is allocated
// rather than faulted in a page at a time as the file is read into it; a large one
// starts on a huge-page boundary and is made present in huge pages, where the
// system has them, by the threads that read the file into it.
void* map_block(std::size_t size) {
  if (size < kPartedLoad) {
    return ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  }
  const std::size_t span = size + kHugePage;
  void* p = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return p;
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t start = (at + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t end = (start + size + page - 1) & ~(page - 1);
  if (start > at) ::munmap(p, start - at);
  if (at + span > end) ::munmap(reinterpret_cast<void*>(end), at + span - end);
  void* block = reinterpret_cast<void*>(start);
#ifdef MADV_HUGEPAGE
  ::madvise(block, size, MADV_HUGEPAGE);
#endif
  return block;
}

}  // namespace

bool SceneMemory::resize(std::size_t size) {
  void* p;
  if (data_ == nullptr) {
    p = map_block(size);
  } else {
    p = ::mremap(data_, size_, size, MREMAP_MAYMOVE);
  }
  if (p == MAP_FAILED) return false;
  data_ = static_cast<std::uint8_t*>(p);
  size_ = size;
  return true;
}

Loaded load_scene(const char* name, std::uint64_t limit, SceneMemory& memory) {
  Fd fd(::open(name, O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return {LoadStatus::kCannotOpen, 0, 0};
  // A regular file of size 0 may still have content (as files of /proc do): it is
  // read to its end like a pipe.
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    return read_by_size(fd.get(), static_cast<std::uint64_t>(st.st_size), limit, memory);
  }
  return read_to_end(fd.get(), limit, memory);
}

SideFile::~SideFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool SideFile::create(const char* name) {
  // Opened without blocking, so that a FIFO of that name cannot hold the run, and
  // cut only once it is known to be a regular file: a device or a pipe is refused
  // untouched.
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct stat st;
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(fd, 0) != 0 || flags == -1 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return false;
  }
  handle_ = fd;
  return true;
}

bool SideFile::write(const char* data, std::size_t size) {
  return write_all(static_cast<int>(handle_), data, size);
}

bool SideFile::close() {
  const int fd = static_cast<int>(handle_);
  handle_ = -1;
  return ::close(fd) == 0;
}

}  // namespace drx::platform
