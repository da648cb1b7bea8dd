// Vertex placement: the rotation by the object's quaternion (real part last, not
// normalised), the four axis settings, then scale and translation on the output
// axes, with the rounding points of the extended-precision arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "obj/obj_writer.h"

namespace {

using drxtest::convert;
using drxtest::Mesh;
using drxtest::Prog;
using drxtest::Result;
using drxtest::SceneBuilder;
using drxtest::Tf;

// The object transform and axis settings a placement is made from.
struct PlacementRun {
  drx::Transform tf{};
  drx::AxisSettings axes;
};

drx::Transform make_tf(const float q[4], const float s[3], const float t[3]) {
  drx::Transform tf{};
  tf.tx = t[0];
  tf.ty = t[1];
  tf.tz = t[2];
  tf.sx = s[0];
  tf.sy = s[1];
  tf.sz = s[2];
  tf.rx = q[0];
  tf.ry = q[1];
  tf.rz = q[2];
  tf.rw = q[3];
  return tf;
}

std::string three(const float v[3]) {
  char b[200];
  std::snprintf(b, sizeof b, "%f %f %f", v[0], v[1], v[2]);
  return b;
}

// The vertex (1, 2, 3) and the normal (1, 2, 3) under rotation (rx, ry, rz, rw),
// scale and translation.
struct Row {
  float q[4], s[3], t[3];
  const char* position;
  const char* normal;
};

const Row kRows[] = {
    {{0, 0, 0, 0}, {1, 1, 1}, {0, 0, 0}, "1.000000 -2.000000 3.000000", "1.000000 -2.000000 3.000000"},
    {{0, 0, 0, 1}, {1, 1, 1}, {0, 0, 0}, "1.000000 -2.000000 3.000000", "1.000000 -2.000000 3.000000"},
    {{0, 0, 0, 2}, {1, 1, 1}, {0, 0, 0}, "1.000000 -2.000000 3.000000", "1.000000 -2.000000 3.000000"},
    {{1, 0, 0, 0}, {1, 1, 1}, {0, 0, 0}, "-1.000000 2.000000 3.000000", "-1.000000 2.000000 3.000000"},
    {{1, 0, 0, 0}, {1, 1, 1}, {10, 20, 30}, "-11.000000 22.000000 33.000000", "-1.000000 2.000000 3.000000"},
    {{0, 1, 0, 0}, {1, 1, 1}, {0, 0, 0}, "-1.000000 -2.000000 -3.000000", "-1.000000 -2.000000 -3.000000"},
    {{2, 0, 0, 0}, {1, 1, 1}, {0, 0, 0}, "-7.000000 14.000000 3.000000", "-7.000000 14.000000 3.000000"},
    {{0.5f, 0.5f, 0.5f, 0.5f}, {1, 1, 1}, {0, 0, 0}, "-2.000000 3.000000 1.000000", "-2.000000 3.000000 1.000000"},
    {{0.5f, 0.5f, 0.5f, 0.5f}, {2, 2, 2}, {10, 20, 30}, "-14.000000 26.000000 32.000000", "-2.000000 3.000000 1.000000"},
    {{0, 0, 0, 0}, {1, 2, 3}, {0, 0, 0}, "1.000000 -4.000000 9.000000", "1.000000 -2.000000 3.000000"},
    {{0.70710677f, 0.70710677f, 0, 0}, {1, 1, 1}, {0, 0, 0}, "-1.000000 3.000000 -2.000000", "-1.000000 3.000000 -2.000000"},
    {{0.70710677f, 0, 0, 0.70710677f}, {1, 1, 1}, {0, 0, 0}, "-2.000000 -1.000000 3.000000", "-2.000000 -1.000000 3.000000"},
};

TEST(Placement, EdgeCaseTableDirect) {
  PlacementRun pr;
  const float in[3] = {1, 2, 3};
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    const Row& row = kRows[i];
    pr.tf = make_tf(row.q, row.s, row.t);
    const drx::Placement pm = drx::Placement(pr.tf, pr.axes);
    float pos[3], nrm[3];
    pm.vertex(in, pos);
    pm.normal(in, nrm);
    SCOPED_TRACE(testing::Message() << "row " << i);
    EXPECT_EQ(three(pos), row.position);
    EXPECT_EQ(three(nrm), row.normal);
    // Placing changes nothing: the same input gives the same output again.
    float again[3];
    pm.vertex(in, again);
    EXPECT_EQ(std::memcmp(again, pos, sizeof pos), 0);
  }
}

