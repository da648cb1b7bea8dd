// The operating system layer on POSIX systems: file descriptors 0, 1 and 2, the
// scene file opened and read (by parts at once where large), anonymous mappings for
// the scene buffer, and side files opened without blocking.
#include "platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace drx::platform {

const bool kDosLineEnds = false;
const bool kPartedReads = true;

namespace {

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

}  // namespace

unsigned usable_cores() {
#ifdef __linux__
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
#endif
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

bool open_standard_streams() {
  fill_with_null(0, O_RDONLY);
  fill_with_null(2, O_WRONLY);
  return fd_open(1);
}

// A write past RLIMIT_FSIZE then fails with EFBIG instead of raising SIGXFSZ.
void ignore_write_signals() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

// A side file is opened through symbolic links, so the name is followed too.
bool stdout_is_file(const char* name) {
  struct stat out, file;
  return ::fstat(1, &out) == 0 && S_ISREG(out.st_mode) && ::stat(name, &file) == 0 &&
         out.st_dev == file.st_dev && out.st_ino == file.st_ino;
}

bool stdout_is_terminal() { return ::isatty(1) == 1; }
bool stderr_is_terminal() { return ::isatty(2) == 1; }

bool write_stdout(const char* data, std::size_t size) { return write_all(1, data, size); }

namespace {

// Standard output is a pipe that takes pages by reference: asked once, and its
// capacity raised so that one call hands over more than 16 pages.
bool stdout_takes_pages() {
#ifdef __linux__
  static const bool pipe = [] {
    struct stat st;
    if (::fstat(1, &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
    ::fcntl(1, F_SETPIPE_SZ, 1 << 20);  // at most the system's limit; a refusal changes nothing
    return true;
  }();
  return pipe;
#else
  return false;
#endif
}

}  // namespace

// vmsplice without SPLICE_F_GIFT: the pipe refers to the pages until they are
// read, which is why the bytes must never change again. Where the system refuses
// (an old kernel, a file system's pipe), the rest is written.
bool write_stdout_kept(const char* data, std::size_t size) {
#ifdef __linux__
  if (stdout_takes_pages()) {
    while (size > 0) {
      iovec v{const_cast<char*>(data), size};
      const ssize_t n = ::vmsplice(1, &v, 1, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(1, POLLOUT)) continue;
        if (errno == EINVAL || errno == ENOSYS || errno == EBADF) break;
        return false;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }
#endif
  return write_all(1, data, size);
}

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

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// A block of `size` bytes. A small one is made present when it is allocated
// rather than faulted in a page at a time as the file is read into it; one that a
// parted read fills starts on a huge-page boundary and is made present in huge
// pages, where the system has them, by the threads that read the file into it.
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

SceneFile::~SceneFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

SceneFile::Opened SceneFile::open(const char* name) {
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Opened::kCannotOpen;
  handle_ = fd;
  struct stat st;
  if (::fstat(fd, &st) != 0) return Opened::kCannotOpen;
  // A regular file of size 0 may still have content (as files of /proc do): it is
  // read to its end like a pipe.
  if (S_ISREG(st.st_mode) && st.st_size > 0) size_ = static_cast<std::uint64_t>(st.st_size);
  return Opened::kOk;
}

long long SceneFile::read_some(std::uint8_t* to, std::size_t n) {
  const int fd = static_cast<int>(handle_);
  for (;;) {
    const ssize_t got = ::read(fd, to, n);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    // An input left non-blocking by the program that started this one is waited for.
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd, POLLIN)) continue;
    return -1;
  }
}

long long SceneFile::read_at(std::uint8_t* to, std::size_t n, std::uint64_t offset) {
  for (;;) {
    const ssize_t got = ::pread(static_cast<int>(handle_), to, n, static_cast<off_t>(offset));
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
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

ListStatus list_folder(const char* name, std::vector<std::string>& names) {
  struct stat st;
  if (::stat(name, &st) != 0) return errno == ENOENT || errno == ENOTDIR ? ListStatus::kMissing : ListStatus::kCannotRead;
  if (!S_ISDIR(st.st_mode)) return ListStatus::kNotFolder;
  DIR* dir = ::opendir(name);
  if (!dir) return ListStatus::kCannotRead;
  ListStatus status = ListStatus::kOk;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) {
      if (errno != 0) status = ListStatus::kCannotRead;
      break;
    }
    // A pipe or a device of a wanted name would hold the run when it is opened;
    // what a link or an unknown type is, is asked of the link's target.
    struct stat entry;
    if (e->d_type != DT_REG) {
      const bool ask = e->d_type == DT_LNK || e->d_type == DT_UNKNOWN;
      if (!ask || ::fstatat(::dirfd(dir), e->d_name, &entry, 0) != 0 || !S_ISREG(entry.st_mode)) continue;
    }
    names.emplace_back(e->d_name);
  }
  ::closedir(dir);
  return status;
}

// The new file is made with mkstemp in the folder of the file itself, so that the
// rename stays within one file system.
bool replace_file(const char* name, const std::uint8_t* data, std::size_t size) {
  std::string target = name;
  if (char* real = ::realpath(name, nullptr)) {
    target = real;
    std::free(real);
  }
  struct stat st;
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::string temp = target + ".patch-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  const bool written = write_all(fd, reinterpret_cast<const char*>(data), size) &&
                       ::fchmod(fd, st.st_mode & 07777) == 0 && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !written || ::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace drx::platform
