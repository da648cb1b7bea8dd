// Mesh blocks as dravexls-obj writes them: the reader's annotation of each field,
// where the walk continues after a block, groups, placed vertex lines, material
// selection and faces numbered across the file, the two suppressions, and mesh
// blocks that run past the end of the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using drxtest::convert;
using drxtest::Mesh;
using drxtest::preamble;
using drxtest::Prog;
using drxtest::hex8;
using drxtest::Result;
using drxtest::SceneBuilder;
using drxtest::Tf;
using drxtest::Tri;
using drxtest::TriBlock;

const float kGrey[10] = {0.5f, 0.5f, 0.5f, 0.8f, 0.8f, 0.8f, 0, 0, 0, 1};

// The header and one material without names (16 + 45 bytes), then the block count:
// the first block begins at 0x3f. An object record named "obj" there (52 bytes)
// ends at 0x73, and a level-of-detail head behind it (code and float) puts its mesh
// block at 0x7a.
constexpr std::size_t kMeshAt = 0x7a;

SceneBuilder scene(unsigned blocks) {
  SceneBuilder b;
  b.header(1).material(0x01000000, kGrey, {});
  b.block_count(blocks);
  return b;
}

// The identity placement of an object whose rotation components are all zero: its
// parent index is its own node index, so its transform is used as stored.
SceneBuilder& object(SceneBuilder& b, unsigned blox, const std::string& name = "obj") {
  return b.object(blox, Tf{}, name);
}

