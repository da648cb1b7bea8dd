// Runs one conversion in-process with standard output and side files in memory.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <memory>

#include "reader/dravexls.h"
#include "scene_builder.h"

namespace drxtest {

enum class Prog { kVrml, kObj, kHack };

struct Result {
  int status = -1;
  std::string out;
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

// The same conversion with `threads` helper threads (0: the one-item-at-a-time
// path) and, with `background`, standard output delivered from the writer's own
// thread as the programs' is.
Result convert_threaded(Prog prog, const std::vector<std::uint8_t>& scene, bool kill, int threads,
                        bool background);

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
  // The text written since the last call.
  std::string text();

 private:
  class NoFiles final : public drx::SideFiles {
   public:
    bool create(const char*) override { return false; }
    bool write(const char*, std::size_t) override { return false; }
    bool close() override { return false; }
  };
  std::vector<std::uint8_t> data_;
  drx::StringSink sink_;
  drx::Out out_;
  NoFiles files_;
  drx::OutputBackend backend_;
  drx::Settings settings_;
  std::unique_ptr<drx::Run> run_;
};

// Runs an installed program binary with arguments in a directory; returns status and stdout.
Result run_binary(Prog prog, const std::vector<std::string>& args, const std::string& dir);

}  // namespace drxtest
