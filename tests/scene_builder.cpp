/*
 * Builds a scene file in memory by appending bytes to one vector, so the order of the chained
 * calls is the order of the bytes in the file. The record methods are composed from the small
 * field writers at the top, where plain numbers go low byte first and record codes go high byte
 * first. Nothing is patched or checked later: a count passed to the header or block count must be
 * matched by the caller's own later calls, and may be mismatched on purpose.
 */
#include "scene_builder.h"

#include <cmath>
#include <cstring>

namespace drxtest {

// Keeps the low 8 bits only, so 0x1ff is stored as ff. Length and count bytes written through here
// hold at most 255.
SceneBuilder& SceneBuilder::u8(unsigned v) {
  data_.push_back(static_cast<std::uint8_t>(v));
  return *this;
}
// Low byte first: 0x1234 becomes 34 12.
SceneBuilder& SceneBuilder::u16(unsigned v) { return u8(v & 0xff).u8(v >> 8 & 0xff); }
SceneBuilder& SceneBuilder::u32(std::uint32_t v) { return u16(v & 0xffff).u16(v >> 16); }
// Copies the bit pattern rather than converting the value: 1.0f is 0x3f800000 and is stored as 00
// 00 80 3f.
SceneBuilder& SceneBuilder::f32(float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return u32(bits);
}
SceneBuilder& SceneBuilder::code3(std::uint32_t v) { return u8(v >> 16 & 0xff).u8(v >> 8 & 0xff).u8(v & 0xff); }
SceneBuilder& SceneBuilder::code4(std::uint32_t v) { return u8(v >> 24).code3(v); }
SceneBuilder& SceneBuilder::bytes(std::initializer_list<unsigned> b) {
  for (unsigned v : b) u8(v);
  return *this;
}
SceneBuilder& SceneBuilder::str(const std::string& s) {
  data_.insert(data_.end(), s.begin(), s.end());
  return *this;
}
SceneBuilder& SceneBuilder::name(const std::string& s) { return u8(static_cast<unsigned>(s.size())).str(s); }
SceneBuilder& SceneBuilder::zeros(std::size_t n) {
  data_.insert(data_.end(), n, 0);
  return *this;
}

SceneBuilder& SceneBuilder::header(unsigned maxobj) { return str("4DS").zeros(11).u16(maxobj); }

// An empty list and a list of one empty name give the same single 0 byte.
SceneBuilder& SceneBuilder::material(std::uint32_t code, const float c[10],
                                     std::initializer_list<std::string> names, bool layout48,
                                     float spare2) {
  code4(code);
  for (int i = 0; i < 10; ++i) f32(c[i]);
  if (layout48) f32(spare2);
  if (names.size() == 0) return u8(0);
  for (const std::string& n : names) name(n);
  return *this;
}

SceneBuilder& SceneBuilder::textured(const std::string& texture) {
  const float grey[10] = {0.5f, 0.5f, 0.5f, 0.8f, 0.8f, 0.8f, 0, 0, 0, 1};
  return material(0x01000010, grey, {texture});
}

SceneBuilder& SceneBuilder::special(std::uint32_t code) { return code4(code).zeros(13).u8(0); }

SceneBuilder& SceneBuilder::transform(const Tf& tf) {
  for (float v : tf.t) f32(v);
  for (float v : tf.s) f32(v);
  for (float v : tf.q) f32(v);
  return *this;
}

// Parent 3 gives the code 06 03 00; a parent above 255 would spill into the type byte. The two
// names are written for subtype 0x09 only and are ignored otherwise.
SceneBuilder& SceneBuilder::group(unsigned parent, const Tf& tf, const std::string& name1,
                                  const std::string& name2, unsigned subtype) {
  code3(0x060000 | parent << 8);
  transform(tf).u8(subtype);
  if (subtype == 0x09) name(name1).name(name2);
  for (int i = 0; i < 6; ++i) f32(static_cast<float>(i));
  return *this;
}

// Ends right after the names, so mesh data appended next belongs to this object.
SceneBuilder& SceneBuilder::object(unsigned parent, const Tf& tf, const std::string& name1,
                                   const std::string& name2, unsigned subtype, unsigned middle) {
  code3(0x010000 | middle << 8).bytes({0, parent, 0});
  return transform(tf).u8(subtype).name(name1).name(name2);
}

SceneBuilder& SceneBuilder::unknown_tf(unsigned parent, const Tf& tf, const std::string& name1,
                                       unsigned subtype) {
  code3(0x050000 | parent << 8);
  transform(tf).u8(subtype).name(name1).name("");
  f32(0).f32(0).u32(0).u32(0);
  for (int i = 0; i < 6; ++i) f32(0);
  return u8(0);
}

// Triangle indices are not checked against the vertex count. Three vertices and one triangle take
// 2 + 96 + 1 + 2 + 6 + 2 = 109 bytes.
SceneBuilder& SceneBuilder::mesh(const Mesh& m) {
  u16(static_cast<unsigned>(m.verts.size()));
  for (const Vertex& v : m.verts) f32(v.x).f32(v.y).f32(v.z).f32(v.nx).f32(v.ny).f32(v.nz).f32(v.u).f32(v.v);
  u8(static_cast<unsigned>(m.blocks.size()));
  for (const TriBlock& b : m.blocks) {
    u16(static_cast<unsigned>(b.tris.size()));
    for (const Tri& t : b.tris) u16(t.a).u16(t.b).u16(t.c);
    u8(b.material).u8(b.material_hi);
  }
  return *this;
}

SceneBuilder& SceneBuilder::lod_run(const std::vector<Mesh>& levels, const std::vector<float>& fl) {
  // Level count as the low byte of the head's code, each level's float as the tail
  // of the head or as a member's 3-byte code and 1-byte tail.
  code3(static_cast<unsigned>(levels.size()));
  // Levels without a given float get 100, 200 and so on. The second level's 200.0f is stored as 00
  // 00 48 43, which reads as code 00 00 48 and tail 43.
  for (std::size_t i = 0; i < levels.size(); ++i) {
    f32(i < fl.size() ? fl[i] : 100.0f * static_cast<float>(i + 1));
    mesh(levels[i]);
  }
  return *this;
}

SceneBuilder& SceneBuilder::object_with_levels(unsigned parent, const Tf& tf,
                                               const std::vector<Mesh>& levels,
                                               const std::string& name1) {
  // The head code 00 00 n is, to the 0.38 reader, mesh reference 0 and level count n.
  return object(parent, tf, name1, "", 0x10, 0x00).lod_run(levels);
}

// A quaternion takes half the angle, hence 360 and not 180: 90 degrees gives q = (0.7071, 0,
// 0.7071, 0). Angle 0 gives (1, 0, 0, 0), unlike a default Tf, whose q is all zeros.
Tf yaw_tf(float x, float y, float z, float scale, float angle_deg) {
  Tf t;
  t.t[0] = x;
  t.t[1] = y;
  t.t[2] = z;
  t.s[0] = t.s[1] = t.s[2] = scale;
  const float half = angle_deg * 3.14159265f / 360.0f;
  t.q[0] = std::cos(half);
  t.q[2] = std::sin(half);
  return t;
}

// The block is added even when there are no triangles. All vertices lie on one diagonal, so every
// triangle has zero area.
Mesh simple_mesh(unsigned vertices, std::vector<Tri> tris, std::uint8_t material) {
  Mesh m;
  for (unsigned i = 0; i < vertices; ++i) {
    const float f = static_cast<float>(i);
    m.verts.push_back({f, f, f, 0, 0, 1, 0.5f, 0.25f});
  }
  TriBlock b;
  b.tris = std::move(tris);
  b.material = material;
  m.blocks.push_back(b);
  return m;
}

}  // namespace drxtest
