// Which way the faces of the example scene point. In the file, each triangle's
// corners a, b, c are stored so that (b - a) x (c - a) points the way of its vertex
// normals, as in the game's data. The placement mirrors the scene, so in the OBJ
// the counter-clockwise side of each face (its front for every OBJ reader) must
// agree with its placed normals, and in the VRML world, which declares ccw FALSE,
// the clockwise side must.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "obj/obj_writer.h"

namespace {

using drxtest::Prog;
using drxtest::Result;

using Vec = std::array<double, 3>;

Vec sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec add3(const Vec& a, const Vec& b, const Vec& c) {
  return {a[0] + b[0] + c[0], a[1] + b[1] + c[1], a[2] + b[2] + c[2]};
}

std::vector<std::uint8_t> example() {
  std::ifstream in(DRX_SOURCE_DIR "/examples/example.4ds", std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream s(text);
  for (std::string l; std::getline(s, l);) out.push_back(l);
  return out;
}

// Where the reader finds each mesh block's vertex records and triangles: a back end
// that only records positions in the file, so that the test reads the stored bytes
// itself.
class Locator final : public drx::OutputBackend {
 public:
  struct Block {
    std::vector<std::size_t> records;      // position of each VertexRecord
    std::vector<std::size_t> triangles;    // position of each triangle's first corner
  };
  void mesh_block(drx::Context&, const drx::MeshBlock& m) override {
    Block& b = blocks.emplace_back();
    for (unsigned i = 0; i < m.held; ++i) b.records.push_back(m.records_pos + 32 * std::size_t{i});
    for (const drx::TriangleBlock& t : m.triangle_blocks) {
      for (unsigned j = 0; j < t.count; ++j) b.triangles.push_back(t.first_triangle() + 6 * std::size_t{j});
    }
  }
  std::vector<Block> blocks;
};

TEST(ExampleWinding, StoredCornersAgreeWithStoredNormals) {
  const std::vector<std::uint8_t> file = example();
  ASSERT_FALSE(file.empty());
  Locator locator;
  drx::StringSink out;
  drxtest::DiscardFiles files;
  ASSERT_EQ(drx::convert({.build = drx::kObjBuild, .scene_name = "example.4ds"}, {file.data(), file.size()}, locator, {.out = out, .files = files}),
            0);
  auto f32 = [&](std::size_t p) {
    float v;
    std::memcpy(&v, &file[p], 4);
    return static_cast<double>(v);
  };
  auto u16 = [&](std::size_t p) { return static_cast<unsigned>(file[p] | file[p + 1] << 8); };
  // ground, house, barn, and the tower's box, pyramid and tetrahedron.
  ASSERT_EQ(locator.blocks.size(), 6u);
  std::size_t checked = 0;
  for (const Locator::Block& b : locator.blocks) {
    for (std::size_t t : b.triangles) {
      Vec pos[3], normal[3];
      for (int k = 0; k < 3; ++k) {
        const unsigned corner = u16(t + 2 * k);
        ASSERT_LT(corner, b.records.size());
        const std::size_t q = b.records[corner];
        pos[k] = {f32(q), f32(q + 4), f32(q + 8)};
        normal[k] = {f32(q + 12), f32(q + 16), f32(q + 20)};
      }
      const Vec face = cross(sub(pos[1], pos[0]), sub(pos[2], pos[0]));
      EXPECT_GT(dot(face, add3(normal[0], normal[1], normal[2])), 0) << "triangle at " << t;
      ++checked;
    }
  }
  // 2 + 1, 12, 12, 12, 6 and 4 triangles.
  EXPECT_EQ(checked, 49u);
}

Vec parse3(const std::string& s) {
  Vec v{};
  std::istringstream in(s);
  in >> v[0] >> v[1] >> v[2];
  return v;
}

TEST(ExampleWinding, ObjFrontsAgreeWithTheirNormals) {
  const Result r = drxtest::convert(Prog::kObj, example());
  ASSERT_EQ(r.status, 0);
  std::vector<Vec> v, vn;
  std::size_t faces = 0;
  for (const std::string& l : lines(r.out)) {
    if (l.rfind("v ", 0) == 0) v.push_back(parse3(l.substr(2)));
    if (l.rfind("vn ", 0) == 0) vn.push_back(parse3(l.substr(3)));
    if (l.rfind("f ", 0) != 0) continue;
    // "f A/A/A B/B/B C/C/C": vertex and normal numbers are the same.
    unsigned n[3];
    ASSERT_EQ(std::sscanf(l.c_str(), "f %u/%*u/%*u %u/%*u/%*u %u/%*u/%*u", &n[0], &n[1], &n[2]), 3) << l;
    for (unsigned k : n) ASSERT_TRUE(k >= 1 && k <= v.size() && k <= vn.size()) << l;
    const Vec& a = v[n[0] - 1];
    const Vec front = cross(sub(v[n[1] - 1], a), sub(v[n[2] - 1], a));
    EXPECT_GT(dot(front, add3(vn[n[0] - 1], vn[n[1] - 1], vn[n[2] - 1])), 0) << l;
    ++faces;
  }
  // Every face but the ground's collision triangle.
  EXPECT_EQ(faces, 48u);
}

TEST(ExampleWinding, VrmlFrontsUnderCcwFalseAgreeWithTheirNormals) {
  const Result r = drxtest::convert(Prog::kVrml, example());
  ASSERT_EQ(r.status, 0);
  const std::vector<std::string> text = lines(r.out);
  std::size_t faces = 0;
  std::vector<Vec> points, normals;
  bool ccw_false = false;
  // The elements of a list from line i on, comment lines skipped, up to the line
  // that closes it.
  auto read_list = [&](std::size_t& i, auto&& element) {
    for (++i; i < text.size(); ++i) {
      const std::string& l = text[i];
      if (l.empty() || l[0] == '#') continue;
      const std::size_t close = l.find(']');
      const std::string body = l.substr(0, close);
      if (body.find_first_not_of(' ') != std::string::npos) element(body);
      if (close != std::string::npos) return;
    }
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string& l = text[i];
    if (l == "     geometry IndexedFaceSet {") ccw_false = false;
    if (l == "           ccw FALSE") ccw_false = true;
    if (l == "           coord Coordinate { point [") {
      points.clear();
      read_list(i, [&](const std::string& e) { points.push_back(parse3(e)); });
    } else if (l == "           normal Normal { vector [") {
      normals.clear();
      read_list(i, [&](const std::string& e) { normals.push_back(parse3(e)); });
    } else if (l == "           coordIndex [") {
      ASSERT_TRUE(ccw_false);
      read_list(i, [&](const std::string& e) {
        long n[4];
        ASSERT_EQ(std::sscanf(e.c_str(), "%ld %ld %ld %ld", &n[0], &n[1], &n[2], &n[3]), 4) << e;
        ASSERT_EQ(n[3], -1);
        for (int k = 0; k < 3; ++k) ASSERT_TRUE(n[k] >= 0 && static_cast<std::size_t>(n[k]) < points.size()) << e;
        ASSERT_EQ(normals.size(), points.size());
        const Vec& a = points[n[0]];
        // With ccw FALSE the front is the side from which the corners run clockwise.
        const Vec front = cross(sub(points[n[2]], a), sub(points[n[1]], a));
        EXPECT_GT(dot(front, add3(normals[n[0]], normals[n[1]], normals[n[2]])), 0) << e;
        ++faces;
      });
    }
  }
  EXPECT_EQ(faces, 48u);
}

}  // namespace
