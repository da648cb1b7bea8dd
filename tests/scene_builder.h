// Composes 4DS scene files from code, so that each test states its fixture in a few
// lines: header, material records, blocks, node records, meshes and level lists.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace drxtest {

struct Vertex {
  float x, y, z, nx, ny, nz, u, v;
};

struct Tri {
  std::uint16_t a, b, c;
};

struct TriBlock {
  std::vector<Tri> tris;
  std::uint8_t material = 1;  // first byte of the material field
  std::uint8_t material_hi = 0;
};

struct Mesh {
  std::vector<Vertex> verts;
  std::vector<TriBlock> blocks;
};

// Ten floats of a node record: translation, scale, rotation q1..q4.
struct Tf {
  float t[3] = {0, 0, 0};
  float s[3] = {1, 1, 1};
  float q[4] = {0, 0, 0, 0};
};

// Translation, uniform scale and a rotation about the vertical axis, stored with the
// real part of the quaternion first, as the composition of the transform table takes it.
Tf yaw_tf(float x, float y, float z, float scale, float angle_deg);

class SceneBuilder {
 public:
  // Raw fields.
  SceneBuilder& u8(unsigned v);
  SceneBuilder& u16(unsigned v);
  SceneBuilder& u32(std::uint32_t v);
  SceneBuilder& f32(float v);
  SceneBuilder& code3(std::uint32_t v);  // most significant byte first
  SceneBuilder& code4(std::uint32_t v);
  SceneBuilder& bytes(std::initializer_list<unsigned> b);
  SceneBuilder& str(const std::string& s);        // the bytes, no length
  SceneBuilder& name(const std::string& s);       // length byte + bytes
  SceneBuilder& zeros(std::size_t n);

  // 14 header bytes ("4DS" and zeros) and the material count.
  SceneBuilder& header(unsigned maxobj);
  // A 44- or 48-byte material record (the layout follows from the code's table row,
  // given here by `layout48`), then its names. `names` may be empty: the length byte
  // is still written, as 0.
  SceneBuilder& material(std::uint32_t code, const float colours[10], std::initializer_list<std::string> names,
                         bool layout48 = false, float spare2 = 0);
  // A 44-byte record with code 0x01000010, grey colours and one texture name.
  SceneBuilder& textured(const std::string& texture);
  // A 17-byte special record (0x14000000 unless given) and its length byte.
  SceneBuilder& special(std::uint32_t code = 0x14000000);

  SceneBuilder& block_count(unsigned n) { return u16(n); }
  // Node blocks: code, tail, record. Group and unknown transform take their parent
  // from the middle code byte, objects from the second tail byte.
  SceneBuilder& group(unsigned parent, const Tf& tf, const std::string& name1 = "grp",
                      const std::string& name2 = "", unsigned subtype = 0x09);
  SceneBuilder& object(unsigned parent, const Tf& tf, const std::string& name1 = "obj",
                       const std::string& name2 = "", unsigned subtype = 0x10,
                       unsigned middle = 0x00);
  // Unknown transform with V = T = S = 0.
  SceneBuilder& unknown_tf(unsigned parent, const Tf& tf, const std::string& name1 = "unk",
                           unsigned subtype = 0x7d);
  SceneBuilder& transform(const Tf& tf);  // the ten floats alone

  SceneBuilder& mesh(const Mesh& m);  // a MeshBlock
  // A level-of-detail run in the form the 0.37 reader walks: head code n with its
  // float tail, then n - 1 members each with a 3-byte code and 1-byte tail.
  // Behind an object record, the same bytes are mesh reference 0 and the level
  // list that the 0.38 reader reads from the object.
  SceneBuilder& lod_run(const std::vector<Mesh>& levels, const std::vector<float>& level_floats = {});
  // An object record and its levels: one stream that all three programs read.
  SceneBuilder& object_with_levels(unsigned parent, const Tf& tf, const std::vector<Mesh>& levels,
                                   const std::string& name1 = "obj");

  std::size_t pos() const { return data_.size(); }
  const std::vector<std::uint8_t>& data() const { return data_; }
  std::string str_data() const { return std::string(data_.begin(), data_.end()); }

 private:
  std::vector<std::uint8_t> data_;
};

// A mesh of n vertices (i, i, i)/(0, 0, 1)/(0.5, 0.25) and one triangle block.
Mesh simple_mesh(unsigned vertices, std::vector<Tri> tris, std::uint8_t material = 1);

}  // namespace drxtest
