// dravexls-patch --gltf: a GLB of dravexls-gltf, unedited, edited here in its BIN
// chunk or JSON, or round-tripped through Blender and glTF-Transform, written back
// into the scene: unchanged blocks bit for bit, changed ones rebuilt, bad GLBs
// refused with one line and nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "glb_reader.h"
#include "harness.h"
#include "image/bmp.h"
#include "image/png.h"
#include "patch/gltf_patch.h"

namespace {

using drxtest::Prog;
using drxtest::TempDir;
namespace patch = drx::patch;

std::vector<std::uint8_t> example() {
  std::ifstream in(DRX_SOURCE_DIR "/examples/example.4ds", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string glb_of(const std::vector<std::uint8_t>& scene) {
  const drxtest::Result r = drxtest::convert(Prog::kGltf, scene, false, "scene.4ds");
  EXPECT_EQ(r.status, 0);
  return r.raw.empty() ? r.out : r.raw;
}

patch::GltfOutcome run(const std::vector<std::uint8_t>& scene, const std::string& glb) {
  patch::GltfRun r;
  r.scene_name = "scene.4ds";
  r.glb_name = "edited.glb";
  const std::vector<std::uint8_t> bytes(glb.begin(), glb.end());
  return patch::from_gltf(r, scene.data(), scene.size(), bytes.data(), bytes.size());
}

std::uint32_t u32(const std::string& s, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

void put_u32(std::string& s, std::uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }

// A GLB of `json` (padded with blanks) and the BIN chunk `bin`.
std::string make_glb(std::string json, const std::string& bin) {
  json.append((4 - json.size() % 4) % 4, ' ');
  std::string g;
  put_u32(g, 0x46546c67);
  put_u32(g, 2);
  put_u32(g, static_cast<std::uint32_t>(12 + 8 + json.size() + (bin.empty() ? 0 : 8 + bin.size())));
  put_u32(g, static_cast<std::uint32_t>(json.size()));
  put_u32(g, 0x4e4f534a);
  g += json;
  if (!bin.empty()) {
    put_u32(g, static_cast<std::uint32_t>(bin.size()));
    put_u32(g, 0x004e4942);
    g += bin;
  }
  return g;
}

std::string json_of(const std::string& glb) { return glb.substr(20, u32(glb, 12)); }
std::string bin_of(const std::string& glb) { return glb.substr(20 + u32(glb, 12) + 8); }

// The GLB with the first `from` of its JSON replaced by `to`.
std::string edited_json(const std::string& glb, const std::string& from, const std::string& to) {
  std::string json = json_of(glb);
  const std::size_t at = json.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) json.replace(at, from.size(), to);
  return make_glb(json, bin_of(glb));
}

const drxtest::Json& node_named(const drxtest::Json& list, const std::string& name) {
  for (const drxtest::Json& n : list.items) {
    if (n["name"].text == name) return n;
  }
  static const drxtest::Json none;
  ADD_FAILURE() << "no node " << name;
  return none;
}

// The GLB with every POSITION x of the mesh of node `name` moved by dx (the
// accessor's min and max left: the reader does not need them).
std::string moved(const std::string& glb, const std::string& name, float dx) {
  drxtest::Glb g;
  EXPECT_EQ(drxtest::read_glb(glb, g), "");
  const drxtest::Json& mesh = g.json["meshes"][static_cast<std::size_t>(node_named(g.json["nodes"], name)["mesh"].integer())];
  const drxtest::Json& acc = g.json["accessors"][static_cast<std::size_t>(mesh["primitives"][0]["attributes"]["POSITION"].integer())];
  const drxtest::Json& view = g.json["bufferViews"][static_cast<std::size_t>(acc["bufferView"].integer())];
  std::string bin = bin_of(glb);
  const std::size_t at = static_cast<std::size_t>(view["byteOffset"].number);
  for (int i = 0; i < acc["count"].integer(); ++i) {
    float x;
    std::memcpy(&x, bin.data() + at + 12 * static_cast<std::size_t>(i), 4);
    x += dx;
    std::memcpy(bin.data() + at + 12 * static_cast<std::size_t>(i), &x, 4);
  }
  return make_glb(json_of(glb), bin);
}

std::vector<float> positions_of(const std::string& glb, const std::string& name, const char* attribute = "POSITION") {
  drxtest::Glb g;
  EXPECT_EQ(drxtest::read_glb(glb, g), "");
  const drxtest::Json& mesh = g.json["meshes"][static_cast<std::size_t>(node_named(g.json["nodes"], name)["mesh"].integer())];
  return drxtest::accessor_floats(g, mesh["primitives"][0]["attributes"][attribute].integer());
}

TEST(GltfPatch, UneditedGlbGivesTheSceneByteForByte) {
  std::vector<std::vector<std::uint8_t>> scenes = {example()};
  TempDir dir;
  std::string out, err;
  ASSERT_EQ(drxtest::spawn(DRX_BIN_DIR "/tools/make_random_scenes" DRX_EXE_SUFFIX, {dir.path(), "40", "27"},
                           dir.path(), out, err),
            0)
      << err;
  for (const std::string& name : dir.entries()) {
    const std::string bytes = dir.get(name);
    scenes.emplace_back(bytes.begin(), bytes.end());
  }
  for (std::size_t i = 0; i < scenes.size(); ++i) {
    SCOPED_TRACE(i);
    const patch::GltfOutcome o = run(scenes[i], glb_of(scenes[i]));
    ASSERT_EQ(o.refusal, "");
    EXPECT_FALSE(o.changed);
    EXPECT_TRUE(o.bytes.empty());  // the scene is the new file
    ASSERT_FALSE(o.lines.empty());
    EXPECT_EQ(o.lines.back().rfind("0 mesh blocks rebuilt, ", 0), 0u) << o.lines.back();
  }
  // The example's six blocks: ground, house, barn, tower and its two lower levels.
  EXPECT_EQ(run(scenes[0], glb_of(scenes[0])).lines, std::vector<std::string>{"0 mesh blocks rebuilt, 6 kept"});
}

TEST(GltfPatch, MovedVerticesRebuildTheirBlockAlone) {
  const std::vector<std::uint8_t> scene = example();
  const std::string glb = glb_of(scene);
  // The house's 24 vertices 0.25 along x: its records' positions change, the
  // normals, texture coordinates and triangles stay; so does every other block.
  const patch::GltfOutcome o = run(scene, moved(glb, "house", 0.25f));
  ASSERT_EQ(o.refusal, "");
  EXPECT_EQ(o.lines, (std::vector<std::string>{"house: mesh block @ 000002b6: 24 -> 24 vertices, 12 -> 12 triangles",
                                               "1 mesh blocks rebuilt, 5 kept"}));
  ASSERT_EQ(o.bytes.size(), scene.size());
  // The block is 2 + 24 * 32 bytes of records and its triangle blocks; only
  // position floats of its records differ.
  for (std::size_t i = 0; i < scene.size(); ++i) {
    if (o.bytes[i] == scene[i]) continue;
    ASSERT_GE(i, 0x2b6u + 2);
    ASSERT_LT(i, 0x2b6u + 2 + 24 * 32);
    EXPECT_LT((i - 0x2b6 - 2) % 32, 12u) << i;
  }
  const std::vector<float> before = positions_of(glb, "house");
  const std::vector<float> after = positions_of(glb_of(o.bytes), "house");
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i], before[i] + (i % 3 == 0 ? 0.25f : 0.0f)) << i;
  // The new scene's own GLB brought back changes nothing.
  EXPECT_FALSE(run(o.bytes, glb_of(o.bytes)).changed);
}

// The record index attribute traces each vertex back to its record whatever the
// GLB's vertex order: the house's vertices in reverse order, moved, with the
// attribute (in a letter case a tool may give it) holding each one's record. Only position floats of the records change, as for the house moved in
// place; the vertex numbers alone would have traced each vertex to another record.
TEST(GltfPatch, RecordIndexAttributeTracesVerticesBack) {
  // As written, and as Blender 3.4 exports a mesh attribute "_DRAVEXLS_INDEX".
  for (const std::string attribute : {"_dravexls_index", "__DRAVEXLS_INDEX"}) {
    SCOPED_TRACE(attribute);
    const std::vector<std::uint8_t> scene = example();
    const std::string original = glb_of(scene);
    const std::string glb = moved(original, "house", 0.25f);
    drxtest::Glb g;  // the layout, the same in both
    ASSERT_EQ(drxtest::read_glb(original, g), "");
    const drxtest::Json& mesh = g.json["meshes"][static_cast<std::size_t>(node_named(g.json["nodes"], "house")["mesh"].integer())];
    const drxtest::Json& attrs = mesh["primitives"][0]["attributes"];
    std::string bin = bin_of(glb);
    auto view_at = [&](int accessor) {
      const drxtest::Json& a = g.json["accessors"][static_cast<std::size_t>(accessor)];
      return static_cast<std::size_t>(g.json["bufferViews"][static_cast<std::size_t>(a["bufferView"].integer())]["byteOffset"].number);
    };
    const std::size_t n = 24;
    // Vertex i of the GLB becomes vertex 23 - i.
    for (const auto& [attr, width] : {std::pair{"POSITION", 12}, {"NORMAL", 12}, {"TEXCOORD_0", 8}}) {
      const std::size_t at = view_at(attrs[attr].integer());
      const std::string old = bin.substr(at, n * static_cast<std::size_t>(width));
      for (std::size_t i = 0; i < n; ++i) {
        bin.replace(at + (n - 1 - i) * static_cast<std::size_t>(width), static_cast<std::size_t>(width),
                    old.substr(i * static_cast<std::size_t>(width), static_cast<std::size_t>(width)));
      }
    }
    for (std::size_t k = 0; k < mesh["primitives"].size(); ++k) {
      const int ix = mesh["primitives"][k]["indices"].integer();
      const std::size_t at = view_at(ix);
      for (int i = 0; i < g.json["accessors"][static_cast<std::size_t>(ix)]["count"].integer(); ++i) {
        std::uint16_t v;
        std::memcpy(&v, bin.data() + at + 2 * static_cast<std::size_t>(i), 2);
        v = static_cast<std::uint16_t>(n - 1 - v);
        std::memcpy(bin.data() + at + 2 * static_cast<std::size_t>(i), &v, 2);
      }
    }
    const std::size_t index_at = bin.size();
    for (std::size_t i = 0; i < n; ++i) {
      const float record = static_cast<float>(n - 1 - i);
      bin.append(reinterpret_cast<const char*>(&record), 4);
    }
    std::string json = json_of(glb);
    const int accessor = static_cast<int>(g.json["accessors"].size());
    const int view = static_cast<int>(g.json["bufferViews"].size());
    json.replace(json.find("}],\"bufferViews\""), 2,
                 "},{\"bufferView\":" + std::to_string(view) + ",\"componentType\":5126,\"count\":24,\"type\":\"SCALAR\"}]");
    json.replace(json.find("}],\"buffers\""), 2,
                 "},{\"buffer\":0,\"byteOffset\":" + std::to_string(index_at) + ",\"byteLength\":96}]");
    json.replace(json.rfind("\"byteLength\":"), json.size() - json.rfind("\"byteLength\":"),
                 "\"byteLength\":" + std::to_string(bin.size()) + "}]}");
    const std::string position = "\"POSITION\":" + std::to_string(attrs["POSITION"].integer()) + ",";
    for (std::size_t at = 0; (at = json.find(position, at)) != std::string::npos; at += position.size()) {
      json.insert(at, "\"" + attribute + "\":" + std::to_string(accessor) + ",");
      at += attribute.size() + 4;
    }
    const patch::GltfOutcome o = run(scene, make_glb(json, bin));
    ASSERT_EQ(o.refusal, "");
    EXPECT_EQ(o.lines.front(), "house: mesh block @ 000002b6: 24 -> 24 vertices, 12 -> 12 triangles");
    ASSERT_EQ(o.bytes.size(), scene.size());
    for (std::size_t i = 0; i < scene.size(); ++i) {
      if (o.bytes[i] == scene[i]) continue;
      ASSERT_GE(i, 0x2b6u + 2);
      ASSERT_LT(i, 0x2b6u + 2 + 24 * 32);
      EXPECT_LT((i - 0x2b6 - 2) % 32, 12u) << i;
    }
  }
}

TEST(GltfPatch, DeletedFacesAndTransformsRebuildTheBlock) {
  const std::vector<std::uint8_t> scene = example();
  const std::string glb = glb_of(scene);
  // The house's first primitive (its walls, material 2 in the file) without its
  // last triangle: 11 triangles over 23 of the 24 records (each wall corner is a
  // record of its own), the block 32 + 6 bytes shorter.
  drxtest::Glb g;
  ASSERT_EQ(drxtest::read_glb(glb, g), "");
  const drxtest::Json& house = g.json["meshes"][static_cast<std::size_t>(node_named(g.json["nodes"], "house")["mesh"].integer())];
  const int ia = house["primitives"][0]["indices"].integer();
  const int count = g.json["accessors"][static_cast<std::size_t>(ia)]["count"].integer();
  const std::string from = "\"componentType\":5123,\"count\":" + std::to_string(count);
  std::string json = json_of(glb);
  std::size_t at = 0;
  for (int k = 0; k <= ia; ++k) at = json.find("{\"bufferView\":", at + 1);
  json.replace(json.find(from, at), from.size(), "\"componentType\":5123,\"count\":" + std::to_string(count - 3));
  const patch::GltfOutcome o = run(scene, make_glb(json, bin_of(glb)));
  ASSERT_EQ(o.refusal, "");
  ASSERT_EQ(o.lines.size(), 2u);
  EXPECT_EQ(o.lines[0], "house: mesh block @ 000002b6: 24 -> 23 vertices, 12 -> 11 triangles");
  EXPECT_EQ(o.bytes.size(), scene.size() - 32 - 6);

  // Every face of the house deleted: its block holds no vertex and no triangle
  // block, 3 bytes (the counts) instead of 2 + 24 * 32 + 1 + (4 + 6 * 10) + (4 + 6 * 2).
  std::string none = json_of(glb);
  for (int k = 0; k < 2; ++k) {
    const int ix = house["primitives"][static_cast<std::size_t>(k)]["indices"].integer();
    const int n = g.json["accessors"][static_cast<std::size_t>(ix)]["count"].integer();
    std::size_t p = 0;
    for (int a = 0; a <= ix; ++a) p = none.find("{\"bufferView\":", p + 1);
    const std::string c = "\"count\":" + std::to_string(n) + ",";
    none.replace(none.find(c, p), c.size(), "\"count\":0,");
  }
  const patch::GltfOutcome gone = run(scene, make_glb(none, bin_of(glb)));
  ASSERT_EQ(gone.refusal, "");
  EXPECT_EQ(gone.lines.front(), "house: mesh block @ 000002b6: 24 -> 0 vertices, 12 -> 0 triangles");
  EXPECT_EQ(gone.bytes.size(), scene.size() - (2 + 24 * 32 + 1 + 64 + 16) + 3);

  // A translation of the barn's node: its vertices placed 1 higher.
  const std::string lifted = edited_json(glb, "{\"name\":\"barn\",", "{\"name\":\"barn\",\"translation\":[0,1,0],");
  const patch::GltfOutcome t = run(scene, lifted);
  ASSERT_EQ(t.refusal, "");
  // Written as the barn's node record's translation (its y float, at most four
  // bytes), its block kept.
  EXPECT_EQ(t.lines, (std::vector<std::string>{"barn: moved by 0.000000 1.000000 0.000000: its node record's translation written",
                                               "0 mesh blocks rebuilt, 6 kept"}));
  ASSERT_EQ(t.bytes.size(), scene.size());
  std::size_t differ = 0;
  for (std::size_t i = 0; i < scene.size(); ++i) differ += t.bytes[i] != scene[i];
  EXPECT_LE(differ, 4u);

  // The world group moved by (1, 0, 2): its record's translation (0 0 0) becomes
  // (-1 0 2), and the objects under it, their lower levels (the tower's) and
  // collision meshes (the ground's) move with it, every block kept. The only
  // bytes that change: -1 is 00 00 80 bf at 000000e9, 2 is 00 00 00 40 at 000000f1.
  const std::string group = edited_json(glb, "{\"name\":\"world\",", "{\"name\":\"world\",\"translation\":[1,0,2],");
  const patch::GltfOutcome w = run(scene, group);
  ASSERT_EQ(w.refusal, "");
  EXPECT_EQ(w.lines, (std::vector<std::string>{"world: moved by 1.000000 0.000000 2.000000: its node record's translation written",
                                               "0 mesh blocks rebuilt, 6 kept"}));
  ASSERT_EQ(w.bytes.size(), scene.size());
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < scene.size(); ++i) {
    if (w.bytes[i] != scene[i]) changed.push_back(i);
  }
  EXPECT_EQ(changed, (std::vector<std::size_t>{0xeb, 0xec, 0xf4}));
  EXPECT_EQ(w.bytes[0xeb], 0x80);
  EXPECT_EQ(w.bytes[0xec], 0xbf);
  EXPECT_EQ(w.bytes[0xf4], 0x40);
  // The same with the tower under it turned as well: its lower levels go with
  // the tower's own record, and still nothing is rebuilt.
  const std::string half = "0.7071067811865476";
  const std::string both = edited_json(group, "{\"name\":\"tower\",", "{\"name\":\"tower\",\"rotation\":[0," + half + ",0," + half + "],");
  const patch::GltfOutcome wt = run(scene, both);
  ASSERT_EQ(wt.refusal, "");
  EXPECT_EQ(wt.lines.back(), "0 mesh blocks rebuilt, 6 kept");