// The same table through dravexls-obj: one object record per row, each followed by
// a mesh of the one vertex. The parent index of each object is its own node index,
// so its transform is taken as stored.
TEST(Placement, EdgeCaseTableThroughObj) {
  SceneBuilder b;
  b.header(1).material(0x01000000, std::vector<float>(10, 0.5f).data(), {});
  b.block_count(2 * std::size(kRows));
  unsigned blox = 0;
  for (const Row& row : kRows) {
    Tf tf;
    std::memcpy(tf.t, row.t, sizeof tf.t);
    std::memcpy(tf.s, row.s, sizeof tf.s);
    std::memcpy(tf.q, row.q, sizeof tf.q);
    ++blox;
    Mesh m;
    m.verts = {{1, 2, 3, 1, 2, 3, 0.5f, 0.5f}};
    b.object(blox, tf).lod_run({m});
  }
  const Result r = convert(Prog::kObj, b);
  ASSERT_EQ(r.status, 0);
  std::vector<std::string> v, vn;
  std::size_t p = 0;
  while ((p = r.out.find('\n', p)) != std::string::npos) {
    ++p;
    const std::size_t e = r.out.find('\n', p);
    const std::string line = r.out.substr(p, e - p);
    if (line.rfind("v   ", 0) == 0) v.push_back(line.substr(4));
    if (line.rfind("vn  ", 0) == 0) vn.push_back(line.substr(4));
  }
  ASSERT_EQ(v.size(), std::size(kRows));
  ASSERT_EQ(vn.size(), std::size(kRows));
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    EXPECT_EQ(v[i], kRows[i].position) << "row " << i;
    EXPECT_EQ(vn[i], kRows[i].normal) << "row " << i;
  }
}

