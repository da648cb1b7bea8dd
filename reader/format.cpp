// printf-identical formatting of the conversions the converter writes.
#include "format.h"

#include <charconv>
#include <cstring>

namespace drx {

namespace fast {

namespace {

constexpr Tables make_tables() {
  Tables t{};
  for (int i = 0; i < 1000; ++i) {
    const char d[3] = {static_cast<char>('0' + i / 100), static_cast<char>('0' + i / 10 % 10),
                       static_cast<char>('0' + i % 10)};
    const int n = i >= 100 ? 3 : i >= 10 ? 2 : 1;
    for (int k = 0; k < 3; ++k) {
      t.dec3[4 * i + k] = d[k];
      t.dec3l[4 * i + k] = k < n ? d[3 - n + k] : '0';
    }
    t.dec3l[4 * i + 3] = static_cast<char>(n);
  }
  for (int i = 0; i < 256; ++i) {
    t.hex2[2 * i] = "0123456789abcdef"[i >> 4];
    t.hex2[2 * i + 1] = "0123456789abcdef"[i & 15];
  }
  return t;
}

char* put_nonfinite(char* dst, bool neg, bool nan) {
  if (neg) *dst++ = '-';
  std::memcpy(dst, nan ? "nan" : "inf", 3);
  return dst + 3;
}

}  // namespace

alignas(64) constinit const Tables kTables = make_tables();

// Decimal without leading zeros: the leading group of one to three digits, then
// groups of three.
char* dec_u64(char* dst, std::uint64_t v) {
  std::uint32_t groups[7];
  int n = 0;
  while (v >= 1000) {
    const std::uint64_t q = v / 1000;
    groups[n++] = static_cast<std::uint32_t>(v - q * 1000);
    v = q;
  }
  dst = dec3(dst, static_cast<std::uint32_t>(v));
  while (n > 0) dst = dec3z(dst, groups[--n]);
  return dst;
}

char* fixed6_wide(char* dst, float v) {
  // FLT_MAX under "%f" is 46 characters; to_chars may use all the room it is given.
  char tmp[64];
  char* end = fmt_fixed(tmp, static_cast<double>(v), 6, sizeof tmp);
  std::memcpy(dst, tmp, static_cast<std::size_t>(end - tmp));
  return dst + (end - tmp);
}

}  // namespace fast

char* fmt_fixed(char* dst, double v, int precision, std::size_t room) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  if ((bits >> 52 & 0x7ff) == 0x7ff) {
    return fast::put_nonfinite(dst, bits >> 63, (bits & ((1ULL << 52) - 1)) != 0);
  }
  // std::to_chars with a precision is exact (it expands the binary value in full
  // and rounds half to even), as glibc's printf does under the default rounding.
  auto res = std::to_chars(dst, dst + room, v, std::chars_format::fixed, precision);
  return res.ptr;
}

// The byte after the result is overwritten too (as a zero).
char* fmt_fixed6(char* dst, float v) { return fast::fixed6_sep(dst, v, 0) - 1; }

char* fmt_hex(char* dst, std::uint32_t v, int width) {
  const int n = v == 0 ? 1 : (std::bit_width(v) + 3) / 4;
  for (int i = n; i < width; ++i) *dst++ = '0';
  char tmp[8];
  fast::hex8(tmp, v);
  std::memcpy(dst, tmp + 8 - n, static_cast<std::size_t>(n));
  return dst + n;
}

char* fmt_dec(char* dst, long long v, int width, bool zero_pad) {
  char tmp[32];
  const bool neg = v < 0;
  const std::uint64_t mag = neg ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  const int digits = static_cast<int>(fast::dec_u64(tmp, mag) - tmp);
  const int len = digits + (neg ? 1 : 0);
  if (!zero_pad) {
    for (int i = len; i < width; ++i) *dst++ = ' ';
  }
  if (neg) *dst++ = '-';
  if (zero_pad) {
    for (int i = len; i < width; ++i) *dst++ = '0';
  }
  std::memcpy(dst, tmp, static_cast<std::size_t>(digits));
  return dst + digits;
}

}  // namespace drx
