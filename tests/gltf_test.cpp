// dravexls-gltf: the example scene's GLB against a hand-written outline, its
// geometry against dravexls-obj's bit for bit, damaged input, the program's
// messages, and the files loaded by the glTF validator, assimp and Blender.
//
// examples/example.4ds (see example_obj_test.cpp): a "world" group (row 1) holding
// ground (row 2; a quad and a one-triangle collision block), the "village" group
// (row 3) with house and barn (rows 4, 5), and tower (row 6) with three levels of
// detail: a box, a pyramid (6 triangles) and a tetrahedron (4).
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "gltf/gltf_backend.h"
#include "glb_reader.h"
#include "harness.h"
#include "obj/obj_writer.h"

namespace {

using drxtest::Glb;
using drxtest::Json;
using drxtest::Prog;
using drxtest::Result;
using drxtest::SceneBuilder;
using drxtest::TempDir;

std::vector<std::uint8_t> read_example() {
  std::ifstream in(DRX_SOURCE_DIR "/examples/example.4ds", std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

Glb glb_of(const Result& r) {
  Glb g;
  const std::string e = drxtest::read_glb(r.out, g);
  EXPECT_EQ(e, "") << "not a valid GLB";
  return g;
}

// The node tree as "name(child child ...)".
std::string outline(const Json& nodes, std::size_t i) {
  std::string s = nodes[i]["name"].text;
  const Json& ch = nodes[i]["children"];
  if (ch.size() == 0) return s;
  s += "(";
  for (std::size_t k = 0; k < ch.size(); ++k) {
    s += (k ? " " : "") + outline(nodes, static_cast<std::size_t>(ch[k].integer()));
  }
  return s + ")";
}

std::string outline(const Glb& g) {
  return outline(g.json["nodes"], static_cast<std::size_t>(g.json["scenes"][0]["nodes"][0].integer()));
}

// Every root of scene s, outlined, one after the other.
std::string scene_outline(const Glb& g, std::size_t s) {
  std::string out;
  const Json& roots = g.json["scenes"][s]["nodes"];
  for (std::size_t k = 0; k < roots.size(); ++k) {
    out += (k ? " " : "") + outline(g.json["nodes"], static_cast<std::size_t>(roots[k].integer()));
  }
  return out;
}

const Json& named(const Json& list, const std::string& name) {
  for (const Json& j : list.items) {
    if (j["name"].text == name) return j;
  }
  static const Json none;
  ADD_FAILURE() << "nothing named " << name;
  return none;
}

std::size_t triangles(const Glb& g, const Json& mesh) {
  std::size_t n = 0;
  for (const Json& p : mesh["primitives"].items) {
    n += drxtest::accessor_indices(g, p["indices"].integer()).size() / 3;
  }
  return n;
}

// The triangles that a viewer of scene s draws: those of the meshes of its nodes.
std::size_t scene_triangles(const Glb& g, std::size_t s) {
  std::size_t n = 0;
  std::vector<std::size_t> open;
  for (const Json& r : g.json["scenes"][s]["nodes"].items) open.push_back(static_cast<std::size_t>(r.integer()));
  while (!open.empty()) {
    const Json& node = g.json["nodes"][open.back()];
    open.pop_back();
    if (node.has("mesh")) n += triangles(g, g.json["meshes"][static_cast<std::size_t>(node["mesh"].integer())]);
    for (const Json& c : node["children"].items) open.push_back(static_cast<std::size_t>(c.integer()));
  }
  return n;
}

std::vector<int> materials_of(const Json& mesh) {
  std::vector<int> v;
  for (const Json& p : mesh["primitives"].items) v.push_back(p.has("material") ? p["material"].integer() : -1);
  return v;
}

std::uint32_t u32_of(const std::vector<std::uint8_t>& f, std::size_t at) {
  return static_cast<std::uint32_t>(f[at] | f[at + 1] << 8 | f[at + 2] << 16 | f[at + 3] << 24);
}

float f32_of(const std::vector<std::uint8_t>& f, std::size_t at) {
  const std::uint32_t b = u32_of(f, at);
  float v;
  std::memcpy(&v, &b, 4);
  return v;
}

std::size_t hex_field(const Json& j) { return std::stoul(j.text.substr(2), nullptr, 16); }

TEST(ExampleGltf, NodesMeshesAndMaterials) {
  const std::vector<std::uint8_t> file = read_example();
  const Result r = drxtest::convert(Prog::kGltf, file, false, "example.4ds");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const Glb g = glb_of(r);
  EXPECT_EQ(g.json["asset"]["version"].text, "2.0");
  EXPECT_EQ(g.json["asset"]["generator"].text, "dravexls-gltf 0.37");
  // The default scene is what the game draws: level 0 of each object, no collision
  // triangle; 2 + 12 + 12 + 12 triangles. The rest is in scene 1, in two groups.
  ASSERT_EQ(g.json["scenes"].size(), 2u);
  EXPECT_EQ(g.json["scene"].integer(), 0);
  EXPECT_EQ(scene_outline(g, 0), "example.4ds(world(ground village(house barn) tower))");
  EXPECT_EQ(scene_triangles(g, 0), 38u);
  EXPECT_EQ(g.json["scenes"][1]["name"].text, "example.4ds lower levels and collision");
  EXPECT_EQ(scene_outline(g, 1),
            "example.4ds collision(ground-colonly) example.4ds lower levels-noimp(tower-lod1 tower-lod2)");
  EXPECT_EQ(named(g.json["nodes"], "example.4ds collision")["extras"]["dravexls"]["group"].text, "collision");
  EXPECT_EQ(named(g.json["nodes"], "example.4ds lower levels-noimp")["extras"]["dravexls"]["group"].text,
            "lower levels");

  // Triangles and the material of each primitive: materials count from 1 in the
  // file, from 0 here.
  const struct {
    const char* mesh;
    std::size_t triangles;
    std::vector<int> materials;
  } meshes[] = {
      {"ground", 2, {0}},    {"ground-colonly", 1, {0}}, {"house", 12, {1, 2}},
      {"barn", 12, {1, 2}},  {"tower", 12, {3, 2}},        {"tower-lod1", 6, {3}},
      {"tower-lod2", 4, {3}},
  };
  ASSERT_EQ(g.json["meshes"].size(), std::size(meshes));
  for (const auto& m : meshes) {
    SCOPED_TRACE(m.mesh);
    const Json& mesh = named(g.json["meshes"], m.mesh);
    EXPECT_EQ(triangles(g, mesh), m.triangles);
    EXPECT_EQ(materials_of(mesh), m.materials);
    EXPECT_EQ(g.json["meshes"][static_cast<std::size_t>(named(g.json["nodes"], m.mesh)["mesh"].integer())]["name"].text,
              m.mesh);
  }

  // The ground's quad, stored (0 2 1) (0 3 2), and its collision triangle (0 4 1),
  // in the corner order first, third, second.
  const Json& ground = named(g.json["meshes"], "ground");
  EXPECT_EQ(drxtest::accessor_indices(g, ground["primitives"][0]["indices"].integer()),
            (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
  const Json& collision = named(g.json["meshes"], "ground-colonly");
  EXPECT_EQ(drxtest::accessor_indices(g, collision["primitives"][0]["indices"].integer()),
            (std::vector<std::uint32_t>{0, 1, 4}));
  // The collision triangle uses the ground's vertices.
  EXPECT_EQ(collision["primitives"][0]["attributes"]["POSITION"].integer(),
            ground["primitives"][0]["attributes"]["POSITION"].integer());
  // Placed as in the OBJ: (-20, 0, -20) by a half turn becomes (20, 0, -20); u and v
  // as stored; the normal (0, 1, 0) becomes (-0, 1, -0).
  const std::vector<float> pos = drxtest::accessor_floats(g, ground["primitives"][0]["attributes"]["POSITION"].integer());
  const std::vector<float> nrm = drxtest::accessor_floats(g, ground["primitives"][0]["attributes"]["NORMAL"].integer());
  const std::vector<float> uv = drxtest::accessor_floats(g, ground["primitives"][0]["attributes"]["TEXCOORD_0"].integer());
  ASSERT_EQ(pos.size(), 15u);
  EXPECT_EQ(std::vector<float>(pos.begin(), pos.begin() + 3), (std::vector<float>{20, 0, -20}));
  EXPECT_EQ(std::vector<float>(nrm.begin(), nrm.begin() + 3), (std::vector<float>{0, 1, 0}));
  EXPECT_TRUE(std::signbit(nrm[0]));
  EXPECT_EQ(uv, (std::vector<float>{0, 0, 4, 0, 4, 4, 0, 4, 2, 2}));
  const Json& ground_pos = g.json["accessors"][static_cast<std::size_t>(ground["primitives"][0]["attributes"]["POSITION"].integer())];
  EXPECT_EQ(ground_pos["min"][1].number, 0);
  EXPECT_EQ(ground_pos["max"][1].number, 0.5);

  // Where each node lies in the file: the object record's code and tail are the six
  // bytes before its first translation float, and the mesh block starts with its
  // vertex count.
  const struct {
    const char* node;
    int row;
    const char* code;
    float ty;          // translation y of the record as stored
    int mesh_vertices;  // -1: no mesh
  } rows[] = {{"world", 1, "0x060000", 0, -1}, {"ground", 2, "0x010000", 0, 5},
              {"village", 3, "0x060100", 0, -1}, {"house", 4, "0x010000", 1, 24},
              {"barn", 5, "0x010000", 0.5f, 24}, {"tower", 6, "0x010000", 0, 24}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.node);
    const Json& x = named(g.json["nodes"], row.node)["extras"]["dravexls"];
    EXPECT_EQ(x["row"].integer(), row.row);
    EXPECT_EQ(x["code"].text, row.code);
    const std::size_t p = hex_field(x["pos"]);
    EXPECT_EQ(f32_of(file, p + 4), row.ty);
    const std::size_t code_at = p - (row.code[3] == '1' ? 6 : 3);
    EXPECT_EQ(file[code_at], std::stoul(std::string(row.code).substr(2, 2), nullptr, 16));
    EXPECT_EQ(x.has("mesh_pos"), row.mesh_vertices >= 0);
    if (row.mesh_vertices >= 0) {
      EXPECT_EQ(file[hex_field(x["mesh_pos"])], row.mesh_vertices);
    }
  }
  // The nodes of scene 1 name the object record they belong to.
  const std::string tower_pos = named(g.json["nodes"], "tower")["extras"]["dravexls"]["pos"].text;
  for (const auto& [name, level, vertices] : {std::tuple{"tower-lod1", 1, 5}, {"tower-lod2", 2, 4}}) {
    const Json& x = named(g.json["nodes"], name)["extras"]["dravexls"];
    EXPECT_EQ(x["lod"].integer(), level);
    EXPECT_EQ(file[hex_field(x["mesh_pos"])], vertices);
    EXPECT_EQ(x["object_pos"].text, tower_pos);
  }
  EXPECT_EQ(named(g.json["nodes"], "ground-colonly")["extras"]["dravexls"]["object_pos"].text,
            named(g.json["nodes"], "ground")["extras"]["dravexls"]["pos"].text);
  // Each collision primitive names its mesh block: the ground's.
  const Json& from = named(g.json["meshes"], "ground-colonly")["extras"]["dravexls"]["primitive_mesh_pos"];
  ASSERT_EQ(from.size(), 1u);
  EXPECT_EQ(from[0].text, named(g.json["nodes"], "ground")["extras"]["dravexls"]["mesh_pos"].text);

  // The scene the GLB was made from, on the asset and on each scene's root nodes:
  // the file's length and its XXH3-64.
  char want_hash[17];
  std::snprintf(want_hash, sizeof want_hash, "%016llx",
                static_cast<unsigned long long>(XXH3_64bits(file.data(), file.size())));
  const std::string xxh3 = want_hash;
  std::vector<const Json*> holders = {&g.json["asset"]};
  for (std::size_t s = 0; s < g.json["scenes"].size(); ++s) {
    for (std::size_t k = 0; k < g.json["scenes"][s]["nodes"].size(); ++k) {
      holders.push_back(&g.json["nodes"][static_cast<std::size_t>(g.json["scenes"][s]["nodes"][k].integer())]);
    }
  }
  ASSERT_EQ(holders.size(), 4u);  // the asset, the scene's root node, the two groups
  for (const Json* h : holders) {
    const Json& id = (*h)["extras"]["dravexls"]["scene"];
    EXPECT_EQ(id["size"].number, static_cast<double>(file.size()));
    EXPECT_EQ(id["xxh3"].text, xxh3);
  }
  EXPECT_FALSE(named(g.json["nodes"], "ground")["extras"]["dravexls"].has("scene"));

  // One material per record, the diffuse colour as base colour, textures by their
  // blank-free names.
  const Json& mats = g.json["materials"];
  ASSERT_EQ(mats.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // The scene's own: the row and the first half of the scene's hash.
    EXPECT_EQ(mats[i]["name"].text, "drxmat0" + std::to_string(i) + "-" + xxh3.substr(0, 8));
    EXPECT_EQ(mats[i]["extras"]["dravexls"]["material"].integer(), static_cast<int>(i + 1));
    const Json& pbr = mats[i]["pbrMetallicRoughness"];
    EXPECT_EQ(pbr["metallicFactor"].number, 0);
    EXPECT_EQ(pbr["roughnessFactor"].number, 1);
    // Grass, brick, roof tiles and stone.
    const float want[4][4] = {{0.375f, 0.625f, 0.25f, 1}, {0.75f, 0.375f, 0.25f, 1}, {0.5f, 0.125f, 0.125f, 1},
                              {0.6f, 0.6f, 0.55f, 1}};
    for (std::size_t c = 0; c < 4; ++c) EXPECT_EQ(pbr["baseColorFactor"][c].number, want[i][c]);
    EXPECT_EQ(pbr.has("baseColorTexture"), i < 3);
    if (i < 3) {
      EXPECT_EQ(pbr["baseColorTexture"]["index"].integer(), static_cast<int>(i));
    }
  }
  const Json& images = g.json["images"];
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0]["uri"].text, "ground.bmp");
  EXPECT_EQ(images[1]["uri"].text, "brickwall.bmp");
  EXPECT_EQ(images[2]["uri"].text, "roof.bmp");
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(g.json["textures"][i]["source"].integer(), static_cast<int>(i));
  // The copy script is the one dravexls-obj writes.
  EXPECT_EQ(r.files.at("drxcp.bat"), drxtest::convert(Prog::kObj, file, false, "example.4ds").files.at("drxcp.bat"));
}

TEST(ExampleGltf, KillSwitchLeavesOutTheLowerLevels) {
  const Result r = drxtest::convert(Prog::kGltf, read_example(), true, "example.4ds");
  ASSERT_EQ(r.status, 0);
  const Glb g = glb_of(r);
  EXPECT_EQ(scene_outline(g, 0), "example.4ds(world(ground village(house barn) tower))");
  EXPECT_EQ(scene_outline(g, 1), "example.4ds collision(ground-colonly)");
  EXPECT_EQ(g.json["meshes"].size(), 5u);
  EXPECT_EQ(triangles(g, named(g.json["meshes"], "tower")), 12u);
}

// The rows the OBJ build places, block by block, as the reader hands them on.
class PlacedRows final : public drx::OutputBackend {
 public:
  std::vector<std::vector<drx::VertexRow>> blocks;
  void mesh_block(drx::Context&, const drx::MeshBlock& b) override {
    blocks.emplace_back(b.placed, b.placed + b.held);
  }
};

std::uint32_t bits(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Values of every kind: a spread of magnitudes, negative zeros, normals of any
// length, texture coordinates outside [0, 1].
struct Lcg {
  std::uint32_t s = 12345;
  float next(float lo, float hi) {
    s = s * 1664525u + 1013904223u;
    return lo + (hi - lo) * static_cast<float>(s >> 8) / 16777216.0f;
  }
};

drxtest::Mesh generated_mesh(unsigned n, std::uint32_t seed) {
  Lcg r;
  r.s = seed;
  drxtest::Mesh m;
  for (unsigned i = 0; i < n; ++i) {
    m.verts.push_back({r.next(-300, 300), r.next(-1, 1) * r.next(0, 1e4f), r.next(-3, 3),
                       r.next(-2, 2), r.next(-2, 2), i % 97 == 0 ? -0.0f : r.next(-2, 2),
                       r.next(-4, 4), r.next(-4, 4)});
  }
  drxtest::TriBlock a, b;
  a.material = 1;
  b.material = 2;
  for (unsigned i = 0; i < n; ++i) {
    const drxtest::Tri t{static_cast<std::uint16_t>(i), static_cast<std::uint16_t>((i * 7 + 1) % n),
                         static_cast<std::uint16_t>((i * 13 + 2) % n)};
    (i % 5 == 4 ? b : a).tris.push_back(t);
  }
  m.blocks = {a, b};
  return m;
}

SceneBuilder generated_scene(unsigned n) {
  SceneBuilder b;
  b.header(2).textured("a.bmp").textured("b.bmp").block_count(3);
  b.group(0, drxtest::yaw_tf(5, -2, 1, 2, 20), "g");
  b.object_with_levels(1, drxtest::yaw_tf(1, 2, 3, 1.5f, 30), {generated_mesh(n, n)}, "big");
  b.object_with_levels(0, drxtest::yaw_tf(-4, 0, 9, 0.75f, 200), {generated_mesh(50, 7), generated_mesh(n / 2 + 3, 9)}, "two");
  return b;
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> v;
  std::istringstream s(text);
  for (std::string l; std::getline(s, l);) {
    if (l.rfind(prefix, 0) == 0) v.push_back(l);
  }
  return v;
}

std::string fixed3(const char* head, const float* v) {
  char b[200];
  std::snprintf(b, sizeof b, "%s%f %f %f", head, v[0], v[1], v[2]);
  return b;
}

// The GLB holds the OBJ's placed positions and normals (scaled to unit length) as
// the same floats, and its faces in the OBJ's corner order; blocks of the
// generated scenes lie on both sides of the 4096-item chunks.
void expect_same_geometry(const std::vector<std::uint8_t>& scene) {
  PlacedRows rows;
  {
    drx::StringSink text;
    drx::StringSink err;
    struct NoFiles final : drx::SideFiles {
      bool create(const char*) override { return true; }
      bool write(const char*, std::size_t) override { return true; }
      bool close() override { return true; }
    } files;
    std::vector<std::uint8_t> copy(scene);
    ASSERT_EQ(drx::convert(drx::kObjBuild, rows, copy.data(), copy.size(), "scene.4ds", false, text, files), 0);
  }
  const Result obj = drxtest::convert(Prog::kObj, scene);
  const Result gltf = drxtest::convert(Prog::kGltf, scene);
  ASSERT_EQ(gltf.status, 0);
  const Glb g = glb_of(gltf);
  const std::vector<std::string> v = lines_starting(obj.out, "v "), vn = lines_starting(obj.out, "vn "),
                                 f = lines_starting(obj.out, "f ");
  // Every block of these scenes has faces, so vertex set s is mesh block s.
  ASSERT_EQ(g.json["accessors"].size() / 3 >= rows.blocks.size(), true);
  std::vector<std::size_t> first(rows.blocks.size() + 1, 0);
  for (std::size_t s = 0; s < rows.blocks.size(); ++s) first[s + 1] = first[s] + rows.blocks[s].size();
  ASSERT_EQ(v.size(), first.back());
  for (std::size_t s = 0; s < rows.blocks.size(); ++s) {
    SCOPED_TRACE("mesh block " + std::to_string(s));
    const std::vector<float> pos = drxtest::accessor_floats(g, static_cast<int>(3 * s));
    const std::vector<float> nrm = drxtest::accessor_floats(g, static_cast<int>(3 * s + 1));
    const std::vector<drx::VertexRow>& b = rows.blocks[s];
    ASSERT_EQ(pos.size(), 3 * b.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
      const float* p = &pos[3 * i];
      const double x = b[i].nx, y = b[i].ny, z = b[i].nz, len = std::sqrt(x * x + y * y + z * z);
      const float unit[3] = {static_cast<float>(x / len), static_cast<float>(y / len), static_cast<float>(z / len)};
      const bool same = bits(p[0]) == bits(b[i].x) && bits(p[1]) == bits(b[i].y) && bits(p[2]) == bits(b[i].z) &&
                        bits(nrm[3 * i]) == bits(unit[0]) && bits(nrm[3 * i + 1]) == bits(unit[1]) &&
                        bits(nrm[3 * i + 2]) == bits(unit[2]) && fixed3("v   ", p) == v[first[s] + i] &&
                        fixed3("vn  ", &b[i].nx) == vn[first[s] + i];
      if (!same && differ++ < 3) ADD_FAILURE() << "vertex " << i << ": " << v[first[s] + i];
    }
    EXPECT_EQ(differ, 0u);
  }
  // Faces: the visible meshes' primitives in order are the OBJ's uncommented face
  // lines, numbered from the block's first vertex.
  std::vector<std::string> faces;
  for (const Json& mesh : g.json["meshes"].items) {
    if (mesh["name"].text.find("-colonly") != std::string::npos) continue;
    for (const Json& p : mesh["primitives"].items) {
      const std::size_t s = static_cast<std::size_t>(p["attributes"]["POSITION"].integer() / 3);
      const std::vector<std::uint32_t> idx = drxtest::accessor_indices(g, p["indices"].integer());
      for (std::size_t k = 0; k < idx.size(); k += 3) {
        std::string line = "f";
        for (int c = 0; c < 3; ++c) {
          const std::string n = std::to_string(first[s] + idx[k + static_cast<std::size_t>(c)] + 1);
          line += " " + n + "/" + n + "/" + n;
        }
        faces.push_back(line);
      }
    }
  }
  ASSERT_EQ(faces.size(), f.size());
  std::size_t differ = 0;
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (faces[i] != f[i] && differ++ < 3) ADD_FAILURE() << "face " << i << ": " << faces[i] << " against " << f[i];
  }
  EXPECT_EQ(differ, 0u);
}

TEST(GltfGeometry, SameFloatsAndCornersAsTheObj) {
  {
    SCOPED_TRACE("example");
    expect_same_geometry(read_example());
  }
  for (unsigned n : {4095u, 4096u, 4097u, 8193u, 20000u}) {
    SCOPED_TRACE(n);
    expect_same_geometry(generated_scene(n).data());
  }
  {
    // Arrays large enough for the arena's thread to make pages present ahead.
    SCOPED_TRACE("three full blocks");
    SceneBuilder b;
    b.header(1).textured("a.bmp").block_count(3);
    for (int i = 0; i < 3; ++i) {
      b.object_with_levels(0, drxtest::yaw_tf(3.0f * i, 1, -2, 1.25f, 40.0f * i), {generated_mesh(65535, 11 + i)},
                           "big" + std::to_string(i));
    }
    expect_same_geometry(b.data());
  }
}

// Small scenes of one kind of damage or oddity each, and what the GLB makes of it.
const float kStone[10] = {0.3f, 0.3f, 0.3f, 0.6f, 0.6f, 0.55f, 0, 0, 0, 1};

SceneBuilder one_object(const drxtest::Mesh& m, const std::string& name = "obj") {
  SceneBuilder b;
  b.header(2).textured("a.bmp").material(0x01000000, kStone, {}).block_count(1);
  b.object_with_levels(0, drxtest::yaw_tf(0, 0, 0, 1, 0), {m}, name);
  return b;
}

drxtest::Vertex vtx(float x, float y, float z, float nx = 0, float ny = 1, float nz = 0, float u = 0, float v = 0) {
  return {x, y, z, nx, ny, nz, u, v};
}

const Json& mesh_named(const Glb& g, const std::string& n) { return named(g.json["meshes"], n); }

std::vector<float> attribute(const Glb& g, const std::string& mesh, const char* what) {
  return drxtest::accessor_floats(g, mesh_named(g, mesh)["primitives"][0]["attributes"][what].integer());
}

struct DamageCase {
  const char* name;
  std::function<SceneBuilder()> scene;
  std::function<void(const Glb&)> check;
};

std::vector<DamageCase> damage_cases() {
  const float nan = std::nanf(""), inf = INFINITY;
  std::vector<DamageCase> v;
  v.push_back({"corners outside the block",
               [] {
                 drxtest::Mesh m = drxtest::simple_mesh(3, {{0, 1, 2}, {0, 1, 3}, {7, 0, 1}});
                 return one_object(m);
               },
               [](const Glb& g) {
                 const Json& m = mesh_named(g, "obj");
                 EXPECT_EQ(drxtest::accessor_indices(g, m["primitives"][0]["indices"].integer()),
                           (std::vector<std::uint32_t>{0, 2, 1}));
                 EXPECT_EQ(m["extras"]["dravexls"]["faces_outside_block"].integer(), 2);
               }});
  v.push_back({"non-finite positions and texture coordinates",
               [=] {
                 drxtest::Mesh m = drxtest::simple_mesh(3, {{0, 1, 2}, {2, 1, 0}});
                 m.verts[0].y = nan;
                 m.verts[1].u = inf;
                 m.verts[2].v = -inf;
                 return one_object(m);
               },
               [](const Glb& g) {
                 const std::vector<float> p = attribute(g, "obj", "POSITION"), t = attribute(g, "obj", "TEXCOORD_0");
                 EXPECT_EQ(std::vector<float>(p.begin(), p.begin() + 3), (std::vector<float>{0, 0, 0}));
                 EXPECT_EQ(t, (std::vector<float>{0.5f, 0.25f, 0, 0, 0, 0}));
                 const Json& x = mesh_named(g, "obj")["extras"]["dravexls"];
                 EXPECT_EQ(x["nonfinite_positions"].integer(), 1);
                 EXPECT_EQ(x["nonfinite_texcoords"].integer(), 2);
               }});
  v.push_back({"normals that cannot be scaled",
               [=] {
                 // The record's half turn places (x, y, z) at (-x, y, z).
                 drxtest::Mesh m;
                 m.verts = {vtx(0, 0, 0, 0, 0, 0), vtx(1, 0, 0, nan, 0, 0), vtx(0, 1, 0, 0, 0, 2),
                            vtx(3, 3, 3, 0, 0, 0), vtx(5, 5, 5, 0, inf, 0), vtx(5, 5, 5, 0, 0, 0),
                            vtx(5, 5, 5, 0, 0, 0)};
                 drxtest::TriBlock b;
                 b.tris = {{0, 1, 2}, {4, 5, 6}};
                 m.blocks = {b};
                 return one_object(m);
               },
               [](const Glb& g) {
                 // Face (0, 2, 1) placed: (0, 0, 0), (0, 1, 0), (-1, 0, 0); its normal
                 // (0, 1, 0) x (-1, 0, 0) = (0, 0, 1). Vertex 3 is in no face, 4 to 6 in a
                 // degenerate one.
                 EXPECT_EQ(attribute(g, "obj", "NORMAL"),
                           (std::vector<float>{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0}));
               }});
  v.push_back({"material numbers 0 and past the records",
               [] {
                 drxtest::Mesh m = drxtest::simple_mesh(3, {{0, 1, 2}, {1, 2, 0}});
                 for (std::uint8_t mat : {1, 2, 3}) {
                   m.blocks.push_back(m.blocks[0]);
                   m.blocks.back().material = mat;
                 }
                 m.blocks[0].material = 0;
                 return one_object(m);
               },
               [](const Glb& g) {
                 EXPECT_EQ(materials_of(mesh_named(g, "obj")), (std::vector<int>{-1, 0, 1, -1}));
                 EXPECT_EQ(g.json["materials"].size(), 2u);
               }});
  v.push_back({"texture names",
               [] {
                 SceneBuilder b;
                 b.header(5).textured("sub/dir.bmp").textured("100% #1.bmp").textured("caf\xe9.bmp");
                 b.textured("a.bmp").textured("a .bmp").block_count(0);
                 return b;
               },
               [](const Glb& g) {
                 const Json& m = g.json["materials"];
                 ASSERT_EQ(m.size(), 5u);
                 EXPECT_FALSE(m[0]["pbrMetallicRoughness"].has("baseColorTexture"));
                 std::vector<std::string> uris;
                 for (std::size_t i = 1; i < 5; ++i) {
                   const int t = m[i]["pbrMetallicRoughness"]["baseColorTexture"]["index"].integer();
                   uris.push_back(g.json["images"][static_cast<std::size_t>(
                       g.json["textures"][static_cast<std::size_t>(t)]["source"].integer())]["uri"].text);
                 }
                 EXPECT_EQ(uris, (std::vector<std::string>{"100%25%231.bmp", "caf%C3%A9.bmp", "a.bmp", "a.bmp"}));
                 EXPECT_EQ(g.json["images"].size(), 3u);
                 EXPECT_FALSE(g.json.has("meshes"));
                 EXPECT_FALSE(g.json.has("buffers"));
               }});
  v.push_back({"names",
               [] {
                 SceneBuilder b;
                 b.header(1).textured("a.bmp").block_count(2);
                 b.group(0, drxtest::yaw_tf(0, 0, 0, 1, 0), "");
                 b.object_with_levels(1, drxtest::yaw_tf(0, 0, 0, 1, 0), {drxtest::simple_mesh(3, {{0, 1, 2}, {0, 2, 1}})},
                                      "Sch\xf6n\x7f\"q\\ x");
                 return b;
               },
               [](const Glb& g) { EXPECT_EQ(outline(g), "scene.4ds(ROBJ(Sch_n_\"q\\x))"); }});
  v.push_back({"parent references",
               [] {
                 const drxtest::Tf tf = drxtest::yaw_tf(0, 0, 0, 1, 0);
                 SceneBuilder b;
                 b.header(1).textured("a.bmp").block_count(8);
                 b.group(0, tf, "g1").group(1, tf, "g2");                // rows 1, 2
                 b.code3(0x020000).bytes({0, 0});                        // row 3: NOTHING
                 b.object(3, tf, "to_nothing").object(9, tf, "to_later");  // rows 4, 5
                 b.object(6, tf, "to_itself").object(2, tf, "in_g2");      // rows 6, 7
                 b.unknown_tf(7, tf, "unk");                              // row 8
                 return b;
               },
               [](const Glb& g) {
                 EXPECT_EQ(outline(g), "scene.4ds(g1(g2(in_g2(unk))) to_nothing to_later to_itself)");
               }});
  v.push_back({"a mesh before any node record, and empty blocks",
               [] {
                 SceneBuilder b;
                 b.header(1).textured("a.bmp").block_count(1);
                 b.lod_run({drxtest::simple_mesh(3, {{0, 1, 2}, {0, 2, 1}})});
                 drxtest::Mesh empty;
                 empty.blocks.push_back({});
                 b.object_with_levels(0, drxtest::yaw_tf(0, 0, 0, 1, 0), {empty, drxtest::simple_mesh(3, {})}, "bare");
                 return b;
               },
               [](const Glb& g) {
                 EXPECT_EQ(outline(g), "scene.4ds(ROBJ bare)");
                 EXPECT_EQ(g.json["meshes"].size(), 1u);
                 EXPECT_EQ(named(g.json["nodes"], "ROBJ")["extras"]["dravexls"]["lod"].integer(), 0);
               }});
  return v;
}

TEST(GltfDamage, EachCase) {
  for (const DamageCase& c : damage_cases()) {
    SCOPED_TRACE(c.name);
    const Result r = drxtest::convert(Prog::kGltf, c.scene());
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const Glb g = glb_of(r);
    c.check(g);
  }
}

// Messages that end or cut short a run go to the error stream, as one line after
// the program's name; the GLB holds what was read.
TEST(GltfDamage, MessagesOnTheErrorStream) {
  SceneBuilder limit;
  limit.header(1).textured("a.bmp").block_count(4097);
  Result r = drxtest::convert(Prog::kGltf, limit);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "dravexls-gltf: *** ERROR *** MAXBLOX lower then number of blocks in this file! please "
            "increment the #define and recompile!\n");
  EXPECT_EQ(glb_of(r).json["materials"].size(), 1u);
  EXPECT_TRUE(r.files.empty());

  const std::vector<std::uint8_t> file = read_example();
  const std::vector<std::uint8_t> cut(file.begin(), file.begin() + 1000);
  r = drxtest::convert(Prog::kGltf, cut);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.rfind("dravexls-gltf: **ERROR** unexpected end of file @ 000003e8: ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  // The cut lies inside the house's vertices: its node is there, its mesh is not.
  const Glb g = glb_of(r);
  EXPECT_EQ(outline(g), "scene.4ds(world(ground village(house)))");
  EXPECT_FALSE(named(g.json["nodes"], "house").has("mesh"));
  EXPECT_EQ(r.files.count("drxcp.bat"), 1u);
}

// The GLB of a file cut at any length is valid and holds what the whole file's
// holds up to the cut: its nodes, meshes and vertex sets are the first ones of the
// whole file's, each mesh with the first of its primitives.
TEST(GltfDamage, ExampleCutAtEveryLength) {
  const std::vector<std::uint8_t> file = read_example();
  const Glb full = glb_of(drxtest::convert(Prog::kGltf, file));
  for (std::size_t len = 0; len <= file.size(); ++len) {
    SCOPED_TRACE(len);
    const Result r = drxtest::convert(Prog::kGltf, std::vector<std::uint8_t>(file.begin(), file.begin() + static_cast<long>(len)));
    ASSERT_EQ(r.status, 0);
    Glb g;
    ASSERT_EQ(drxtest::read_glb(r.out, g), "");
    ASSERT_TRUE(r.err.empty() || r.err.rfind("dravexls-gltf: **ERROR** unexpected end of file @ ", 0) == 0) << r.err;
    ASSERT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    const Json& nodes = g.json["nodes"];
    ASSERT_LE(nodes.size(), full.json["nodes"].size());
    for (std::size_t i = 1; i < nodes.size(); ++i) ASSERT_EQ(nodes[i]["name"].text, full.json["nodes"][i]["name"].text);
    const Json& meshes = g.json["meshes"];
    for (std::size_t m = 0; m < meshes.size(); ++m) {
      const Json& fm = full.json["meshes"][m];
      ASSERT_EQ(meshes[m]["name"].text, fm["name"].text);
      ASSERT_LE(meshes[m]["primitives"].size(), fm["primitives"].size());
      for (std::size_t p = 0; p < meshes[m]["primitives"].size(); ++p) {
        const Json& a = meshes[m]["primitives"][p];
        const Json& b = fm["primitives"][p];
        ASSERT_EQ(drxtest::accessor_indices(g, a["indices"].integer()),
                  drxtest::accessor_indices(full, b["indices"].integer()));
        ASSERT_EQ(drxtest::accessor_floats(g, a["attributes"]["POSITION"].integer()),
                  drxtest::accessor_floats(full, b["attributes"]["POSITION"].integer()));
      }
    }
    if (len == file.size()) {
      EXPECT_EQ(r.out, drxtest::convert(Prog::kGltf, file).out);
    }
  }
}

// Runs the program in `dir`: its standard output as written, its error stream with
// "\n" line ends.
struct Ran {
  int status = -1;
  std::string out, err;
};

Ran run_gltf(const std::vector<std::string>& args, const TempDir& dir) {
  Ran r;
  std::string err;
  r.status = drxtest::spawn(drxtest::binary_path(Prog::kGltf), args, dir.path(), r.out, err);
  if (!drxtest::kWindows || !drxtest::from_dos_text(err, r.err)) r.err = err;
  return r;
}

#if !defined(_WIN32)
// The same with standard output a terminal.
Ran run_gltf_on_terminal(const std::vector<std::string>& args, const TempDir& dir) {
  const std::string bin = drxtest::binary_path(Prog::kGltf);
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return {};
  const std::string slave_name = ptsname(master);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    const int out = open(slave_name.c_str(), O_RDWR);
    const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv{const_cast<char*>(bin.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  Ran r;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  fcntl(master, F_SETFL, O_NONBLOCK);
  char buf[256];
  ssize_t n;
  while ((n = read(master, buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
  close(master);
  r.err = dir.get("stderr.txt");
  return r;
}
#endif

TEST(GltfProgram, UsageTerminalAndFailures) {
  TempDir dir;
  Ran r = run_gltf({}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Example3:    dravexls.exe 00menu/scene.4ds > 00menu.glb\n"), std::string::npos);
  EXPECT_NE(r.out.find("This binary has been compiled to output binary glTF 2.0 files!\n\"drxcp.bat\""), std::string::npos);

  dir.put("example.4ds", read_example());
#if !defined(_WIN32)
  r = run_gltf_on_terminal({"example.4ds"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "dravexls-gltf: standard output is a terminal; redirect it into a file: dravexls-gltf "
            "SCENE.4ds > SCENE.glb\n");
  EXPECT_FALSE(dir.exists("drxcp.bat"));
#endif

  r = run_gltf({"nosuch.4ds"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "dravexls-gltf: ERROR occured opening the scene4ds-file!\n");

  r = run_gltf({"example.4ds", "1"}, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, drxtest::convert(Prog::kGltf, read_example(), true, "example.4ds").out);
  EXPECT_TRUE(dir.exists("drxcp.bat"));
}

// A 2 x 2 24-bit BMP, for the image files a GLB names.
std::string tiny_bmp() {
  std::string b = "BM";
  auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) b += static_cast<char>(v >> (8 * i) & 0xff); };
  auto u16 = [&](unsigned v) { b += static_cast<char>(v & 0xff); b += static_cast<char>(v >> 8); };
  u32(54 + 16);
  u32(0);
  u32(54);
  u32(40);
  u32(2);
  u32(2);
  u16(1);
  u16(24);
  u32(0);
  u32(16);
  u32(2835);
  u32(2835);
  u32(0);
  u32(0);
  const char px[16] = {'\x40', '\x80', '\xc0', '\x20', '\x60', '\xa0', 0, 0, '\x20', '\x60', '\xa0', '\x40', '\x80', '\xc0', 0, 0};
  b.append(px, 16);
  return b;
}

// Writes the GLB into the directory with a BMP for each image it names; returns
// the file's name.
std::string put_glb(const TempDir& dir, const std::string& name, const Result& r) {
  dir.put(name, r.out);
  Glb g;
  drxtest::read_glb(r.out, g);
  for (const Json& img : g.json["images"].items) {
    std::string file;
    for (std::size_t i = 0; i < img["uri"].text.size(); ++i) {
      const std::string& u = img["uri"].text;
      if (u[i] == '%') {
        file += static_cast<char>(std::stoi(u.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        file += u[i];
      }
    }
    dir.put(file, tiny_bmp());
  }
  return name;
}

// A shell command's status and all it printed; -1 where there is no shell.
int run_command(const std::string& cmd, std::string& text) {
  return drxtest::shell("{ " + cmd + " ; } 2>&1", &text);
}

// The Khronos validator: no error and no warning on any of the test scenes, apart
// from IMAGE_UNRECOGNIZED_FORMAT, which every BMP image gets (the format lists only
// PNG and JPEG images; the tools our users load the file in read BMP).
TEST(GltfTools, ValidatorFindsNothingButBmpImages) {
  const std::string script = DRX_SOURCE_DIR "/tests/gltf/validate.mjs";
  std::string probe;
  if (run_command("command -v node", probe) != 0) GTEST_SKIP() << "node is not installed";
  if (!std::filesystem::exists(DRX_SOURCE_DIR "/tests/gltf/node_modules/gltf-validator")) {
    GTEST_SKIP() << "gltf-validator is not installed (npm ci --prefix tests/gltf)";
  }
  TempDir dir;
  std::string files;
  const std::vector<std::uint8_t> file = read_example();
  for (bool kill : {false, true}) {
    files += " " + put_glb(dir, kill ? "example-kill.glb" : "example.glb", drxtest::convert(Prog::kGltf, file, kill, "example.4ds"));
  }
  int i = 0;
  for (const DamageCase& c : damage_cases()) {
    files += " " + put_glb(dir, "damage" + std::to_string(i++) + ".glb", drxtest::convert(Prog::kGltf, c.scene()));
  }
  files += " " + put_glb(dir, "generated.glb", drxtest::convert(Prog::kGltf, generated_scene(4097)));
  for (std::size_t len = 0; len < file.size(); len += 61) {
    files += " " + put_glb(dir, "cut" + std::to_string(len) + ".glb",
                           drxtest::convert(Prog::kGltf, std::vector<std::uint8_t>(file.begin(), file.begin() + static_cast<long>(len))));
  }
  std::string text;
  const int status = run_command("cd '" + dir.path() + "' && node '" + script + "' --allow IMAGE_UNRECOGNIZED_FORMAT" + files, text);
  EXPECT_EQ(status, 0) << text;
  // The allowed class did occur: the example's three images.
  EXPECT_NE(text.find("example.glb: 0 errors, 0 warnings (+3 allowed)"), std::string::npos) << text;
}

TEST(GltfTools, AssimpLoadsTheExample) {
  std::string probe;
  if (drxtest::kWindows || run_command("command -v assimp", probe) != 0) GTEST_SKIP() << "assimp is not installed";
  TempDir dir;
  put_glb(dir, "example.glb", drxtest::convert(Prog::kGltf, read_example(), false, "example.4ds"));
  std::string text;
  const int status = run_command("cd '" + dir.path() + "' && /usr/bin/assimp info example.glb", text);
  EXPECT_EQ(status, 0) << text;
  EXPECT_FALSE(std::regex_search(text, std::regex("error", std::regex::icase))) << text;
  std::smatch m;
  // assimp takes the default scene: 38 faces (2 of the ground, 12 each of house,
  // barn and tower), a mesh per primitive (1 + 2 + 2 + 2), no lower level and no
  // collision triangle.
  ASSERT_TRUE(std::regex_search(text, m, std::regex("Faces:\\s+([0-9]+)"))) << text;
  EXPECT_EQ(m[1], "38");
  ASSERT_TRUE(std::regex_search(text, m, std::regex("Meshes:\\s+([0-9]+)"))) << text;
  EXPECT_EQ(m[1], "7");
}

// Blender's glTF importer, with the expectations in tests/gltf/blender_check.py.
TEST(GltfTools, BlenderImportsTheExample) {
  std::string probe;
  if (run_command("command -v blender", probe) != 0) GTEST_SKIP() << "blender is not installed";
  TempDir dir;
  for (bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "kill switch on" : "kill switch off");
    put_glb(dir, "example.glb", drxtest::convert(Prog::kGltf, read_example(), kill, "example.4ds"));
    std::string text;
    const int status = run_command("cd '" + dir.path() + "' && blender -b --factory-startup --python-exit-code 1 --python '" DRX_SOURCE_DIR
                                   "/tests/gltf/blender_check.py' -- example.glb " + (kill ? "kill" : "all"),
                                   text);
    EXPECT_EQ(status, 0) << text;
    EXPECT_NE(text.find("blender_check: ok"), std::string::npos) << text;
  }
}

// Blender renders the example (Eevee under Xvfb, back faces culled, the second
// scene's groups hidden), with its textures and without them: the ground fills the
// middle of the frame, and the textures (grass, bricks, roof tiles) give it at
// least twice the detail of the flat colours (see blender_render.py). With
// DRX_PICTURES set, the textured picture is written there as example-gltf-blender.png.
TEST(GltfTools, BlenderRendersTheTexturedExample) {
  std::string probe;
  if (drxtest::kWindows || run_command("command -v blender && command -v xvfb-run", probe) != 0) {
    GTEST_SKIP() << "blender or xvfb-run is not installed";
  }
  TempDir dir;
  const std::vector<std::uint8_t> file = read_example();
  dir.put("example.4ds", std::string(file.begin(), file.end()));
  const Result textured =
      drxtest::run_binary(Prog::kGltf, {"--textures", DRX_SOURCE_DIR "/examples/textures", "example.4ds"}, dir.path());
  ASSERT_EQ(textured.status, 0) << textured.err;
  dir.put("textured.glb", textured.out);
  const Result flat = drxtest::run_binary(Prog::kGltf, {"example.4ds"}, dir.path());
  ASSERT_EQ(flat.status, 0) << flat.err;
  dir.put("flat.glb", flat.out);
  const char* pictures = std::getenv("DRX_PICTURES");
  const std::string out = pictures && *pictures ? std::string(pictures) + "/example-gltf-blender.png" : dir.path() + "/textured.png";
  std::string text;
  const int status = run_command("cd '" + dir.path() + "' && xvfb-run -a -s '-screen 0 1024x768x24' blender -b --factory-startup "
                                 "--python-exit-code 1 --python '" DRX_SOURCE_DIR "/tests/gltf/blender_render.py' -- textured.glb '" +
                                     out + "' flat.glb flat.png",
                                 text);
  ASSERT_EQ(status, 0) << text;
  double drawn[2], detail[2];
  const char* names[2] = {"textured.glb", "flat.glb"};
  for (int k = 0; k < 2; ++k) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex(std::string("blender_render: ") + names[k] +
                                                          " drawn ([0-9.]+) detail ([0-9.]+)")))
        << text;
    drawn[k] = std::stod(m[1]);
    detail[k] = std::stod(m[2]);
    EXPECT_GT(drawn[k], 0.8) << text;
  }
  EXPECT_GT(detail[0], 2 * detail[1]) << text;
}

// Godot 3's editor imports the textured example (headless, under Xvfb) and
// tests/gltf/godot_dump.gd lists what it made: the objects' level 0 as meshes with
// their textures, the ground's collision triangle as a static body's shape only,
// and no lower level (their group's name ends in -noimp).
TEST(GltfTools, GodotImportsTheExample) {
  std::string probe;
  if (drxtest::kWindows || run_command("command -v godot3 && command -v xvfb-run", probe) != 0) {
    GTEST_SKIP() << "godot3 or xvfb-run is not installed";
  }
  for (const char* kill : {"0", "1"}) {
    SCOPED_TRACE(std::string("kill switch ") + kill);
    TempDir dir;
    const std::vector<std::uint8_t> file = read_example();
    dir.put("example.4ds", std::string(file.begin(), file.end()));
    const Result r = drxtest::run_binary(Prog::kGltf, {"--textures", DRX_SOURCE_DIR "/examples/textures", "example.4ds", kill},
                                         dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::filesystem::create_directories(dir.path() + "/project");
    dir.put("project/example.glb", r.out);
    dir.put("project/project.godot", "config_version=4\n\n[application]\n\nconfig/name=\"check\"\n");
    // The editor's settings and caches stay in the test's folder. Godot 3.2.3's
    // editor, told to quit once it has imported, may crash or hang instead: it is
    // ended once the import's checksum file is written (its last step), and the
    // listing below shows whether the import is whole.
    const std::string env = "cd '" + dir.path() + "' && export HOME='" + dir.path() + "' XDG_CONFIG_HOME='" + dir.path() +
                            "/config' XDG_DATA_HOME='" + dir.path() + "/data' XDG_CACHE_HOME='" + dir.path() + "/cache' && ";
    std::string text;
    run_command(env +
                    "{ setsid xvfb-run -a godot3 --editor --quit --path project </dev/null >editor.log 2>&1 & pid=$!; "
                    "for i in $(seq 600); do kill -0 $pid 2>/dev/null || break; "
                    "ls project/.import/example.glb-*.md5 >/dev/null 2>&1 && { sleep 1; break; }; sleep 0.5; done; "
                    "kill -TERM -$pid 2>/dev/null; wait $pid; true; }",
                text);
    const int status = run_command(env + "timeout 120 xvfb-run -a godot3 --no-window --path project -s '" DRX_SOURCE_DIR
                                         "/tests/gltf/godot_dump.gd' </dev/null",
                                   text);
    ASSERT_EQ(status, 0) << text;
    ASSERT_NE(text.find("godot_dump: done"), std::string::npos) << text;
    std::vector<std::string> meshes, bodies, surfaces, shapes;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("node ", 0) == 0 && line.size() > 13 && line.substr(line.size() - 13) == " MeshInstance") {
        meshes.push_back(line.substr(5, line.size() - 18));
      }
      if (line.rfind("node ", 0) == 0 && line.find(" StaticBody") != std::string::npos) bodies.push_back(line);
      if (line.rfind("surface ", 0) == 0) surfaces.push_back(line.substr(8));
      if (line.rfind("shape ", 0) == 0) shapes.push_back(line.substr(6));
      EXPECT_EQ(line.find("-lod"), std::string::npos) << line;
    }
    EXPECT_EQ(meshes, (std::vector<std::string>{"ground", "house", "barn", "tower"}));
    EXPECT_EQ(bodies, (std::vector<std::string>{"node ground StaticBody"}));
    EXPECT_EQ(shapes, (std::vector<std::string>{"ground ConcavePolygonShape"}));
    // Materials by primitive (ground 0; house and barn 1, 2; tower 3, 2): the first
    // three name the 64 x 64 textures, drxmat03 none.
    EXPECT_EQ(surfaces, (std::vector<std::string>{"ground 0 64x64", "house 0 64x64", "house 1 64x64", "barn 0 64x64",
                                                  "barn 1 64x64", "tower 0 none", "tower 1 64x64"}));
  }
}

}  // namespace
