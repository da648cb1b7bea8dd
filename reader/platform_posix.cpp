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
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>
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

namespace {

// Standard output is a pipe: asked once, before the first write, and its capacity
// raised to 1 MiB. A pipe of the default 16 pages takes a buffer of the writer in
// sixteen turns, each a switch to the reader and back, which cost the text
// programs a fifth to near half of their time into a pipe on three cores; one
// vmsplice call also hands over more than 16 pages.
bool stdout_is_pipe() {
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

bool write_stdout(const char* data, std::size_t size) {
  stdout_is_pipe();
  return write_all(1, data, size);
}

// vmsplice without SPLICE_F_GIFT: the pipe refers to the pages until they are
// read, which is why the bytes must never change again. Where the system refuses
// (an old kernel, a file system's pipe), the rest is written.
bool write_stdout_kept(const char* data, std::size_t size) {
#ifdef __linux__
  if (stdout_is_pipe()) {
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

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void identity(const struct stat& st, std::uint64_t id[5]) {
  id[0] = static_cast<std::uint64_t>(st.st_dev);
  id[1] = static_cast<std::uint64_t>(st.st_ino);
  id[2] = static_cast<std::uint64_t>(st.st_size);
  id[3] = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
  id[4] = static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
}

// The name of the new file while it has one, for the handlers of the signals that
// end a run: they remove it, then end the run as the signal would have.
char g_temp_name[4096];
volatile std::sig_atomic_t g_temp_named = 0;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void remove_temp_and_end(int sig) {
  const int saved = errno;
  if (g_temp_named) ::unlink(g_temp_name);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
  errno = saved;  // for the moment until the signal, raised again, ends the run
}

// Handlers for the time the new file exists; the signals that were ignored stay so.
class TempGuard {
 public:
  TempGuard() {
    struct sigaction a {};
    a.sa_handler = remove_temp_and_end;
    sigemptyset(&a.sa_mask);
    for (const int sig : kEndingSignals) sigaddset(&a.sa_mask, sig);
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      struct sigaction old {};
      ::sigaction(kEndingSignals[i], nullptr, &old);
      saved_[i] = old;
      if (old.sa_handler != SIG_IGN) ::sigaction(kEndingSignals[i], &a, nullptr);
    }
  }
  ~TempGuard() {
    g_temp_named = 0;
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) ::sigaction(kEndingSignals[i], &saved_[i], nullptr);
  }
  // The new file has `name` from now on (false: no more).
  static bool name(const std::string& name) {
    if (name.size() >= sizeof g_temp_name) return false;
    g_temp_named = 0;
    std::memcpy(g_temp_name, name.c_str(), name.size() + 1);
    g_temp_named = 1;
    return true;
  }
  static void unname() { g_temp_named = 0; }

 private:
  struct sigaction saved_[std::size(kEndingSignals)];
};

// A short name for the new file, so that a scene whose name is as long as a name
// may be gets one too: the folder, "dravexls-", six letters.
std::string temp_name(const std::string& folder, unsigned& seed) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = folder + "/dravexls-";
  for (int i = 0; i < 6; ++i) {
    seed = seed * 1103515245u + 12345u;
    name += kLetters[(seed >> 16) % 36];
  }
  return name;
}

bool read_all_at(int fd, std::uint8_t* to, std::size_t n, std::uint64_t offset) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, to, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    to += got;
    n -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

// The extended attributes of `from` (the ACLs are among them) set on `to`; false
// with the name of one that could not be, unless `to` has it already as it is.
bool copy_attributes(int from, int to, std::string& failed) {
  ssize_t n = ::flistxattr(from, nullptr, 0);
  if (n < 0) return errno == ENOTSUP;
  std::vector<char> names(static_cast<std::size_t>(n) + 1);
  n = ::flistxattr(from, names.data(), names.size());
  if (n < 0) return false;
  std::vector<char> value, there;
  for (const char* a = names.data(); a < names.data() + n; a += std::strlen(a) + 1) {
    ssize_t v = ::fgetxattr(from, a, nullptr, 0);
    if (v >= 0) {
      value.resize(static_cast<std::size_t>(v) + 1);
      v = ::fgetxattr(from, a, value.data(), value.size());
    }
    if (v >= 0 && ::fsetxattr(to, a, value.data(), static_cast<std::size_t>(v), 0) == 0) continue;
    if (v >= 0) {
      there.resize(static_cast<std::size_t>(v) + 1);
      const ssize_t t = ::fgetxattr(to, a, there.data(), there.size());
      if (t == v && std::memcmp(there.data(), value.data(), static_cast<std::size_t>(v)) == 0) continue;
    }
    failed = a;
    return false;
  }
  return true;
}

}  // namespace

InPlaceFile::~InPlaceFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