  // The tower turned by 0.5 radians about y (its quaternion in six decimals):
  // written to its node record, its block and its two lower levels kept, their
  // positions and normals turned (x' = x cos + z sin, z' = z cos - x sin).
  const double c = std::cos(0.5), sn = std::sin(0.5);
  const std::string turned = edited_json(glb, "{\"name\":\"tower\",",
                                         "{\"name\":\"tower\",\"rotation\":[0," + std::to_string(std::sin(0.25)) + ",0," +
                                             std::to_string(std::cos(0.25)) + "],");
  const patch::GltfOutcome r = run(scene, turned);
  ASSERT_EQ(r.refusal, "");
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines.front().rfind("tower: turned by 28.6478", 0), 0u) << r.lines.front();
  EXPECT_NE(r.lines.front().find(" degrees about 0.000000 1.000000 0.000000: its node record's translation and rotation written"),
            std::string::npos)
      << r.lines.front();
  EXPECT_EQ(r.lines.back(), "0 mesh blocks rebuilt, 6 kept");
  const std::string after_glb = glb_of(r.bytes);
  for (const char* name : {"tower", "tower-lod1"}) {
    SCOPED_TRACE(name);
    const std::vector<float> p0 = positions_of(glb, name), p1 = positions_of(after_glb, name);
    ASSERT_EQ(p0.size(), p1.size());
    for (std::size_t i = 0; i < p0.size(); i += 3) {
      EXPECT_NEAR(p1[i], p0[i] * c + p0[i + 2] * sn, 1e-5);
      EXPECT_EQ(p1[i + 1], p0[i + 1]);
      EXPECT_NEAR(p1[i + 2], p0[i + 2] * c - p0[i] * sn, 1e-5);
    }
    const std::vector<float> n0 = positions_of(glb, name, "NORMAL"), n1 = positions_of(after_glb, name, "NORMAL");
    ASSERT_EQ(n0.size(), n1.size());
    for (std::size_t i = 0; i < n0.size(); i += 3) {
      EXPECT_NEAR(n1[i], n0[i] * c + n0[i + 2] * sn, 1e-6);
      EXPECT_NEAR(n1[i + 1], n0[i + 1], 1e-6);
      EXPECT_NEAR(n1[i + 2], n0[i + 2] * c - n0[i] * sn, 1e-6);
    }
  }
  const std::vector<float> before = positions_of(glb, "barn");
  const std::vector<float> after = positions_of(glb_of(t.bytes), "barn");
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i], before[i] + (i % 3 == 1 ? 1.0f : 0.0f)) << i;
}

