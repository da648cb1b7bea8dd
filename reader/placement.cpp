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

void untwist(int setting, const ld in[3], ld out[3]) {
  setting = twist_setting(setting);
  for (int i = 0; i < 3; ++i) out[kOrder[setting][i]] = in[i];
}

double to_double(ld v) { return static_cast<double>(v); }

ld det3(const ld a[3][3]) {
  return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
         a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
         a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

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

  // The axis settings folded into the steps once per placement: the mirror and the
  // twist before the matrix pick and negate the stored components, those after it
  // pick a row of the matrix and negate its result. Negations and reorderings are
  // exact, so every vertex takes the same arithmetic, in the same order, as the
  // settings applied one after another.
  const int tw = twist_setting(axes.twist), tw2 = twist_setting(axes.twist2);
  auto flips = [](int setting, int k) { return setting >= 0 && setting <= 7 && kFlip[setting][k]; };
  for (int i = 0; i < 3; ++i) {
    const int k = kOrder[tw][i];
    src_[i] = static_cast<std::uint8_t>(k);
    slot_[k] = static_cast<std::uint8_t>(i);
    in_sign_[i] = flips(axes.mirror, k) ? 0x80000000u : 0;
    const int q = kOrder[tw2][i];
    for (int j = 0; j < 3; ++j) rows_[i][j] = m_[q][j];
    out_sign_[i] = flips(axes.mirror2, q) ? 0x80000000u : 0;
  }
  ld m[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m[i][j] = m_[i][j];
  }
  det_ = det3(m);
}

void Placement::axis_matrices(double before[3][3], double after[3][3]) const {
  const int tw2 = twist_setting(axes_.twist2);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) before[i][j] = after[i][j] = 0;
    before[i][src_[i]] = in_sign_[i] ? -1 : 1;
    after[i][kOrder[tw2][i]] = out_sign_[i] ? -1 : 1;
  }
}

// Every step of vertex() undone in turn: translation and scale, then the rotation.
bool Placement::monotone() const {
  const float v[6] = {t_.sx, t_.sy, t_.sz, t_.tx, t_.ty, t_.tz};
  for (int k = 0; k < 6; ++k) {
    if (!std::isfinite(v[k]) || (k < 3 && v[k] == 0)) return false;
  }
  return true;
}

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
  ld m[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m[i][j] = m_[i][j];
  }
  const ld d = det_;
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

}  // namespace drx