// Sign flips and axis orders for every defined value, with the identity rotation
// (all four components zero) so that (A, B, C) is what the settings made of (1, 2, 3).
// The delivered triple is (-A, B, C).
TEST(Placement, AxisSettingTables) {
  struct Case {
    int mirror, twist, mirror2, twist2;
    float q[4];
    const char* delivered;
  };
  const Case cases[] = {
      // Sign flips before the rotation, by value; 0 and values past 7 flip nothing.
      {0, 0, 0, 0, {0, 0, 0, 0}, "-1.000000 2.000000 3.000000"},
      {1, 0, 0, 0, {0, 0, 0, 0}, "1.000000 2.000000 3.000000"},
      {2, 0, 0, 0, {0, 0, 0, 0}, "-1.000000 -2.000000 3.000000"},
      {3, 0, 0, 0, {0, 0, 0, 0}, "-1.000000 2.000000 -3.000000"},
      {4, 0, 0, 0, {0, 0, 0, 0}, "1.000000 -2.000000 3.000000"},
      {5, 0, 0, 0, {0, 0, 0, 0}, "-1.000000 -2.000000 -3.000000"},
      {6, 0, 0, 0, {0, 0, 0, 0}, "1.000000 2.000000 -3.000000"},
      {7, 0, 0, 0, {0, 0, 0, 0}, "1.000000 -2.000000 -3.000000"},
      {8, 0, 0, 0, {0, 0, 0, 0}, "-1.000000 2.000000 3.000000"},
      {-1, 0, 0, 0, {0, 0, 0, 0}, "-1.000000 2.000000 3.000000"},
      // Axis orders before the rotation.
      {0, 1, 0, 0, {0, 0, 0, 0}, "-1.000000 3.000000 2.000000"},
      {0, 2, 0, 0, {0, 0, 0, 0}, "-2.000000 1.000000 3.000000"},
      {0, 3, 0, 0, {0, 0, 0, 0}, "-2.000000 3.000000 1.000000"},
      {0, 4, 0, 0, {0, 0, 0, 0}, "-3.000000 1.000000 2.000000"},
      {0, 5, 0, 0, {0, 0, 0, 0}, "-3.000000 2.000000 1.000000"},
      // The same tables after the rotation.
      {0, 0, 6, 0, {0, 0, 0, 0}, "1.000000 2.000000 -3.000000"},
      {0, 0, 0, 3, {0, 0, 0, 0}, "-2.000000 3.000000 1.000000"},
      // The flip comes before the reordering: first negated, then moved last.
      {1, 5, 0, 0, {0, 0, 0, 0}, "-3.000000 2.000000 -1.000000"},
      {0, 0, 1, 5, {0, 0, 0, 0}, "-3.000000 2.000000 -1.000000"},
      // With the cyclic rotation (0.5, 0.5, 0.5, 0.5), M (a, b, c) = (c, a, b): the
      // second pair of settings acts on the rotated triple (3, 1, 2), not before.
      {0, 0, 1, 0, {0.5f, 0.5f, 0.5f, 0.5f}, "3.000000 1.000000 2.000000"},
      {0, 0, 0, 1, {0.5f, 0.5f, 0.5f, 0.5f}, "-3.000000 2.000000 1.000000"},
      {1, 0, 0, 0, {0.5f, 0.5f, 0.5f, 0.5f}, "-3.000000 -1.000000 2.000000"},
  };
  PlacementRun pr;
  const float in[3] = {1, 2, 3};
  const float one[3] = {1, 1, 1}, zero[3] = {0, 0, 0};
  for (const Case& c : cases) {
    pr.axes.mirror = c.mirror;
    pr.axes.twist = c.twist;
    pr.axes.mirror2 = c.mirror2;
    pr.axes.twist2 = c.twist2;
    pr.tf = make_tf(c.q, one, zero);
    const drx::Placement pm = drx::Placement(pr.tf, pr.axes);
    float pos[3], nrm[3];
    pm.vertex(in, pos);
    pm.normal(in, nrm);
    SCOPED_TRACE(testing::Message() << "mirror " << c.mirror << " twist " << c.twist << " mirror2 "
                                    << c.mirror2 << " twist2 " << c.twist2 << " q0 " << c.q[0]);
    EXPECT_EQ(three(pos), c.delivered);
    EXPECT_EQ(three(nrm), c.delivered);
  }
}

// The settings the programs run with.
TEST(Placement, FixedAxisSettings) {
  const drx::Settings settings(drx::kObjBuild);
  EXPECT_EQ(settings.axes.mirror, 6);
  EXPECT_EQ(settings.axes.twist, 5);
  EXPECT_EQ(settings.axes.mirror2, 4);
  EXPECT_EQ(settings.axes.twist2, 5);
}

using ld = long double;

// The placement matrix with its rounding points: products, bracketed sums and
// entries rounded to double, everything else in extended precision.
void reference_matrix(const drx::Transform& t, double m[3][3]) {
  const ld x = t.rx, y = t.ry, z = t.rz, w = t.rw;
  const double xx = static_cast<double>(x * x), xy = static_cast<double>(x * y),
               xz = static_cast<double>(x * z), xw = static_cast<double>(x * w),
               yy = static_cast<double>(y * y), yz = static_cast<double>(y * z),
               yw = static_cast<double>(y * w), zz = static_cast<double>(z * z),
               zw = static_cast<double>(z * w);
  auto plus = [](double a, double b) -> ld { return static_cast<double>(static_cast<ld>(a) + b); };
  auto minus = [](double a, double b) -> ld { return static_cast<double>(static_cast<ld>(a) - b); };
  m[0][0] = static_cast<double>(1.0L - 2.0L * plus(yy, zz));
  m[0][1] = static_cast<double>(2.0L * minus(xy, zw));
  m[0][2] = static_cast<double>(2.0L * plus(xz, yw));
  m[1][0] = static_cast<double>(2.0L * plus(xy, zw));
  m[1][1] = static_cast<double>(1.0L - 2.0L * plus(xx, zz));
  m[1][2] = static_cast<double>(2.0L * minus(yz, xw));
  m[2][0] = static_cast<double>(2.0L * minus(xz, yw));
  m[2][1] = static_cast<double>(2.0L * plus(yz, xw));
  m[2][2] = static_cast<double>(1.0L - 2.0L * plus(xx, yy));
}

