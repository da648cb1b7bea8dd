// The VRML 2.0 world of dravexls-vrml: one Transform per triangle block of a mesh
// block, with its appearance, the repeated vertex lists and the block's faces; the
// suppressed levels and collision triangles; names, urls and damaged mesh blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using drxtest::convert;
using drxtest::Mesh;
using drxtest::Prog;
using drxtest::Result;
using drxtest::SceneBuilder;
using drxtest::Tf;
using drxtest::Tri;
using drxtest::TriBlock;
using drxtest::Vertex;

std::string fmt(const char* f, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

// The text written for each mesh block of the walk's form: from the line after the
// head's or member's tail line up to the next block header, the rest dump or the end.
std::vector<std::string> mesh_outputs(const std::string& out) {
  std::vector<std::string> v;
  const std::string label = "--> Vertex-Area [ tail: ";
  for (std::size_t at = out.find(label); at != std::string::npos; at = out.find(label, at)) {
    const std::size_t start = out.find('\n', at) + 1;
    const std::size_t end = std::min(out.find("\n# .\n", start), out.find("\n\n# this is the rest:", start));
    v.push_back(out.substr(start, end == std::string::npos ? std::string::npos : end - start));
    at = start;
  }
  return v;
}

// Header with one textured material per name (material numbers 1, 2, ...), the block
// count and an object record with a neutral transform. The object names its own row
// as parent, so it is not composed: rotation (0, 0, 0, 0), unit scale and no
// translation place a vertex (x, y, z) at (x, -y, z), and its normal likewise.
// With one texture name of 7 bytes the first byte after the object is at 122.
SceneBuilder scene(const std::vector<std::string>& textures, const std::string& object = "box") {
  SceneBuilder b;
  b.header(static_cast<unsigned>(textures.size()));
  for (const std::string& t : textures) b.textured(t);
  b.block_count(9);
  if (!object.empty()) b.object(1, Tf{}, object);
  return b;
}

// Three vertices whose placed values and texture coordinates print exactly.
const Vertex kV0 = {1, 2, 3, 0.5f, 1, 0.25f, 0.125f, 0.25f};
const Vertex kV1 = {4, 5, 6, 1, 1, 1, 1, 2};
const Vertex kV2 = {-7, 8.5f, -9.25f, 2, -4, 8, -0.5f, 0.75f};

struct Lists {
  std::vector<std::string> points, normals, texcoords;
};
const Lists kLists2 = {{"1.000000 -2.000000 3.000000", "4.000000 -5.000000 6.000000"},
                       {"0.500000 -1.000000 0.250000", "1.000000 -1.000000 1.000000"},
                       {"0.125000 -0.250000", "1.000000 -2.000000"}};
const Lists kLists3 = {
    {"1.000000 -2.000000 3.000000", "4.000000 -5.000000 6.000000", "-7.000000 -8.500000 -9.250000"},
    {"0.500000 -1.000000 0.250000", "1.000000 -1.000000 1.000000", "2.000000 4.000000 8.000000"},
    {"0.125000 -0.250000", "1.000000 -2.000000", "-0.500000 -0.750000"}};

Mesh mesh(std::vector<Vertex> verts, std::vector<TriBlock> blocks) {
  Mesh m;
  m.verts = std::move(verts);
  m.blocks = std::move(blocks);
  return m;
}
TriBlock tb(std::vector<Tri> tris, std::uint8_t m = 1, std::uint8_t hi = 0) {
  TriBlock b;
  b.tris = std::move(tris);
  b.material = m;
  b.material_hi = hi;
  return b;
}

// Expected text, put together from the writer's literals.
std::string area(int obj, unsigned p0) { return fmt("\n# Vertex-Area %d @ %08x\n\n", obj, p0); }
std::string material_line(unsigned m, unsigned maxobj, unsigned hi, unsigned pos) {
  return fmt("# pre-read: tri-material: %02x/%02x (%d)  [ %02x %02x @ %08x ]\n\n", m, maxobj, m, m, hi, pos);
}
std::string section_material_line(unsigned m, unsigned maxobj, unsigned hi, unsigned pos) {
  return fmt("# pre-read [COR]: tri-material: %02x/%02x (%d)  [ %02x %02x @ %08x ]\n\n", m, maxobj, m, m, hi, pos);
}
std::string url(const std::string& name) { return "         texture ImageTexture { url \"" + name + "\" }\n"; }
const std::string kNoTexture = "         # no texture!\n";
std::string appearance(const std::string& texture_line, bool first) {
  return "   children [\n   Shape {\n     appearance Appearance {\n" + texture_line +
         "         material Material {\n" +
         (first ? "            diffuseColor 0.6784 0.6784 0.6784\n            ambientIntensity 0.1985\n"
                  "            specularColor 0.045 0.045 0.045\n"
                : "            diffuseColor 0.8 0.8 0.8\n            ambientIntensity 0.5\n"
                  "            specularColor 0.4 0.4 0.35\n") +
         "         }\n     }\n";
}
std::string list(const std::vector<std::string>& elements) {
  if (elements.empty()) return "           ]\n           }\n";
  std::string s;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    s += "           " + elements[i] + (i + 1 < elements.size() ? ",\n" : " ]\n           }\n");
  }
  return s;
}
std::string geometry(const Lists& l) {
  const unsigned n = static_cast<unsigned>(l.points.size());
  return "     geometry IndexedFaceSet {\n           ccw FALSE\n           solid TRUE\n"
         "           coord Coordinate { point [\n" +
         fmt("# Number of vertices in block: %d [%04x]\n", n, n) + list(l.points) +
         "           normal Normal { vector [\n" + list(l.normals) +
         "           texCoord TextureCoordinate { point [\n" + list(l.texcoords);
}
std::string blocks_line(unsigned b, unsigned pos) { return fmt("\n# triangle-blocks: %02x @ %08x\n", b, pos); }
std::string count_line(int f, unsigned t, unsigned first_tri) {
  return fmt("# Number of triangles in block %d = %d [ %04x @ %08x ]\n", f, t, t, first_tri);
}
// The index list; `kill` prefixes the opener and every line, a single triangle
// prefixes its one line.
std::string index_list(const std::vector<Tri>& tris, bool kill) {
  const std::string prefix = kill || tris.size() == 1 ? "# " : "";
  std::string s = std::string(kill ? "# " : "") + "           coordIndex [\n";
  for (std::size_t i = 0; i < tris.size(); ++i) {
    s += prefix + fmt(i + 1 < tris.size() ? "           %d %d %d -1,\n" : "           %d %d %d -1]\n",
                      tris[i].a, tris[i].b, tris[i].c);
  }
  if (tris.empty()) s += prefix + "           ]\n";
  return s;
}
const std::string kCollisionNote =
    "# single triangle supressed,since it's only used for in-game collision detection\n# ";
