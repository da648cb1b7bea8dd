// libFuzzer entry point for dravexls-patch --gltf: an input is a GLB, read back and
// written into the example scene (DRX_EXAMPLE, compiled in), whose GLB and edits
// of it are the seeds. Besides what the sanitizers catch, a run aborts when a
// refusal is not one line or leaves bytes to write, when a GLB that changes no
// block gives bytes to write or one that changes a block gives the scene, or when a summary does not end in
// the count of blocks rebuilt and kept.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "patch/gltf_patch.h"

#ifndef DRX_EXAMPLE
#error "DRX_EXAMPLE must name the example scene"
#endif

namespace {

const std::vector<std::uint8_t>& example() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::ifstream in(DRX_EXAMPLE, std::ios::binary);
    std::vector<std::uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (b.empty()) {
      std::fprintf(stderr, "fuzz_glb: no example scene at %s\n", DRX_EXAMPLE);
      std::abort();
    }
    return b;
  }();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t>& scene = example();
  // An exactly sized copy, so that a read past its end is seen.
  const std::vector<std::uint8_t> glb(data, data + size);
  drx::patch::GltfRun run;
  run.scene_name = "example.4ds";
  run.glb_name = "input.glb";
  run.threads = 0;
  const drx::patch::GltfOutcome o = drx::patch::from_gltf(run, scene.data(), scene.size(), glb.data(), glb.size());
  if (!o.refusal.empty()) {
    if (o.refusal.find('\n') != std::string::npos || !o.bytes.empty() || !o.lines.empty()) std::abort();
    return 0;
  }
  if (!o.changed && !o.bytes.empty()) std::abort();
  if (o.changed && o.bytes == scene) std::abort();
  if (o.lines.empty() || o.lines.back().find("mesh blocks rebuilt, ") == std::string::npos) std::abort();
  return 0;
}
