// Runs one conversion in-process with standard output and side files in memory.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <memory>

#include "reader/reader.h"
#include "scene_builder.h"

namespace drxtest {

enum class Prog { kVrml, kObj, kHack, kGltf };

struct Result {
  int status = -1;
  std::string out;
  std::string raw;
  // The error stream, as the programs write it when standard output is redirected.
  std::string err;
  std::map<std::string, std::string> files;
};

Result convert(Prog prog, const std::vector<std::uint8_t>& scene, bool kill = false,
               const std::string& name = "scene.4ds");
inline Result convert(Prog prog, const SceneBuilder& b, bool kill = false,
                      const std::string& name = "scene.4ds") {
  return convert(prog, b.data(), kill, name);
}

// The same conversion with standard output as a DOS text stream ("\r\n" line ends).
Result convert_dos(Prog prog, const std::vector<std::uint8_t>& scene);

// The same conversion with `threads` helper threads (0: the one-item-at-a-time
// path) and, with `background`, standard output delivered from the writer's own
// thread as the programs' is.
Result convert_threaded(Prog prog, const std::vector<std::uint8_t>& scene, bool kill, int threads,
                        bool background);

// Side files that are taken and thrown away.
class DiscardFiles final : public drx::SideFiles {
 public:
  Written write(const char*, std::string_view) override { return Written::kOk; }
};

// The lines that open each block of the walk: the block's code, the position after
// it, its row and the file's block count.
std::string header_line(std::uint32_t code, std::size_t after, int blox, int count);

// The common output before the header dump, as each program writes it.
std::string preamble(Prog prog, bool kill = false, const std::string& name = "scene.4ds");

// "%08x" of a position.
std::string hex8(std::size_t v);
// The line that ends the output when the file ends inside a record.
std::string trunc_line(std::size_t file_size, std::size_t need, std::size_t at);
// The output from the walk's first line ("# \n# total blocks in file = ") on.
std::string walk_of(const Result& r);
// A dump line of the bytes [from, to) of `f`: hex pairs, three blanks, a blank per
// byte for ranges under 16 bytes, the printable characters, line end.
std::string dump_line(const std::vector<std::uint8_t>& f, std::size_t from, std::size_t to);
// A run that ends early still writes the side files of its program.
void expect_side_files(Prog p, const Result& r);

// A scratch directory, removed with everything in it (links are removed, never
// followed).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string at(const std::string& name) const { return path_ + "/" + name; }
  void put(const std::string& name, const std::string& bytes) const;
  void put(const std::string& name, const std::vector<std::uint8_t>& bytes) const;
  std::string get(const std::string& name) const;
  std::vector<std::string> entries() const;  // sorted names
  bool exists(const std::string& name) const;
  unsigned mode(const std::string& name) const;  // permission bits, 0 if missing

 private:
  std::string path_;
};

// A reader state of one build over `bytes` with the plain back end, for calling the
// reader's routines one at a time. The bytes are held in an exactly sized vector so
// that AddressSanitizer sees any read past their end; side files cannot be created.
class ReaderState {
 public:
  ReaderState(const drx::Build& build, std::vector<std::uint8_t> bytes);
  drx::Run& run() { return *run_; }
  // The material table as the back ends are handed it.
  const drx::MaterialTable& materials() const { return run_->context.materials; }
  // The text written since the last call.
  std::string text();

 private:
  class NoFiles final : public drx::SideFiles {
   public:
    Written write(const char*, std::string_view) override { return Written::kCannotCreate; }
  };
  std::vector<std::uint8_t> data_;
  drx::StringSink sink_;
  drx::Out out_;
  NoFiles files_;
  drx::OutputBackend backend_;
  drx::Settings settings_;
  drx::Pool pool_{0};
  std::unique_ptr<drx::Run> run_;
};

// Runs a built program with arguments in a directory; returns status and stdout.
// Where standard output and the error stream are DOS text streams, every line end
// of them must be "\r\n" (a failure otherwise) and `out` and `err` are the texts
// with "\n" line ends (the GLB of dravexls-gltf is binary and stays as it is), so that the same expected text holds on every system; `raw`
// holds the bytes of standard output as written.
Result run_binary(Prog prog, const std::vector<std::string>& args, const std::string& dir);
// The path of a built program.
std::string binary_path(Prog prog);

// The inverse of writing "\n" as "\r\n": the text with the "\r" before each "\n"
// removed, or false when some "\n" has no "\r" before it.
bool from_dos_text(const std::string& dos, std::string& text);

// The system the tests run on (harness_posix.cpp, harness_win32.cpp).
extern const bool kWindows;  // the programs are Windows programs, run under Wine
// The permission bits a new side file is reported with, of those in kModeMask.
extern const unsigned kNewFileMode;
extern const unsigned kModeMask;
std::string make_temp_dir();  // a new empty directory under the system's temporary one
unsigned file_mode(const std::string& path);  // permission bits, 0 if missing
// A file name given in UTF-8 as the system's narrow functions and main()'s argv
// hold it (the ANSI code page on Windows); empty when it cannot be written so.
std::string native_name(const std::string& utf8);
bool is_superuser();  // permission bits do not stop this user
// Runs a program with arguments in a directory, its standard output into `out` and
// its error stream (a line or two, no more than a pipe holds) into `err`.
int spawn(const std::string& program, const std::vector<std::string>& args,
          const std::string& dir, std::string& out, std::string& err);
// Runs a /bin/sh command (POSIX only; -1 elsewhere); its exit status, and into
// `out` what it wrote to standard output when `out` is given.
int shell(const std::string& command, std::string* out = nullptr);

}  // namespace drxtest
