// Objects turned or scaled as a whole in a GLB, written back to their node
// records where a record's row can hold the edit.
#pragma once

#include <string>
#include <vector>

#include "gltf_scene.h"
#include "patch.h"

namespace drx::patch {

// The transform moves alone (or not at all).
bool moves_only(const Matrix& w);

// For each GLB node turned[i] (its world transform world_of[i] turns or scales
// it), the floats its node record must hold appended to changes, in the file's
// order, and its summary line in line_of[i]; a node whose row cannot hold the
// edit keeps its record (but for what keeps its place under a parent's new one)
// and is named as rebuilt. The lower levels and collision meshes of each such
// object are given its transform for the comparison.
void turn_records(gltfin::Model& g, const std::vector<Matrix>& world_of, const std::vector<char>& turned,
                  const SceneReading& reading, std::vector<Change>& changes, std::vector<std::string>& line_of);

// Every mesh of a node that its transform turns or scales, with the transform
// applied as the comparison applies it (positions that lie within the float
// spacing of where the scene, as now written, places a record taken as that
// placed position); the nodes under such a node keep their transforms as
// matrices of their own.
void bake_turned(gltfin::Model& g, const SceneReading& now);

}  // namespace drx::patch
