// Node records: composition with the parent row (bit patterns of the results and
// the printed lines), the rows later nodes see, the unknown-transform record and its
// sub-records, rejected subtypes, the 0.38 reader's object records, and records that
// run past the end of the file. Positions are worked out by hand from each fixture.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "hack/hack_writer.h"
#include "harness.h"
#include "obj/obj_writer.h"
#include "reader/reader.h"

using namespace drxtest;

namespace {

using V10 = std::array<float, 10>;

const Prog kProgs[] = {Prog::kVrml, Prog::kObj, Prog::kHack};
const char* prog_name(Prog p) { return p == Prog::kVrml ? "vrml" : p == Prog::kObj ? "obj" : "hack"; }

std::uint32_t bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
float from_bits(std::uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

Tf tf(const V10& v) {
  Tf t;
  for (int i = 0; i < 3; ++i) t.t[i] = v[i];
  for (int i = 0; i < 3; ++i) t.s[i] = v[3 + i];
  for (int i = 0; i < 4; ++i) t.q[i] = v[6 + i];
  return t;
}

// The header and one material "a.bmp": the block count at 0x42, the first block at
// 0x44, so a group or unknown-transform record of the first block begins at 0x47.
SceneBuilder scene(unsigned blocks) {
  SceneBuilder b;
  b.header(1).textured("a.bmp").block_count(blocks);
  return b;
}

// The three lines of a transform: "PRE", "RED" or "[T]", and "Group", "Object" or "???".
std::string tf_lines(const char* prefix, const char* kind, const V10& v) {
  char b[512];
  std::snprintf(b, sizeof b,
                "# %s %s translation:  %f, %f, %f\n"
                "# %s %s scale:        %f, %f, %f\n"
                "# %s %s quaternion:   %f, %f, %f, %f\n",
                prefix, kind, v[0], v[1], v[2], prefix, kind, v[3], v[4], v[5], prefix, kind, v[6], v[7],
                v[8], v[9]);
  return b;
}

std::string ref_line(int kind, int blox, int parent, int ref_type) {
  char b[96];
  std::snprintf(b, sizeof b, "# [%s] BLOX = %02x -- transBLOX = %02x [ref-type=%d]\n",
                kind == 2 ? "2.Grp" : "3.Obj", blox, parent, ref_type);
  return b;
}

// A line of printfloats for the float v as index i.
std::string float_line(int i, float v) {
  const std::uint32_t u = bits(v);
  char b[96];
  std::snprintf(b, sizeof b, "# [%2d] %02x %02x %02x %02x --> %f\n", i, u & 0xff, u >> 8 & 0xff,
                u >> 16 & 0xff, u >> 24, v);
  return b;
}
std::string float_lines(const std::vector<float>& v) {
  std::string s;
  for (std::size_t i = 0; i < v.size(); ++i) s += float_line(static_cast<int>(i), v[i]);
  return s;
}

// The 0.38 reader's listing of a record at p.
std::string listing(std::size_t p, const V10& v) {
  std::string s;
  const char* heads[] = {"# TRANSLATE X,Y,Z\n", "# SCALE X,Y,Z\n", "# ROTATE W,X,Y,Z\n"};
  for (int i = 0; i < 10; ++i) {
    if (i == 0 || i == 3 || i == 6) s += heads[i == 0 ? 0 : i == 3 ? 1 : 2];
    const std::uint32_t u = bits(v[static_cast<std::size_t>(i)]);
    char b[96];
    std::snprintf(b, sizeof b, "#       %08zx --> %02x %02x %02x %02x = %f\n", p + 4 * static_cast<std::size_t>(i),
                  u & 0xff, u >> 8 & 0xff, u >> 16 & 0xff, u >> 24, v[static_cast<std::size_t>(i)]);
    s += b;
  }
  return s;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

testing::AssertionResult contains(const std::string& text, const std::string& part) {
  if (text.find(part) != std::string::npos) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "missing:\n" << part << "\nin:\n" << text;
}

const V10 kRoot = {0, 0, 0, 1, 1, 1, 1, 0, 0, 0};
const V10 kZero = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// Translation (1, 2, 3), scale (2, 2, 2), rotation (0.5, 0.5, 0.5, 0.5).
const V10 kA = {1, 2, 3, 2, 2, 2, 0.5f, 0.5f, 0.5f, 0.5f};

}  // namespace

// ---------------------------------------------------------------------------
// The composition itself, as 32-bit patterns.

TEST(Compose, ResultsBitForBit) {
  const float e30 = std::ldexp(1.0f, -30);
  const float r12 = from_bits(0x3f800800);  // 1 + 2^-12
  const struct {
    const char* name;
    V10 parent, record;
    std::array<std::uint32_t, 10> want;
  } cases[] = {
      {"root keeps the record", kRoot, kA,
       {0x3f800000, 0x40000000, 0x40400000, 0x40000000, 0x40000000, 0x40000000, 0x3f000000, 0x3f000000,
        0x3f000000, 0x3f000000}},
      {"zero row: translation stays, scale and rotation become zero", kZero, kA,
       {0x3f800000, 0x40000000, 0x40400000, 0, 0, 0, 0, 0, 0, 0}},
      // 0 * -2 is -0, and -0 - 0 - 0 - 0 stays -0 in q1; the other sums are +0.
      {"zero row keeps the sign of zero products", kZero, {1, 2, 3, -2, 2, 2, -0.5f, 0.5f, 0.5f, 0.5f},
       {0x3f800000, 0x40000000, 0x40400000, 0x80000000, 0, 0, 0x80000000, 0, 0, 0}},
      {"translations add, unrotated and unscaled", {5, 0, 0, 3, 3, 3, 0, 1, 0, 0},
       {1, 0, 0, 1, 1, 1, 1, 0, 0, 0},
       {0x40c00000, 0, 0, 0x40400000, 0x40400000, 0x40400000, 0, 0x3f800000, 0, 0}},
      {"parent (0,1,0,0) record (0,0,1,0)", {0, 0, 0, 1, 1, 1, 0, 1, 0, 0}, {0, 0, 0, 1, 1, 1, 0, 0, 1, 0},
       {0, 0, 0, 0x3f800000, 0x3f800000, 0x3f800000, 0, 0, 0, 0x3f800000}},
      {"parent (0,0,1,0) record (0,1,0,0)", {0, 0, 0, 1, 1, 1, 0, 0, 1, 0}, {0, 0, 0, 1, 1, 1, 0, 1, 0, 0},
       {0, 0, 0, 0x3f800000, 0x3f800000, 0x3f800000, 0, 0, 0, 0xbf800000}},
      {"half under half", {0, 0, 0, 1, 1, 1, 0.5f, 0.5f, 0.5f, 0.5f}, {0, 0, 0, 1, 1, 1, 0.5f, 0.5f, 0.5f, 0.5f},
       {0, 0, 0, 0x3f800000, 0x3f800000, 0x3f800000, 0xbf000000, 0x3f000000, 0x3f000000, 0x3f000000}},
      // q1 = (1 + 2^-11 + 2^-24) - 1: single steps would round the product to
      // 1 + 2^-11 and give 2^-11 (3a000000); one rounding keeps the 2^-24.
      {"one rounding per component", {0, 0, 0, 1, 1, 1, r12, 1, 0, 0}, {0, 0, 0, 1, 1, 1, r12, 1, 0, 0},
       {0, 0, 0, 0x3f800000, 0x3f800000, 0x3f800000, 0x3a000400, 0x40000800, 0, 0}},
      // q1 = 1 + 2^-60 - 1: a 53-bit sum loses the 2^-60, the 64-bit significand
      // keeps it. q4 = -2^-30 - 2^-30.
      {"extended precision", {0, 0, 0, 1, 1, 1, 1, -e30, 1, 0}, {0, 0, 0, 1, 1, 1, 1, e30, 1, 0},
       {0, 0, 0, 0x3f800000, 0x3f800000, 0x3f800000, 0x21800000, 0, 0x40000000, 0xb1000000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drx::Transform t{};
    t.load(c.record.data());
    drx::compose(t, c.parent.data());
    float got[10];
    t.store(got);
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(bits(got[i]), c.want[static_cast<std::size_t>(i)]) << "component " << i;
    }
  }
}

// ---------------------------------------------------------------------------
// The same through the record lines: each case is a chain of blocks whose last node
// is checked; a group behind it, with that node as parent, shows the stored row as
// its RED lines.

namespace {

struct Node {
  char kind;  // 'G' group, 'O' object, 'U' unknown transform, 'N' NOTHING block
  unsigned parent;
  V10 v;
};

void add(SceneBuilder& b, const Node& n) {
  switch (n.kind) {
    case 'G':
      b.group(n.parent, tf(n.v));
      break;
    case 'O':
      // Middle code byte 02: the 0.38 reader reads no mesh reference behind it.
      b.object(n.parent, tf(n.v), "obj", "", 0x10, 0x02);
      break;
    case 'U':
      b.unknown_tf(n.parent, tf(n.v));
      break;
    default:
      b.code3(0x020000).bytes({0xaa, 0xbb});
  }
}

}  // namespace

TEST(NodeRecords, CompositionThroughTheLines) {
  const V10 g5 = {5, 0, 0, 3, 3, 3, 0, 1, 0, 0};
  const V10 q010 = {0, 0, 0, 1, 1, 1, 0, 1, 0, 0};
  const V10 q001 = {0, 0, 0, 1, 1, 1, 0, 0, 1, 0};
  const V10 half = {0, 0, 0, 1, 1, 1, 0.5f, 0.5f, 0.5f, 0.5f};
  const V10 g1 = {1, 2, 3, 2, 2, 2, 1, 0, 0, 0};
  const V10 g2 = {10, 20, 30, 3, 3, 3, 1, 0, 0, 0};
  const V10 g2c = {11, 22, 33, 6, 6, 6, 1, 0, 0, 0};
  const V10 g3 = {100, 200, 300, 0.5f, 0.5f, 0.5f, 1, 0, 0, 0};
  const V10 u = {10, 20, 30, 1, 1, 1, 0, 0, 0, 0};
  const V10 gs = {5, 0, 0, 2, 2, 2, 1, 0, 0, 0};
  const struct {
    const char* name;
    std::vector<Node> nodes;
    int ref_type;            // traftype of the last node's parent row
    std::optional<V10> red;  // the parent row, when composed
    V10 result;              // the last node's [T] lines and its stored row
  } cases[] = {
      {"own row", {{'G', 1, kA}}, 2, std::nullopt, kA},
      {"root", {{'G', 0, kA}}, -1, kRoot, kA},
      {"row of a NOTHING block", {{'N', 0, {}}, {'G', 1, kA}}, 0, kZero, {1, 2, 3, 0, 0, 0, 0, 0, 0, 0}},
      {"row of a later node", {{'G', 5, kA}}, 0, kZero, {1, 2, 3, 0, 0, 0, 0, 0, 0, 0}},
      {"translation adds", {{'G', 0, g5}, {'G', 1, {1, 0, 0, 1, 1, 1, 1, 0, 0, 0}}}, 2, g5,
       {6, 0, 0, 3, 3, 3, 0, 1, 0, 0}},
      {"(0,1,0,0) then (0,0,1,0)", {{'G', 0, q010}, {'G', 1, q001}}, 2, q010, {0, 0, 0, 1, 1, 1, 0, 0, 0, 1}},
      {"(0,0,1,0) then (0,1,0,0)", {{'G', 0, q001}, {'G', 1, q010}}, 2, q001, {0, 0, 0, 1, 1, 1, 0, 0, 0, -1}},
      {"half under half", {{'G', 0, half}, {'G', 1, half}}, 2, half,
       {0, 0, 0, 1, 1, 1, -0.5f, 0.5f, 0.5f, 0.5f}},
      {"two group levels", {{'G', 0, g1}, {'G', 1, g2}, {'G', 2, g3}}, 2, g2c,
       {111, 222, 333, 3, 3, 3, 1, 0, 0, 0}},
      {"object under a group", {{'G', 0, gs}, {'O', 1, {1, 0, 0, 1, 1, 1, 0, 0, 1, 0}}}, 2, gs,
       {6, 0, 0, 2, 2, 2, 0, 0, 1, 0}},
      {"object on its own row", {{'N', 0, {}}, {'O', 2, kA}}, 3, std::nullopt, kA},
      {"unknown transform under a group is not composed", {{'G', 0, gs}, {'U', 1, u}}, 2, std::nullopt, u},
  };
  for (const auto& c : cases) {
    SceneBuilder b = scene(static_cast<unsigned>(c.nodes.size()) + 1);
    for (const Node& n : c.nodes) add(b, n);
    const Node& last = c.nodes.back();
    const int row = static_cast<int>(c.nodes.size());
    Node after{'G', static_cast<unsigned>(row), {0, 0, 0, 1, 1, 1, 1, 0, 0, 0}};
    add(b, after);
    const int last_kind = last.kind == 'G' ? 2 : last.kind == 'O' ? 3 : 4;
    for (Prog p : kProgs) {
      SCOPED_TRACE(std::string(prog_name(p)) + ": " + c.name);
      const Result r = convert(p, b);
      EXPECT_EQ(r.status, 0);
      const std::string& out = r.out;
      if (last.kind == 'U') {
        EXPECT_TRUE(contains(out, "# [T] ...\n" + tf_lines("[T]", "???", last.v)));
      } else {
        const char* kind = last.kind == 'G' ? "Group" : "Object";
        EXPECT_TRUE(contains(out, ref_line(last_kind, row, static_cast<int>(last.parent), c.ref_type)));
        const std::string lines =
            tf_lines("PRE", kind, last.v) +
            (c.red ? "# ...\n" + tf_lines("RED", kind, *c.red) : std::string()) + "# ...\n" +
            tf_lines("[T]", kind, c.result);
        if (last.kind == 'O' && p == Prog::kHack) {
          EXPECT_EQ(out.find("Object translation"), std::string::npos);
        } else {
          EXPECT_TRUE(contains(out, lines));
        }
      }
      // The group behind: row `row` as stored, whatever the build shows of its own
      // record.
      const std::size_t at = out.find(ref_line(2, row + 1, row, last_kind));
      ASSERT_NE(at, std::string::npos) << out;
      EXPECT_TRUE(contains(out.substr(at), "# ...\n" + tf_lines("RED", "Group", c.result) + "# ...\n"));
    }
  }
}

// The record's ten values replace ObjectTransform as read, whatever row the
// unknown transform names, and a group between it and the mesh changes nothing:
// with the rotation all zero the vertex (1, 2, 3) is placed at (1 - tx, ty - 2, 3 + tz).
TEST(NodeRecords, UnknownTransformPlacesTheNextMeshAsRead) {
  SceneBuilder b = scene(4);
  b.group(0, tf({5, 0, 0, 2, 2, 2, 1, 0, 0, 0}));
  b.unknown_tf(1, tf({10, 20, 30, 1, 1, 1, 0, 0, 0, 0}));
  b.group(0, tf({100, 0, 0, 1, 1, 1, 1, 0, 0, 0}));
  Mesh m;
  m.verts = {{1, 2, 3, 0, 0, 1, 0.5f, 0.25f}};
  m.blocks = {TriBlock{{{0, 0, 0}, {0, 0, 0}}}};
  b.lod_run({m});
  const Result r = convert(Prog::kObj, b);
  EXPECT_EQ(r.status, 0);
  // Composed with the group row it would be (2 - 15, 20 - 4, 6 + 30).
  EXPECT_TRUE(contains(r.out, "\nv   -9.000000 18.000000 33.000000\n"));
}

// ---------------------------------------------------------------------------
// The unknown-transform record.

namespace {

// Code 05 pp 00, the ten floats, the subtype, the names, two floats (1.5, -1.5), V, T.
SceneBuilder& unknown_head(SceneBuilder& b, const V10& v, unsigned subtype, const std::string& n1,
                           const std::string& n2, std::uint32_t V, std::uint32_t T) {
  b.code3(0x050000).transform(tf(v)).u8(subtype).name(n1).name(n2);
  return b.f32(1.5f).f32(-1.5f).u32(V).u32(T);
}

const std::vector<float> kBox = {-1, -2, -3, 1, 2, 3};
SceneBuilder& box(SceneBuilder& b) {
  for (float f : kBox) b.f32(f);
  return b;
}

const char kLazy[] = "# this skipping is _not_ necessary!!!!\n# it's simply because I'm too lazy to fix it...\n";

}  // namespace

// V = T = S = 0: the record ends 84 + N1 + N2 bytes after its start, where the walk
// reads the next block.
TEST(UnknownTransform, EmptyRecordLength) {
  const V10 v = {1, 2, 3, 1, 1, 1, 0, 0, 0, 1};
  for (const auto& names : std::vector<std::pair<std::string, std::string>>{{"", ""}, {"unk", ""}, {"abcde", "fghijkl"}}) {
    const std::size_t n1 = names.first.size(), n2 = names.second.size();
    SceneBuilder b = scene(2);
    unknown_head(b, v, 0x7d, names.first, names.second, 0, 0);
    box(b).u8(0);
    const std::size_t end = 0x47 + 84 + n1 + n2;
    ASSERT_EQ(b.pos(), end);
    b.code3(0x020000).bytes({0xaa, 0xbb, 1, 2, 3});
    const std::size_t rest = 0x47 + 41 + 2 + n1 + n2;  // the two floats
    for (Prog p : kProgs) {
      SCOPED_TRACE(std::string(prog_name(p)) + " " + std::to_string(n1) + "+" + std::to_string(n2));
      const Result r = convert(p, b);
      char names_text[128];
      std::snprintf(names_text, sizeof names_text, "# Name1 [%02zx]:  %s\n# Name2 [%02zx]:  %s\n", n1,
                    names.first.c_str(), n2, names.second.c_str());
      EXPECT_TRUE(contains(
          walk_of(r),
          header_line(0x050000, 0x47, 0, 2) + (p == Prog::kHack ? "" : "# lod is 0\n# NORMAL CASE...\n") +
              "# 05 00 00 --> 10 FL, ST7d(2FN), 4 FL  [ notail ]\n" +
              (p == Prog::kHack ? "# Unknown Transform 1\n" + listing(0x47, v) : "") + "# [T] ...\n" +
              tf_lines("[T]", "???", v) + (p == Prog::kHack ? "# unknown char: 7d\n" : "# subtype: 7d\n") +
              names_text + float_lines({1.5f, -1.5f}) + "# anz. vert= 0 = 00000000\n# anz. tris= 0 = 00000000\n" +
              "# skipping vertices and tris @ " + hex8(rest + 16) + " len=00000000\n" + kLazy +
              "# bounding box?:\n" + float_lines(kBox) + "# Anzahl Seltsame Bloecke: 0 [00] @ " + hex8(end - 1) +
              "\n" + header_line(0x020000, end + 3, 1, 2)));
    }
  }
}

// V = 1 and T = 1 skip 18 bytes; two sub-records, one with two triples.
TEST(UnknownTransform, SubRecordsWithTriples) {
  // Record at 0x47: names at 0x70 ("u", ""), floats at 0x73, V at 0x7b, T at 0x7f,
  // the skipped bytes at 0x83, the box at 0x95, S at 0xad. Sub-record 1 at 0xae,
  // its triples at 0xcb; sub-record 2 at 0xe3; the next block at 0x100.
  const V10 v = {0, 0, 0, 1, 1, 1, 0, 0, 0, 0};
  SceneBuilder b = scene(2);
  unknown_head(b, v, 0x7d, "u", "", 1, 1).zeros(18);
  box(b).u8(2);
  ASSERT_EQ(b.pos(), 0xaeu);
  b.u8(2).u32(static_cast<std::uint32_t>(-5));
  box(b).f32(1).f32(2).f32(3).f32(-4).f32(0.5f).f32(0.25f);
  ASSERT_EQ(b.pos(), 0xe3u);
  b.u8(0).u32(7);
  box(b);
  ASSERT_EQ(b.pos(), 0x100u);
  b.code3(0x020000).bytes({0xaa, 0xbb, 1, 2, 3});
  const std::string sub = "# bounding box?:\n" + float_lines(kBox);
  for (Prog p : kProgs) {
    SCOPED_TRACE(prog_name(p));
    const Result r = convert(p, b);
    EXPECT_TRUE(contains(walk_of(r), "# Name1 [01]:  u\n# Name2 [00]:  \n" + float_lines({1.5f, -1.5f}) +
                                         "# anz. vert= 1 = 00000001\n# anz. tris= 1 = 00000001\n"
                                         "# skipping vertices and tris @ 00000083 len=00000012\n" +
                                         kLazy + sub + "# Anzahl Seltsame Bloecke: 2 [02] @ 000000ad\n" +
                                         "# something (int): -5 ( fffffffb ) @ 000000af\n" + sub +
                                         "# Triple-Floats = 2 [02] @ 000000ae\n"
                                         "# [00]  1.000000 2.000000 3.000000 \n"
                                         "# [01]  -4.000000 0.500000 0.250000 \n"
                                         "# something (int): 7 ( 00000007 ) @ 000000e4\n" +
                                         sub + "# Triple-Floats = 0 [00] @ 000000e3\n" +
                                         header_line(0x020000, 0x103, 1, 2)));
  }
}

// 12 V + 6 T in 32 bits: 12 * 0x15555556 wraps to 8, and the skip is 8 bytes.
TEST(UnknownTransform, SkipLengthWraps) {
  SceneBuilder b = scene(2);
  unknown_head(b, kRoot, 0x7d, "u", "", 0x15555556, 0).zeros(8);
  box(b).u8(0);
  const std::size_t next = b.pos();
  b.code3(0x020000).bytes({0xaa, 0xbb, 1, 2, 3});
  for (Prog p : kProgs) {
    SCOPED_TRACE(prog_name(p));
    const Result r = convert(p, b);
    EXPECT_TRUE(contains(r.out, "# anz. vert= 357913942 = 15555556\n# anz. tris= 0 = 00000000\n"
                                "# skipping vertices and tris @ 00000083 len=00000008\n" +
                                    std::string(kLazy) + "# bounding box?:\n" + float_lines(kBox) +
                                    "# Anzahl Seltsame Bloecke: 0 [00] @ " + hex8(next - 1) + "\n" +
                                    header_line(0x020000, next + 3, 1, 2)));
  }
}

// ---------------------------------------------------------------------------
// Rejected subtypes.

// A group subtype other than 09 writes its error line, reads no names, still shows
// the six floats behind the subtype byte, and the walk ends there.
TEST(NodeRecords, GroupSubtypeEightEndsTheWalk) {
  SceneBuilder b = scene(2);
  b.group(0, tf(kA), "", "", 0x08);  // the builder's six floats 0 to 5 follow the subtype
  b.code3(0x020000).bytes({0xaa, 0xbb, 1, 2, 3, 4, 5, 6, 7, 8});
  for (Prog p : kProgs) {
    SCOPED_TRACE(prog_name(p));
    const Result r = convert(p, b);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ends_with(r.out, "# ...\n" + tf_lines("[T]", "Group", kA) +
                                     "# subtype: 08\n# **error2** subtype not found!\n" +
                                     float_lines({0, 1, 2, 3, 4, 5})))
        << r.out;
    expect_side_files(p, r);
  }
}

// Objects accept seven subtypes in the 0.37 reader; any other one ends the walk
// after the subtype line. The 0.38 reader makes no test.
TEST(NodeRecords, ObjectSubtypes) {
  for (unsigned s : {0x08u, 0x09u, 0x10u, 0x11u, 0x1cu, 0x1du, 0x3du, 0x00u, 0x07u, 0x0au, 0x3cu, 0x7du, 0xffu}) {
    const bool accepted = s == 0x08 || s == 0x09 || s == 0x10 || s == 0x11 || s == 0x1c || s == 0x1d || s == 0x3d;
    SceneBuilder b = scene(2);
    b.object(1, tf(kA), "obj", "", s, 0x02);
    const std::size_t next = b.pos();
    b.code3(0x020000).bytes({0xaa, 0xbb, 1, 2, 3});
    char sub[32];
    std::snprintf(sub, sizeof sub, "%02x\n", s);
    for (Prog p : kProgs) {
      SCOPED_TRACE(std::string(prog_name(p)) + " subtype " + sub);
      const Result r = convert(p, b);
      EXPECT_EQ(r.status, 0);
      const std::string names = "# Name1 [03]:  obj\n# Name2 [00]:  \n";
      const std::string walk_on = header_line(0x020000, next + 3, 1, 2);
      if (p == Prog::kHack) {
        EXPECT_TRUE(contains(r.out, "# unknown char: " + std::string(sub) + names +
                                        "# ERROR. HERE'S SOMETHING I DONT UNDERSTAND\n" + walk_on));
      } else if (accepted) {
        EXPECT_TRUE(contains(r.out, "# subtype: " + std::string(sub) + names + walk_on));
      } else {
        EXPECT_TRUE(ends_with(r.out, tf_lines("[T]", "Object", kA) + "# subtype: " + sub +
                                         "# **error3** subtype not found!\n"))
            << r.out;
        expect_side_files(p, r);
      }
    }
  }
}

// An unknown-transform subtype other than 7d writes the error line, and the rest of
// the record is still read from the byte after the subtype; then the walk ends.
TEST(NodeRecords, UnknownTransformSubtypeError) {
  SceneBuilder b = scene(2);
  // No names: two floats at 0x70, V at 0x78, T at 0x7c, box at 0x80, S at 0x98.
  b.code3(0x050000).transform(tf(kA)).u8(0x09).f32(1.5f).f32(-1.5f).u32(0).u32(0);
  box(b).u8(0);
  b.code3(0x020000).bytes({0xaa, 0xbb, 1, 2, 3});
  for (Prog p : {Prog::kVrml, Prog::kObj}) {
    SCOPED_TRACE(prog_name(p));
    const Result r = convert(p, b);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ends_with(r.out, tf_lines("[T]", "???", kA) + "# subtype: 09\n# **error** subtype not found!\n" +
                                     float_lines({1.5f, -1.5f}) +
                                     "# anz. vert= 0 = 00000000\n# anz. tris= 0 = 00000000\n"
                                     "# skipping vertices and tris @ 00000080 len=00000000\n" +
                                     kLazy + "# bounding box?:\n" + float_lines(kBox) +
                                     "# Anzahl Seltsame Bloecke: 0 [00] @ 00000098\n"))
        << r.out;
    expect_side_files(p, r);
  }
  // The 0.38 reader reads names behind any byte there and walks on.
  SceneBuilder h = scene(2);
  h.unknown_tf(0, tf(kA), "unk", 0x09);
  const std::size_t next = h.pos();
  h.code3(0x020000).bytes({0xaa, 0xbb, 1, 2, 3});
  const Result r = convert(Prog::kHack, h);
  EXPECT_TRUE(contains(r.out, "# unknown char: 09\n# Name1 [03]:  unk\n# Name2 [00]:  \n"));
  EXPECT_TRUE(contains(r.out, header_line(0x020000, next + 3, 1, 2)));
  EXPECT_EQ(r.out.find("subtype not found"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Object records of the 0.38 reader: the kind line carries the row (2, behind a
// NOTHING block), and what follows the names depends on the middle code byte and
// the mesh reference. None of them stops the walk.
TEST(HackObjectRecord, MiddleByteAndMeshReference) {
  const V10 v = {1, -2, 0.5f, 2, 0.25f, 4, 1, 0, 0, 0};
  const char* kError = "# ERROR. HERE'S SOMETHING I DONT UNDERSTAND\n";
  const struct {
    unsigned middle;
    std::vector<unsigned> rest;
    std::string text;
  } cases[] = {
      {0x02, {}, kError},
      {0x03, {0x05, 0x00}, std::string("# MeshReference 5\n# what to do??\n") + kError},
      // Reference 0 and a level count of 0: the mesh counts as decoded.
      {0x00, {0x00, 0x00, 0x00}, "# MeshReference 0\n# LODcount = 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.middle);
    SceneBuilder b = scene(3);
    b.code3(0x020000).bytes({0xaa, 0xbb});
    b.object(0, tf(v), "obj", "", 0x10, c.middle);
    for (unsigned x : c.rest) b.u8(x);
    const std::size_t next = b.pos();
    b.code3(0x020000).bytes({0xaa, 0xbb, 1, 2, 3});
    const Result r = convert(Prog::kHack, b);
    EXPECT_EQ(r.status, 0);
    char code_line[64];
    std::snprintf(code_line, sizeof code_line, "# 01 %02x 00 --> 10 FL, ST9(2FN)  [ tail: 00 00 00 ]\n", c.middle);
    EXPECT_TRUE(contains(walk_of(r), header_line(0x010000 | c.middle << 8, 0x4c, 1, 3) + code_line +
                                         ref_line(3, 2, 0, -1) + "# Object Transform 2\n" + listing(0x4f, v) +
                                         "# unknown char: 10\n# Name1 [03]:  obj\n# Name2 [00]:  \n" + c.text +
                                         header_line(0x020000, next + 3, 2, 3) +
                                         "# 02 00 00 --> NOTHING  [ tail: aa bb ]\n"));
  }
}

// ---------------------------------------------------------------------------
// Records that need more bytes than the file has: one truncation line with the file
// length, the bytes needed and where, then the normal end with the side files.
TEST(NodeRecords, RecordsPastTheEnd) {
  struct Case {
    const char* name;
    SceneBuilder file;
    std::size_t need, at;
    std::string before37;  // the line before the truncation line, 0.37 reader
    std::string before38;  // and 0.38 reader
  };
  std::vector<Case> cases;
  {
    // Group record at 0x47 with 22 of its 40 float bytes: the float at 0x5b is cut.
    SceneBuilder b = scene(1);
    b.code3(0x060000).transform(tf(kA));
    std::vector<std::uint8_t> d(b.data().begin(), b.data().begin() + 0x47 + 22);
    SceneBuilder c;
    for (std::uint8_t x : d) c.u8(x);
    cases.push_back({"ten floats", c, 4, 0x5b, ref_line(2, 1, 0, -1),
                     "#       00000057 --> 00 00 00 40 = 2.000000\n"});
  }
  {
    // Object record at 0x4a, first name of 0x20 bytes at 0x74 with five there.
    SceneBuilder b = scene(1);
    b.code3(0x010200).bytes({0, 0, 0}).transform(tf(kA)).u8(0x10).u8(0x20).str("abcde");
    cases.push_back({"first name", b, 32, 0x74, "# subtype: 10\n", "# unknown char: 10\n"});
  }
  {
    // The second name's length byte at 0x77 is missing.
    SceneBuilder b = scene(1);
    b.code3(0x010200).bytes({0, 0, 0}).transform(tf(kA)).u8(0x10).name("obj");
    cases.push_back({"second name", b, 1, 0x77, "# Name1 [03]:  obj\n", "# Name1 [03]:  obj\n"});
  }
  const auto skip_case = [&](const char* name, std::uint32_t V, std::uint32_t T, const char* len,
                             std::size_t need, std::size_t left) {
    SceneBuilder b = scene(1);
    unknown_head(b, kRoot, 0x7d, "u", "", V, T).zeros(left);
    const std::string line = std::string("# skipping vertices and tris @ 00000083 len=") + len + "\n";
    cases.push_back({name, b, need, 0x83, line, line});
  };
  // A length that is negative as a signed value never moves the reader back.
  skip_case("skip of -12", 0xffffffff, 0, "fffffff4", 0xfffffff4, 40);
  skip_case("skip of -6", 0, 0xffffffff, "fffffffa", 0xfffffffa, 40);
  skip_case("skip far beyond the end", 1000, 0, "00002ee0", 12000, 40);
  skip_case("skip one byte longer than the rest", 0, 5, "0000001e", 30, 29);
  {
    // S = 3 with one sub-record (0xae to 0xcb): the second one's k at 0xcb is missing.
    SceneBuilder b = scene(1);
    unknown_head(b, kRoot, 0x7d, "u", "", 1, 1).zeros(18);
    box(b).u8(3).u8(0).u32(1);
    box(b);
    const std::string line = "# Triple-Floats = 0 [00] @ 000000ae\n";
    cases.push_back({"sub-record count", b, 1, 0xcb, line, line});
  }
  {
    // One sub-record of two triples at 0xcb; the second triple at 0xd7 has its
    // first float and two bytes of the second.
    SceneBuilder b = scene(1);
    unknown_head(b, kRoot, 0x7d, "u", "", 1, 1).zeros(18);
    box(b).u8(1).u8(2).u32(1);
    box(b).f32(1).f32(2).f32(3).f32(4).u16(0);
    const std::string triple = "# [00]  1.000000 2.000000 3.000000 \n";
    cases.push_back({"triples", b, 4, 0xdb, triple, triple});
  }
  for (const Case& c : cases) {
    for (Prog p : kProgs) {
      SCOPED_TRACE(std::string(prog_name(p)) + ": " + c.name);
      const Result r = convert(p, c.file);
      EXPECT_EQ(r.status, 0);
      EXPECT_TRUE(ends_with(r.out, (p == Prog::kHack ? c.before38 : c.before37) +
                                       trunc_line(c.file.pos(), c.need, c.at)))
          << r.out.substr(r.out.size() > 600 ? r.out.size() - 600 : 0);
      expect_side_files(p, r);
    }
  }
}

namespace {

// Keeps every node record the reader hands on, at the listing event and once read.
class NodeRecorder final : public drx::OutputBackend {
 public:
  void node_listing(drx::Context&, const drx::NodeRecord& n) override { listed.push_back(n); }
  void node_read(drx::Context&, const drx::NodeRecord& n) override {
    read.push_back(n);
    names.emplace_back(n.name);
  }
  std::vector<drx::NodeRecord> listed, read;
  std::vector<std::string> names;
};

std::array<float, 10> floats_of(const drx::Transform& t) {
  std::array<float, 10> v;
  t.store(v.data());
  return v;
}

}  // namespace

// A group at row 1 and an object at row 2 under it, as both reader revisions hand
// them on: kind, code, position, rows, name, the transform as stored and as
// composed with the parent row (translations add, scales multiply, the rotation is
// the product (1, 0, 0, 0) x (0, 1, 0, 0)), and the stored floats with their bytes.
TEST(NodeRecords, GroupAndObjectAsHandedOn) {
  const V10 group_tf = {1, 2, 3, 2, 2, 2, 1, 0, 0, 0};
  const V10 object_tf = {0.5f, 0, 0, 1, 1, 3, 0, 1, 0, 0};
  SceneBuilder b = scene(2);
  const std::size_t group_pos = b.pos() + 3;
  b.group(0, tf(group_tf), "grp");
  const std::size_t object_pos = b.pos() + 6;
  b.object_with_levels(1, tf(object_tf), {simple_mesh(3, {{0, 1, 2}})}, "Obj A");
  for (const drx::Build* build : {&drx::kObjBuild, &drx::kHackBuild}) {
    SCOPED_TRACE(build->program);
    NodeRecorder r;
    drx::StringSink sink;
    DiscardFiles files;
    drx::convert({.build = *build, .scene_name = "scene.4ds"}, {b.data().data(), b.data().size()}, r, {.out = sink, .files = files});
    ASSERT_EQ(r.read.size(), 2u);
    const drx::NodeRecord& g = r.read[0];
    const drx::NodeRecord& o = r.read[1];
    EXPECT_EQ(g.kind, drx::NodeKind::kGroup);
    EXPECT_EQ(g.code, 0x060000u);
    EXPECT_EQ(g.pos, group_pos);
    EXPECT_EQ(g.row, 1);
    EXPECT_EQ(g.parent_row, 0);
    EXPECT_EQ(r.names[0], "grp");
    EXPECT_EQ(floats_of(g.stored), group_tf);
    EXPECT_EQ(floats_of(g.composed), group_tf);
    EXPECT_EQ(o.kind, drx::NodeKind::kObject);
    EXPECT_EQ(o.code, 0x010000u);
    EXPECT_EQ(o.pos, object_pos);
    EXPECT_EQ(o.row, 2);
    EXPECT_EQ(o.parent_row, 1);
    EXPECT_EQ(r.names[1], "ObjA");
    EXPECT_EQ(floats_of(o.stored), object_tf);
    EXPECT_EQ(floats_of(o.composed), (V10{1.5f, 2, 3, 2, 2, 6, 0, 1, 0, 0}));
    ASSERT_EQ(o.floats_held, 10u);
    EXPECT_EQ(o.floats[5].pos, object_pos + 20);
    EXPECT_EQ(o.floats[5].value(), 3.0f);
    EXPECT_EQ(o.floats[7].bytes[3], 0x3f);  // 1.0f is 00 00 80 3f
    // Only the 0.38 reader lists the records before reading them.
    EXPECT_EQ(r.listed.size(), build == &drx::kHackBuild ? 2u : 0u);
  }
}

// A record the file ends inside: the listing event has the floats the file holds.
TEST(NodeRecords, CutRecordHoldsItsWholeFloats) {
  SceneBuilder b = scene(1);
  const std::size_t pos = b.pos() + 3;
  b.group(0, tf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), "grp");
  std::vector<std::uint8_t> part = b.data();
  part.resize(pos + 4 * 4 + 3);
  NodeRecorder r;
  drx::StringSink sink;
  DiscardFiles files;
  drx::convert({.build = drx::kHackBuild, .scene_name = "scene.4ds"}, {part.data(), part.size()}, r, {.out = sink, .files = files});
  ASSERT_EQ(r.listed.size(), 1u);
  EXPECT_EQ(r.listed[0].floats_held, 4u);
  EXPECT_EQ(r.listed[0].floats[3].value(), 4.0f);
  EXPECT_TRUE(r.read.empty());
}
