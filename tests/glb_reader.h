// Reads back a GLB file for the tests and the fuzz target: a small JSON parser and
// the checks that make a file valid whatever a viewer does with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace drxtest {

struct Json {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = kNull;
  bool boolean = false;
  double number = 0;
  std::string text;  // of a string, without escapes
  std::vector<Json> items;
  std::vector<std::string> keys;  // of an object, with its values in `items`

  // A missing member or item reads as null.
  const Json& operator[](const std::string& key) const;
  const Json& operator[](std::size_t i) const;
  bool has(const std::string& key) const;
  std::size_t size() const { return items.size(); }
  int integer() const { return static_cast<int>(number); }
};

// "" when `text` is one JSON value, else what is wrong.
std::string parse_json(const std::string& text, Json& out);

struct Glb {
  Json json;
  std::string bin;
};

// Parses `bytes` as a GLB and checks it: header and chunk lengths, 4-byte padding
// (blanks after the JSON, zeros after the BIN data), the JSON, every buffer view
// inside the buffer and the BIN chunk, every accessor inside its view and 4-byte
// aligned, every index below its primitive's vertex count and not a restart value,
// every float finite, normals of unit length, POSITION min/max equal to the data.
// "" when all holds, else what is wrong.
std::string read_glb(const std::string& bytes, Glb& out);

// "" when the nodes of `cut`, the GLB of a prefix of a scene, are the first nodes
// of `full`, the whole scene's, by name (the root's aside). One run of nodes may be
// missing: the visible mesh of the mesh block the prefix ends in, when the block's
// triangle blocks read so far are all collision ones. Its node (and the group of
// lower levels when that node is the first lower level) comes before the block's
// collision nodes in the whole scene, and the prefix has no visible mesh to give
// it; behind the run only collision nodes may follow. Else what differs.
std::string prefix_nodes_problem(const Glb& full, const Glb& cut);

std::vector<float> accessor_floats(const Glb& g, int accessor);
std::vector<std::uint32_t> accessor_indices(const Glb& g, int accessor);

}  // namespace drxtest
