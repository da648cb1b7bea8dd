// dravexls-vrml on the example scene, and worlds read back by a VRML97 reader
// (tovrmlx3d of view3dscene): the example's world and the worlds of empty lists,
// empty meshes, odd object names, unsafe texture names and a cut mesh block.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using drxtest::convert;
using drxtest::Mesh;
using drxtest::Prog;
using drxtest::TempDir;
using drxtest::Result;
using drxtest::run_binary;
using drxtest::SceneBuilder;
using drxtest::Tf;
using drxtest::TriBlock;

const char kReader[] = "/usr/bin/tovrmlx3d";

struct Parsed {
  int status = -1;
  std::string out, err;
};

// Reads `world` with tovrmlx3d, which writes the world it parsed to standard output
// and its complaints to the error stream.
Parsed read_back(const std::string& world) {
  TempDir dir;
  dir.put("world.wrl", world);
  const std::string cmd = "cd '" + dir.path() + "' && " + kReader +
                          " world.wrl > parsed.x3dv 2> complaints.txt";
  Parsed p;
  p.status = drxtest::shell(cmd);
  p.out = dir.get("parsed.x3dv");
  p.err = dir.get("complaints.txt");
  return p;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& start) {
  std::vector<std::string> v;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.rfind(start, 0) == 0) v.push_back(line);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return v;
}

// tovrmlx3d is a program of the build machine, out of reach of a Windows test.
#define SKIP_WITHOUT_READER()                                          \
  if (drxtest::kWindows || !std::filesystem::exists(kReader)) \
  GTEST_SKIP() << kReader << " is not installed"

// The example scene (tools/make_example.cpp): materials 1 ground.bmp, 2 "brick
// wall.bmp", 3 roof.bmp, 4 without a texture; objects ground (a quad of material 1
// and a single collision triangle), house and barn (boxes: 10 side triangles of
// material 2, 2 top triangles of material 3), and tower at three levels of detail
// (a box of materials 4 and 3, a pyramid and a tetrahedron of material 4).
const std::vector<std::string> kDefs = {
    "DEF ground-lod0 Transform {", "DEF ground-lod0-1 Transform {", "DEF house-lod0 Transform {",
    "DEF house-lod0-1 Transform {", "DEF barn-lod0 Transform {",    "DEF barn-lod0-1 Transform {",
    "DEF tower-lod2 Transform {",  "DEF tower-lod2-1 Transform {", "DEF tower-lod1 Transform {",
    "DEF tower-lod0 Transform {"};

std::string url(const std::string& name) { return "         texture ImageTexture { url \"" + name + "\" }"; }
const std::string kNoTexture = "         # no texture!";

// The world dravexls-vrml writes for the example scene in a scratch directory, and
// the texture script beside it.
struct ExampleRun {
  Result result;
  std::string script;
};
ExampleRun convert_example(bool kill) {
  TempDir dir;
  std::filesystem::copy_file(DRX_SOURCE_DIR "/examples/example.4ds", dir.at("example.4ds"));
  std::vector<std::string> args = {"example.4ds"};
  if (kill) args.push_back("1");
  ExampleRun e;
  e.result = run_binary(Prog::kVrml, args, dir.path());
  e.script = dir.get("drxcp.bat");
  return e;
}