// The "v " and "vn " lines of dravexls-obj's text of a scene, three floats each.
struct ObjVertices {
  std::vector<std::array<double, 3>> v, vn;
};
ObjVertices obj_vertices(const std::vector<std::uint8_t>& scene) {
  const drxtest::Result r = drxtest::convert(Prog::kObj, scene, false, "scene.4ds");
  EXPECT_EQ(r.status, 0);
  ObjVertices o;
  std::size_t at = 0;
  while (at < r.out.size()) {
    const std::size_t end = std::min(r.out.find('\n', at), r.out.size());
    const std::string line = r.out.substr(at, end - at);
    at = end + 1;
    std::array<double, 3> x;
    if (std::sscanf(line.c_str(), "v %lf %lf %lf", &x[0], &x[1], &x[2]) == 3 && line.rfind("v ", 0) == 0) o.v.push_back(x);
    if (std::sscanf(line.c_str(), "vn %lf %lf %lf", &x[0], &x[1], &x[2]) == 3) o.vn.push_back(x);
  }
  return o;
}

// An object turned or scaled as a whole in the GLB (its node's rotation, scale or
// matrix) is written to its node record, and so are the records below it that
// its row no longer composes into the edited rows. Its blocks, lower levels
// among them, keep their bytes: dravexls-obj places them turned, normals alike.
// Records of the example (translation, scale, rotation at +0, +12, +24): village
// @ 22f (6 0 -4, 2, 0.965926 0 0.258819 0), house @ 27f (0 1 0, 1, 1 0 0 0) and
// barn @ 60f (-3 0.5 2, 0.5, 0.923880 0 0.382683 0) under it, tower @ 99e
// (-8 0 6, 1, 1 0 0 0) under world (the identity). The GLB's x is the placed x
// negated, its (x, y, z) turn by 90 degrees about y is (z, y, -x) and the
// record's rotation about y by -90 degrees. A row's rotation composes as
// parent (x) record with the first component real; the placement reads the
// fourth as real.
TEST(GltfPatch, TurnedOrScaledObjectsAreWrittenToTheirNodeRecords) {
  const std::vector<std::uint8_t> scene = example();
  const std::string glb = glb_of(scene);
  const ObjVertices before = obj_vertices(scene);
  using V = std::array<double, 3>;
  const auto turn = [](const V& p) { return V{p[2], p[1], -p[0]}; };
  const auto twice = [](const V& p) { return V{2 * p[0], 2 * p[1], 2 * p[2]}; };
  const auto same = [](const V& p) { return p; };
  // The OBJ's vertices by block: ground, house, barn, tower and its two levels.
  const std::size_t block_start[7] = {0, 5, 29, 53, 77, 82, 86};
  const std::string half = "0.7071067811865476";
  struct Float {
    std::uint32_t pos;
    float value;
  };
  struct Case {
    const char* what;
    std::string node, edit;
    std::vector<std::string> lines;
    std::vector<Float> exact;  // the record floats that change, hand computed
    std::vector<Float> near;   // within a float step or two of a hand computed one
    std::vector<int> moved_blocks;
    std::function<V(const V&)> position, normal;
  };
  const std::vector<Case> cases = {
      // Turned about the GLB's origin: its translation (-8 0 6) is placed at
      // (8, 0, 6), turned to (6, 0, -8), so the record's is (-6 0 -8); the
      // rotation, -90 degrees about y after the half turn about x it had, is
      // the half turn about (1, 0, 1): (sqrt 1/2, 0, sqrt 1/2, 0).
      {"tower turned", "tower", "\"rotation\":[0," + half + ",0," + half + "],",
       {"tower: turned by 90.000000 degrees about 0.000000 1.000000 0.000000: its node record's translation and rotation written"},
       {{0x99e, -6}, {0x9a6, -8}, {0x9b6, 0.70710677f}, {0x9be, 0.70710677f}},
       {},
       {3, 4, 5},
       turn,
       turn},
      {"tower turned by a matrix", "tower", "\"matrix\":[0,0,-1,0,0,1,0,0,1,0,0,0,0,0,0,1],",
       {"tower: turned by 90.000000 degrees about 0.000000 1.000000 0.000000: its node record's translation and rotation written"},
       {{0x99e, -6}, {0x9a6, -8}, {0x9b6, 0.70710677f}, {0x9be, 0.70710677f}},
       {},
       {3, 4, 5},
       turn,
       turn},
      // Twice its size about the origin: its row (6 1 -4, 2) becomes (12 2 -8,
      // 4), so under the village's (6 0 -4, 2) the record holds (6 2 -4, 2).
      {"house scaled", "house", "\"scale\":[2,2,2],",
       {"house: scaled by 2.000000 2.000000 2.000000: its node record's translation and scale written"},
       {{0x27f, 6}, {0x283, 2}, {0x287, -4}, {0x28b, 2}, {0x28f, 2}, {0x293, 2}},
       {},
       {1},
       twice,
       same},
      // The group turned: its row to (4 0 6), its rotation 45 degrees on about
      // y in the composition's terms (15 + 45 = 60: cos 0.5, sin 0.866025). The
      // house's record still composes into its turned row; the barn's row
      // (3 0.5 -2) turns to (2 0.5 3), and translations add without the group's
      // rotation, so the barn's record takes (2 0.5 3) - (4 0 6).
      {"village turned", "village", "\"rotation\":[0," + half + ",0," + half + "],",
       {"village: turned by 90.000000 degrees about 0.000000 1.000000 0.000000: its node record's translation and rotation written",
        "barn: turned by 90.000000 degrees about 0.000000 1.000000 0.000000: its node record's translation written"},
       {{0x22f, 4}, {0x237, 6}, {0x60f, -2}, {0x617, -3}},
       {{0x247, 0.5f}, {0x24f, 0.8660254f}},
       {1, 2},
       turn,
       turn},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const patch::GltfOutcome o = run(scene, edited_json(glb, "{\"name\":\"" + k.node + "\",", "{\"name\":\"" + k.node + "\"," + k.edit));
    ASSERT_EQ(o.refusal, "");
    std::vector<std::string> lines = k.lines;
    lines.push_back("0 mesh blocks rebuilt, 6 kept");
    EXPECT_EQ(o.lines, lines);
    ASSERT_EQ(o.bytes.size(), scene.size());
    std::vector<char> listed(scene.size(), 0);
    for (const std::vector<Float>* list : {&k.exact, &k.near}) {
      for (const Float& x : *list) {
        float now;
        std::memcpy(&now, o.bytes.data() + x.pos, 4);
        if (list == &k.exact) {
          EXPECT_EQ(now, x.value) << std::hex << x.pos;
        } else {
          EXPECT_NEAR(now, x.value, 2e-7) << std::hex << x.pos;
        }
        std::fill(listed.begin() + x.pos, listed.begin() + x.pos + 4, 1);
      }
    }
    // No other byte changes: every vertex record and every triangle as it was.
    for (std::size_t i = 0; i < scene.size(); ++i) {
      if (!listed[i]) {
        EXPECT_EQ(o.bytes[i], scene[i]) << std::hex << i;
      }
    }
    const ObjVertices after = obj_vertices(o.bytes);
    ASSERT_EQ(after.v.size(), 86u);
    ASSERT_EQ(after.vn.size(), 86u);
    for (int b = 0; b < 6; ++b) {
      const bool moved = std::find(k.moved_blocks.begin(), k.moved_blocks.end(), b) != k.moved_blocks.end();
      for (std::size_t i = block_start[b]; i < block_start[b + 1]; ++i) {
        const V p = moved ? k.position(before.v[i]) : before.v[i];
        const V n = moved ? k.normal(before.vn[i]) : before.vn[i];
        for (int c = 0; c < 3; ++c) {
          EXPECT_NEAR(after.v[i][static_cast<std::size_t>(c)], p[static_cast<std::size_t>(c)], 3e-6) << "block " << b << " vertex " << i;
          EXPECT_NEAR(after.vn[i][static_cast<std::size_t>(c)], n[static_cast<std::size_t>(c)], 3e-6) << "block " << b << " normal " << i;
        }
      }
    }
    // The new scene's own GLB brought back changes nothing.
    EXPECT_FALSE(run(o.bytes, glb_of(o.bytes)).changed);
  }

  // Turned, and its first vertex moved 0.25 along x before: the record as above,
  // the block rebuilt with every other record's bytes, the first record's
  // position alone new, placed at the moved vertex turned.
  std::string bin = bin_of(glb);
  drxtest::Glb g;
  ASSERT_EQ(drxtest::read_glb(glb, g), "");
  const drxtest::Json& mesh = g.json["meshes"][static_cast<std::size_t>(node_named(g.json["nodes"], "tower")["mesh"].integer())];
  const drxtest::Json& acc = g.json["accessors"][static_cast<std::size_t>(mesh["primitives"][0]["attributes"]["POSITION"].integer())];
  const std::size_t at = static_cast<std::size_t>(g.json["bufferViews"][static_cast<std::size_t>(acc["bufferView"].integer())]["byteOffset"].number);
  float x;
  std::memcpy(&x, bin.data() + at, 4);
  x += 0.25f;
  std::memcpy(bin.data() + at, &x, 4);
  const patch::GltfOutcome o = run(scene, edited_json(make_glb(json_of(glb), bin), "{\"name\":\"tower\",",
                                                      "{\"name\":\"tower\"," + cases[0].edit));
  ASSERT_EQ(o.refusal, "");
  EXPECT_EQ(o.lines, (std::vector<std::string>{cases[0].lines[0], "tower: mesh block @ 000009d5: 24 -> 24 vertices, 12 -> 12 triangles",
                                               "1 mesh blocks rebuilt, 5 kept"}));
  ASSERT_EQ(o.bytes.size(), scene.size());
  for (std::size_t i = 0; i < scene.size(); ++i) {
    if ((i < 0x99e || i >= 0x99e + 40) && (i < 0x9d5 + 2 || i >= 0x9d5 + 2 + 12)) {
      EXPECT_EQ(o.bytes[i], scene[i]) << std::hex << i;
    }
  }
  const ObjVertices after = obj_vertices(o.bytes);
  ASSERT_EQ(after.v.size(), 86u);
  const V want = turn({before.v[53][0] + 0.25, before.v[53][1], before.v[53][2]});
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(after.v[53][static_cast<std::size_t>(c)], want[static_cast<std::size_t>(c)], 3e-6);
}