const std::string kLodNote = "# LEVEL OF DETAIL suppressed!\n";
const std::string kClosing = "     }\n   }\n ]\n}\n";

TEST(VrmlWorld, OneTriangleBlockOfTwoTrianglesIsOneTransformWrittenInFull) {
  // Mesh block at p0 = 129 (0x81): N at 129, 4 vertices 131..258, B at 259 (0x103),
  // T at 260, triangles from 262 (0x106), material field at 274 (0x112), end at
  // 276 (0x114) = p0 + 3 + 128 + 4 + 12 = p0 + 147. Five spare bytes follow.
  SceneBuilder b = scene({"tex.bmp"});
  ASSERT_EQ(b.pos(), 122u);
  b.lod_run({mesh({{1, 2, 3, 0.5f, 1, 0.25f, 0.125f, 0.25f},
                   {-1, 4, 2.5f, 1, 0.5f, 2, 1, 0.5f},
                   {7, -3, 1.5f, 0.25f, 0.25f, 1, 0.75f, 1},
                   {10, 20, -30, -1, -2, -3, 2, -0.5f}},
                  {tb({{0, 1, 2}, {0, 2, 3}})})},
            {100});
  ASSERT_EQ(b.pos(), 276u);
  b.bytes({1, 2, 3, 4, 5});
  const Result r = convert(Prog::kVrml, b);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("#VRML V2.0 utf8\n\n\n#", 0), 0u);

  const std::string expected =
      "# 00 00 01 --> Vertex-Area [ tail: 00 00 c8 42 = 100.000000 ]\n"
      "# pre-read: tri-material: 01/01 (1)  [ 01 00 @ 00000112 ]\n"
      "\n"
      "\n"
      "# Vertex-Area 0 @ 00000081\n"
      "\n"
      "DEF box-lod0 Transform {\n"
      "   children [\n"
      "   Shape {\n"
      "     appearance Appearance {\n"
      "         texture ImageTexture { url \"tex.bmp\" }\n"
      "         material Material {\n"
      "            diffuseColor 0.6784 0.6784 0.6784\n"
      "            ambientIntensity 0.1985\n"
      "            specularColor 0.045 0.045 0.045\n"
      "         }\n"
      "     }\n"
      "     geometry IndexedFaceSet {\n"
      "           ccw FALSE\n"
      "           solid TRUE\n"
      "           coord Coordinate { point [\n"
      "# Number of vertices in block: 4 [0004]\n"
      "           1.000000 -2.000000 3.000000,\n"
      "           -1.000000 -4.000000 2.500000,\n"
      "           7.000000 3.000000 1.500000,\n"
      "           10.000000 -20.000000 -30.000000 ]\n"
      "           }\n"
      "           normal Normal { vector [\n"
      "           0.500000 -1.000000 0.250000,\n"
      "           1.000000 -0.500000 2.000000,\n"
      "           0.250000 -0.250000 1.000000,\n"
      "           -1.000000 2.000000 -3.000000 ]\n"
      "           }\n"
      "           texCoord TextureCoordinate { point [\n"
      "           0.125000 -0.250000,\n"
      "           1.000000 -0.500000,\n"
      "           0.750000 -1.000000,\n"
      "           2.000000 0.500000 ]\n"
      "           }\n"
      "\n"
      "# triangle-blocks: 01 @ 00000103\n"
      "# Number of triangles in block 0 = 2 [ 0002 @ 00000106 ]\n"
      "# pre-read [COR]: tri-material: 01/01 (1)  [ 01 00 @ 00000112 ]\n"
      "\n"
      "           coordIndex [\n"
      "           0 1 2 -1,\n"
      "           0 2 3 -1]\n"
      "\n"
      "\n"
      "     }\n"
      "   }\n"
      " ]\n"
      "}\n"
      // The walk goes on right after the material field: 5 bytes left, the rest dump.
      "\n"
      "\n"
      "# this is the rest:\n"
      "# [00000114]  01 02 03 04 05 ";
  EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
}

