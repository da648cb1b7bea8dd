// The operating system as the programs use it: the standard streams, loading the
// scene file and the memory it is held in, and the side files of the current
// directory. Each system has one implementation of this header (platform_posix.cpp,
// platform_win32.cpp); no other file of the programs calls the system directly.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "parallel.h"

namespace drx::platform {

// The processors this process may run on (fewer than the machine's under taskset
// or in a container limited to a CPU set); at least 1.
unsigned usable_cores();

// Standard output is a DOS text stream: each "\n" of the text is written as "\r\n".
extern const bool kDosLineEnds;

// Called before anything else. Makes sure that the three standard streams are
// open: a closed standard input or error stream is opened on the null device, so
// that no file the program opens later takes its place. Returns false when
// standard output is closed; nothing can then be written where it belongs.
bool open_standard_streams();

// A write to a pipe whose reader has gone, or one past a limit on file sizes, fails
// like any other failed write (status 1 and a line on the error stream) rather
// than ending the process.
void ignore_write_signals();

// Standard output is the regular file `name` (the same file, whatever it is
// called): a program that wrote `name` as a side file would destroy its output.
bool stdout_is_file(const char* name);

// SIGINT, SIGTERM and SIGHUP (on Windows Ctrl+C, Ctrl+Break and the console
// closed, taken as SIGINT, SIGTERM and SIGHUP) store their number into `signal`
// the first time; a second one ends the process at once with status 128 + its
// number.
void catch_interrupts(std::atomic<int>& signal);

bool stdout_is_terminal();
bool stderr_is_terminal();

// Writes all of data to standard output, waiting while an output that does not
// block is full; false when the output fails. A pipe is given a capacity of 1 MiB
// before the first write, where the system allows it, so that one buffer of the
// writer goes in at one call.
bool write_stdout(const char* data, std::size_t size);

// The same for bytes that are never written to again while the process runs: into
// a pipe they are handed over by reference where the system can (the pipe holds
// the pages until they are read), elsewhere written as by write_stdout.
bool write_stdout_kept(const char* data, std::size_t size);

// One line (with its line end) to the error stream, in one write; failures are
// ignored, as there is nowhere left to report them.
void write_stderr(std::string_view line);

// The memory of the scene buffer: one block, whose pages are made present when it
// is allocated rather than faulted in one at a time while the file is read into
// it, or, for a large block, in huge pages where the system has them. The block's
// bytes start as zeros.
class SceneMemory {
 public:
  SceneMemory() = default;
  ~SceneMemory();
  SceneMemory(const SceneMemory&) = delete;
  SceneMemory& operator=(const SceneMemory&) = delete;

  // Makes the block `size` bytes long, keeping the bytes it held up to the smaller
  // of the two sizes; false, with the block unchanged, when there is no memory.
  bool resize(std::size_t size);
  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Address space for large arrays that are written once after they are handed out:
// `size` bytes whose pages become present as they are first written, in huge pages
// where the system has them, so that making them present and freeing them is a
// small part of a run. Untouched pages take no memory.
class BulkMemory {
 public:
  BulkMemory() = default;
  ~BulkMemory();
  BulkMemory(const BulkMemory&) = delete;
  BulkMemory& operator=(const BulkMemory&) = delete;

  bool reserve(std::size_t size);  // false when there is no address space
  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// The scene file as the system opens it, read by load_scene.
class SceneFile {
 public:
  SceneFile() = default;
  ~SceneFile();
  SceneFile(const SceneFile&) = delete;
  SceneFile& operator=(const SceneFile&) = delete;

  enum class Opened { kOk, kCannotOpen, kCannotRead };
  // kCannotRead for a name that opens but can never be read as a file (a directory
  // where the system opens those).
  Opened open(const char* name);
  // For a file that must be a regular one (a texture): opened without waiting, so
  // that a FIFO or a device put in its place holds nothing up, then checked on
  // the open file itself, so that no name swapped in between slips through.
  enum class Regular { kOk, kCannotOpen, kNotRegular };
  Regular open_regular(const char* name);
  // The size of a file whose size is known beforehand (a regular file with content);
  // 0 for a pipe, a terminal, a device, or a file that reports no size.
  std::uint64_t known_size() const { return size_; }
  // One read of at most n bytes: the bytes read, 0 at the end, -1 on an error.
  long long read_some(std::uint8_t* to, std::size_t n);
  // One read of at most n bytes from `offset` of a file whose size is known, which
  // several threads may do at once: as read_some. Used where kPartedReads.
  long long read_at(std::uint8_t* to, std::size_t n, std::uint64_t offset);