TEST(ExampleWorld, HoldsTheTransformsNamesAndTexturesOfTheScene) {
  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill);
    const ExampleRun e = convert_example(kill);
    ASSERT_EQ(e.result.status, 0);
    const std::string& world = e.result.out;
    EXPECT_EQ(world.rfind("#VRML V2.0 utf8\n\n\n# 4DS to OBJ/MGF converter v0.37 (26.11.02), ", 0), 0u);

    EXPECT_EQ(lines_starting(world, "DEF "), kDefs);
    std::vector<std::string> textures;
    for (const std::string& l : lines_starting(world, "         ")) {
      if (l.rfind("         texture ImageTexture", 0) == 0 || l == kNoTexture) {
        textures.push_back(l);
      }
    }
    EXPECT_EQ(textures, (std::vector<std::string>{url("ground.bmp"), url("ground.bmp"), url("brickwall.bmp"),
                                                  url("roof.bmp"), url("brickwall.bmp"), url("roof.bmp"),
                                                  kNoTexture, url("roof.bmp"), kNoTexture, kNoTexture}));
    // Every Transform of a mesh block repeats its area line; six mesh blocks.
    for (int obj = 0; obj < 6; ++obj) {
      EXPECT_EQ(count(world, "\n# Vertex-Area " + std::to_string(obj) + " @ "), obj < 4 ? 2u : 1u) << obj;
    }
    EXPECT_EQ(count(world, "\n# Vertex-Area "), 10u);
    // The boxes of house, barn and the tower's highest level: 24 vertices, listed by
    // both Transforms of each.
    EXPECT_EQ(count(world, "# Number of vertices in block: 24 [0018]\n"), 6u);
    // The ground is placed by rotation (1, 0, 0, 0): its first vertex (-20, 0, -20)
    // lands at (20, 0, -20), its texture coordinate (0, 0) is written as 0, -0.
    EXPECT_EQ(count(world, "# Number of vertices in block: 5 [0005]\n           20.000000 0.000000 -20.000000,\n"),
              2u);
    EXPECT_NE(world.find("           texCoord TextureCoordinate { point [\n           0.000000 -0.000000,\n"),
              std::string::npos);
    // Faces a reader sees: all but the ground's collision triangle, and with the kill
    // switch not those of the tower's two lower levels.
    EXPECT_EQ(lines_starting(world, "           coordIndex [").size(), kill ? 7u : 9u);
    EXPECT_EQ(count(world, "collision detection\n#            coordIndex [\n"), 1u);
    EXPECT_EQ(count(world, "# LEVEL OF DETAIL suppressed!\n#            coordIndex [\n"), kill ? 2u : 0u);
    EXPECT_NE(e.script.find("REM scene-file: example.4ds\r\n"), std::string::npos);
  }
}

TEST(ExampleWorld, AVrmlReaderParsesItWithoutComplaint) {
  SKIP_WITHOUT_READER();
  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill);
    const ExampleRun e = convert_example(kill);
    ASSERT_EQ(e.result.status, 0);
    const Parsed p = read_back(e.result.out);
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.err.find("Warning"), std::string::npos) << p.err;
    EXPECT_EQ(p.err.find("Error"), std::string::npos) << p.err;
    // The reader kept all ten Transforms and exactly the index lists left open.
    for (const std::string& def : kDefs) EXPECT_NE(p.out.find(def), std::string::npos) << def;
    EXPECT_EQ(count(p.out, "coordIndex"), kill ? 7u : 9u);
  }
}

Mesh mesh(unsigned vertices, std::vector<TriBlock> blocks) {
  Mesh m;
  for (unsigned i = 0; i < vertices; ++i) {
    const float f = static_cast<float>(i + 1);
    m.verts.push_back({f, -f, 2 * f, 0, 1, 0, 0.5f, f});
  }
  m.blocks = std::move(blocks);
  return m;
}
TriBlock tb(std::vector<drxtest::Tri> tris, std::uint8_t material = 1) {
  TriBlock b;
  b.tris = std::move(tris);
  b.material = material;
  return b;
}