TEST(VrmlWorld, ThreeTriangleBlocksWriteThreeTransformsEachWithTheWholeVertexList) {
  // Two materials: "tex.bmp" (52 bytes) and "wall 01.bmp" (56 bytes); the object
  // ends at 178, the head's code and float take 178..184, so p0 = 185 (0xb9).
  // N at 185, 2 vertices 187..250, B at 251 (0xfb).
  // Block 0: T = 2 at 252, triangles from 254 (0xfe), field at 266 (0x10a).
  // Block 1: T = 3 at 268, triangles from 270 (0x10e), field at 288 (0x120).
  // Block 2: T = 2 at 290, triangles from 292 (0x124), field at 304 (0x130).
  // End at 306: the second level's member code and tail take 306..309, so its mesh
  // block starts at 310 (0x136); its one field lies at 310 + 2 + 64 + 3 + 12 = 391
  // (0x187).
  const std::vector<Tri> t0 = {{0, 1, 1}, {1, 0, 0}}, t1 = {{1, 1, 0}, {0, 0, 1}, {1, 0, 1}},
                         t2 = {{0, 0, 0}, {1, 1, 1}};
  SceneBuilder b = scene({"tex.bmp", "wall 01.bmp"});
  ASSERT_EQ(b.pos(), 178u);
  b.lod_run({mesh({kV0, kV1}, {tb(t0, 1), tb(t1, 2, 7), tb(t2, 0)}),
             mesh({kV0, kV1}, {tb({{0, 1, 0}, {1, 0, 1}}, 1)})});
  const Result r = convert(Prog::kVrml, b);
  ASSERT_EQ(r.status, 0);
  const std::vector<std::string> m = mesh_outputs(r.out);
  ASSERT_EQ(m.size(), 2u) << r.out;

  const std::string bl = blocks_line(3, 0xfb);
  const std::string c0 = count_line(0, 2, 0xfe) + section_material_line(1, 2, 0, 0x10a);
  const std::string c1 = count_line(1, 3, 0x10e) + section_material_line(2, 2, 7, 0x120);
  const std::string c2 = count_line(2, 2, 0x124) + section_material_line(0, 2, 0, 0x130);
  const std::string g = geometry(kLists2);
  const std::string expected =
      // Block 0: material line before the area line, first colour set.
      material_line(1, 2, 0, 0x10a) + area(0, 0xb9) + "DEF box-lod1 Transform {\n" +
      appearance(url("tex.bmp"), true) + g + bl + c0 + index_list(t0, false) + "\n\n" + kClosing +
      // Block 1: area line first, further colour set, the url without the blank.
      area(0, 0xb9) + material_line(2, 2, 7, 0x120) + "DEF box-lod1-1 Transform {\n" +
      appearance(url("wall01.bmp"), false) + g + bl + "# DAS_NF: 1 / 3 \n" + c0 + "\n\n" + c1 +
      index_list(t1, false) + "\n\n" + kClosing +
      // Block 2: the lines of blocks 0, 1 and 2, only block 2's faces; material 0.
      area(0, 0xb9) + material_line(0, 2, 0, 0x130) + "DEF box-lod1-2 Transform {\n" +
      appearance(kNoTexture, false) + g + bl + "# DAS_NF: 2 / 3 \n" + c0 + "\n\n" + c1 + "\n\n" + c2 +
      index_list(t2, false) + "\n\n" + kClosing;
  EXPECT_EQ(m[0], expected);
  // obj grows once per mesh block, after the last Transform.
  EXPECT_EQ(m[1].find(area(1, 0x136) + "DEF box-lod0 Transform {\n"), material_line(1, 2, 0, 0x187).size())
      << m[1];
}