 private:
  std::intptr_t handle_ = -1;
  std::uint64_t size_ = 0;
};

// Files of a known size from kPartedLoad bytes on are read in parts, as tasks of
// the conversion's pool, where the system reads in parallel: making the scene
// buffer's pages present and copying the file into them are most of loading it,
// and the parts are independent. Their scene buffer is made present by those reads.
extern const bool kPartedReads;
constexpr std::size_t kPartedLoad = std::size_t{16} << 20;

enum class LoadStatus { kOk, kCannotOpen, kCannotRead, kTooLarge, kNoMemory };

struct Loaded {
  LoadStatus status = LoadStatus::kOk;
  std::size_t length = 0;  // the bytes read: the file length of the run
  std::uint64_t asked = 0;  // with kNoMemory: the size of the block asked for
};

// Loads the scene file `name` into `memory`, which is made its length + 2 bytes
// long. A regular file is read by its size (a shorter read is not an error: its
// length is what was read); anything else (a pipe, a terminal, a device) is read
// to its end. A file of `limit` bytes or more is refused with kTooLarge before
// anything of it is read into memory, or, when its size is not known beforehand,
// once that much has been read. A large file is read in parts on `pool`.
Loaded load_scene(const char* name, std::uint64_t limit, SceneMemory& memory, Pool& pool);

// The name `name` (in the form the command line gives names) as std::filesystem
// takes it: on Windows its full path in the `\\?\` form, which is not held to
// MAX_PATH characters.
std::filesystem::path file_system_path(const std::string& name);

enum class ListStatus { kOk, kMissing, kNotFolder, kCannotRead };

// The names of the files of folder `name`, in the order the system gives them,
// into `names`: regular files, and links to them, alone (no folders, and no pipes
// or devices, which could hold the run when they are opened). On Windows the names are those that the ANSI
// code page can hold, as a scene's names and the command line are in it.
ListStatus list_folder(const char* name, std::vector<std::string>& names);

// What a folder entry leads to, links followed.
enum class EntryKind { kFile, kFolder, kFifo, kCharDevice, kBlockDevice, kSocket, kNowhere, kLinkLoop, kOther, kUnknown };

struct Entry {
  std::string name;
  EntryKind kind;
};

// Every entry of folder `name` but `.` and `..`, in the order the system gives
// them; false, with the system's reason in `why`, when it cannot be read (the
// entries read before that stay). On Windows the names are those that the ANSI
// code page can hold.
bool list_entries(const std::string& name, std::vector<Entry>& entries, std::string& why);

// Whether the names `a` and `b` lead to the same file or folder.
bool same_file(const std::string& a, const std::string& b);

// One side file in the current directory at a time.
class SideFile {
 public:
  SideFile() = default;
  ~SideFile();
  SideFile(const SideFile&) = delete;
  SideFile& operator=(const SideFile&) = delete;

  // Creates `name` or cuts it to zero length, with the permission bits 0644. The
  // name may be a symbolic link to a file; anything that is not a regular file (a
  // directory, a pipe, a device) is refused without waiting for it.
  bool create(const char* name);
  bool write(const char* data, std::size_t size);
  bool close();

 private:
  std::intptr_t handle_ = -1;
};

// The file a run writes over, from before it is read until it is replaced. The
// file is locked for the whole time (an advisory lock, which other runs of the
// programs take as well: a second run waits for the first), and replaced only
// while it is still the file that was read.
class InPlaceFile {
 public:
  InPlaceFile() = default;
  ~InPlaceFile();
  InPlaceFile(const InPlaceFile&) = delete;
  InPlaceFile& operator=(const InPlaceFile&) = delete;

  enum class Status {
    kOk,
    kCannotOpen,   // no such file
    kNotFile,      // a directory
    kNotRegular,   // a pipe, a device: nothing that can be replaced
    kReadOnly,     // this user may not write it
    kLinked,       // more than one hard link: links() of them
    kChanged,      // no longer the file that was read
    kCannotKeep,   // an attribute of the file (kept()) could not be given to the new one
    kCannotWrite,  // the new file could not be written or moved into place
  };

  // Opens `name` (the file a symbolic link names) and takes its lock; when another
  // run holds the lock, `waiting` is called once and the lock waited for.
  Status open(const char* name, void (*waiting)(const char* name));
  // Writes `size` bytes over the file, if it still is the file that was opened and
  // holds the bytes `read` (`read_size` of them): into a new file beside it, which
  // takes its place only once all of it was written and flushed, with the owner
  // and group (where this user may give them), the permission bits and the
  // extended attributes (ACLs among them) of the file, so that any failure or a
  // signal that ends the run leaves the file as it was and no new file behind.
  Status replace(const std::uint8_t* read, std::size_t read_size, const std::uint8_t* data,
                 std::size_t size);
  unsigned links() const { return links_; }
  const std::string& kept() const { return kept_; }

 private:
  std::intptr_t handle_ = -1;
  [[maybe_unused]] std::intptr_t lock_ = -1;  // the lock where not held through handle_ (Windows)
  std::string path_;  // the file itself, links followed
  unsigned links_ = 0;
  std::string kept_;
  std::uint64_t id_[5] = {};  // what tells the file apart: device, number, size, time
};

}  // namespace drx::platform