// A scale that does not lie along the scene's axes once the object is turned
// has no row: the record stays, and the object's blocks, its lower levels among
// them, are rebuilt with the edit applied: x' = 2x cos + z sin, z' = z cos - 2x sin,
// and normals by the inverse transpose, (n_x / 2, n_y, n_z) turned and of unit length.
TEST(GltfPatch, ScaleAcrossATurnRebuildsTheBlocks) {
  const std::vector<std::uint8_t> scene = example();
  const std::string glb = glb_of(scene);
  const ObjVertices before = obj_vertices(scene);
  const double c = std::cos(0.5), sn = std::sin(0.5);
  const std::string edit = "{\"name\":\"tower\",\"rotation\":[0," + std::to_string(std::sin(0.25)) + ",0," +
                           std::to_string(std::cos(0.25)) + "],\"scale\":[2,1,1],";
  const patch::GltfOutcome o = run(scene, edited_json(glb, "{\"name\":\"tower\",", edit));
  ASSERT_EQ(o.refusal, "");
  ASSERT_FALSE(o.lines.empty());
  EXPECT_EQ(o.lines.front(), "tower: turned or scaled: not written to its node record; its blocks are rebuilt with it");
  EXPECT_EQ(o.lines.back(), "3 mesh blocks rebuilt, 3 kept");
  // Up to the tower's blocks, and its record, the file as it was.
  ASSERT_GE(o.bytes.size(), 0x9d5u);
  EXPECT_TRUE(std::equal(scene.begin(), scene.begin() + 0x9d5, o.bytes.begin()));
  const ObjVertices after = obj_vertices(o.bytes);
  ASSERT_EQ(after.v.size(), 86u);
  for (std::size_t i = 0; i < 86; ++i) {
    const auto& p = before.v[i];
    const auto& n = before.vn[i];
    if (i < 53) {
      EXPECT_EQ(after.v[i], p) << i;
      continue;
    }
    EXPECT_NEAR(after.v[i][0], 2 * p[0] * c + p[2] * sn, 1e-5) << i;
    EXPECT_NEAR(after.v[i][1], p[1], 1e-5) << i;
    EXPECT_NEAR(after.v[i][2], p[2] * c - 2 * p[0] * sn, 1e-5) << i;
    const double m[3] = {n[0] / 2 * c + n[2] * sn, n[1], n[2] * c - n[0] / 2 * sn};
    const double len = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(after.vn[i][static_cast<std::size_t>(k)], m[k] / len, 1e-5) << i;
  }
}