TEST(VrmlWorld, TextureLineFollowsTheMaterialNumber) {
  // Material 1 has a texture, 2 has no names, the scene has 2 materials: numbers 0,
  // 2 and 9 name no texture; 1 does, whatever the field's second byte.
  SceneBuilder b;
  b.header(2).textured("tex.bmp");
  const float c[10] = {};
  b.material(0x01000000, c, {});
  b.block_count(3).object(1, Tf{}, "box");
  b.lod_run({mesh({kV0, kV1}, {tb({{0, 1, 1}, {1, 0, 0}}, 0), tb({{0, 1, 1}, {1, 0, 0}}, 2),
                               tb({{0, 1, 1}, {1, 0, 0}}, 9), tb({{0, 1, 1}, {1, 0, 0}}, 1, 5)})});
  const Result r = convert(Prog::kVrml, b);
  ASSERT_EQ(r.status, 0);
  std::vector<std::string> lines;
  for (std::size_t at = r.out.find("     appearance Appearance {\n"); at != std::string::npos;
       at = r.out.find("     appearance Appearance {\n", at + 1)) {
    const std::size_t start = r.out.find('\n', at) + 1;
    lines.push_back(r.out.substr(start, r.out.find('\n', start) + 1 - start));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{kNoTexture, kNoTexture, kNoTexture, url("tex.bmp")}));
}