// The whole pipeline for mirror 6, twist 5, mirror2 4, twist2 5:
// (r1, r2, r3) = M (-z, y, -x); position (-(sx r3 + tx), ty - sy r2, tz - sz r1);
// normal (-r3, -r2, -r1).
void shortcut(const drx::Transform& t, const float p[3], const float n[3], float pos[3],
              float nrm[3]) {
  double m[3][3];
  reference_matrix(t, m);
  auto rotate = [&](const float v[3], float r[3]) {
    const ld a = -static_cast<ld>(v[2]), b = v[1], c = -static_cast<ld>(v[0]);
    for (int i = 0; i < 3; ++i) {
      r[i] = static_cast<float>(static_cast<double>(a * m[i][0] + b * m[i][1] + c * m[i][2]));
    }
  };
  float r[3];
  rotate(p, r);
  pos[0] = -static_cast<float>(static_cast<ld>(t.sx) * r[2] + t.tx);
  pos[1] = static_cast<float>(static_cast<ld>(t.ty) - static_cast<ld>(t.sy) * r[1]);
  pos[2] = static_cast<float>(static_cast<ld>(t.tz) - static_cast<ld>(t.sz) * r[0]);
  rotate(n, r);
  nrm[0] = -r[2];
  nrm[1] = -r[1];
  nrm[2] = -r[0];
}

// Finite values of many magnitudes, with signed zeros and small integers among them,
// small enough that no intermediate overflows.
float random_float(std::mt19937& g) {
  switch (g() % 8) {
    case 0:
      return 0.0f;
    case 1:
      return -0.0f;
    case 2:
      return static_cast<float>(static_cast<int>(g() % 9) - 4);
    default: {
      const float mant = 1.0f + static_cast<float>(g() >> 9) * 0x1p-23f;
      const int e = static_cast<int>(g() % 41) - 20;
      const float v = std::ldexp(mant, e);
      return g() % 2 ? -v : v;
    }
  }
}

std::uint32_t bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

