// dravexls-hack: the transform listing of node records, the level list of each
// object's mesh, the vertex listing, the faces-omitted line and the walk's reading of
// zero codes behind a mesh. Positions and bytes in the expected text are worked out
// by hand from each fixture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"

using namespace drxtest;

namespace {

// A scene with one material "walls.bmp" (16 + 45 + 9 bytes), so that the block
// count lies at 0x46 and the first block at 0x48. (Without materials the block
// count would be taken for a material type code.)
SceneBuilder scene(unsigned blocks) {
  SceneBuilder b;
  b.header(1).textured("walls.bmp").block_count(blocks);
  return b;
}
constexpr std::size_t kFirstBlock = 0x48;

// Zero codes up to `to`: the walk skips them while no level is open.
void pad_with_zero_codes(SceneBuilder& b, std::size_t to) {
  ASSERT_EQ((to - b.pos()) % 3, 0u);
  b.zeros(to - b.pos());
}

// The transform used for listings: every float has a distinct, exactly known
// byte pattern.
Tf listed_tf() {
  Tf t;
  t.t[0] = 1.0f;   // 3f800000
  t.t[1] = -2.0f;  // c0000000
  t.t[2] = 0.5f;   // 3f000000
  t.s[0] = 2.0f;   // 40000000
  t.s[1] = 0.25f;  // 3e800000
  t.s[2] = 4.0f;   // 40800000
  t.q[0] = 1.0f;
  return t;
}

// The listing of listed_tf() for a record at p.
std::string listing(std::size_t p) {
  auto line = [&](std::size_t off, const char* rest) {
    return "#       " + hex8(p + off) + " --> " + rest + "\n";
  };
  return "# TRANSLATE X,Y,Z\n" + line(0, "00 00 80 3f = 1.000000") +
         line(4, "00 00 00 c0 = -2.000000") + line(8, "00 00 00 3f = 0.500000") +
         "# SCALE X,Y,Z\n" + line(12, "00 00 00 40 = 2.000000") +
         line(16, "00 00 80 3e = 0.250000") + line(20, "00 00 80 40 = 4.000000") +
         "# ROTATE W,X,Y,Z\n" + line(24, "00 00 80 3f = 1.000000") +
         line(28, "00 00 00 00 = 0.000000") + line(32, "00 00 00 00 = 0.000000") +
         line(36, "00 00 00 00 = 0.000000");
}

// The text from each "# this is current LOD: " line up to the next one or the end.
std::vector<std::string> level_sections(const std::string& out) {
  const std::string mark = "# this is current LOD: ";
  std::vector<std::string> s;
  std::size_t at = out.find(mark);
  while (at != std::string::npos) {
    const std::size_t next = out.find(mark, at + 1);
    s.push_back(out.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  return s;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::size_t count_of(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

const char kFacesOmitted[] = "# output of faces ommitted (nobody wants to hack them anyway)\n";
const char kCollision[] =
    "# single triangle supressed,since it's only used for in-game collision detection\n# ";
const char kLodNote[] = "# LEVEL OF DETAIL suppressed!\n";

// ---------------------------------------------------------------------------
// One object record with a two-level list, written out in full.

// Object "wall" at 0x48 (code 01 00 00, tail 00 00 00), record at 0x4e:
//   0x76 unknown char 10, 0x77 names, 0x7d mesh reference 0, 0x7f level count 2.
// Level 0 at 0x80: float 100, one vertex at 0x86, two triangle blocks: two
//   triangles with material 01 00 at 0xb5, one triangle with material 05 01 at 0xbf.
// Level 1 at 0xc1: float 200, one vertex at 0xc7, one block of three triangles with
//   material 00 80 at 0xfc. The file ends at 0xfe.
std::vector<std::uint8_t> two_level_object() {
  SceneBuilder b = scene(1);
  Mesh l0, l1;
  l0.verts = {{1.5f, -1.0f, 3.0f, 0, 1, 0, 0.25f, 0.75f}};
  TriBlock pair, single, triple;
  pair.tris = {{0, 0, 0}, {0, 0, 0}};
  pair.material = 0x01;
  single.tris = {{0, 0, 0}};
  single.material = 0x05;
  single.material_hi = 0x01;
  l0.blocks = {pair, single};
  l1.verts = {{-0.5f, 8.0f, 10.0f, -0.0f, 0, -1, 0.125f, 1.0f}};
  triple.tris = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  triple.material = 0x00;
  triple.material_hi = 0x80;
  l1.blocks = {triple};
  b.object(0, listed_tf(), "wall").lod_run({l0, l1}, {100.0f, 200.0f});
  return b.data();
}

std::string two_level_walk(bool kill) {
  std::string s =
      "# \n# total blocks in file = 0001 ( 1 )\n# \n"
      "\n# .\n# Vertex-Blocktype 010000 @ 0000004b  BLOX 0/1\n"
      "# 01 00 00 --> 10 FL, ST9(2FN)  [ tail: 00 00 00 ]\n"
      "# [3.Obj] BLOX = 01 -- transBLOX = 00 [ref-type=-1]\n"
      "# Object Transform 1\n"
      "# TRANSLATE X,Y,Z\n"
      "#       0000004e --> 00 00 80 3f = 1.000000\n"
      "#       00000052 --> 00 00 00 c0 = -2.000000\n"
      "#       00000056 --> 00 00 00 3f = 0.500000\n"
      "# SCALE X,Y,Z\n"
      "#       0000005a --> 00 00 00 40 = 2.000000\n"
      "#       0000005e --> 00 00 80 3e = 0.250000\n"
      "#       00000062 --> 00 00 80 40 = 4.000000\n"
      "# ROTATE W,X,Y,Z\n"
      "#       00000066 --> 00 00 80 3f = 1.000000\n"
      "#       0000006a --> 00 00 00 00 = 0.000000\n"
      "#       0000006e --> 00 00 00 00 = 0.000000\n"
      "#       00000072 --> 00 00 00 00 = 0.000000\n"
      "# unknown char: 10\n"
      "# Name1 [04]:  wall\n"
      "# Name2 [00]:  \n"
      "# MeshReference 0\n"
      "# LODcount = 2\n"
      "# this is current LOD: 0 @ 00000080\n"
      "\n# Vertex-Area 0 @ 00000080\n\n"
      "# unknown float = 100.000000 [ 42c80000 ]\n"
      "# Number of vertices in block: 1 [0001]\n"
      "\n# Vertice 0\n"
      "# POSITION X,Y,Z \n"
      "#       00000086 --> 00 00 c0 3f = 1.500000\n"
      "#       0000008a --> 00 00 80 bf = -1.000000\n"
      "#       0000008e --> 00 00 40 40 = 3.000000\n"
      "# NORMALS NX,NY,NZ \n"
      "#       00000092 --> 00 00 00 00 = 0.000000\n"
      "#       00000096 --> 00 00 80 3f = 1.000000\n"
      "#       0000009a --> 00 00 00 00 = 0.000000\n"
      "# TEXCOORD U,V\n"
      "#       0000009e --> 00 00 80 3e = 0.250000\n"
      "#       000000a2 --> 00 00 40 3f = 0.750000\n"
      "\n# triangle-blocks: 02 @ 000000a6\n"
      "# Number of triangles in block 0 = 2 [ 0002 @ 000000a9 ]\n"
      "# pre-read: tri-material: 0001/0001 (1)  [ 01 00 @ 000000b5 ]\n\n"
      "# output of faces ommitted (nobody wants to hack them anyway)\n"
      "\n\n"
      "# Number of triangles in block 1 = 1 [ 0001 @ 000000b9 ]\n"
      "# pre-read: tri-material: 0105/0001 (261)  [ 05 01 @ 000000bf ]\n\n"
      "# single triangle supressed,since it's only used for in-game collision detection\n"
      "# # output of faces ommitted (nobody wants to hack them anyway)\n"
      "\n\n"
      "# this is current LOD: 1 @ 000000c1\n"
      "\n# Vertex-Area 1 @ 000000c1\n\n"
      "# unknown float = 200.000000 [ 43480000 ]\n"
      "# Number of vertices in block: 1 [0001]\n"
      "\n# Vertice 0\n"
      "# POSITION X,Y,Z \n"
      "#       000000c7 --> 00 00 00 bf = -0.500000\n"
      "#       000000cb --> 00 00 00 41 = 8.000000\n"
      "#       000000cf --> 00 00 20 41 = 10.000000\n"
      "# NORMALS NX,NY,NZ \n"
      "#       000000d3 --> 00 00 00 80 = -0.000000\n"
      "#       000000d7 --> 00 00 00 00 = 0.000000\n"
      "#       000000db --> 00 00 80 bf = -1.000000\n"
      "# TEXCOORD U,V\n"
      "#       000000df --> 00 00 00 3e = 0.125000\n"
      "#       000000e3 --> 00 00 80 3f = 1.000000\n"
      "\n# triangle-blocks: 01 @ 000000e7\n"
      "# Number of triangles in block 0 = 3 [ 0003 @ 000000ea ]\n"
      "# pre-read: tri-material: ffff8000/0001 (-32768)  [ 00 80 @ 000000fc ]\n\n";
  if (kill) {
    s += "# LEVEL OF DETAIL suppressed!\n"
         "# output of faces ommitted (nobody wants to hack them anyway)\n"
         "# # # \n\n";
  } else {
    s += "# output of faces ommitted (nobody wants to hack them anyway)\n"
         "\n\n";
  }
  return s;
}

TEST(HackObjectRecord, TwoLevelListWrittenInFull) {
  const std::vector<std::uint8_t> data = two_level_object();
  ASSERT_EQ(data.size(), 0xfeu);  // the hand-worked layout above
  for (bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "kill on" : "kill off");
    const Result r = convert(Prog::kHack, data, kill);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(preamble(Prog::kHack, kill), 0), 0u) << "no opening line";
    const std::size_t walk = r.out.find("# \n# total blocks in file");
    ASSERT_NE(walk, std::string::npos);
    // The file ends right behind the last material field: no rest dump.
    EXPECT_EQ(r.out.substr(walk), two_level_walk(kill));
  }
}

// ---------------------------------------------------------------------------
// Transform listing of node records.

TEST(HackNodeListing, TranslationStoredAt0x120) {
  SceneBuilder b = scene(1);
  pad_with_zero_codes(b, 0x11d);
  b.group(0, listed_tf());
  const Result r = convert(Prog::kHack, b);
  EXPECT_NE(r.out.find("# TRANSLATE X,Y,Z\n#       00000120 --> 00 00 80 3f = 1.000000\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("# Group Transform 1\n"
                       "# TRANSLATE X,Y,Z\n"
                       "#       00000120 --> 00 00 80 3f = 1.000000\n"
                       "#       00000124 --> 00 00 00 c0 = -2.000000\n"
                       "#       00000128 --> 00 00 00 3f = 0.500000\n"
                       "# SCALE X,Y,Z\n"
                       "#       0000012c --> 00 00 00 40 = 2.000000\n"
                       "#       00000130 --> 00 00 80 3e = 0.250000\n"
                       "#       00000134 --> 00 00 80 40 = 4.000000\n"
                       "# ROTATE W,X,Y,Z\n"
                       "#       00000138 --> 00 00 80 3f = 1.000000\n"
                       "#       0000013c --> 00 00 00 00 = 0.000000\n"
                       "#       00000140 --> 00 00 00 00 = 0.000000\n"
                       "#       00000144 --> 00 00 00 00 = 0.000000\n"
                       // The listing does not move the reader: the record's own
                       // lines show the same ten floats.
                       "# PRE Group translation:  1.000000, -2.000000, 0.500000\n"
                       "# PRE Group scale:        2.000000, 0.250000, 4.000000\n"
                       "# PRE Group quaternion:   1.000000, 0.000000, 0.000000, 0.000000\n"),
            std::string::npos)
      << r.out;
}

// Three NOTHING blocks (rows 1 to 3) put the node at row 4, a number that is none of
// the code bytes, the tail length or the header line's BLOX (3), so the kind line
// shows the transform-table row.
TEST(HackNodeListing, KindLineCarriesTheRowAndStandsWhereEachKindWantsIt) {
  struct Case {
    const char* kind;
    std::size_t record;  // first byte of the node record
    std::string before;  // the reader's line right before the kind line
    std::string kind_line;
    std::string after;   // the reader's line right after the listing
  };
  const Case cases[] = {
      {"group", 0x5a, "# [2.Grp] BLOX = 04 -- transBLOX = 00 [ref-type=-1]\n",
       "# Group Transform 4\n", "# PRE Group translation:  1.000000, -2.000000, 0.500000\n"},
      {"object", 0x5d, "# [3.Obj] BLOX = 04 -- transBLOX = 00 [ref-type=-1]\n",
       "# Object Transform 4\n", "# unknown char: 10\n"},
      {"unknown", 0x5a, "# 05 00 00 --> 10 FL, ST7d(2FN), 4 FL  [ notail ]\n",
       "# Unknown Transform 4\n", "# [T] ...\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    SceneBuilder b = scene(5);
    for (int i = 0; i < 3; ++i) b.code3(0x020000).bytes({0xaa, 0xbb});
    ASSERT_EQ(b.pos(), 0x57u);
    const std::string k = c.kind;
    if (k == "group") b.group(0, listed_tf());
    if (k == "object") b.object(0, listed_tf(), "obj", "", 0x10, 0x02);
    if (k == "unknown") b.unknown_tf(0, listed_tf());
    const Result r = convert(Prog::kHack, b);
    EXPECT_NE(r.out.find("# Vertex-Blocktype "), std::string::npos);
    EXPECT_NE(r.out.find("  BLOX 3/5\n"), std::string::npos);
    EXPECT_NE(r.out.find(c.before + c.kind_line + listing(c.record) + c.after), std::string::npos)
        << r.out;
    EXPECT_EQ(count_of(r.out, "# TRANSLATE X,Y,Z\n"), 1u);
  }
}

TEST(HackNodeListing, ObjectWritesNoTransformLinesButStillComposes) {
  // Group (row 1) translation (5, 0, 0), scale (3, 1, 1); object (row 2) under it
  // with translation (1, 0, 0), scale (2, 2, 2), rotation (0, 1, 0, 0); a group
  // (row 3) under the object shows the object's composed row as its RED lines.
  SceneBuilder b = scene(3);
  Tf g;
  g.t[0] = 5;
  g.s[0] = 3;
  g.q[0] = 1;
  Tf o;
  o.t[0] = 1;
  o.s[0] = o.s[1] = o.s[2] = 2;
  o.q[1] = 1;
  Tf g2;
  g2.q[0] = 1;
  b.group(0, g).object(1, o, "obj", "", 0x10, 0x02).group(2, g2);
  const Result r = convert(Prog::kHack, b);
  EXPECT_EQ(r.out.find("Object translation"), std::string::npos);
  EXPECT_EQ(r.out.find("Object scale"), std::string::npos);
  EXPECT_EQ(r.out.find("Object quaternion"), std::string::npos);
  EXPECT_NE(r.out.find("# [2.Grp] BLOX = 03 -- transBLOX = 02 [ref-type=3]\n"), std::string::npos);
  EXPECT_NE(r.out.find("# RED Group translation:  6.000000, 0.000000, 0.000000\n"
                       "# RED Group scale:        6.000000, 2.000000, 2.000000\n"
                       "# RED Group quaternion:   0.000000, 1.000000, 0.000000, 0.000000\n"),
            std::string::npos)
      << r.out;
}

// What follows the names of an object record, by the code's middle byte and the
// mesh reference; the next block begins where the record ended.
TEST(HackObjectRecord, MeshReferenceDecidesWhatFollowsTheNames) {
  const char* kError = "# ERROR. HERE'S SOMETHING I DONT UNDERSTAND\n";
  struct Case {
    unsigned middle;
    std::vector<unsigned> rest;  // bytes behind the names
    std::string text;            // lines after the name lines
  };
  const Case cases[] = {
      // Reference 0 with a level count of 0: the mesh counts as decoded, no ERROR.
      {0x00, {0x00, 0x00, 0x00}, "# MeshReference 0\n# LODcount = 0\n"},
      {0x03, {0x00, 0x00, 0x00}, "# MeshReference 0\n# LODcount = 0\n"},
      {0x03, {0x05, 0x00}, std::string("# MeshReference 5\n# what to do??\n") + kError},
      {0x00, {0xff, 0xff}, std::string("# MeshReference -1\n# what to do??\n") + kError},
      {0x00, {0x00, 0x80}, std::string("# MeshReference -32768\n# what to do??\n") + kError},
      {0x02, {}, kError},
      {0x01, {}, kError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "middle " << c.middle << ", " << c.rest.size() << " bytes");
    SceneBuilder b = scene(2);
    // Unknown char 0x77 is no accepted subtype: this build makes no subtype test.
    b.object(0, listed_tf(), "obj", "", 0x77, c.middle);
    for (unsigned v : c.rest) b.u8(v);
    const std::size_t next = b.pos();
    b.group(0, listed_tf());
    const Result r = convert(Prog::kHack, b);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("# unknown char: 77\n# Name1 [03]:  obj\n# Name2 [00]:  \n" + c.text +
                         "\n# .\n# Vertex-Blocktype 060000 @ " + hex8(next + 3) + "  BLOX 1/2\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("error3"), std::string::npos);
    EXPECT_EQ(r.out.find("# this is current LOD"), std::string::npos);
    EXPECT_NE(r.out.find("# Group Transform 2\n"), std::string::npos);
  }
}

// ---------------------------------------------------------------------------
// Level lists.

TEST(HackLevelList, VertexRecordAt0x200ListsItsEightFloats) {
  SceneBuilder b = scene(1);
  pad_with_zero_codes(b, 0x1c2);
  // Record at 0x1c8, names "wall" and "", reference 0 at 0x1f7, one level at 0x1fa.
  b.object(0, listed_tf(), "wall").u16(0).u8(1).f32(1.0f).u16(1);
  ASSERT_EQ(b.pos(), 0x200u);
  b.f32(1.5f).f32(-2.0f).f32(0.25f).f32(0.0f).f32(-1.0f).f32(0.0f).f32(0.5f).f32(4.0f);
  b.u8(0);
  const Result r = convert(Prog::kHack, b);
  EXPECT_NE(r.out.find("\n# Vertex-Area 0 @ 000001fa\n\n"
                       "# unknown float = 1.000000 [ 3f800000 ]\n"
                       "# Number of vertices in block: 1 [0001]\n"
                       "\n"
                       "# Vertice 0\n"
                       "# POSITION X,Y,Z \n"
                       "#       00000200 --> 00 00 c0 3f = 1.500000\n"
                       "#       00000204 --> 00 00 00 c0 = -2.000000\n"
                       "#       00000208 --> 00 00 80 3e = 0.250000\n"
                       "# NORMALS NX,NY,NZ \n"
                       "#       0000020c --> 00 00 00 00 = 0.000000\n"
                       "#       00000210 --> 00 00 80 bf = -1.000000\n"
                       "#       00000214 --> 00 00 00 00 = 0.000000\n"
                       "# TEXCOORD U,V\n"
                       "#       00000218 --> 00 00 00 3f = 0.500000\n"
                       "#       0000021c --> 00 00 80 40 = 4.000000\n"
                       "\n# triangle-blocks: 00 @ 00000220\n"),
            std::string::npos)
      << r.out;
}

TEST(HackLevelList, VertexIndexCountsWithinEachLevel) {
  SceneBuilder b = scene(1);
  b.object_with_levels(0, listed_tf(), {simple_mesh(3, {}), simple_mesh(2, {})});
  const Result r = convert(Prog::kHack, b);
  const std::vector<std::string> levels = level_sections(r.out);
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_NE(levels[0].find("# Vertice 2\n"), std::string::npos);
  EXPECT_EQ(levels[0].find("# Vertice 3\n"), std::string::npos);
  EXPECT_NE(levels[1].find("\n# Vertice 0\n"), std::string::npos);
  EXPECT_NE(levels[1].find("\n# Vertice 1\n"), std::string::npos);
  EXPECT_EQ(levels[1].find("# Vertice 2\n"), std::string::npos);
  // Each vertex takes twelve lines: 5 vertices, 8 float lines each.
  EXPECT_EQ(count_of(r.out, "# POSITION X,Y,Z \n"), 5u);
  EXPECT_EQ(count_of(r.out, "\n#       "), 5u * 8 + 10);  // and the 10 transform floats
}

TEST(HackLevelList, LevelWithoutVerticesGoesStraightToItsTriangleBlocks) {
  SceneBuilder b = scene(1);
  b.object(0, listed_tf()).u16(0).u8(1).f32(0.5f);
  const std::size_t count = b.pos();
  b.mesh(simple_mesh(0, {{0, 0, 0}, {0, 0, 0}}));
  const Result r = convert(Prog::kHack, b);
  EXPECT_NE(r.out.find("# unknown float = 0.500000 [ 3f000000 ]\n"
                       "# Number of vertices in block: 0 [0000]\n"
                       "\n# triangle-blocks: 01 @ " +
                       hex8(count + 2) + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("# Vertice"), std::string::npos);
}

TEST(HackLevelList, UnknownFloatShowsValueAndLittleEndianBits) {
  const struct {
    std::uint32_t bits;
    const char* line;
  } cases[] = {
      {0x3f800000, "# unknown float = 1.000000 [ 3f800000 ]\n"},  // bytes 00 00 80 3f
      {0xc0200000, "# unknown float = -2.500000 [ c0200000 ]\n"},
      {0x04030201, "# unknown float = 0.000000 [ 04030201 ]\n"},  // bytes 01 02 03 04
      {0x80000000, "# unknown float = -0.000000 [ 80000000 ]\n"},
      {0x47c35000, "# unknown float = 100000.000000 [ 47c35000 ]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    SceneBuilder b = scene(1);
    b.object(0, listed_tf()).u16(0).u8(1);
    const std::size_t level = b.pos();
    b.u32(c.bits).mesh(simple_mesh(0, {}));
    const Result r = convert(Prog::kHack, b);
    EXPECT_NE(r.out.find("# this is current LOD: 0 @ " + hex8(level) + "\n\n# Vertex-Area 0 @ " +
                         hex8(level) + "\n\n" + c.line +
                         "# Number of vertices in block: 0 [0000]\n"),
              std::string::npos)
        << r.out;
  }
}

TEST(HackLevelList, MaterialFieldIsOneSignedValue) {
  const struct {
    unsigned lo, hi;
    const char* shown;  // "%04x/%04x (%d)" part
  } cases[] = {
      {0x05, 0x01, "0105/0001 (261)"},
      {0x00, 0x80, "ffff8000/0001 (-32768)"},
      {0xff, 0xff, "ffffffff/0001 (-1)"},
      {0xff, 0x7f, "7fff/0001 (32767)"},
      {0x03, 0x00, "0003/0001 (3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    SceneBuilder b = scene(1);
    b.object(0, listed_tf()).u16(0).u8(1).f32(1.0f).u16(0).u8(1).u16(2);
    b.zeros(12);
    const std::size_t field = b.pos();
    b.u8(c.lo).u8(c.hi);
    const Result r = convert(Prog::kHack, b);
    char bytes[8];
    std::snprintf(bytes, sizeof bytes, "%02x %02x", c.lo, c.hi);
    EXPECT_NE(r.out.find(std::string("# pre-read: tri-material: ") + c.shown + "  [ " + bytes +
                         " @ " + hex8(field) + " ]\n\n" + kFacesOmitted + "\n\n"),
              std::string::npos)
        << r.out;
  }
}

TEST(HackLevelList, KillSwitchDropsEveryLevelAfterTheFirst) {
  for (bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "kill on" : "kill off");
    SceneBuilder b = scene(1);
    const Mesh m = simple_mesh(1, {{0, 0, 0}, {0, 0, 0}});
    b.object_with_levels(0, listed_tf(), {m, m, m});
    const Result r = convert(Prog::kHack, b, kill);
    const std::vector<std::string> levels = level_sections(r.out);
    ASSERT_EQ(levels.size(), 3u);
    for (std::size_t l = 0; l < 3; ++l) {
      SCOPED_TRACE(l);
      const bool dropped = kill && l > 0;
      EXPECT_EQ(levels[l].rfind("# this is current LOD: " + std::to_string(l) + " @ ", 0), 0u);
      EXPECT_EQ(count_of(levels[l], kLodNote), dropped ? 1u : 0u);
      // Vertices stay listed in a dropped level.
      EXPECT_EQ(count_of(levels[l], "# Vertice 0\n"), 1u);
      EXPECT_TRUE(ends_with(levels[l], std::string(kFacesOmitted) + (dropped ? "# # \n\n" : "\n\n")))
          << levels[l];
    }
  }
}

// How a triangle block ends, by its triangle count, in a kept and a dropped level:
// the collision note's trailing "# " runs into whatever comes next, and the comment
// prefixes of a dropped level, with no face lines after them, share one line.
TEST(HackLevelList, TriangleBlockEndsByCountAndLevel) {
  const std::string omitted = kFacesOmitted;
  const std::string collision = kCollision;
  const struct {
    unsigned tris;
    std::string kept, dropped;
  } cases[] = {
      {0, omitted + "\n\n", kLodNote + omitted + "\n\n"},
      {1, collision + omitted + "\n\n", collision + kLodNote + omitted + "# \n\n"},
      {3, omitted + "\n\n", kLodNote + omitted + "# # # \n\n"},
  };
  for (const auto& c : cases) {
    for (bool kill : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.tris << " triangles, kill " << kill);
      std::vector<Tri> tris(c.tris, Tri{0, 0, 0});
      SceneBuilder b = scene(1);
      b.object_with_levels(0, listed_tf(), {simple_mesh(1, tris, 2), simple_mesh(1, tris, 2)});
      const Result r = convert(Prog::kHack, b, kill);
      const std::vector<std::string> levels = level_sections(r.out);
      ASSERT_EQ(levels.size(), 2u);
      const std::string material = "(2)  [ 02 00 @ ";
      for (std::size_t l = 0; l < 2; ++l) {
        const std::size_t at = levels[l].find(material);
        ASSERT_NE(at, std::string::npos) << levels[l];
        const std::string tail = levels[l].substr(levels[l].find(" ]\n\n", at) + 4);
        EXPECT_EQ(tail, kill && l == 1 ? c.dropped : c.kept) << "level " << l;
      }
    }
  }
}

TEST(HackLevelList, LevelCountZeroReadsNothingMore) {
  SceneBuilder b = scene(2);
  b.object(0, listed_tf()).u16(0).u8(0);
  const std::size_t after = b.pos();
  b.group(0, listed_tf());
  for (bool kill : {false, true}) {
    const Result r = convert(Prog::kHack, b, kill);
    EXPECT_NE(r.out.find("# MeshReference 0\n# LODcount = 0\n\n# .\n# Vertex-Blocktype 060000 @ " +
                         hex8(after + 3) + "  BLOX 1/2\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos);
    EXPECT_EQ(r.out.find("Vertex-Area"), std::string::npos);
  }
}

// The walk skips a zero code only while no level is open, and the level list leaves
// the index of its last level behind: after two or more levels a zero code is an
// unrecognised block; a list of no levels leaves the index as it was.
TEST(HackWalk, ZeroCodeAfterAMeshDependsOnItsLevelCount) {
  const Mesh m = simple_mesh(1, {{0, 0, 0}});
  const struct {
    const char* name;
    std::vector<std::size_t> level_counts;  // one object record each
    bool stops;
  } cases[] = {
      {"one level", {1}, false},
      {"no levels", {0}, false},
      {"two levels", {2}, true},
      {"three levels", {3}, true},
      {"two levels, then no levels", {2, 0}, true},
      {"two levels, then one level", {2, 1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SceneBuilder b = scene(4);
    for (std::size_t n : c.level_counts) {
      b.object_with_levels(0, listed_tf(), std::vector<Mesh>(n, m));
    }
    const std::size_t zero = b.pos();
    const int blox = static_cast<int>(c.level_counts.size());
    b.zeros(3).group(0, listed_tf());
    const Result r = convert(Prog::kHack, b);
    EXPECT_EQ(r.status, 0);
    if (c.stops) {
      EXPECT_NE(r.out.find("\n# .\n# Vertex-Blocktype 000000 @ " + hex8(zero + 3) + "  BLOX " +
                           std::to_string(blox) + "/4\n" +
                           "\n\n# **ERROR** Blocktype not found!\n\n# Unknown-Block:\n# [" +
                           hex8(zero + 3) + "] 06 00 00 "),
                std::string::npos)
          << r.out;
      EXPECT_EQ(r.out.find("# 0-type -> retrying!"), std::string::npos);
      EXPECT_EQ(r.out.find("# Group Transform"), std::string::npos);
      EXPECT_EQ(r.out.find("# this is the rest:"), std::string::npos);
    } else {
      EXPECT_NE(r.out.find("# 0-type -> retrying!\n\n# .\n# Vertex-Blocktype 060000 @ " +
                           hex8(zero + 6) + "  BLOX " + std::to_string(blox) + "/4\n"),
                std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find("# Group Transform " + std::to_string(blox + 1) + "\n"),
                std::string::npos);
      EXPECT_EQ(r.out.find("Blocktype not found"), std::string::npos);
    }
  }
}

// ---------------------------------------------------------------------------
// Side files.

TEST(HackSideFiles, NoneInMemory) {
  SceneBuilder b = scene(1);
  b.object_with_levels(0, listed_tf(), {simple_mesh(3, {{0, 1, 2}})});
  for (bool kill : {false, true}) {
    const Result r = convert(Prog::kHack, b, kill);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.files.empty());
  }
}

TEST(HackSideFiles, NoneFromTheProgram) {
  SceneBuilder b = scene(1);
  b.object_with_levels(0, listed_tf(), {simple_mesh(3, {{0, 1, 2}})});
  for (Prog prog : {Prog::kHack, Prog::kObj}) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    {
      std::ofstream f(dir.path() + "/scene.4ds", std::ios::binary);
      f.write(reinterpret_cast<const char*>(b.data().data()),
              static_cast<std::streamsize>(b.data().size()));
    }
    const Result r = run_binary(prog, {"scene.4ds", "1"}, dir.path());
    EXPECT_EQ(r.status, 0);
    if (prog == Prog::kHack) {
      EXPECT_NE(r.out.find("# Object Transform 1\n"), std::string::npos);
      EXPECT_EQ(dir.entries(), std::vector<std::string>{"scene.4ds"});
    } else {
      // The same setup does show side files where a build writes them.
      EXPECT_EQ(dir.entries(), (std::vector<std::string>{"drxcp.bat", "drxls.mtl", "scene.4ds"}));
    }
  }
}

}  // namespace