TEST(VrmlWorld, TextureUrlIsTheBlankFreeNameOfASafeName) {
  const struct {
    std::string name, line;
  } cases[] = {
      {"wall 01.bmp", url("wall01.bmp")},
      {" a b .tga", url("ab.tga")},
      {"x..y.bmp", url("x..y.bmp")},
      {"", kNoTexture},
      {"...", kNoTexture},
      {" . . ", kNoTexture},
      {"a\"b.bmp", kNoTexture},
      {"a\\b.bmp", kNoTexture},
      {"maps/b.bmp", kNoTexture},
      {"c:b.bmp", kNoTexture},
      {"*.bmp", kNoTexture},
      {"a?.bmp", kNoTexture},
      {"<a.bmp", kNoTexture},
      {"a>.bmp", kNoTexture},
      {"a|b.bmp", kNoTexture},
      {"a\x01.bmp", kNoTexture},
      {"a\x1f.bmp", kNoTexture},
      {"a\x7f.bmp", kNoTexture},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SceneBuilder b = scene({c.name});
    b.lod_run({mesh({kV0, kV1}, {tb({{0, 1, 1}, {1, 0, 0}})})});
    const Result r = convert(Prog::kVrml, b);
    EXPECT_NE(r.out.find("     appearance Appearance {\n" + c.line + "         material Material {\n"),
              std::string::npos)
        << r.out;
  }
}

TEST(VrmlWorld, TextureCoordinateIsUAndMinusV) {
  SceneBuilder b = scene({"tex.bmp"});
  b.lod_run({mesh({{1, 1, 1, 1, 1, 1, 0.5f, 0.25f},
                   {1, 1, 1, 1, 1, 1, 0.0f, 0.0f},
                   {1, 1, 1, 1, 1, 1, -0.0f, -0.0f},
                   {1, 1, 1, 1, 1, 1, -1.5f, -0.75f},
                   {1, 1, 1, 1, 1, 1, 3, 1}},
                  {tb({{0, 1, 2}, {2, 3, 4}})})});
  const Result r = convert(Prog::kVrml, b);
  const std::string expected = "           texCoord TextureCoordinate { point [\n"
                               "           0.500000 -0.250000,\n"
                               "           0.000000 -0.000000,\n"
                               "           -0.000000 0.000000,\n"
                               "           -1.500000 0.750000,\n"
                               "           3.000000 -1.000000 ]\n"
                               "           }\n";
  EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
}

TEST(VrmlWorld, LowerLevelsKeepTheirListsAndCommentTheirFacesUnderTheKillSwitch) {
  // Level 1 at p0 = 129 (0x81): 3 vertices, one block of a single triangle; B at 227
  // (0xe3), triangle at 230 (0xe6), field at 236 (0xec), end at 238.
  // Level 0 behind the member's code and tail at 242 (0xf2): B at 340 (0x154);
  // block 0 (2 triangles) from 343 (0x157), field at 355 (0x163); block 1 (1
  // triangle) at 359 (0x167), field at 365 (0x16d); end at 367.
  // A second run's head takes 367..373, its mesh block starts at 374 (0x176): B at
  // 472, triangles from 475, field at 487 (0x1e7).
  const std::vector<Tri> ta = {{0, 1, 2}}, tb0 = {{2, 1, 0}, {0, 2, 1}}, tb1 = {{1, 2, 0}},
                         tc = {{0, 1, 2}, {2, 1, 0}};
  SceneBuilder b = scene({"tex.bmp"});
  b.lod_run({mesh({kV0, kV1, kV2}, {tb(ta)}), mesh({kV0, kV1, kV2}, {tb(tb0), tb(tb1)})});
  ASSERT_EQ(b.pos(), 367u);
  b.lod_run({mesh({kV0, kV1, kV2}, {tb(tc)})});
  const std::string g = geometry(kLists3);

  // A single triangle: the collision note's "# " takes the opener, the line has its own.
  const std::string level1 = material_line(1, 1, 0, 0xec) + area(0, 0x81) + "DEF box-lod1 Transform {\n" +
                             appearance(url("tex.bmp"), true) + g + blocks_line(1, 0xe3) +
                             count_line(0, 1, 0xe6) + section_material_line(1, 1, 0, 0xec) +
                             kCollisionNote + "           coordIndex [\n#            0 1 2 -1]\n" + "\n\n" +
                             kClosing;
  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill);
    const Result r = convert(Prog::kVrml, b, kill);
    ASSERT_EQ(r.status, 0);
    const std::vector<std::string> m = mesh_outputs(r.out);
    ASSERT_EQ(m.size(), 3u) << r.out;
    EXPECT_EQ(m[0], level1);

    const std::string lod_note = kill ? kLodNote : "";
    const std::string c0 = count_line(0, 2, 0x157) + section_material_line(1, 1, 0, 0x163) + lod_note;
    const std::string level0 =
        material_line(1, 1, 0, 0x163) + area(1, 0xf2) + "DEF box-lod0 Transform {\n" +
        appearance(url("tex.bmp"), true) + g + blocks_line(2, 0x154) + c0 + index_list(tb0, kill) + "\n\n" +
        kClosing + area(1, 0xf2) + material_line(1, 1, 0, 0x16d) + "DEF box-lod0-1 Transform {\n" +
        appearance(url("tex.bmp"), false) + g + blocks_line(2, 0x154) + "# DAS_NF: 1 / 2 \n" + c0 + "\n\n" +
        count_line(1, 1, 0x167) + section_material_line(1, 1, 0, 0x16d) + kCollisionNote + lod_note +
        index_list(tb1, kill) + "\n\n" + kClosing;
    EXPECT_EQ(m[1], level0);
    if (kill) {
      // Spelled out once: every line of a dropped index list carries one "# ".
      EXPECT_NE(m[1].find("# LEVEL OF DETAIL suppressed!\n"
                          "#            coordIndex [\n"
                          "#            2 1 0 -1,\n"
                          "#            0 2 1 -1]\n\n\n"),
                std::string::npos);
      EXPECT_NE(m[1].find("collision detection\n# # LEVEL OF DETAIL suppressed!\n"
                          "#            coordIndex [\n"
                          "#            1 2 0 -1]\n\n\n"),
                std::string::npos);
    }
    // KILL holds for one mesh block: the next run's head writes its faces.
    EXPECT_NE(m[2].find(area(2, 0x176)), std::string::npos);
    EXPECT_NE(m[2].find(section_material_line(1, 1, 0, 0x1e7) + "           coordIndex [\n"
                        "           0 1 2 -1,\n           2 1 0 -1]\n\n\n" + kClosing),
              std::string::npos)
        << m[2];
  }
}