// The village turned by 60 degrees about y, the barn under it also scaled along
// x. The village's record takes the turn: its row's translation (6 0 -4) turned
// by -60 degrees, (3 + 2 sqrt 3, 0, 3 sqrt 3 - 2), and its rotation 15 + 30
// degrees on in the composition's terms. The house's record composes into its
// turned row as it is. The barn's scale across the turn has no row: its record
// keeps the row it had (translation (3 0.5 -2), rotation 37.5 degrees), so under
// the new village row it takes (3 0.5 -2) minus the village's translation and
// the rotation 37.5 - 45 = -7.5 degrees; its block is rebuilt with the edit.
TEST(GltfPatch, ChildTheTurnedParentCannotCarryKeepsItsRow) {
  const std::vector<std::uint8_t> scene = example();
  const std::string glb = edited_json(edited_json(glb_of(scene), "{\"name\":\"village\",",
                                                  "{\"name\":\"village\",\"rotation\":[0,0.5,0,0.8660254037844386],"),
                                      "{\"name\":\"barn\",", "{\"name\":\"barn\",\"scale\":[2,1,1],");
  const ObjVertices before = obj_vertices(scene);
  const patch::GltfOutcome o = run(scene, glb);
  ASSERT_EQ(o.refusal, "");
  ASSERT_GE(o.lines.size(), 4u);
  EXPECT_EQ(o.lines[0], "village: turned by 60.000000 degrees about 0.000000 1.000000 0.000000: its node record's translation and rotation written");
  EXPECT_EQ(o.lines[1], "barn: turned or scaled: not written to its node record, whose translation and rotation are written to keep its "
                        "place under its parent's new one; its blocks are rebuilt with it");
  EXPECT_EQ(o.lines[2], "barn: mesh block @ 00000645: 24 -> 24 vertices, 12 -> 12 triangles");
  EXPECT_EQ(o.lines.back(), "1 mesh blocks rebuilt, 5 kept");
  const double r3 = std::sqrt(3.0), d = 7.5 * std::acos(-1.0) / 180;
  const std::pair<std::uint32_t, double> floats[] = {
      {0x22f, 3 + 2 * r3}, {0x233, 0}, {0x237, 3 * r3 - 2}, {0x23b, 2}, {0x247, std::sqrt(0.5)}, {0x24f, std::sqrt(0.5)},
      {0x60f, -2 * r3}, {0x613, 0.5}, {0x617, -3 * r3}, {0x61b, 0.5}, {0x627, std::cos(d)}, {0x62f, -std::sin(d)}};
  for (const auto& [pos, want] : floats) {
    float now;
    std::memcpy(&now, o.bytes.data() + pos, 4);
    EXPECT_NEAR(now, want, 1e-6) << std::hex << pos;
  }
  EXPECT_TRUE(std::equal(scene.begin() + 0x27f, scene.begin() + 0x27f + 40, o.bytes.begin() + 0x27f));  // the house's
  const ObjVertices after = obj_vertices(o.bytes);
  ASSERT_EQ(after.v.size(), 86u);
  const double c = 0.5, sn = r3 / 2;
  for (std::size_t i = 5; i < 53; ++i) {
    const auto& p = before.v[i];
    const double sx = i < 29 ? 1 : 2;  // the house, then the barn
    EXPECT_NEAR(after.v[i][0], sx * p[0] * c + p[2] * sn, 1e-5) << i;
    EXPECT_NEAR(after.v[i][1], p[1], 1e-5) << i;
    EXPECT_NEAR(after.v[i][2], p[2] * c - sx * p[0] * sn, 1e-5) << i;
  }
}

TEST(GltfPatch, NewMaterialIsAppendedToTheMaterialSection) {
  const std::vector<std::uint8_t> scene = example();
  const std::string glb = glb_of(scene);
  // A fifth material with an image named "moss", given to the house's roof (its
  // second primitive): a copy of the house's first material (2, the brick wall,
  // 44 bytes and one name) with the new colour and name, as material 5.
  std::string json = json_of(glb);
  json.replace(json.find("],\"textures\""), 1,
               ",{\"name\":\"moss\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.25,0.5,1,1],\"baseColorTexture\":{\"index\":3}}}]");
  json.replace(json.find("}],\"images\""), 2, "},{\"source\":3}]");
  json.replace(json.find("}],\"accessors\""), 2, "},{\"uri\":\"x.png\",\"name\":\"moss.bmp\"}]");
  drxtest::Glb g;
  ASSERT_EQ(drxtest::read_glb(glb, g), "");
  const int house = node_named(g.json["nodes"], "house")["mesh"].integer();
  std::size_t at = json.find("\"meshes\":");
  for (int k = 0; k <= house; ++k) at = json.find("\"primitives\":", at + 1);
  at = json.find("\"material\":", json.find("\"material\":", at) + 1);
  json.replace(at, std::strlen("\"material\":2"), "\"material\":4");
  const patch::GltfOutcome o = run(scene, make_glb(json, bin_of(glb)));
  ASSERT_EQ(o.refusal, "");
  ASSERT_EQ(o.lines.size(), 3u);
  EXPECT_EQ(o.lines[0], "material 5: new, moss.bmp, from moss as a copy of material 2");
  // 44 bytes, the length byte and the 8 of the name, behind the fourth record,
  // which ends at 0xe4; the count at 14 is 5.
  ASSERT_EQ(o.bytes.size(), scene.size() + 44 + 1 + 8);
  EXPECT_EQ(o.bytes[14], 5);
  EXPECT_TRUE(std::equal(scene.begin() + 16, scene.begin() + 0xe4, o.bytes.begin() + 16));
  EXPECT_TRUE(std::equal(scene.begin() + 0x47, scene.begin() + 0x47 + 16, o.bytes.begin() + 0xe4));  // code, ambient
  const float blue[3] = {0.25f, 0.5f, 1};
  EXPECT_EQ(std::memcmp(o.bytes.data() + 0xe4 + 16, blue, 12), 0);
  EXPECT_EQ(std::string(o.bytes.begin() + 0xe4 + 44, o.bytes.begin() + 0xe4 + 53), "\x08moss.bmp");
  // The roof's triangle block names material 5.
  const drxtest::Result obj = drxtest::convert(Prog::kObj, o.bytes, false, "scene.4ds");
  EXPECT_NE(obj.out.find("usemtl drxmat04\n"), std::string::npos);
}

