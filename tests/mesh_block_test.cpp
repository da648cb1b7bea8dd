// The decoded mesh block the reader hands to a back end: the positions and counts
// of its fields, its placed vertices, and where the file ends inside it.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "harness.h"
#include "hack/hack_writer.h"
#include "obj/obj_writer.h"
#include "vrml/vrml_writer.h"

using namespace drxtest;

namespace {

// Keeps a copy of every block it is given (without the pointers into the file).
class Recorder final : public drx::OutputBackend {
 public:
  void mesh_block(drx::Context&, const drx::MeshBlock& b) override {
    blocks.push_back(b);
    names.push_back(b.name);
    rows.assign(b.placed, b.placed + (b.placed ? b.held : 0));
  }
  std::vector<drx::MeshBlock> blocks;
  std::vector<std::string> names;
  std::vector<drx::VertexRow> rows;  // of the last block
};

Recorder decode(const drx::Build& build, const std::vector<std::uint8_t>& bytes) {
  Recorder r;
  drx::StringSink sink;
  drxtest::DiscardFiles files;
  drx::convert({.build = build, .scene_name = "scene.4ds"}, {bytes.data(), bytes.size()}, r, {.out = sink, .files = files});
  return r;
}

bool same(const std::optional<drx::Truncated>& t, std::size_t pos, std::size_t need) {
  return t && t->pos == pos && t->need == need;
}

// One material; a level-of-detail head of one level at 68, its mesh block at
// P = 75: 2 vertices, then at P + 66 two triangle blocks, one of one triangle with
// the material field 05 01, one of none.
constexpr std::size_t P = 75;

std::vector<std::uint8_t> scene() {
  SceneBuilder b;
  b.header(1).textured("a.bmp").block_count(1).code3(1).f32(100);
  EXPECT_EQ(b.pos(), P);
  Mesh m;
  m.verts = {{1, 2, 3, 0, 0, 1, 0.5f, 0.25f}, {4, 5, 6, 1, 0, 0, 0.75f, 1}};
  TriBlock one;
  one.tris = {{0, 1, 0}};
  one.material = 5;
  one.material_hi = 1;
  TriBlock none;
  none.material = 0;
  m.blocks = {one, none};
  return b.mesh(m).data();
}

}  // namespace

TEST(MeshBlockRecord, WholeBlock) {
  const Recorder r = decode(drx::kObjBuild, scene());
  ASSERT_EQ(r.blocks.size(), 1u);
  const drx::MeshBlock& b = r.blocks[0];
  EXPECT_EQ(b.pos, P);
  EXPECT_EQ(b.area_pos, P);
  EXPECT_EQ(b.obj, 0);
  EXPECT_FALSE(b.in_level);
  EXPECT_TRUE(b.count_held);
  EXPECT_EQ(b.count, 2u);
  EXPECT_EQ(b.held, 2u);
  EXPECT_EQ(b.records_pos, P + 2);
  EXPECT_TRUE(b.blocks_held);
  EXPECT_EQ(b.blocks_pos, P + 66);
  EXPECT_EQ(b.blocks, 2u);
  ASSERT_EQ(b.triangle_blocks.size(), 2u);
  const drx::TriangleBlock& t0 = b.triangle_blocks[0];
  EXPECT_TRUE(t0.whole);
  EXPECT_EQ(t0.pos, P + 67);
  EXPECT_EQ(t0.count, 1u);
  EXPECT_EQ(t0.first_triangle(), P + 69);
  EXPECT_EQ(t0.field_pos, P + 75);
  EXPECT_EQ(t0.material(), 5u);
  EXPECT_EQ(t0.field[1], 1u);
  const drx::TriangleBlock& t1 = b.triangle_blocks[1];
  EXPECT_TRUE(t1.whole);
  EXPECT_EQ(t1.pos, P + 77);
  EXPECT_EQ(t1.count, 0u);
  EXPECT_EQ(t1.field_pos, P + 79);
  EXPECT_EQ(b.end, P + 81);
  EXPECT_FALSE(b.cut);
  // Placed by the identity: (x, y, z) to (x, -y, z), normals too; u and v as stored.
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[1].x, 4);
  EXPECT_EQ(r.rows[1].y, -5);
  EXPECT_EQ(r.rows[1].z, 6);
  EXPECT_EQ(r.rows[1].nx, 1);
  EXPECT_EQ(r.rows[1].nz, 0);
  EXPECT_EQ(r.rows[1].u, 0.75f);
  EXPECT_EQ(r.rows[1].v, 1);
}