// A corner at or past the block's vertex count: the face is a comment line, one line
// before the opener counts them, and a list whose last face is such a comment
// still closes. Dropped levels and collision blocks are comments already and get
// no count line; the Transforms that only show a block's comment lines neither.
TEST(VrmlWorld, FacesWithCornersOutsideTheBlockAreComments) {
  const std::vector<Tri> last_out = {{0, 1, 2}, {2, 3, 0}, {1, 1, 65535}}, first_out = {{0, 7, 1}, {2, 1, 0}},
                         dropped = {{0, 9, 1}, {0, 1, 2}}, single = {{0, 9, 1}};
  SceneBuilder b = scene({"tex.bmp"});
  b.lod_run({mesh({kV0, kV1, kV2}, {tb(last_out), tb(first_out)})});
  b.lod_run({mesh({kV0, kV1, kV2}, {tb({{0, 1, 2}})}), mesh({kV0, kV1, kV2}, {tb(dropped), tb(single)})});
  const Result r = convert(Prog::kVrml, b, true);
  ASSERT_EQ(r.status, 0);
  const std::vector<std::string> m = mesh_outputs(r.out);
  ASSERT_EQ(m.size(), 3u) << r.out;
  auto has = [](const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  };
  EXPECT_TRUE(has(m[0], "# 2 of 3 faces commented out: a corner outside the block's 3 vertices\n"
                        "           coordIndex [\n"
                        "           0 1 2 -1,\n"
                        "#            2 3 0 -1,\n"
                        "#            1 1 65535 -1]\n"
                        "           ]\n\n\n" + kClosing))
      << m[0];
  EXPECT_TRUE(has(m[0], "# 1 of 2 faces commented out: a corner outside the block's 3 vertices\n"
                        "           coordIndex [\n"
                        "#            0 7 1 -1,\n"
                        "           2 1 0 -1]\n\n\n" + kClosing))
      << m[0];
  std::size_t notes = 0;
  for (std::size_t at = r.out.find("faces commented out"); at != std::string::npos;
       at = r.out.find("faces commented out", at + 1)) {
    ++notes;
  }
  EXPECT_EQ(notes, 2u);
  EXPECT_TRUE(has(m[2], kLodNote + "#            coordIndex [\n#            0 9 1 -1,\n#            0 1 2 -1]\n\n\n"))
      << m[2];
  EXPECT_TRUE(has(m[2], kCollisionNote + kLodNote + "#            coordIndex [\n#            0 9 1 -1]\n\n\n"))
      << m[2];
}