// With --textures-out, a new material's picture embedded in the GLB as PNG comes
// back as a BMP under its texture name: 24 bits when it is opaque, else 32.
TEST(GltfPatch, NewMaterialsPictureIsWrittenAsBmp) {
  const std::vector<std::uint8_t> scene = example();
  const std::string glb = glb_of(scene);
  for (const bool alpha : {false, true}) {
    SCOPED_TRACE(alpha);
    // 2 x 1 pixels: red, and green half transparent (or opaque).
    const std::uint8_t rgba[8] = {255, 0, 0, 255, 0, 255, 0, static_cast<std::uint8_t>(alpha ? 128 : 255)};
    const std::vector<std::uint8_t> png = drx::image::encode_png(2, 1, rgba);
    ASSERT_FALSE(png.empty());
    std::string bin = bin_of(glb);
    const std::size_t at = bin.size();
    bin.append(png.begin(), png.end());
    bin.append((4 - bin.size() % 4) % 4, '\0');
    std::string json = json_of(glb);
    json.replace(json.find("],\"textures\""), 1,
                 ",{\"name\":\"moss\",\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":3}}}]");
    json.replace(json.find("}],\"images\""), 2, "},{\"source\":3}]");
    const std::size_t views = std::count(json.begin() + static_cast<std::ptrdiff_t>(json.find("\"bufferViews\"")), json.end(), '{');
    json.replace(json.find("}],\"accessors\""), 2,
                 "},{\"name\":\"moss.png\",\"mimeType\":\"image/png\",\"bufferView\":" + std::to_string(views - 1) + "}]");
    json.replace(json.find("}],\"buffers\""), 2,
                 "},{\"buffer\":0,\"byteOffset\":" + std::to_string(at) + ",\"byteLength\":" + std::to_string(png.size()) + "}]");
    json.replace(json.rfind("\"byteLength\":"), json.size() - json.rfind("\"byteLength\":"),
                 "\"byteLength\":" + std::to_string(bin.size()) + "}]}");
    drxtest::Glb g;
    ASSERT_EQ(drxtest::read_glb(glb, g), "");
    const int house = node_named(g.json["nodes"], "house")["mesh"].integer();
    std::size_t p = json.find("\"meshes\":");
    for (int k = 0; k <= house; ++k) p = json.find("\"primitives\":", p + 1);
    p = json.find("\"material\":", json.find("\"material\":", p) + 1);
    json.replace(p, std::strlen("\"material\":2"), "\"material\":4");
    patch::GltfRun r;
    r.scene_name = "scene.4ds";
    r.glb_name = "edited.glb";
    r.textures_out = "pictures";
    const std::string edited = make_glb(json, bin);
    const std::vector<std::uint8_t> bytes(edited.begin(), edited.end());
    const patch::GltfOutcome o = patch::from_gltf(r, scene.data(), scene.size(), bytes.data(), bytes.size());
    ASSERT_EQ(o.refusal, "");
    ASSERT_EQ(o.textures.size(), 1u);
    EXPECT_EQ(o.textures[0].first, "moss.bmp");
    const std::vector<std::uint8_t>& bmp = o.textures[0].second;
    ASSERT_GT(bmp.size(), 30u);
    EXPECT_EQ(bmp[28], alpha ? 32 : 24);  // bits a pixel
    // 14 + 40 bytes of headers and one row of 2 x 3 bytes padded to 8; with alpha
    // 14 + 108 and 2 x 4.
    EXPECT_EQ(bmp.size(), alpha ? 14u + 108 + 8 : 14u + 40 + 8);
    const drx::image::Decoded d = drx::image::decode_bmp(bmp.data(), bmp.size());
    ASSERT_TRUE(d.ok()) << d.error;
    EXPECT_EQ(d.rgba, std::vector<std::uint8_t>(rgba, rgba + 8));
  }
}

