// Vertex placement: rotation by the object's quaternion, the axis settings that carry
// the file's axes over to the output's, then scale and translation.
#include "backend.h"

#include <cmath>

namespace drx {

namespace {

using ld = long double;

// Components negated by a mirror setting, by value 0 to 7.
constexpr bool kFlip[8][3] = {
    {false, false, false}, {true, false, false}, {false, true, false}, {false, false, true},
    {true, true, false},   {false, true, true},  {true, false, true},  {true, true, true},
};

// Source component of (a, b, c) by twist setting 0 to 5.
constexpr int kOrder[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};

// A mirror setting negates components; it is its own inverse.
template <typename T>
void mirror(int setting, T v[3]) {
  if (setting < 0 || setting > 7) return;
  for (int i = 0; i < 3; ++i) {
    if (kFlip[setting][i]) v[i] = -v[i];
  }
}

// A twist setting reorders components; one out of range is no reordering.
int twist_setting(int setting) { return setting < 0 || setting > 5 ? 0 : setting; }

void twist(int setting, const float in[3], float out[3]) {
  setting = twist_setting(setting);
  for (int i = 0; i < 3; ++i) out[i] = in[kOrder[setting][i]];
}

void untwist(int setting, const ld in[3], ld out[3]) {
  setting = twist_setting(setting);
  for (int i = 0; i < 3; ++i) out[kOrder[setting][i]] = in[i];
}

// Steps 1 to 5 of the pipeline: (A, B, C) on the output axes.
void rotate(const AxisSettings& ax, const double (&m)[3][3], const float in[3], float abc[3]) {
  float v[3] = {in[0], in[1], in[2]};
  mirror(ax.mirror, v);
  float t[3];
  twist(ax.twist, v, t);
  float r[3];
  for (int i = 0; i < 3; ++i) {
    const ld sum = static_cast<ld>(t[0]) * m[i][0] + static_cast<ld>(t[1]) * m[i][1] +
                   static_cast<ld>(t[2]) * m[i][2];
    r[i] = static_cast<float>(static_cast<double>(sum));
  }
  mirror(ax.mirror2, r);
  twist(ax.twist2, r, abc);
}

double to_double(ld v) { return static_cast<double>(v); }

}  // namespace

// The rotation matrix of the quaternion with real part rw, not normalised. Products,
// bracketed sums and entries are each rounded to double.
Placement::Placement(const Transform& t, const AxisSettings& axes) : t_(t), axes_(axes) {
  const ld x = t.rx, y = t.ry, z = t.rz, w = t.rw;
  const double xx = to_double(x * x), xy = to_double(x * y), xz = to_double(x * z),
               xw = to_double(x * w), yy = to_double(y * y), yz = to_double(y * z),
               yw = to_double(y * w), zz = to_double(z * z), zw = to_double(z * w);
  auto sum = [](double a, double b) { return static_cast<ld>(to_double(static_cast<ld>(a) + b)); };
  auto diff = [](double a, double b) { return static_cast<ld>(to_double(static_cast<ld>(a) - b)); };
  m_[0][0] = to_double(1.0L - 2.0L * sum(yy, zz));
  m_[0][1] = to_double(2.0L * diff(xy, zw));
  m_[0][2] = to_double(2.0L * sum(xz, yw));
  m_[1][0] = to_double(2.0L * sum(xy, zw));
  m_[1][1] = to_double(1.0L - 2.0L * sum(xx, zz));
  m_[1][2] = to_double(2.0L * diff(yz, xw));
  m_[2][0] = to_double(2.0L * diff(xz, yw));
  m_[2][1] = to_double(2.0L * sum(yz, xw));
  m_[2][2] = to_double(1.0L - 2.0L * sum(xx, yy));
}

void Placement::vertex(const float in[3], float out[3]) const {
  float abc[3];
  rotate(axes_, m_, in, abc);
  const Transform& t = t_;
  const float X = static_cast<float>(static_cast<ld>(t.sx) * abc[0] + t.tx);
  const float Y = static_cast<float>(static_cast<ld>(t.sy) * abc[1] + t.ty);
  const float Z = static_cast<float>(static_cast<ld>(t.sz) * abc[2] + t.tz);
  out[0] = -X;
  out[1] = Y;
  out[2] = Z;
}

// Every step of vertex() undone in turn: translation and scale, then the rotation.
bool Placement::unplace(const float out[3], long double in[3]) const {
  const Transform& t = t_;
  const ld P[3] = {-static_cast<ld>(out[0]), out[1], out[2]};
  const ld scale[3] = {t.sx, t.sy, t.sz}, shift[3] = {t.tx, t.ty, t.tz};
  ld abc[3];
  for (int i = 0; i < 3; ++i) {
    if (scale[i] == 0) return false;
    abc[i] = (P[i] - shift[i]) / scale[i];
  }
  return unrotate(abc, in);
}

bool Placement::unplace_normal(const float out[3], long double in[3]) const {
  const ld abc[3] = {-static_cast<ld>(out[0]), out[1], out[2]};
  return unrotate(abc, in);
}

// The output axes, then the matrix by Cramer's rule, undone.
bool Placement::unrotate(const long double abc[3], long double in[3]) const {
  ld r[3];
  untwist(axes_.twist2, abc, r);
  mirror(axes_.mirror2, r);
  auto det3 = [](const ld a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
           a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  ld m[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m[i][j] = m_[i][j];
  }
  const ld d = det3(m);
  if (d == 0 || !std::isfinite(d)) return false;
  ld v[3];
  for (int j = 0; j < 3; ++j) {
    ld c[3][3];
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 3; ++k) c[i][k] = k == j ? r[i] : m[i][k];
    }
    v[j] = det3(c) / d;
  }
  untwist(axes_.twist, v, in);
  mirror(axes_.mirror, in);
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(in[i])) return false;
  }
  return true;
}

void Placement::normal(const float in[3], float out[3]) const {
  float abc[3];
  rotate(axes_, m_, in, abc);
  out[0] = -abc[0];
  out[1] = abc[1];
  out[2] = abc[2];
}

}  // namespace drx
