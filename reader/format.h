// The C printf conversions the converter writes, formatted without printf and
// byte for byte as glibc's printf formats them: "%f" of 32-bit floats, "%.Nf",
// "%0Nx" of 32-bit values and "%Nd"/"%0Nd"; and their inline forms for the lines
// written once per vertex or triangle.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace drx {

// Appends the printf rendering of one conversion to `dst`, which must have room for
// the longest result (FLT_MAX under "%f" is 46 characters, a double up to 317) and
// one byte more, which the conversions may overwrite.
char* fmt_fixed6(char* dst, float v);         // "%f" of v widened to double
char* fmt_fixed(char* dst, double v, int precision, std::size_t room = 400);  // "%.Nf"
char* fmt_hex(char* dst, std::uint32_t v, int width);  // "%0Nx"
char* fmt_dec(char* dst, long long v, int width, bool zero_pad);  // "%Nd" / "%0Nd"

// The same conversions for the lines written once per vertex or triangle, inline so
// that those lines are built straight into the output buffer. Each returns the end
// of what it wrote but may store up to 8 bytes past it; callers reserve room.
namespace fast {

struct Tables {
  // Entry i (0 <= i < 1000) of dec3: i as three zero-padded digits, then a byte
  // that is overwritten. Of dec3l: i's digits without leading zeros, padded, and
  // their number in the fourth byte.
  char dec3[4000];
  char dec3l[4000];
  char hex2[512];  // "00" to "ff"
};
extern const Tables kTables;

char* fixed6_wide(char* dst, float v);  // "%f" of infinities, NaNs and |v| >= 2^43
char* dec_u64(char* dst, std::uint64_t v);

inline std::uint32_t load_u32(const char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}
inline std::uint64_t load_u16(const char* p) {
  std::uint16_t w;
  std::memcpy(&w, p, 2);
  return w;
}

// v < 1000 without leading zeros.
inline char* dec3(char* dst, std::uint32_t v) {
  const std::uint32_t w = load_u32(kTables.dec3l + 4 * v);
  std::memcpy(dst, &w, 4);
  return dst + (w >> 24);
}
// v < 1000 as exactly three digits.
inline char* dec3z(char* dst, std::uint32_t v) {
  std::memcpy(dst, kTables.dec3 + 4 * v, 4);
  return dst + 3;
}

// "%u" of a 32-bit value.
inline char* dec_u32(char* dst, std::uint32_t v) {
  if (v < 1000) return dec3(dst, v);
  if (v < 1000000) {
    const std::uint32_t hi = v / 1000;
    return dec3z(dec3(dst, hi), v - hi * 1000);
  }
  if (v < 1000000000) {
    const std::uint32_t hi = v / 1000000;
    const std::uint32_t rest = v - hi * 1000000;
    const std::uint32_t mid = rest / 1000;
    return dec3z(dec3z(dec3(dst, hi), mid), rest - mid * 1000);
  }
  return dec_u64(dst, v);
}

// The digits of v < 10^8 in a register, the first in the lowest byte, and their
// number in `len`: the leading group of up to three digits and zero-padded groups
// of three.
inline std::uint64_t dec_reg(std::uint32_t v, unsigned& len) {
  const char* lead = kTables.dec3l;
  const char* group = kTables.dec3;
  if (v < 1000) {
    const std::uint32_t a = load_u32(lead + 4 * v);
    len = a >> 24;
    return a & 0xffffff;
  }
  if (v < 1000000) {
    const std::uint32_t hi = v / 1000;
    const std::uint32_t a = load_u32(lead + 4 * hi);
    const unsigned n = a >> 24;
    len = n + 3;
    return (a & 0xffffff) | std::uint64_t{load_u32(group + 4 * (v - hi * 1000)) & 0xffffff}
                                << (8 * n);
  }
  const std::uint32_t hi = v / 1000000;
  const std::uint32_t rest = v - hi * 1000000;
  const std::uint32_t mid = rest / 1000;
  const std::uint32_t a = load_u32(lead + 4 * hi);
  const unsigned n = a >> 24;
  len = n + 6;
  const std::uint64_t tail = std::uint64_t{load_u32(group + 4 * mid) & 0xffffff} |
                             std::uint64_t{load_u32(group + 4 * (rest - mid * 1000)) & 0xffffff}
                                 << 24;
  return (a & 0xffffff) | tail << (8 * n);
}

// "%02x" of a byte and "%08x" of a 32-bit value.
inline char* hex2(char* dst, std::uint8_t b) {
  std::memcpy(dst, kTables.hex2 + 2 * b, 2);
  return dst + 2;
}
inline char* hex8(char* dst, std::uint32_t v) {
  const char* h = kTables.hex2;
  const std::uint64_t w = load_u16(h + 2 * (v >> 24)) | load_u16(h + 2 * (v >> 16 & 0xff)) << 16 |
                          load_u16(h + 2 * (v >> 8 & 0xff)) << 32 |
                          load_u16(h + 2 * (v & 0xff)) << 48;
  std::memcpy(dst, &w, 8);
  return dst + 8;
}

// round(|v| * 10^6), half to even, for |v| < 2^43. The product of the 24-bit
// significand and 10^6 has at most 44 bits, so it is exact in a double, and the
// conversion to an integer rounds it half to even as the default rounding does.
inline std::uint64_t scaled_by_million(float v) {
  const double d = std::fabs(static_cast<double>(v)) * 1e6;
#if defined(__SSE2__)
  return static_cast<std::uint64_t>(_mm_cvtsd_si64(_mm_set_sd(d)));
#else
  return static_cast<std::uint64_t>(std::nearbyint(d));
#endif
}

// "%f" of v widened to double, then the byte `sep`; returns the end after `sep`.
inline char* fixed6_sep(char* dst, float v, char sep) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
  if ((bits & 0x7fffffff) >= 0x55000000) [[unlikely]] {  // 2^43 and above, inf, NaN
    char* end = fixed6_wide(dst, v);
    *end = sep;
    return end + 1;
  }
  const std::uint64_t q = scaled_by_million(v);
  *dst = '-';
  dst += bits >> 31;
  const std::uint64_t ip = q / 1000000;
  const auto frac = static_cast<std::uint32_t>(q - ip * 1000000);
  dst = ip < 1000 ? dec3(dst, static_cast<std::uint32_t>(ip)) : dec_u64(dst, ip);
  const std::uint32_t hi = frac / 1000;
  const std::uint32_t point_hi = '.' | load_u32(kTables.dec3 + 4 * hi) << 8;
  std::memcpy(dst, &point_hi, 4);
  std::memcpy(dst + 4, kTables.dec3 + 4 * (frac - hi * 1000), 4);
  dst[7] = sep;
  return dst + 8;
}

}  // namespace fast

}  // namespace drx
