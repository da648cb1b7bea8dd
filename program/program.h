// What every program does at its edges: the standard streams opened and the write
// signals ignored, one-line messages on the error stream, the refusal of an output
// that is a terminal or one of the program's own files, the loading of a file with
// the line of why it failed, and the guard that turns memory running out into a
// message and status 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "../reader/convert.h"
#include "../reader/line_ends.h"

namespace drx::program {

// The program's standard output, delivered from the writer's own thread.
class StdoutSink final : public Sink {
 public:
  bool write(const char* data, std::size_t size) override;
  bool background() const override { return true; }
  bool write_kept(const char* data, std::size_t size) override;
};

// The program's error stream: each write one whole line.
class StderrSink final : public Sink {
 public:
  bool write(const char* data, std::size_t size) override;
};

// Standard output as the program writes text to it: a DOS text stream where the
// system's is one, the bytes as they are otherwise (and for binary output).
class TextStdout {
 public:
  explicit TextStdout(bool binary = false);
  Sink& sink() { return *sink_; }

 private:
  StdoutSink plain_;
  CrLfSink dos_{plain_};
  Sink* sink_;
};

// Called first: makes sure the standard streams are open and that a failed write
// ends in a message rather than a signal. False, with "PROGRAM: standard output is
// not open", when standard output is closed.
bool start(const char* program);

// "PROGRAM: text" as one line on the error stream.
void error(const char* program, std::string_view text);
// "PROGRAM: text" and a line end on the error stream, the text as it is however
// long, for a message that names the files of the command line.
void message(const char* program, std::string_view text);

// Refusals of an output that would be of no use or would destroy a file: true, with
// the line written, when standard output is a terminal (`redirect` shows the
// command that writes into a file), or is one of the files `names` (nulls are
// skipped; `what` says what they are to the program).
bool refuse_terminal(const char* program, std::string_view redirect);
bool refuse_own_file(const char* program, std::initializer_list<const char*> names, std::string_view what);

// Positions in the format and in the comment lines are 32-bit: files are loaded up
// to this bound.
constexpr std::uint64_t kFileLimit = std::uint64_t{1} << 32;

// A file loaded into memory; its status as platform::load_scene gives it.
struct LoadedFile {
  platform::SceneMemory memory;
  platform::Loaded loaded;
  std::span<const std::uint8_t> bytes() const { return {memory.data(), loaded.length}; }
  bool ok() const { return loaded.status == platform::LoadStatus::kOk; }
};

void load(const char* name, LoadedFile& file, Pool& pool);

// The converters' message of a scene file that did not load (with its line end, as
// the output writes it), "" when it did.
std::string scene_load_message(const platform::Loaded& loaded);
// Another program's line of a file `name` that did not load, "" when it did.
std::string file_load_message(const std::string& name, const platform::Loaded& loaded);

// Runs `body`; when memory runs out inside it, `out_of_memory` is called with the
// size asked for (0 when not known) and its status returned.
int guarded(const std::function<int()>& body, const std::function<int(std::size_t)>& out_of_memory);

// The command line of a converter: `--help`, `--version`, `--textures DIR` where
// the build has it, the scene and the kill switch; loading, conversion, status.
int run_main(const Build& build, OutputBackend& backend, int argc, char** argv);

}  // namespace drx::program