// The first field the file lacks, and the piece a build that checks blocks whole
// lacks: the vertex list with the triangle-block count (32N + 1 bytes from P + 2),
// or a triangle block's triangles with its material field.
TEST(MeshBlockRecord, FileEndingInsideTheBlock) {
  const std::vector<std::uint8_t> whole = scene();
  struct Case {
    std::size_t len;
    bool count_held, blocks_held;
    unsigned held, triangle_blocks;
    std::size_t cut_pos, cut_need, whole_pos, whole_need;
  };
  const Case cases[] = {
      {P + 1, false, false, 0, 0, P, 2, P, 2},
      {P + 2 + 40, true, false, 1, 0, P + 34, 32, P + 2, 65},
      {P + 66, true, false, 2, 0, P + 66, 1, P + 2, 65},
      {P + 68, true, true, 2, 0, P + 67, 2, P + 67, 2},
      {P + 70, true, true, 2, 1, P + 75, 2, P + 69, 8},
      {P + 79, true, true, 2, 2, P + 79, 2, P + 79, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("cut at P + " + std::to_string(c.len - P));
    const std::vector<std::uint8_t> part(whole.begin(), whole.begin() + static_cast<long>(c.len));
    const Recorder r = decode(drx::kObjBuild, part);
    ASSERT_EQ(r.blocks.size(), 1u);
    const drx::MeshBlock& b = r.blocks[0];
    EXPECT_EQ(b.count_held, c.count_held);
    EXPECT_EQ(b.held, c.held);
    EXPECT_EQ(r.rows.size(), c.held);
    EXPECT_EQ(b.blocks_held, c.blocks_held);
    EXPECT_EQ(b.triangle_blocks.size(), c.triangle_blocks);
    if (!b.triangle_blocks.empty()) {
      EXPECT_FALSE(b.triangle_blocks.back().whole);
    }
    EXPECT_TRUE(same(b.cut, c.cut_pos, c.cut_need));
    const Recorder whole_blocks = decode(drx::kVrmlBuild, part);
    ASSERT_EQ(whole_blocks.blocks.size(), 1u);
    EXPECT_TRUE(same(whole_blocks.blocks[0].cut, c.whole_pos, c.whole_need));
  }
}

// Each block's level within its level-of-detail run, and the number of its first
// vertex among the walk's vertices: a run of three levels (3, 2 and 1 vertices),
// then a run of one (4 vertices).
TEST(MeshBlockRecord, LevelsAndVertexNumbering) {
  SceneBuilder b;
  b.header(1).textured("a.bmp").block_count(2);
  b.object(0, Tf{}, "a").lod_run({simple_mesh(3, {}), simple_mesh(2, {}), simple_mesh(1, {})});
  b.object(0, Tf{}, "b").lod_run({simple_mesh(4, {})});
  const Recorder r = decode(drx::kObjBuild, b.data());
  ASSERT_EQ(r.blocks.size(), 4u);
  const int levels[] = {0, 1, 2, 0};
  const std::int64_t first[] = {0, 3, 5, 6};
  for (unsigned i = 0; i < 4; ++i) {
    EXPECT_EQ(r.blocks[i].level, levels[i]) << i;
    EXPECT_EQ(r.blocks[i].first_vertex, first[i]) << i;
  }
  EXPECT_STREQ(r.names[3].c_str(), "b");
}

// In the hack build the block is a level of the object's level list: its area
// line shows the level's float, the block follows it, and nothing is placed.
TEST(MeshBlockRecord, LevelOfTheHackBuild) {
  SceneBuilder b;
  b.header(1).textured("a.bmp").block_count(1).object(0, Tf{});
  // The code 00 00 02 is mesh reference 0 and the level count; level 0's float
  // follows.
  const std::size_t level0 = b.pos() + 3;
  b.lod_run({simple_mesh(1, {}), simple_mesh(2, {{0, 1, 1}})}, {0.5f, 2});
  const Recorder r = decode(drx::kHackBuild, b.data());
  ASSERT_EQ(r.blocks.size(), 2u);
  const drx::MeshBlock& l1 = r.blocks[1];
  EXPECT_TRUE(l1.in_level);
  EXPECT_TRUE(l1.level_float_held);
  EXPECT_EQ(l1.level_float, 2.0f);
  EXPECT_EQ(l1.level_bits, 0x40000000u);
  // Level 0: float, then 2 + 32 + 1 + 2 + 0 + 2 bytes of mesh.
  EXPECT_EQ(l1.area_pos, level0 + 4 + 39);
  EXPECT_EQ(l1.pos, l1.area_pos + 4);
  EXPECT_EQ(l1.obj, 1);
  EXPECT_EQ(l1.lod, 1);
  EXPECT_EQ(l1.level, 1);
  EXPECT_EQ(l1.count, 2u);
  EXPECT_EQ(l1.placed, nullptr);
  EXPECT_TRUE(r.rows.empty());

  // Cut two bytes into the fourth float of level 1's second record: the build lists
  // every float, so the block holds the three whole floats and the run ends at the
  // first missing one.
  const std::size_t second = l1.pos + 2 + 32;
  std::vector<std::uint8_t> part = b.data();
  part.resize(second + 12 + 2);
  const Recorder cut = decode(drx::kHackBuild, part);
  ASSERT_EQ(cut.blocks.size(), 2u);
  const drx::MeshBlock& c = cut.blocks[1];
  EXPECT_EQ(c.held, 1u);
  EXPECT_EQ(c.partial_floats, 3u);
  EXPECT_TRUE(same(c.cut, second + 12, 4));
  EXPECT_EQ(c.record_float(1, 2).pos, second + 8);
}
