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

// Tells the writer when the normals of a vertex set are final, for a file written
// while they are still being placed.
class NormalsGate {
 public:
  // Whether set s's normals are final, without waiting.
  virtual bool ready(std::size_t set) = 0;
  // Waits for them; false when they never will be (the run failed).
  virtual bool wait(std::size_t set) = 0;

 protected:
  ~NormalsGate() = default;
};

// Writes the whole file to `out`, the arrays in the file's order, each as soon as
// it is final (the normals of a set once `gate` says so; all of them at once
// without a gate); false when a write failed. The geometry's arrays, which lie in
// the model's arena, go to out.write_kept.
bool write_glb(const Model& model, Sink& out, NormalsGate* gate = nullptr);

// A JSON string literal of `s`, quotes included.
std::string json_string(const std::string& s);
// A float as the shortest decimal that reads back as the same double, which is the
// float's exact value: readers that compare in double precision see equal values.
std::string json_float(float v);

}  // namespace drx::gltf