std::uint64_t bits(double d) {
  std::uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

// Unit rotations and positions whose rotated component nearly cancels: evaluated in
// doubles instead of extended precision, the last bit of one component differs.
struct Cancelling {
  float q[4], p[3];
};
const Cancelling kCancelling[] = {
    {{0x1.0dd688p-1f, -0x1.1d69bp-1f, -0x1.cc194ap-2f, 0x1.d4d21cp-2f}, {-0x1.7bc54p+3f, -0x1.289c1p+6f, -0x1.b64ddcp+5f}},
    {{-0x1.3a0a62p-4f, -0x1.525f36p-2f, -0x1.8010acp-1f, -0x1.22a484p-1f}, {0x1.1d0c1p+6f, -0x1.022a68p+6f, -0x1.85d52ep+5f}},
    {{-0x1.c71c06p-3f, -0x1.76d152p-2f, -0x1.b731ep-1f, -0x1.23192ep-2f}, {0x1.88c3e8p+4f, -0x1.541676p+6f, -0x1.1684ap+4f}},
    {{0x1.ec26f4p-2f, -0x1.37faa2p-1f, 0x1.3838fcp-2f, 0x1.1aa572p-1f}, {-0x1.01d41cp+6f, -0x1.85652p+4f, -0x1.c53a68p+4f}},
    {{0x1.e3d46cp-2f, 0x1.b555bp-2f, -0x1.88da98p-1f, 0x1.32e334p-4f}, {0x1.66d298p+5f, 0x1.32ec88p+6f, -0x1.a8252p+5f}},
    {{-0x1.3bcd3cp-3f, 0x1.01fdd8p-1f, -0x1.8f63eap-3f, -0x1.a788e2p-1f}, {-0x1.6c31b6p+6f, 0x1.049008p+6f, 0x1.7de27p+6f}},
};

TEST(Placement, GeneralPipelineEqualsFixedSettingsShortcut) {
  PlacementRun pr;
  std::mt19937 g(20021126);
  int mismatches = 0;
  const int fixed = static_cast<int>(std::size(kCancelling));
  for (int iter = 0; iter < 200000 && mismatches < 5; ++iter) {
    float q[4], s[3], t[3], p[3], n[3];
    for (float& v : q) v = random_float(g);
    if (iter < fixed) {
      std::memcpy(q, kCancelling[iter].q, sizeof q);
      std::memcpy(p, kCancelling[iter].p, sizeof p);
      std::memcpy(n, kCancelling[iter].p, sizeof n);
      s[0] = s[1] = s[2] = 1;
      t[0] = t[1] = t[2] = 0;
    } else if (iter % 4 == 0) {
      // A unit quaternion as the game stores them.
      const float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
      if (len > 0) {
        for (float& v : q) v /= len;
      }
    }
    if (iter >= fixed) {
      for (float& v : s) v = random_float(g);
      for (float& v : t) v = random_float(g);
      for (float& v : p) v = random_float(g);
      for (float& v : n) v = random_float(g);
    }
    pr.tf = make_tf(q, s, t);

    double m[3][3];
    reference_matrix(pr.tf, m);
    const drx::Placement pm = drx::Placement(pr.tf, pr.axes);
    bool same = true;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) same = same && bits(m[i][j]) == bits(pm.matrix()[i][j]);
    }
    float want_pos[3], want_nrm[3], pos[3], nrm[3];
    shortcut(pr.tf, p, n, want_pos, want_nrm);
    pm.vertex(p, pos);
    pm.normal(n, nrm);
    for (int i = 0; i < 3; ++i) {
      same = same && bits(pos[i]) == bits(want_pos[i]) && bits(nrm[i]) == bits(want_nrm[i]);
    }
    if (!same) {
      ++mismatches;
      ADD_FAILURE() << std::hexfloat << "q " << q[0] << " " << q[1] << " " << q[2] << " " << q[3]
                    << " s " << s[0] << " " << s[1] << " " << s[2] << " t " << t[0] << " " << t[1]
                    << " " << t[2] << " p " << p[0] << " " << p[1] << " " << p[2] << " n " << n[0]
                    << " " << n[1] << " " << n[2] << "\n got pos " << pos[0] << " " << pos[1]
                    << " " << pos[2] << " nrm " << nrm[0] << " " << nrm[1] << " " << nrm[2]
                    << "\n want pos " << want_pos[0] << " " << want_pos[1] << " " << want_pos[2]
                    << " nrm " << want_nrm[0] << " " << want_nrm[1] << " " << want_nrm[2];
    }
  }
}

// Normals are rotated only: under a half turn a normal of any length keeps it, and a
// doubled quaternion is not brought back to unit length.
TEST(Placement, NoNormalisation) {
  PlacementRun pr;
  const float one[3] = {1, 1, 1}, zero[3] = {0, 0, 0};
  const float half_turn[4] = {0, 0, 1, 0};
  pr.tf = make_tf(half_turn, one, zero);
  drx::Placement pm = drx::Placement(pr.tf, pr.axes);
  const float in[3] = {1.5f, -2.5f, 2};
  float nrm[3];
  pm.normal(in, nrm);
  // M = diag(-1, -1, 1); (a, b, c) = (-2, -2.5, -1.5); r = (2, 2.5, -1.5);
  // delivered (-r3, -r2, -r1).
  EXPECT_EQ(three(nrm), "1.500000 -2.500000 -2.000000");

  // Doubling the quaternion scales the rotation part of M by four.
  const float doubled[4] = {0, 0, 2, 0};
  pr.tf = make_tf(doubled, one, zero);
  pm = drx::Placement(pr.tf, pr.axes);
  EXPECT_EQ(pm.matrix()[0][0], -7.0);
  EXPECT_EQ(pm.matrix()[1][1], -7.0);
  EXPECT_EQ(pm.matrix()[2][2], 1.0);
}

}  // namespace

