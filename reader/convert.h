// The way into a conversion for a program: the settings of one run over a scene
// already in memory, where its text, side files and messages go, and the reading
// of a scene's records for a program that writes none of them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "backend.h"

namespace drx {

// Where a conversion's side files (drxcp.bat, drxls.mtl) go, each written whole at
// once: the current directory for the programs, a folder of its own for each scene
// of the batch, memory for tests.
class SideFiles {
 public:
  enum class Written { kOk, kCannotCreate, kCannotWrite };
  virtual Written write(const char* name, std::string_view bytes) = 0;

 protected:
  ~SideFiles() = default;
};

// The side files in `folder` ("" for the current directory), created with mode
// 0644; a name that is a folder, a FIFO or a device is not opened.
class FolderSideFiles final : public SideFiles {
 public:
  explicit FolderSideFiles(std::string folder = "") : folder_(std::move(folder)) {}
  Written write(const char* name, std::string_view bytes) override;

 private:
  std::string folder_;
};

// One conversion, fixed before it begins; written with designated initialisers:
//   drx::Conversion{.build = drx::kObjBuild, .scene_name = name, .kill_switch = true}
struct Conversion {
  const Build& build;
  // The scene file's name as the header and drxcp.bat show it.
  std::string_view scene_name = "scene.4ds";
  bool kill_switch = false;  // KILL: the lower levels of detail are left out
  // With `--textures DIR`: the folder, listed before the conversion begins.
  const TextureFolder* textures = nullptr;
  // The conversion's helpers, as for a Pool (0: every item on the calling thread),
  // or the caller's own pool, which then also loaded the scene.
  int threads = Pool::kAuto;
  Pool* pool = nullptr;
  // Once set, the conversion ends at the next block it reads, writes nothing more
  // and returns kStopped.
  const std::atomic<bool>* stop = nullptr;
};

// convert()'s status of a conversion that `stop` ended.
constexpr int kStopped = -1;

// Where a conversion writes: its standard output, its side files, and, when given,
// the stream that also receives each message that ends the run as one line behind
// the program's name (the programs give it when standard output is no terminal).
// The line of a failed write of `out` goes to `failures`, or to the process's
// error stream when that is null.
struct Outputs {
  Sink& out;
  SideFiles& files;
  Sink* errors = nullptr;
  Sink* failures = nullptr;
};

// The conversion of the scene `bytes`, as a program run on it writes it; returns
// the exit status.
int convert(const Conversion& conversion, std::span<const std::uint8_t> bytes, OutputBackend& backend,
            Outputs outputs);

// The reading of a scene for a program of its own command line: the back end is
// handed the scene's records as in a conversion; the text and the side files are
// discarded. The status of the conversion: 1 when memory ran out.
int read_scene(const Conversion& conversion, std::span<const std::uint8_t> bytes, OutputBackend& backend);

// "ERROR allocating N bytes of memory!\r\n", formatted into `line` without the
// heap, as it reports that memory ran out.
std::string_view allocation_message(char (&line)[64], std::size_t bytes);

// The usage text of a build's program.
void write_usage(const Build& build, Out& out);

// The folder of `--textures DIR` on disk, its files read as the scene file is.
class DiskTextureFolder final : public TextureFolder {
 public:
  // Lists `dir` once; its names are those of `names` then.
  platform::ListStatus list(const char* dir);
  Read read(const std::string& name, std::size_t limit, std::size_t head, const HeadCheck& check,
            Bytes& bytes) const override;
};

}  // namespace drx