// Blender returns any normal at all for a corner of a triangle it can give no
// normal (its edges or its normal out of float range: a corner 4e19 away, three
// corners in a line), for a vertex whose squared distance from the origin
// overflows a float (8e31 away) and for the sharp corner of a needle (5e-4
// radians): a block whose only differences are such normals keeps its bytes. So
// does one with normals straight up as Blender's exporter writes a normal it could
// not make (z -0), and says so. A normal changed elsewhere is an edit.
TEST(GltfPatch, NormalsBlenderCannotKeepAreNoEdit) {
  drxtest::Mesh m;
  const float far = 4e19f, farther = 8e31f;
  const float at[14][3] = {{0, 0, 0},         {1, 0, 0},         {0, 3, 0},          {0, 0, 7},       {5, 0, 0},
                           {9, 0, 0},         {far, 0, 0},       {0, 11, 0},         {farther, 0, 0}, {farther, 1, 0},
                           {farther, 0, 2},   {0, 0, 100},       {1000, 0, 100},     {1000, 0.5f, 100}};
  for (const auto& p : at) m.verts.push_back({p[0], p[1], p[2], 0, 0, 1, 0.5f, 0.5f});
  drxtest::TriBlock t;
  t.tris = {{0, 1, 2}, {1, 4, 5}, {3, 6, 7}, {8, 9, 10}, {11, 12, 13}};
  m.blocks = {t};
  drxtest::SceneBuilder b;
  b.header(1).textured("a.bmp").block_count(1);
  b.object_with_levels(0, drxtest::yaw_tf(0, 0, 0, 1, 0), {m}, "far");
  const std::vector<std::uint8_t> scene = b.data();
  const std::string glb = glb_of(scene);
  ASSERT_EQ(run(scene, glb).lines.back(), "0 mesh blocks rebuilt, 1 kept");

  drxtest::Glb g;
  ASSERT_EQ(drxtest::read_glb(glb, g), "");
  const drxtest::Json& attributes = g.json["meshes"][0]["primitives"][0]["attributes"];
  const std::vector<float> positions = drxtest::accessor_floats(g, attributes["POSITION"].integer());
  const drxtest::Json& acc = g.json["accessors"][static_cast<std::size_t>(attributes["NORMAL"].integer())];
  const std::size_t normals_at = static_cast<std::size_t>(
      g.json["bufferViews"][static_cast<std::size_t>(acc["bufferView"].integer())]["byteOffset"].number);
  // The GLB's vertex of record r, by its coordinates' sizes (the placement may
  // turn and mirror the axes).
  auto vertex_of = [&](int r) {
    std::array<float, 3> want = {std::fabs(at[r][0]), std::fabs(at[r][1]), std::fabs(at[r][2])};
    std::sort(want.begin(), want.end());
    for (std::size_t i = 0; 3 * i < positions.size(); ++i) {
      std::array<float, 3> p = {std::fabs(positions[3 * i]), std::fabs(positions[3 * i + 1]), std::fabs(positions[3 * i + 2])};
      std::sort(p.begin(), p.end());
      if (p == want) return i;
    }
    ADD_FAILURE() << "no vertex of record " << r;
    return std::size_t{0};
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Kept: the lines in full, naming how many corners' normals were taken as the
  // scene's (a record's vertex is a corner of each of its triangles).
  auto lost = [](int n) {
    return "far: " + std::to_string(n) + " normals came back otherwise where Blender cannot keep them (needles, "
                                         "triangles out of float range, vertices beyond 1e18): taken as the scene's, "
                                         "not written";
  };
  const std::string up = "far: 1 normals came back straight up, as Blender writes one it could not make: taken as "
                         "the scene's, not written";
  const std::string kept = "0 mesh blocks rebuilt, 1 kept";
  const std::vector<std::string> rebuilt = {};
  const struct {
    int record;
    float normal[3];
    std::vector<std::string> lines;  // empty: the block is rebuilt
  } cases[] = {
      {1, {nan, nan, nan}, {lost(2), kept}},  // in a line, and a corner of the first triangle
      {4, {1, 0, 0}, {lost(1), kept}},
      {3, {0, -1, 0}, {lost(1), kept}},  // a corner of the triangle 4e19 long
      {6, {0, 0, 0}, {lost(1), kept}},
      {9, {1, 0, 0}, {lost(1), kept}},   // 8e31 away, its triangle small
      {11, {1, 0, 0}, {lost(1), kept}},  // the needle's sharp corner
      {12, {1, 0, 0}, rebuilt},          // and its right angle
      {2, {0, 1, -0.0f}, {up, kept}},
      {2, {0, 1, 0}, rebuilt},
      {2, {1, 0, 0}, rebuilt},  // a corner of the first triangle alone
      {0, {0.6f, 0, 0.8f}, rebuilt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    std::string bin = bin_of(glb);
    std::memcpy(bin.data() + normals_at + 12 * vertex_of(c.record), c.normal, 12);
    const patch::GltfOutcome o = run(scene, make_glb(json_of(glb), bin));
    ASSERT_EQ(o.refusal, "");
    ASSERT_FALSE(o.lines.empty());
    EXPECT_EQ(o.changed, c.lines.empty());
    if (c.lines.empty()) {
      EXPECT_EQ(o.lines.back(), "1 mesh blocks rebuilt, 0 kept");
    } else {
      EXPECT_EQ(o.lines, c.lines);
    }
  }
}

// The GLB of the kill switch (each object's highest level alone, as the add-on
// imports without lower levels): its collision mesh holds the highest level's
// collision triangle alone, which no mesh of the whole reading is. Read as the
// kill switch reads, unedited it gives the scene, and a moved vertex rebuilds the
// highest level alone; the lower level keeps its bytes.
TEST(GltfPatch, HighestLevelsAloneAreReadAsTheKillSwitchReads) {
  auto level = [](float z) {
    drxtest::Mesh m = drxtest::simple_mesh(4, {{0, 1, 2}, {1, 2, 3}});
    for (drxtest::Vertex& v : m.verts) v.z += z;
    m.verts[3].x += 1;
    drxtest::TriBlock collision;
    collision.tris = {{0, 1, 3}};
    m.blocks.push_back(collision);
    return m;
  };
  drxtest::SceneBuilder b;
  b.header(1).textured("a.bmp").block_count(1);
  b.object_with_levels(0, drxtest::yaw_tf(0, 0, 0, 1, 0), {level(0), level(5)}, "obj");
  const std::vector<std::uint8_t> scene = b.data();
  const drxtest::Result highest = drxtest::convert(Prog::kGltf, scene, true, "scene.4ds");
  ASSERT_EQ(highest.status, 0);
  const std::string glb = highest.raw.empty() ? highest.out : highest.raw;
  const std::string kept = "the GLB holds each object's highest level of detail alone: the lower levels keep their bytes";
  const patch::GltfOutcome o = run(scene, glb);
  ASSERT_EQ(o.refusal, "");
  EXPECT_FALSE(o.changed);
  EXPECT_EQ(o.lines, (std::vector<std::string>{kept, "0 mesh blocks rebuilt, 1 kept"}));

  const patch::GltfOutcome m = run(scene, moved(glb, "obj", 0.25f));
  ASSERT_EQ(m.refusal, "");
  ASSERT_EQ(m.bytes.size(), scene.size());
  ASSERT_FALSE(m.lines.empty());
  EXPECT_EQ(m.lines.front(), kept);
  EXPECT_EQ(m.lines.back(), "1 mesh blocks rebuilt, 0 kept");
  // From the lower level's block on the bytes are the scene's; before it, the
  // highest level's records moved.
  drxtest::Glb whole;
  ASSERT_EQ(drxtest::read_glb(glb_of(scene), whole), "");
  const std::size_t lower = std::stoul(
      node_named(whole.json["meshes"], "obj-lod1")["extras"]["dravexls"]["mesh_pos"].text, nullptr, 16);
  EXPECT_TRUE(std::equal(scene.begin() + static_cast<long>(lower), scene.end(), m.bytes.begin() + static_cast<long>(lower)));
  EXPECT_FALSE(std::equal(scene.begin(), scene.begin() + static_cast<long>(lower), m.bytes.begin()));
}

TEST(GltfPatch, RefusalsAreOneLineAndWriteNothing) {
  const std::vector<std::uint8_t> scene = example();
  const std::string glb = glb_of(scene);
  std::vector<std::uint8_t> other = scene;
  other[0] ^= 1;  // a byte of the header no reader reads: another file all the same
  std::string bomb = "{\"asset\":{\"version\":\"2.0\"},\"x\":";
  bomb += std::string(100000, '[') + std::string(100000, ']') + "}";
  const std::string no_extras = [&] {
    std::string j = json_of(glb);
    for (std::size_t at; (at = j.find("\"scene\":{\"size\"")) != std::string::npos;) {
      const bool comma = j[at - 1] == ',';
      j.erase(at - (comma ? 1 : 0), j.find("}", at) + 1 - at + (comma ? 1 : 0));
    }
    return make_glb(j, bin_of(glb));
  }();
  const struct {
    const char* what;
    std::string glb;
    std::vector<std::uint8_t> scene;
    std::string message;
  } cases[] = {
      {"not a GLB", "solid ascii\n", scene, "edited.glb: not a GLB (it does not begin with \"glTF\")"},
      {"cut", glb.substr(0, glb.size() - 100), scene, "edited.glb: cut short: the header gives"},
      {"nesting bomb", make_glb(bomb, ""), scene, "edited.glb: the JSON is nested more than 64 deep"},
      {"another scene", glb, other, "edited.glb was made from another scene than scene.4ds (or scene.4ds changed since)"},
      {"no identity", no_extras, scene, "edited.glb: no scene identity in its extras"},
      {"accessor past its view", edited_json(glb, "\"count\":5,", "\"count\":50000,"), scene,
       "edited.glb: accessor 0 runs past the end of its buffer view"},
      {"sparse", edited_json(glb, "\"count\":5,", "\"count\":5,\"sparse\":{},"), scene, "edited.glb: accessor 0 is sparse"},
      {"lines", edited_json(glb, "\"mode\":4", "\"mode\":1"), scene,
       "edited.glb: mesh 0 primitive 0 has mode 1; only triangles (4) are read"},
      {"wrong extras", edited_json(glb, "\"pos\":\"0x", "\"pos\":7,\"was\":\"0x"), scene,
       "edited.glb: node 1 (world): extras \"pos\" is not a file position \"0x...\""},
      {"two claim one block", edited_json(glb, "\"name\":\"barn\",\"mesh\":", "\"name\":\"barn\",\"mesh\":0,\"x\":"), scene,
       "edited.glb: nodes ground and barn both claim the mesh of ground (a duplicate?); nothing is written"},
      {"one triangle left", edited_json(glb, "\"componentType\":5123,\"count\":6,", "\"componentType\":5123,\"count\":3,"), scene,
       "ground: material 1 would be left with one triangle, which the game takes for collision"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const patch::GltfOutcome o = run(c.scene, c.glb);
    EXPECT_EQ(o.refusal.rfind(c.message, 0), 0u) << o.refusal;
    EXPECT_EQ(o.refusal.find('\n'), std::string::npos);
    EXPECT_TRUE(o.bytes.empty());
    EXPECT_FALSE(o.changed);
    EXPECT_TRUE(o.lines.empty());
  }
  // A NaN position and an index past the vertices, in the BIN chunk.
  drxtest::Glb g;
  ASSERT_EQ(drxtest::read_glb(glb, g), "");
  std::string bin = bin_of(glb);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::memcpy(bin.data() + static_cast<std::size_t>(g.json["bufferViews"][0]["byteOffset"].number), &nan, 4);
  EXPECT_EQ(run(scene, make_glb(json_of(glb), bin)).refusal, "edited.glb: accessor 0 holds a value that is not finite");
  bin = bin_of(glb);
  const int ground_indices = g.json["meshes"][0]["primitives"][0]["indices"].integer();
  const std::uint16_t past = 5;
  std::memcpy(bin.data() + static_cast<std::size_t>(g.json["bufferViews"][static_cast<std::size_t>(ground_indices)]["byteOffset"].number), &past, 2);
  EXPECT_EQ(run(scene, make_glb(json_of(glb), bin)).refusal, "edited.glb: mesh 0 primitive 0 has an index 5 past its 5 vertices");
}

std::string patch_program() { return DRX_BIN_DIR "/dravexls-patch" DRX_EXE_SUFFIX; }

TEST(GltfPatch, ProgramWritesTheSceneOrLeavesItUntouched) {
  TempDir dir;
  const std::vector<std::uint8_t> scene = example();
  const std::string glb = glb_of(scene);
  dir.put("scene.4ds", scene);
  dir.put("same.glb", glb);
  dir.put("moved.glb", moved(glb, "house", 0.25f));
  dir.put("bad.glb", glb.substr(0, 30));
  std::string out, err;
  const std::string original(scene.begin(), scene.end());
  // To standard output: the scene itself, the summary on the error stream.
  EXPECT_EQ(drxtest::spawn(patch_program(), {"scene.4ds", "--gltf", "same.glb"}, dir.path(), out, err), 0);
  EXPECT_TRUE(out == original);
  EXPECT_NE(err.find("dravexls-patch: 0 mesh blocks rebuilt, 6 kept"), std::string::npos) << err;
  // A refusal: status 1, one line, nothing on standard output, the scene as it was.
  out.clear();
  err.clear();
  EXPECT_EQ(drxtest::spawn(patch_program(), {"--in-place", "scene.4ds", "--gltf", "bad.glb"}, dir.path(), out, err), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err.rfind("dravexls-patch: bad.glb: "), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_TRUE(dir.get("scene.4ds") == original);
  // --in-place writes the rebuilt scene over it.
  out.clear();
  err.clear();
  EXPECT_EQ(drxtest::spawn(patch_program(), {"--in-place", "scene.4ds", "--gltf", "moved.glb"}, dir.path(), out, err), 0) << err;
  EXPECT_EQ(out, "");
  const std::string written = dir.get("scene.4ds");
  EXPECT_EQ(written.size(), scene.size());
  EXPECT_FALSE(written == original);
  EXPECT_NE(err.find("house: mesh block @ 000002b6: 24 -> 24 vertices, 12 -> 12 triangles"), std::string::npos) << err;
  // Command lines that name no edit to make, or two kinds.
  const struct {
    std::vector<std::string> args;
    std::string line;
  } wrong[] = {
      {{"scene.4ds", "--gltf"}, "--gltf needs the GLB file: --gltf EDITED.glb"},
      {{"scene.4ds", "--gltf", "same.glb", "--vertices", "moved.tsv"}, "--gltf and --vertices are two kinds of edits; give one of them"},
      {{"--textures-out", "pictures", "scene.4ds", "edited.txt"}, "--textures-out goes with --gltf"},
      {{"scene.4ds", "other.4ds", "--gltf", "same.glb"},
       "--gltf takes the scene alone besides: dravexls-patch SCENE.4ds --gltf EDITED.glb > NEW.4ds"},
  };
  for (const auto& w : wrong) {
    out.clear();
    err.clear();
    EXPECT_EQ(drxtest::spawn(patch_program(), w.args, dir.path(), out, err), 1);
    EXPECT_EQ(err, "dravexls-patch: " + w.line + (drxtest::kWindows ? "\r\n" : "\n"));
  }
}

int shell_quiet(const std::string& cmd, std::string& text) { return drxtest::shell("{ " + cmd + " ; } 2>&1", &text); }

// Blender 3.4's own importer and exporter with the extras on, unedited and with
// the house moved: the unedited export gives the scene, the moved one the house
// block alone rebuilt. The same through glTF-Transform.
TEST(GltfPatchTools, BlenderAndGltfTransformRoundTrips) {
  std::string probe;
  const bool blender = !drxtest::kWindows && shell_quiet("command -v blender", probe) == 0;
  const bool transform = !drxtest::kWindows && shell_quiet("command -v node", probe) == 0 &&
                         std::filesystem::exists(DRX_SOURCE_DIR "/tests/gltf/node_modules/@gltf-transform/core");
  if (!blender && !transform) GTEST_SKIP() << "neither blender nor glTF-Transform (npm ci --prefix tests/gltf) is installed";
  TempDir dir;
  const std::vector<std::uint8_t> scene = example();
  // glTF-Transform loads the images the GLB names: empty files stand for them.
  for (const char* image : {"ground.bmp", "brickwall.bmp", "roof.bmp"}) dir.put(image, std::string());
  dir.put("example.glb", glb_of(scene));
  struct Tool {
    bool present;
    const char* name;
    std::string command;
  };
  const Tool tools[] = {
      {blender, "blender",
       "blender -b --factory-startup --python-exit-code 1 --python '" DRX_SOURCE_DIR "/tests/gltf/blender_roundtrip.py' -- "},
      {transform, "glTF-Transform", "node '" DRX_SOURCE_DIR "/tests/gltf/transform_roundtrip.mjs' "},
  };
  for (const Tool& t : tools) {
    if (!t.present) continue;
    SCOPED_TRACE(t.name);
    std::string text;
    ASSERT_EQ(shell_quiet("cd '" + dir.path() + "' && " + t.command + "example.glb same.glb", text), 0) << text;
    ASSERT_EQ(shell_quiet("cd '" + dir.path() + "' && " + t.command + "example.glb moved.glb move house", text), 0) << text;
    const patch::GltfOutcome same = run(scene, dir.get("same.glb"));
    ASSERT_EQ(same.refusal, "");
    EXPECT_FALSE(same.changed);
    EXPECT_TRUE(same.bytes.empty());
    EXPECT_EQ(same.lines, std::vector<std::string>{"0 mesh blocks rebuilt, 6 kept"});
    const patch::GltfOutcome moved_house = run(scene, dir.get("moved.glb"));
    ASSERT_EQ(moved_house.refusal, "");
    EXPECT_EQ(moved_house.lines, (std::vector<std::string>{"house: mesh block @ 000002b6: 24 -> 24 vertices, 12 -> 12 triangles",
                                                           "1 mesh blocks rebuilt, 5 kept"}));
  }
  // The barn moved as a whole in Blender (its x, which is the glTF's x): its node
  // record's translation, nothing rebuilt.
  if (blender) {
    std::string text;
    ASSERT_EQ(shell_quiet("cd '" + dir.path() + "' && " + tools[0].command + "example.glb barn.glb translate barn", text), 0) << text;
    const patch::GltfOutcome barn = run(scene, dir.get("barn.glb"));
    ASSERT_EQ(barn.refusal, "");
    EXPECT_EQ(barn.lines, (std::vector<std::string>{"barn: moved by 1.000000 0.000000 0.000000: its node record's translation written",
                                                    "0 mesh blocks rebuilt, 6 kept"}));
  }
}

}  // namespace