// The text of mesh block k, from its area line up to the next block header line or
// the end of the output.
std::string area(const std::string& out, int k) {
  const std::string head = "\n# Vertex-Area " + std::to_string(k) + " @ ";
  const std::size_t start = out.find(head);
  if (start == std::string::npos) return "(no area " + std::to_string(k) + ")";
  const std::size_t end = out.find("\n# .\n", start + 1);
  return out.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

testing::AssertionResult contains(const std::string& text, const std::string& part) {
  if (text.find(part) != std::string::npos) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "missing:\n" << part << "\nin:\n" << text;
}

std::size_t count_lines(const std::string& text, const std::string& prefix) {
  std::size_t n = 0;
  if (text.rfind(prefix, 0) == 0) ++n;
  for (std::size_t p = text.find("\n" + prefix); p != std::string::npos;
       p = text.find("\n" + prefix, p + 1)) {
    ++n;
  }
  return n;
}

TriBlock tris(std::vector<Tri> t, std::uint8_t material = 1, std::uint8_t hi = 0) {
  TriBlock b;
  b.tris = std::move(t);
  b.material = material;
  b.material_hi = hi;
  return b;
}

// Vertices i = 0, 1, ... at (i + 1, 2, 3) with normal (1, 1, 1): placed as
// (i + 1, -2, 3) and (1, -1, 1).
Mesh verts(unsigned n, std::vector<TriBlock> blocks) {
  Mesh m;
  for (unsigned i = 0; i < n; ++i) {
    m.verts.push_back({static_cast<float>(i + 1), 2, 3, 1, 1, 1, 0.5f, 0.5f});
  }
  m.blocks = std::move(blocks);
  return m;
}

// Two vertices, one triangle block of one triangle: 3 + 64 + 10 = 77 bytes, so the
// walk reads the next code at 0x7a + 77 = 0xc7 and shows the position after it.
TEST(MeshObj, WholeBlockAndWhereTheWalkContinues) {
  SceneBuilder b = scene(3);
  object(b, 1);
  Mesh m;
  m.verts = {{1, 2, 3, 0.5f, 0.25f, 1, 0.125f, 0.75f}, {4, 5, 6, 1, 2, 4, 0.25f, 0.5f}};
  m.blocks = {tris({{0, 1, 0}})};
  b.lod_run({m});
  ASSERT_EQ(b.pos(), kMeshAt + 77);
  object(b, 2, "next");
  const Result r = convert(Prog::kObj, b);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(area(r.out, 0),
            "\n# Vertex-Area 0 @ 0000007a\n\n"
            "g obj-lod0\ns off\n"
            "# Number of vertices in block: 2 [0002]\n"
            "v   1.000000 -2.000000 3.000000\n"
            "vn  0.500000 -0.250000 1.000000\n"
            "vt  0.125000 -0.750000\n"
            "v   4.000000 -5.000000 6.000000\n"
            "vn  1.000000 -2.000000 4.000000\n"
            "vt  0.250000 -0.500000\n"
            "\n# triangle-blocks: 01 @ 000000bc\n"
            "# Number of triangles in block 0 = 1 [ 0001 @ 000000bf ]\n"
            "# pre-read: tri-material: 01/01 (1)  [ 01 00 @ 000000c5 ]\n\n"
            "usemtl drxmat00\n"
            "# single triangle supressed,since it's only used for in-game collision detection\n"
            "# f 1/1/1 1/1/1 2/2/2\n"
            "\n\n");
  EXPECT_TRUE(contains(r.out, "\n# .\n# Vertex-Blocktype 010000 @ 000000ca  BLOX 1/3\n"));
}

// 3 + 32 N + (4 + 6 T1) + ... + (4 + 6 TB) bytes, seen where the walk goes on.
TEST(MeshObj, BlockLengths) {
  struct Case {
    unsigned n;
    std::vector<unsigned> t;
    std::size_t length;
  };
  const Case cases[] = {
      {2, {1}, 77}, {0, {1}, 13}, {1, {}, 35}, {0, {}, 3}, {1, {0}, 39}, {3, {2, 0, 1}, 129},
  };
  for (const Case& c : cases) {
    std::vector<TriBlock> blocks;
    for (unsigned t : c.t) blocks.push_back(tris(std::vector<Tri>(t, Tri{0, 0, 0})));
    SceneBuilder b = scene(3);
    object(b, 1).lod_run({verts(c.n, blocks)});
    object(b, 2, "next");
    const Result r = convert(Prog::kObj, b);
    SCOPED_TRACE(testing::Message() << "N " << c.n << ", B " << c.t.size());
    ASSERT_EQ(r.status, 0);
    const std::string a = area(r.out, 0);
    EXPECT_TRUE(contains(a, "\n# triangle-blocks: 0" + std::to_string(c.t.size()) + " @ " +
                                hex8(kMeshAt + 2 + 32 * c.n) + "\n"));
    EXPECT_TRUE(contains(r.out, "# Vertex-Blocktype 010000 @ " + hex8(kMeshAt + c.length + 3) +
                                    "  BLOX 1/3\n"));
    EXPECT_EQ(count_lines(a, "v   "), c.n);
    EXPECT_EQ(count_lines(a, "vn  "), c.n);
    EXPECT_EQ(count_lines(a, "vt  "), c.n);
    EXPECT_EQ(count_lines(a, "usemtl "), c.t.size());
  }
}

// No vertices, no triangle blocks, an empty triangle block.
TEST(MeshObj, EmptyParts) {
  struct Case {
    const char* what;
    Mesh mesh;
    const char* text;
  };
  const Case cases[] = {
      {"N 0: the triangle-block count is the byte after the vertex count",
       verts(0, {tris({{0, 1, 2}, {2, 1, 0}})}),
       "\n# Vertex-Area 0 @ 0000007a\n\n"
       "g obj-lod0\ns off\n"
       "# Number of vertices in block: 0 [0000]\n"
       "\n# triangle-blocks: 01 @ 0000007c\n"
       "# Number of triangles in block 0 = 2 [ 0002 @ 0000007f ]\n"
       "# pre-read: tri-material: 01/01 (1)  [ 01 00 @ 0000008b ]\n\n"
       "usemtl drxmat00\n"
       "# 2 of 2 faces commented out: a corner outside the block's 0 vertices\n"
       "# f 1/1/1 3/3/3 2/2/2\n"
       "# f 3/3/3 1/1/1 2/2/2\n"
       "\n\n"},
      {"B 0: the block ends after the count byte, no usemtl", verts(1, {}),
       "\n# Vertex-Area 0 @ 0000007a\n\n"
       "g obj-lod0\ns off\n"
       "# Number of vertices in block: 1 [0001]\n"
       "v   1.000000 -2.000000 3.000000\n"
       "vn  1.000000 -1.000000 1.000000\n"
       "vt  0.500000 -0.500000\n"
       "\n# triangle-blocks: 00 @ 0000009c\n"},
      {"T 0: no note, no face, material field right after the count",
       verts(1, {tris({}), tris({{0, 0, 0}})}),
       "\n# Vertex-Area 0 @ 0000007a\n\n"
       "g obj-lod0\ns off\n"
       "# Number of vertices in block: 1 [0001]\n"
       "v   1.000000 -2.000000 3.000000\n"
       "vn  1.000000 -1.000000 1.000000\n"
       "vt  0.500000 -0.500000\n"
       "\n# triangle-blocks: 02 @ 0000009c\n"
       "# Number of triangles in block 0 = 0 [ 0000 @ 0000009f ]\n"
       "# pre-read: tri-material: 01/01 (1)  [ 01 00 @ 0000009f ]\n\n"
       "usemtl drxmat00\n"
       "\n\n"
       "# Number of triangles in block 1 = 1 [ 0001 @ 000000a3 ]\n"
       "# pre-read: tri-material: 01/01 (1)  [ 01 00 @ 000000a9 ]\n\n"
       "usemtl drxmat00\n"
       "# single triangle supressed,since it's only used for in-game collision detection\n"
       "# f 1/1/1 1/1/1 1/1/1\n"
       "\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SceneBuilder b = scene(3);
    object(b, 1).lod_run({c.mesh});
    object(b, 2, "next");
    const Result r = convert(Prog::kObj, b);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(area(r.out, 0), c.text);
  }
}

// The first byte of the field is the material number, from 1; the second byte is
// only shown.
TEST(MeshObj, MaterialField) {
  struct Case {
    std::uint8_t lo, hi;
    const char* shown;
    const char* name;
  };
  const Case cases[] = {
      {1, 0, "01/01 (1)  [ 01 00", "drxmat00"},   {5, 1, "05/01 (5)  [ 05 01", "drxmat04"},
      {0, 0, "00/01 (0)  [ 00 00", "drxmat-1"},   {10, 0, "0a/01 (10)  [ 0a 00", "drxmat09"},
      {11, 0, "0b/01 (11)  [ 0b 00", "drxmat10"}, {101, 0, "65/01 (101)  [ 65 00", "drxmat100"},
      {1, 0xff, "01/01 (1)  [ 01 ff", "drxmat00"}, {0xff, 0x80, "ff/01 (255)  [ ff 80", "drxmat254"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SceneBuilder b = scene(3);
    object(b, 1).lod_run({verts(2, {tris({{0, 1, 0}, {1, 0, 1}}, c.lo, c.hi)})});
    object(b, 2, "next");
    const Result r = convert(Prog::kObj, b);
    ASSERT_EQ(r.status, 0);
    // Count at 0xbd, triangles from 0xbf, the field 12 bytes on.
    EXPECT_TRUE(contains(area(r.out, 0), std::string("# pre-read: tri-material: ") + c.shown +
                                             " @ 000000cb ]\n\nusemtl " + c.name +
                                             "\nf 1/1/1 1/1/1 2/2/2\n"));
  }
}

// Vertex numbers count across the whole file: blocks of 4, 0, 3 and 1 vertices.
TEST(MeshObj, NumberingAcrossBlocks) {
  SceneBuilder b = scene(8);
  object(b, 1, "first").lod_run({verts(4, {tris({{0, 1, 2}, {3, 2, 1}})})});
  object(b, 2, "second").lod_run({verts(0, {tris({{0, 1, 2}, {2, 2, 2}})})});
  object(b, 3, "third").lod_run({verts(3, {tris({{0, 1, 2}, {2, 1, 0}})})});
  object(b, 4, "fourth").lod_run({verts(1, {tris({{0, 0, 0}, {0, 0, 0}})})});
  const Result r = convert(Prog::kObj, b);
  ASSERT_EQ(r.status, 0);
  const char* groups[] = {"first", "second", "third", "fourth"};
  for (int k = 0; k < 4; ++k) {
    EXPECT_TRUE(contains(area(r.out, k), std::string("\ng ") + groups[k] + "-lod0\ns off\n"));
  }
  // Corners listed first, third, second; a block of no vertices has no corner to
  // name, so its faces are comments.
  EXPECT_TRUE(contains(area(r.out, 0), "usemtl drxmat00\nf 1/1/1 3/3/3 2/2/2\nf 4/4/4 2/2/2 3/3/3\n\n\n"));
  EXPECT_TRUE(contains(area(r.out, 1),
                       "usemtl drxmat00\n# 2 of 2 faces commented out: a corner outside the block's 0 vertices\n"
                       "# f 5/5/5 7/7/7 6/6/6\n# f 7/7/7 7/7/7 7/7/7\n\n\n"));
  EXPECT_TRUE(contains(area(r.out, 2), "usemtl drxmat00\nf 5/5/5 7/7/7 6/6/6\nf 7/7/7 5/5/5 6/6/6\n\n\n"));
  EXPECT_TRUE(contains(area(r.out, 3), "usemtl drxmat00\nf 8/8/8 8/8/8 8/8/8\nf 8/8/8 8/8/8 8/8/8\n\n\n"));
  EXPECT_EQ(count_lines(r.out, "v   "), 8u);
  EXPECT_EQ(count_lines(r.out, "# Vertex-Area "), 4u);
}

// Corner indices are unsigned 16-bit values: 65535 is written globvert + 65536.
// Corners past the block's vertices make their faces comments, numbered all the same.
TEST(MeshObj, HighCornerIndices) {
  SceneBuilder b = scene(4);
  object(b, 1).lod_run({verts(3, {tris({{32768, 65535, 0}, {32767, 1, 2}})})});
  object(b, 2).lod_run({verts(1, {tris({{65535, 0, 32768}, {0, 0, 0}})})});
  const Result r = convert(Prog::kObj, b);
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(contains(area(r.out, 0),
                       "usemtl drxmat00\n# 2 of 2 faces commented out: a corner outside the block's 3 vertices\n"
                       "# f 32769/32769/32769 1/1/1 65536/65536/65536\n"
                       "# f 32768/32768/32768 3/3/3 2/2/2\n\n\n"));
  EXPECT_TRUE(contains(area(r.out, 1),
                       "usemtl drxmat00\n# 1 of 2 faces commented out: a corner outside the block's 1 vertices\n"
                       "# f 65539/65539/65539 32772/32772/32772 4/4/4\nf 4/4/4 4/4/4 4/4/4\n\n\n"));
}

// u as stored, minus v (not 1 - v), and the sign of zero kept: a stored v of +0.0
// and a placed x of +0.0 are both written negated.
TEST(MeshObj, TextureCoordinatesAndSignedZero) {
  SceneBuilder b = scene(2);
  Mesh m;
  m.verts = {{0, 2, 3, 1, 1, 1, 0.5f, 0.0f},
             {1, 2, 3, 1, 1, 1, -1.5f, 0.25f},
             {1, 2, 3, 1, 1, 1, 0.75f, -0.0f},
             {1, 2, 3, 1, 1, 1, 2, 1.5f}};
  object(b, 1).lod_run({m});
  const Result r = convert(Prog::kObj, b);
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(contains(area(r.out, 0),
                       "# Number of vertices in block: 4 [0004]\n"
                       "v   -0.000000 -2.000000 3.000000\n"
                       "vn  1.000000 -1.000000 1.000000\n"
                       "vt  0.500000 -0.000000\n"
                       "v   1.000000 -2.000000 3.000000\n"
                       "vn  1.000000 -1.000000 1.000000\n"
                       "vt  -1.500000 -0.250000\n"
                       "v   1.000000 -2.000000 3.000000\n"
                       "vn  1.000000 -1.000000 1.000000\n"
                       "vt  0.750000 0.000000\n"
                       "v   1.000000 -2.000000 3.000000\n"
                       "vn  1.000000 -1.000000 1.000000\n"
                       "vt  2.000000 -1.500000\n"
                       "\n# triangle-blocks: 00 @ "));
}

// A run of two levels: the member is dropped with the kill switch on. Its vertex
// lines stay, every face line gets the comment prefix, and the next object's faces
// are numbered after the dropped vertices.
TEST(MeshObj, DroppedLevelOfDetail) {
  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "kill switch on" : "kill switch off");
    SceneBuilder b = scene(4);
    object(b, 1).lod_run({verts(3, {tris({{0, 1, 2}, {2, 1, 0}})}),
                          verts(3, {tris({{0, 1, 2}, {0, 2, 1}}), tris({{1, 1, 1}})})});
    object(b, 2, "next").lod_run({verts(2, {tris({{0, 1, 0}, {1, 0, 1}})})});
    const Result r = convert(Prog::kObj, b, kill);
    ASSERT_EQ(r.status, 0);
    const std::string high = area(r.out, 0), low = area(r.out, 1), next = area(r.out, 2);
    EXPECT_TRUE(contains(high, "\ng obj-lod1\ns off\n"));
    EXPECT_TRUE(contains(high, "usemtl drxmat00\nf 1/1/1 3/3/3 2/2/2\nf 3/3/3 1/1/1 2/2/2\n\n\n"));
    EXPECT_TRUE(contains(low, "\ng obj-lod0\ns off\n"));
    EXPECT_EQ(count_lines(low, "v   "), 3u);
    EXPECT_EQ(count_lines(low, "vn  "), 3u);
    EXPECT_EQ(count_lines(low, "vt  "), 3u);
    const char* note = "# single triangle supressed,since it's only used for in-game collision detection\n";
    if (kill) {
      EXPECT_TRUE(contains(low,
                           "usemtl drxmat00\n# LEVEL OF DETAIL suppressed!\n"
                           "# f 4/4/4 6/6/6 5/5/5\n# f 4/4/4 5/5/5 6/6/6\n\n\n"));
      EXPECT_TRUE(contains(low, std::string("usemtl drxmat00\n") + note +
                                    "# # LEVEL OF DETAIL suppressed!\n# f 5/5/5 5/5/5 5/5/5\n\n\n"));
    } else {
      EXPECT_TRUE(contains(low, "usemtl drxmat00\nf 4/4/4 6/6/6 5/5/5\nf 4/4/4 5/5/5 6/6/6\n\n\n"));
      EXPECT_TRUE(contains(low, std::string("usemtl drxmat00\n") + note + "# f 5/5/5 5/5/5 5/5/5\n\n\n"));
      EXPECT_EQ(low.find("LEVEL OF DETAIL"), std::string::npos);
    }
    // The highest level and the next object are never dropped.
    EXPECT_EQ(high.find("LEVEL OF DETAIL"), std::string::npos);
    EXPECT_TRUE(contains(next, "\ng next-lod0\ns off\n"));
    EXPECT_TRUE(contains(next, "usemtl drxmat00\nf 7/7/7 7/7/7 8/8/8\nf 8/8/8 8/8/8 7/7/7\n\n\n"));
  }
}

// The group line takes the name the last node record left: empty before any record,
// ROBJ for an empty first name, and the name's bytes above 0x20 otherwise.
TEST(MeshObj, GroupNames) {
  SceneBuilder b = scene(4);
  b.lod_run({verts(1, {})});  // before any node record: the mesh block is at 0x46
  b.object(1, Tf{}, "").lod_run({verts(1, {})});
  b.object(2, Tf{}, "A B\x01" "C").lod_run({verts(1, {})});
  const Result r = convert(Prog::kObj, b);
  ASSERT_EQ(r.status, 0);
  // Placed by the initial object transform: all rotation components zero, unit scale.
  EXPECT_TRUE(contains(area(r.out, 0),
                       "\n# Vertex-Area 0 @ 00000046\n\ng -lod0\ns off\n"
                       "# Number of vertices in block: 1 [0001]\n"
                       "v   1.000000 -2.000000 3.000000\n"));
  EXPECT_TRUE(contains(area(r.out, 1), "\ng ROBJ-lod0\ns off\n"));
  EXPECT_TRUE(contains(area(r.out, 2), "\ng ABC-lod0\ns off\n"));
}

// Without mesh blocks: the library reference, the reader's comments, no geometry.
TEST(MeshObj, RunWithoutMeshes) {
  SceneBuilder b = scene(1);
  object(b, 1);
  const Result r = convert(Prog::kObj, b);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind(preamble(Prog::kObj), 0), 0u);
  EXPECT_EQ(r.out.rfind("mtllib drxls.mtl\n\n\n#", 0), 0u);
  std::size_t p = 0;
  while (p < r.out.size()) {
    std::size_t e = r.out.find('\n', p);
    if (e == std::string::npos) e = r.out.size();
    const std::string line = r.out.substr(p, e - p);
    if (!line.empty() && line != "mtllib drxls.mtl") {
      EXPECT_EQ(line[0], '#') << line;
    }
    p = e + 1;
  }
  EXPECT_EQ(count_lines(r.out, "mtllib"), 1u);
}