// Every axis setting, the values past the tables included, against the settings
// applied one after another as the format describes them (mirror, twist, matrix,
// mirror2, twist2), bit for bit, the sign of NaN and of zero included.
TEST(Placement, EverySettingEqualsTheStepwisePipeline) {
  static const bool flip[8][3] = {
      {false, false, false}, {true, false, false}, {false, true, false}, {false, false, true},
      {true, true, false},   {false, true, true},  {true, false, true},  {true, true, true},
  };
  static const int order[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  auto mirror = [](int setting, float v[3]) {
    if (setting < 0 || setting > 7) return;
    for (int i = 0; i < 3; ++i) v[i] = flip[setting][i] ? -v[i] : v[i];
  };
  auto twist = [](int setting, const float in[3], float out[3]) {
    if (setting < 0 || setting > 5) setting = 0;
    for (int i = 0; i < 3; ++i) out[i] = in[order[setting][i]];
  };
  std::mt19937 g(29);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float odd[] = {nan, -nan, std::numeric_limits<float>::infinity(), -0.0f, 0.0f};
  int checked = 0;
  for (int mi = -1; mi <= 8; ++mi) {
    for (int tw = -1; tw <= 6; ++tw) {
      for (int mi2 = -1; mi2 <= 8; ++mi2) {
        for (int tw2 = -1; tw2 <= 6; ++tw2) {
          float q[4], s[3], t[3], p[3];
          for (float& v : q) v = random_float(g);
          for (float& v : s) v = random_float(g);
          for (float& v : t) v = random_float(g);
          for (float& v : p) v = random_float(g);
          p[g() % 3] = odd[g() % std::size(odd)];
          PlacementRun pr;
          pr.axes.mirror = mi;
          pr.axes.twist = tw;
          pr.axes.mirror2 = mi2;
          pr.axes.twist2 = tw2;
          pr.tf = make_tf(q, s, t);
          const drx::Placement pm(pr.tf, pr.axes);
          double m[3][3];
          reference_matrix(pr.tf, m);
          float v[3] = {p[0], p[1], p[2]}, tv[3], r[3], abc[3];
          mirror(mi, v);
          twist(tw, v, tv);
          for (int i = 0; i < 3; ++i) {
            const ld sum = static_cast<ld>(tv[0]) * m[i][0] + static_cast<ld>(tv[1]) * m[i][1] +
                           static_cast<ld>(tv[2]) * m[i][2];
            r[i] = static_cast<float>(static_cast<double>(sum));
          }
          mirror(mi2, r);
          twist(tw2, r, abc);
          const float want_pos[3] = {
              -static_cast<float>(static_cast<ld>(pr.tf.sx) * abc[0] + pr.tf.tx),
              static_cast<float>(static_cast<ld>(pr.tf.sy) * abc[1] + pr.tf.ty),
              static_cast<float>(static_cast<ld>(pr.tf.sz) * abc[2] + pr.tf.tz)};
          const float want_nrm[3] = {-abc[0], abc[1], abc[2]};
          float pos[3], nrm[3];
          pm.vertex(p, pos);
          pm.normal(p, nrm);
          for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(bits(pos[i]), bits(want_pos[i])) << mi << ' ' << tw << ' ' << mi2 << ' ' << tw2 << " component " << i;
            ASSERT_EQ(bits(nrm[i]), bits(want_nrm[i])) << mi << ' ' << tw << ' ' << mi2 << ' ' << tw2 << " component " << i;
          }
          ++checked;
        }
      }
    }
  }
  EXPECT_EQ(checked, 10 * 8 * 10 * 8);
}