TEST(VrmlWorld, MeshBlockOfNoVerticesClosesItsListsEmpty) {
  // p0 = 129 (0x81): N = 0, B at 131 (0x83), T = 0 at 132, field at 134 (0x86).
  SceneBuilder b = scene({"tex.bmp"});
  b.lod_run({mesh({}, {tb({})})});
  ASSERT_EQ(b.pos(), 136u);
  const Result r = convert(Prog::kVrml, b);
  const std::vector<std::string> m = mesh_outputs(r.out);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0], material_line(1, 1, 0, 0x86) + area(0, 0x81) + "DEF box-lod0 Transform {\n" +
                      appearance(url("tex.bmp"), true) +
                      "     geometry IndexedFaceSet {\n"
                      "           ccw FALSE\n"
                      "           solid TRUE\n"
                      "           coord Coordinate { point [\n"
                      "# Number of vertices in block: 0 [0000]\n"
                      "           ]\n"
                      "           }\n"
                      "           normal Normal { vector [\n"
                      "           ]\n"
                      "           }\n"
                      "           texCoord TextureCoordinate { point [\n"
                      "           ]\n"
                      "           }\n"
                      "\n# triangle-blocks: 01 @ 00000083\n"
                      "# Number of triangles in block 0 = 0 [ 0000 @ 00000086 ]\n" +
                      section_material_line(1, 1, 0, 0x86) +
                      "           coordIndex [\n"
                      "           ]\n"
                      "\n\n" +
                      kClosing);
}

TEST(VrmlWorld, TriangleBlockOfNoTrianglesWritesAnEmptyIndexList) {
  // Level 1 at 129: one vertex, B at 163, field at 166 (0xa6), end at 168. Level 0
  // behind the member at 172: B at 206, field at 209 (0xd1).
  SceneBuilder b = scene({"tex.bmp"});
  b.lod_run({mesh({kV0}, {tb({})}), mesh({kV0}, {tb({})})});
  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill);
    const std::vector<std::string> m = mesh_outputs(convert(Prog::kVrml, b, kill).out);
    ASSERT_EQ(m.size(), 2u);
    const std::string open = "           coordIndex [\n           ]\n\n\n" + kClosing;
    const std::string dropped = kLodNote + "#            coordIndex [\n#            ]\n\n\n" + kClosing;
    EXPECT_TRUE(m[0].ends_with(count_line(0, 0, 0xa6) + section_material_line(1, 1, 0, 0xa6) + open)) << m[0];
    EXPECT_TRUE(m[1].ends_with(count_line(0, 0, 0xd1) + section_material_line(1, 1, 0, 0xd1) +
                               (kill ? dropped : open)))
        << m[1];
  }
}

TEST(VrmlWorld, MeshBlockOfNoTriangleBlocksWritesItsCommentsAndNoTransform) {
  // p0 = 129 (0x81): 2 vertices, B = 0 at 195 (0xc3), end at 196. The next run's
  // code lies at 196..198, so its block header shows 199 (0xc7); its mesh block
  // starts at 203 (0xcb) and its one field lies at 203 + 66 + 3 + 12 = 284 (0x11c).
  SceneBuilder b = scene({"tex.bmp"});
  b.lod_run({mesh({kV0, kV1}, {})});
  ASSERT_EQ(b.pos(), 196u);
  b.lod_run({mesh({kV0, kV1}, {tb({{0, 1, 1}, {1, 0, 0}})})});
  const Result r = convert(Prog::kVrml, b);
  const std::vector<std::string> m = mesh_outputs(r.out);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0], area(0, 0x81) + "# Number of vertices in block: 2 [0002]\n" + blocks_line(0, 0xc3));
  EXPECT_NE(r.out.find("\n# .\n# Vertex-Blocktype 000001 @ 000000c7  BLOX 1/9\n"), std::string::npos);
  EXPECT_EQ(m[1].rfind(material_line(1, 1, 0, 0x11c) + area(1, 0xcb) + "DEF box-lod0 Transform {\n", 0), 0u)
      << m[1];
}