TEST(ReadBack, WorldsOfEmptyListsOddNamesAndCutBlocksParseWithoutComplaint) {
  SKIP_WITHOUT_READER();
  const struct {
    const char* what;
    SceneBuilder scene;
    bool kill;
    std::vector<std::string> defs;  // Transforms the reader must keep
  } cases[] = {
      {"no vertices",
       SceneBuilder().header(1).textured("tex.bmp").block_count(2).object(1, Tf{}, "empty").lod_run({mesh(0, {tb({})})}),
       false, {"DEF empty-lod0 Transform"}},
      {"no triangles",
       SceneBuilder().header(1).textured("tex.bmp").block_count(2).object(1, Tf{}, "box").lod_run(
           {mesh(3, {tb({}), tb({{0, 1, 2}, {2, 1, 0}})})}),
       false, {"DEF box-lod0 Transform", "DEF box-lod0-1 Transform"}},
      {"no triangles, dropped level",
       SceneBuilder().header(1).textured("tex.bmp").block_count(2).object(1, Tf{}, "box").lod_run(
           {mesh(3, {tb({{0, 1, 2}, {2, 1, 0}})}), mesh(3, {tb({}), tb({{0, 1, 2}})})}),
       true, {"DEF box-lod1 Transform", "DEF box-lod0 Transform", "DEF box-lod0-1 Transform"}},
      {"no triangle blocks",
       SceneBuilder().header(1).textured("tex.bmp").block_count(2).object(1, Tf{}, "box").lod_run({mesh(2, {})}).lod_run(
           {mesh(3, {tb({{0, 1, 2}, {2, 1, 0}})})}),
       false, {"DEF box-lod0 Transform"}},
      {"odd names",
       SceneBuilder()
           .header(1)
           .textured("tex.bmp")
           .block_count(9)
           .lod_run({mesh(3, {tb({{0, 1, 2}})})})
           .object(1, Tf{}, "a\"b#c'd,e.f[g\\h]i{j}k")
           .lod_run({mesh(3, {tb({{0, 1, 2}, {2, 1, 0}}), tb({{1, 2, 0}, {2, 0, 1}})})})
           .object(2, Tf{}, "3d")
           .lod_run({mesh(3, {tb({{0, 1, 2}, {2, 1, 0}})})})
           .object(3, Tf{}, "-m\x7f\xc3\xa9")
           .lod_run({mesh(3, {tb({{0, 1, 2}, {2, 1, 0}})})})
           .object(4, Tf{}, "")
           .lod_run({mesh(3, {tb({{0, 1, 2}, {2, 1, 0}})})}),
       false,
       {"DEF _-lod0 Transform", "DEF a_b_c_d_e_f_g_h_i_j_k-lod0 Transform", "DEF a_b_c_d_e_f_g_h_i_j_k-lod0-1 Transform",
        "DEF _3d-lod0 Transform", "DEF _-m___-lod0 Transform", "DEF ROBJ-lod0 Transform"}},
      {"unsafe texture names",
       SceneBuilder()
           .header(3)
           .textured("a\"b.bmp")
           .textured("c\\d }.bmp")
           .textured("wall 01.bmp")
           .block_count(2)
           .object(1, Tf{}, "box")
           .lod_run({mesh(3, {tb({{0, 1, 2}, {2, 1, 0}}, 1), tb({{0, 1, 2}, {2, 1, 0}}, 2),
                              tb({{0, 1, 2}, {2, 1, 0}}, 3)})}),
       false, {"DEF box-lod0 Transform", "DEF box-lod0-1 Transform", "DEF box-lod0-2 Transform", "wall01.bmp"}},
      // A whole mesh block, then one whose second triangle block is cut short.
      {"cut mesh block",
       SceneBuilder().header(1).textured("tex.bmp").block_count(3).object(1, Tf{}, "box").lod_run(
           {mesh(3, {tb({{0, 1, 2}, {2, 1, 0}})})}).code3(1).f32(100).u16(1).zeros(32).u8(2).u16(1).zeros(6).bytes({1, 0}).u16(3).zeros(6),
       false, {"DEF box-lod0 Transform"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = convert(Prog::kVrml, c.scene, c.kill);
    ASSERT_EQ(r.status, 0);
    const Parsed p = read_back(r.out);
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.err.find("Warning"), std::string::npos) << p.err << r.out;
    EXPECT_EQ(p.err.find("Error"), std::string::npos) << p.err;
    for (const std::string& d : c.defs) EXPECT_NE(p.out.find(d), std::string::npos) << d << "\n" << p.out;
    EXPECT_EQ(count(p.out, "DEF "), count(r.out, "\nDEF "));
  }
}

}  // namespace
