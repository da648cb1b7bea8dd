// A scene written again from a GLB of it edited in another tool: each mesh block
// whose triangles differ from the scene's is rebuilt whole (vertex records and
// triangle blocks), every other byte of the file copied as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace drx::patch {

// How far a normal that came back through another tool may lie from the placed
// normal of the record and still be that record's: the largest difference of a
// component of the unit vectors. Blender 3.4 keeps custom normals in a coarser
// form and returns them up to 0.0127 away (99th percentile 9e-5) on generated
// scenes; 1/32 (about 1.8 degrees) is well beyond that and well below an edit.
inline constexpr double kNormalTolerance = 1.0 / 32;

struct GltfRun {
  std::string scene_name, glb_name;
  std::string textures_out;  // --textures-out DIR, empty without it
  int threads = 0;
};

struct GltfOutcome {
  std::vector<std::uint8_t> bytes;  // the new scene; empty when it is the scene itself
  std::vector<std::string> lines;   // summary lines, without line ends
  std::string refusal;              // one line; nothing may be written
  bool changed = false;             // bytes differ from the scene
  // With --textures-out: the BMP files of the new materials' images, by name.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> textures;
};

GltfOutcome from_gltf(const GltfRun& run, const std::uint8_t* scene, std::size_t scene_size,
                      const std::uint8_t* glb, std::size_t glb_size);

}  // namespace drx::patch