// A mesh or triangle block whose counts reach past the end of the file: one line
// names the file length, the bytes the read needed and where it began; reading
// stops there and the side files are written as at a normal end.
TEST(MeshObj, CountsPastTheEnd) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> tail;  // the bytes from the mesh block's start at 0x7a
    const char* before;              // the end of the output before the message
    const char* line;
  };
  auto bytes = [](const SceneBuilder& b) { return b.data(); };
  const float v[8] = {1, 2, 3, 1, 1, 1, 0.5f, 0.5f};
  SceneBuilder vertex;
  for (float f : v) vertex.f32(f);
  auto with_vertex = [&](unsigned n) {
    SceneBuilder t;
    t.u16(n);
    for (std::uint8_t c : vertex.data()) t.u8(c);
    return t;
  };
  const Case cases[] = {
      {"vertex count cut", bytes(SceneBuilder().u8(5)), "g obj-lod0\ns off\n",
       "# **ERROR** unexpected end of file @ 0000007b: 2 bytes needed @ 0000007a\n"},
      {"three vertices counted, one and a half there", bytes(with_vertex(3).zeros(16)),
       "vt  0.500000 -0.500000\n",
       "# **ERROR** unexpected end of file @ 000000ac: 32 bytes needed @ 0000009c\n"},
      {"triangle-block count missing", bytes(with_vertex(1)), "vt  0.500000 -0.500000\n",
       "# **ERROR** unexpected end of file @ 0000009c: 1 bytes needed @ 0000009c\n"},
      {"second triangle block missing",
       bytes(with_vertex(1).u8(2).u16(1).u16(0).u16(0).u16(0).u8(1).u8(0)),
       "# f 1/1/1 1/1/1 1/1/1\n\n\n",
       "# **ERROR** unexpected end of file @ 000000a7: 2 bytes needed @ 000000a7\n"},
      {"1000 triangles counted, one there", bytes(with_vertex(1).u8(1).u16(1000).zeros(6)),
       "# Number of triangles in block 0 = 1000 [ 03e8 @ 0000009f ]\n",
       "# **ERROR** unexpected end of file @ 000000a5: 2 bytes needed @ 0000180f\n"},
      {"material field cut", bytes(with_vertex(1).u8(1).u16(1).zeros(6).u8(1)),
       "# Number of triangles in block 0 = 1 [ 0001 @ 0000009f ]\n",
       "# **ERROR** unexpected end of file @ 000000a6: 2 bytes needed @ 000000a5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SceneBuilder b = scene(2);
    object(b, 1).code3(1).f32(100);
    ASSERT_EQ(b.pos(), kMeshAt);
    for (std::uint8_t x : c.tail) b.u8(x);
    const Result r = convert(Prog::kObj, b);
    EXPECT_EQ(r.status, 0);
    const std::string tail = std::string(c.before) + c.line;
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(r.out.find("this is the rest"), std::string::npos);
    EXPECT_EQ(r.files.at("drxcp.bat"),
              "REM batch-script to copy the textures...\r\nREM scene-file: scene.4ds\r\n");
    EXPECT_EQ(r.files.at("drxls.mtl"),
              "newmtl drxmat00\nKa 0.500000 0.500000 0.500000\nKd 0.800000 0.800000 0.800000\n\n");
  }
}

}  // namespace

