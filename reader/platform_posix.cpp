// The operating system layer on POSIX systems: file descriptors 0, 1 and 2, the
// scene file opened and read (by parts at once where large), anonymous mappings for
// the scene buffer, and side files opened without blocking.
#include "platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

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

std::filesystem::path file_system_path(const std::string& name) { return name; }

namespace {
std::atomic<int>* interrupt_flag = nullptr;

void on_interrupt(int sig) {
  int none = 0;
  if (!interrupt_flag->compare_exchange_strong(none, sig)) ::_exit(128 + sig);
}
}  // namespace

void catch_interrupts(std::atomic<int>& signal) {
  interrupt_flag = &signal;
  struct sigaction sa = {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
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

SceneFile::Regular SceneFile::open_regular(const char* name) {
  const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Regular::kCannotOpen;
  handle_ = fd;
  struct stat st;
  if (::fstat(fd, &st) != 0) return Regular::kCannotOpen;
  if (!S_ISREG(st.st_mode)) return Regular::kNotRegular;
  // A regular file never waits; the flag only mattered while it was opened.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return Regular::kCannotOpen;
  if (st.st_size > 0) size_ = static_cast<std::uint64_t>(st.st_size);
  return Regular::kOk;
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
  // untouched. An empty file is not cut: ext4 takes a cut to nothing for a file
  // being replaced and writes its new data out to the disk when it is closed,
  // which holds up the close of a large output for a tenth of a second and more.
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct stat st;
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_size != 0 && ::ftruncate(fd, 0) != 0) ||
      flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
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

bool list_entries(const std::string& name, std::vector<Entry>& entries, std::string& why) {
  DIR* dir = ::opendir(name.c_str());
  if (!dir) {
    why = std::strerror(errno);
    return false;
  }
  bool ok = true;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) {
      if (errno != 0) {
        why = std::strerror(errno);
        ok = false;
      }
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    EntryKind kind = EntryKind::kOther;
    if (::fstatat(::dirfd(dir), e->d_name, &st, 0) != 0) {
      kind = errno == ENOENT || errno == ENOTDIR ? EntryKind::kNowhere
             : errno == ELOOP                  ? EntryKind::kLinkLoop
                                               : EntryKind::kUnknown;
    } else if (S_ISREG(st.st_mode)) {
      kind = EntryKind::kFile;
    } else if (S_ISDIR(st.st_mode)) {
      kind = EntryKind::kFolder;
    } else if (S_ISFIFO(st.st_mode)) {
      kind = EntryKind::kFifo;
    } else if (S_ISCHR(st.st_mode)) {
      kind = EntryKind::kCharDevice;
    } else if (S_ISBLK(st.st_mode)) {
      kind = EntryKind::kBlockDevice;
    } else if (S_ISSOCK(st.st_mode)) {
      kind = EntryKind::kSocket;
    }
    entries.push_back({e->d_name, kind});
  }
  ::closedir(dir);
  return ok;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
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
