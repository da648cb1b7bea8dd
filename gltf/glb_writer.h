// Serialises a glTF model as one GLB: the 12-byte header, the JSON chunk padded
// with blanks and, when there is geometry, the BIN chunk padded with zeros.
#pragma once

#include <cstddef>
#include <string>

#include "../reader/backend.h"
#include "gltf_model.h"

namespace drx::gltf {

// The JSON chunk's text, unpadded, for a BIN chunk of the layout the writer uses.
std::string model_json(const Model& model);

// Writes the whole file to `out`; false when a write failed.
bool write_glb(const Model& model, Sink& out);

// A JSON string literal of `s`, quotes included.
std::string json_string(const std::string& s);
// A float as the shortest decimal that reads back as the same double, which is the
// float's exact value: readers that compare in double precision see equal values.
std::string json_float(float v);

}  // namespace drx::gltf
