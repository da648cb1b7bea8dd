// Runs one conversion in-process with standard output and side files in memory.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "scene_builder.h"

namespace drxtest {

enum class Prog { kVrml, kObj, kHack };

struct Result {
  int status = -1;
  std::string out;
  std::map<std::string, std::string> files;
};

Result convert(Prog prog, const std::vector<std::uint8_t>& scene, bool kill = false,
               const std::string& name = "scene.4ds");
inline Result convert(Prog prog, const SceneBuilder& b, bool kill = false,
                      const std::string& name = "scene.4ds") {
  return convert(prog, b.data(), kill, name);
}

// The common output before the header dump, as each program writes it.
std::string preamble(Prog prog, bool kill = false, const std::string& name = "scene.4ds");

// Runs an installed program binary with arguments in a directory; returns status and stdout.
Result run_binary(Prog prog, const std::vector<std::string>& args, const std::string& dir);

}  // namespace drxtest
