// libFuzzer entry point for the edits of dravexls-patch: an input is a scene and a
// text, read as an edited hack listing and as a list of moved vertices. An input
// that starts with "4DS:" and a 32-bit length (little-endian) carries its scene,
// the text behind it; any other input is the text alone, for the example scene
// (DRX_EXAMPLE, compiled in). Besides what the sanitizers catch, a run aborts when
// an edit that is not refused changes a position that is not a float of the
// listing (for the listing) or of a placed vertex's position (for the vertices),
// when two changes share a position, or when the patched scene differs from the
// scene outside the changes' four bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "patch/patch.h"

#ifndef DRX_EXAMPLE
#error "DRX_EXAMPLE must name the example scene"
#endif

namespace {

namespace patch = drx::patch;

const std::vector<std::uint8_t>& example() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::ifstream in(DRX_EXAMPLE, std::ios::binary);
    std::vector<std::uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (b.empty()) {
      std::fprintf(stderr, "fuzz_patch: no example scene at %s\n", DRX_EXAMPLE);
      std::abort();
    }
    return b;
  }();
  return bytes;
}

void check(const std::vector<std::uint8_t>& scene, const patch::Outcome& o,
           const std::set<std::uint32_t>& allowed) {
  if (!o.refusal.empty()) {
    if (!o.changes.empty() || !o.notes.empty()) std::abort();
    return;
  }
  std::set<std::uint32_t> seen;
  for (const patch::Change& c : o.changes) {
    if (!allowed.count(c.pos) || !seen.insert(c.pos).second) std::abort();
    if (c.pos > scene.size() || scene.size() - c.pos < 4) std::abort();
    if (std::memcmp(scene.data() + c.pos, c.from, 4) != 0) std::abort();
  }
  const std::vector<std::uint8_t> out = patch::apply(scene.data(), scene.size(), o.changes);
  if (out.size() != scene.size()) std::abort();
  for (std::size_t i = 0; i < scene.size(); ++i) {
    if (out[i] == scene[i]) continue;
    bool inside = false;
    for (const patch::Change& c : o.changes) inside = inside || (i >= c.pos && i - c.pos < 4);
    if (!inside) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> scene;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (size >= 8 && std::memcmp(data, "4DS:", 4) == 0) {
    const std::uint32_t n = static_cast<std::uint32_t>(data[4] | data[5] << 8 | data[6] << 16) |
                            static_cast<std::uint32_t>(data[7]) << 24;
    if (n <= size - 8) {
      scene.assign(data + 8, data + 8 + n);
      text.remove_prefix(8 + n);
    }
  }
  // An exactly sized copy, so that a read past its end is seen.
  if (scene.empty()) scene = example();
  patch::SceneFloats floats;
  if (!patch::scan_scene(scene.data(), scene.size(), floats, 0)) return 0;
  std::set<std::uint32_t> listed, vertices;
  for (const drx::FloatField& f : floats.listed) listed.insert(f.pos);
  for (const patch::VertexBlock& b : floats.blocks) {
    for (const drx::FloatField& f : b.positions) vertices.insert(f.pos);
  }
  check(scene, patch::from_listing(floats, text), listed);
  check(scene, patch::from_vertices(floats, text), vertices);
  return 0;
}