// flock, not fcntl's locks: those go when any descriptor of the file in this
// process is closed, and the scene is opened again to be read. A run that waited
// may hold the lock of a file that the run before it has since replaced: it opens
// the new one then.
InPlaceFile::Status InPlaceFile::open(const char* name, void (*waiting)(const char*)) {
  bool told = false;
  for (;;) {
    path_ = name;
    if (char* real = ::realpath(name, nullptr)) {
      path_ = real;
      std::free(real);
    }
    struct stat st;
    if (::stat(path_.c_str(), &st) != 0) return Status::kCannotOpen;
    if (S_ISDIR(st.st_mode)) return Status::kNotFile;
    if (!S_ISREG(st.st_mode)) return Status::kNotRegular;
    const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      // A file that cannot be read either is one that cannot be opened.
      const bool denied = errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY;
      return denied && ::faccessat(AT_FDCWD, path_.c_str(), R_OK, AT_EACCESS) == 0 ? Status::kReadOnly : Status::kCannotOpen;
    }
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = fd;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return Status::kCannotOpen;
      if (!told && waiting) waiting(name);
      told = true;
      while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return Status::kCannotOpen;
      }
    }
    struct stat now, named;
    if (::fstat(fd, &now) != 0) return Status::kCannotOpen;
    if (::stat(path_.c_str(), &named) != 0 || !same_file(now, named)) continue;
    if (!S_ISREG(now.st_mode)) return Status::kNotRegular;
    identity(now, id_);
    links_ = static_cast<unsigned>(now.st_nlink);
    return links_ > 1 ? Status::kLinked : Status::kOk;
  }
}

// The new file has no name until it is whole, where the system makes such files
// (O_TMPFILE): a run ended even by SIGKILL leaves nothing. It is linked in under a
// short name of its own and renamed over the file; elsewhere it is made under that
// name, which the handlers of the ending signals remove.
InPlaceFile::Status InPlaceFile::replace(const std::uint8_t* read, std::size_t read_size,
                                         const std::uint8_t* data, std::size_t size) {
  const int scene = static_cast<int>(handle_);
  struct stat st;
  if (::fstat(scene, &st) != 0) return Status::kCannotWrite;
  const std::size_t slash = path_.rfind('/');
  const std::string folder = slash == 0 ? "/" : slash == std::string::npos ? "." : path_.substr(0, slash);
  TempGuard guard;
  std::string temp;
  unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u ^
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&st));
  bool unnamed = true;
  int fd = -1;
#ifdef O_TMPFILE
  // It is linked in through /proc (AT_EMPTY_PATH needs a privilege).
  if (::access("/proc/self/fd", X_OK) == 0) fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
  if (fd < 0) {
    unnamed = false;
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
      temp = temp_name(folder, seed);
      if (!TempGuard::name(temp)) return Status::kCannotWrite;
      fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) TempGuard::unname();
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return Status::kCannotWrite;
  }
  auto fail = [&](Status s) {
    ::close(fd);
    if (!temp.empty() && !unnamed) ::unlink(temp.c_str());
    TempGuard::unname();
    return s;
  };
  if (!write_all(fd, reinterpret_cast<const char*>(data), size)) return fail(Status::kCannotWrite);
  // Owner first: a change of owner clears the set-user-ID and set-group-ID bits.
  // Another user's file keeps at least its group where this user is in it.
  if (::fchown(fd, st.st_uid, st.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
    // Neither may be given: the new file is this user's, in this user's group.
  }
  if (::fchmod(fd, st.st_mode & 07777) != 0) return fail(Status::kCannotWrite);
  if (!copy_attributes(scene, fd, kept_)) return fail(kept_.empty() ? Status::kCannotWrite : Status::kCannotKeep);
  if (::fsync(fd) != 0) return fail(Status::kCannotWrite);

  // The file is still the one read: the same file under its name, of the same
  // size and time, with the same bytes (a write within the clock's tick keeps the
  // time).
  struct stat now, named;
  std::uint64_t id[5];
  if (::fstat(scene, &now) != 0) return fail(Status::kCannotWrite);
  identity(now, id);
  bool same = ::stat(path_.c_str(), &named) == 0 && same_file(now, named) &&
              std::equal(id, id + 5, id_) && static_cast<std::uint64_t>(read_size) == id_[2];
  std::vector<std::uint8_t> part(std::size_t{1} << 20);
  for (std::size_t at = 0; same && at < read_size; at += part.size()) {
    const std::size_t n = std::min(part.size(), read_size - at);
    same = read_all_at(scene, part.data(), n, at) && std::memcmp(part.data(), read + at, n) == 0;
  }
  if (!same) return fail(Status::kChanged);

  if (unnamed) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int tries = 0;; ++tries) {
      temp = temp_name(folder, seed);
      if (!TempGuard::name(temp)) return fail(Status::kCannotWrite);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
      TempGuard::unname();
      if (errno != EEXIST || tries == 100) {
        temp.clear();
        return fail(Status::kCannotWrite);
      }
    }
    unnamed = false;
  }
  if (::close(fd) != 0 || ::rename(temp.c_str(), path_.c_str()) != 0) {
    ::unlink(temp.c_str());
    TempGuard::unname();
    return Status::kCannotWrite;
  }
  TempGuard::unname();
  return Status::kOk;
}

}  // namespace drx::platform
