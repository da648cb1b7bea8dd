// dravexls-patch: float edits of a 4DS scene, from an edited dravexls-hack listing
// or from vertices in the coordinates dravexls-obj places them in, checked against
// what the scene holds and turned into 4-byte changes of its file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../reader/convert.h"

namespace drx::patch {

extern const char kProgram[];

// The vertex records of one mesh block as dravexls-obj places them: the stored
// position floats of its `held` records, three a record.
struct VertexBlock {
  std::uint32_t records_pos = 0;
  unsigned held = 0;
  Placement placement;
  std::vector<FloatField> positions;
};

// What a patch may change: the floats of the hack listing's float lines (the 0.38
// reading of node and vertex records), and the vertex records of the 0.37 reading,
// which also holds the level-of-detail blocks the listing does not list.
struct SceneFloats {
  std::vector<FloatField> listed;   // by position
  std::vector<VertexBlock> blocks;  // by position of their first record

  const FloatField* listed_at(std::uint32_t pos) const;
  // The block whose record `index` starts at pos, or none.
  const VertexBlock* record_at(std::uint32_t pos, unsigned& index) const;
};

// Both readings of the scene; false when memory ran out.
bool scan_scene(const std::uint8_t* data, std::size_t size, SceneFloats& floats, int threads);

// Four bytes at pos, as stored and as they are to be.
struct Change {
  std::uint32_t pos = 0;
  std::uint8_t from[4] = {};
  std::uint8_t to[4] = {};
};

struct Outcome {
  std::vector<Change> changes;     // by position, one a position, each a real change
  std::vector<std::string> notes;  // summary lines besides the changes
  std::string refusal;             // why nothing may be written; empty when it may
};

// From an edited listing: every float line checked against the scene.
Outcome from_listing(const SceneFloats& floats, std::string_view text);
// From lines "RECORD_POS X Y Z".
Outcome from_vertices(const SceneFloats& floats, std::string_view text);

// The stored position found for a placed vertex: exactly `target` where some
// stored triple reproduces it, else the nearest one the search met.
struct Fit {
  float in[3];
  float placed[3];
  bool exact;
  long double distance;
};
Fit fit_vertex(const Placement& placement, const float stored[3], const float target[3]);

// A decimal number in any form strtod reads, as the nearest float.
enum class Number { kOk, kNotANumber, kNotFinite, kTooLarge };
Number parse_float(std::string_view text, float& value);

// The scene with the changes written in.
std::vector<std::uint8_t> apply(const std::uint8_t* data, std::size_t size,
                                const std::vector<Change>& changes);

// The summary lines of the error stream, each with its line end, without the
// program's name.
std::vector<std::string> summary(const Outcome& outcome);

}  // namespace drx::patch