namespace {

// A block of more faces than one chunk of the threaded formatting holds, with a
// corner past its 3 vertices in every 1000th face: those faces are comments, one
// line before the first face counts them. A dropped level and a collision block
// are comments already: no count line there.
TEST(MeshObj, FacesWithCornersOutsideTheBlockAreComments) {
  std::vector<Tri> many;
  std::string faces;
  for (unsigned i = 0; i < 5000; ++i) {
    const bool out = i % 1000 == 999;
    many.push_back(out ? Tri{0, 3, 1} : Tri{0, 1, 2});
    faces += out ? "# f 1/1/1 2/2/2 4/4/4\n" : "f 1/1/1 3/3/3 2/2/2\n";
  }
  SceneBuilder b = scene(4);
  object(b, 1).lod_run({verts(3, {tris(many)})});
  object(b, 2).lod_run({verts(3, {tris({{0, 1, 2}})}), verts(3, {tris({{0, 9, 1}, {0, 1, 2}}), tris({{5, 0, 1}})})});
  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "kill switch on" : "kill switch off");
    const Result r = convert(Prog::kObj, b, kill);
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(contains(area(r.out, 0), "usemtl drxmat00\n"
                                         "# 5 of 5000 faces commented out: a corner outside the block's 3 vertices\n" +
                                             faces + "\n\n"));
    const char* note = "# single triangle supressed,since it's only used for in-game collision detection\n";
    if (kill) {
      EXPECT_TRUE(contains(area(r.out, 2), "usemtl drxmat00\n# LEVEL OF DETAIL suppressed!\n"
                                           "# f 7/7/7 8/8/8 16/16/16\n# f 7/7/7 9/9/9 8/8/8\n\n\n"));
      EXPECT_TRUE(contains(area(r.out, 2), std::string("usemtl drxmat00\n") + note +
                                               "# # LEVEL OF DETAIL suppressed!\n# f 12/12/12 8/8/8 7/7/7\n\n\n"));
    } else {
      EXPECT_TRUE(contains(area(r.out, 2), "usemtl drxmat00\n"
                                           "# 1 of 2 faces commented out: a corner outside the block's 3 vertices\n"
                                           "# f 7/7/7 8/8/8 16/16/16\nf 7/7/7 9/9/9 8/8/8\n\n\n"));
      EXPECT_TRUE(contains(area(r.out, 2), std::string("usemtl drxmat00\n") + note + "# f 12/12/12 8/8/8 7/7/7\n\n\n"));
    }
    std::size_t notes = 0;
    for (std::size_t at = r.out.find(" faces commented out: "); at != std::string::npos;
         at = r.out.find(" faces commented out: ", at + 1)) {
      ++notes;
    }
    EXPECT_EQ(notes, kill ? 1u : 2u);
  }
}

}  // namespace
