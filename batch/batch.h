// dravexls-batch: every 4DS scene under a folder converted in this process, several
// at once on worker threads, each into an output folder of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace drx::batch {

// A name as the summary and the messages write it: each control character (below
// 0x20, and 0x7f) escaped as \n, \t or \xHH, so that a name is one line.
std::string escaped(std::string_view name);

// What a name ending in .4ds leads to, as the walk of the input folder finds it.
enum class Kind { kFile, kFifo, kNowhere, kUnknown, kLinkLoop, kCharDevice, kBlockDevice, kSocket, kOther };

struct Scene {
  std::string rel;  // relative to the input folder, "/" between folders
  Kind kind = Kind::kFile;
  std::string folder;  // relative to the output folder
  // The earlier scene whose output folder this one's would be, or -1.
  int clash = -1;
};

// The output folders of `scenes` (sorted by name): each scene's path without its
// extension, unless two scenes differ in the extension's letter case alone (those
// keep it); a scene whose folder would be an earlier one's (the same name, or one
// in another letter case where `fold_case`) gets none and names that scene.
void assign_folders(std::vector<Scene>& scenes, bool fold_case);

// The name of the output file of `rel` without the extension: its last part
// without what follows its last '.', or the whole part where that leaves nothing.
std::string stem(std::string_view rel);

// The progress line: scenes done of all, bytes read, scenes per second, time left,
// failures so far.
std::string progress_line(std::size_t done, std::size_t all, std::uint64_t bytes, double seconds,
                          std::size_t failures);

int run(int argc, char** argv);

}  // namespace drx::batch