TEST(VrmlWorld, DefNamesAreVrmlIdentifiers) {
  const struct {
    const char* object;  // first name of the object record; nullptr: no object
    std::string def;
  } cases[] = {
      {"box", "box"},
      {"Box-1_a:b+c", "Box-1_a:b+c"},
      {"a\"b#c'd,e.f[g\\h]i{j}k", "a_b_c_d_e_f_g_h_i_j_k"},
      {"x\x7fy", "x_y"},
      {"\xc3\xa9t\xff", "__t_"},
      {"3d", "_3d"},
      {"0", "_0"},
      {"+p", "_+p"},
      {"-m", "_-m"},
      {".x", "_x"},
      {"a b\tc", "abc"},
      {"", "ROBJ"},
      {nullptr, "_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.def);
    SceneBuilder b;
    b.header(1).textured("tex.bmp").block_count(3);
    if (c.object) b.object(1, Tf{}, c.object);
    b.lod_run({mesh({kV0, kV1}, {tb({{0, 1, 1}, {1, 0, 0}}), tb({{1, 0, 0}, {0, 1, 1}})}), mesh({kV0, kV1}, {tb({{0, 1, 1}, {1, 0, 0}})})});
    const Result r = convert(Prog::kVrml, b);
    std::vector<std::string> defs;
    for (std::size_t at = r.out.find("\nDEF "); at != std::string::npos; at = r.out.find("\nDEF ", at + 1)) {
      defs.push_back(r.out.substr(at + 1, r.out.find('\n', at + 1) - at));
    }
    EXPECT_EQ(defs, (std::vector<std::string>{"DEF " + c.def + "-lod1 Transform {\n",
                                              "DEF " + c.def + "-lod1-1 Transform {\n",
                                              "DEF " + c.def + "-lod0 Transform {\n"}));
  }
}

TEST(VrmlWorld, MeshBlockRunningPastTheEndWritesOnlyTheTruncationLine) {
  // No object: the head's code and float take 70..76, the mesh block starts at 77
  // (0x4d) and its first vertex at 79 (0x4f).
  const struct {
    const char* what;
    std::vector<std::uint8_t> body;  // from p0 to the end of the file
    std::string line;
  } cases[] = {
      {"4 vertices, 2 present", SceneBuilder().u16(4).zeros(64).data(),
       "@ 0000008f: 129 bytes needed @ 0000004f"},
      {"no triangle-block count", SceneBuilder().u16(1).zeros(32).data(),
       "@ 0000006f: 33 bytes needed @ 0000004f"},
      {"no triangle count", SceneBuilder().u16(1).zeros(32).u8(1).data(),
       "@ 00000070: 2 bytes needed @ 00000070"},
      // Block 0 of one triangle lies at 112..121; block 1 declares 3 triangles from
      // 124 and holds one.
      {"second block short", SceneBuilder().u16(1).zeros(32).u8(2).u16(1).zeros(6).bytes({1, 0}).u16(3).zeros(6).data(),
       "@ 00000082: 20 bytes needed @ 0000007c"},
      {"half a vertex count", SceneBuilder().u8(1).data(), "@ 0000004e: 2 bytes needed @ 0000004d"},
      {"65535 vertices", SceneBuilder().u16(65535).zeros(10).data(),
       "@ 00000059: 2097121 bytes needed @ 0000004f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SceneBuilder b;
    b.header(1).textured("tex.bmp").block_count(1).code3(1).f32(100);
    ASSERT_EQ(b.pos(), 77u);
    for (std::uint8_t v : c.body) b.u8(v);
    const Result r = convert(Prog::kVrml, b);
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> m = mesh_outputs(r.out);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0], "# **ERROR** unexpected end of file " + c.line + "\n");
    EXPECT_EQ(r.files.count("drxcp.bat"), 1u);
  }
}

}  // namespace
