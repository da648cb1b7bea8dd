// printf-identical formatting of the conversions the converter writes, and the
// buffered writer that all output goes through.
#include "writer.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace drx {

bool FdSink::write(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

namespace {

constexpr char kDigits2[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes v in decimal without leading zeros.
char* put_u64(char* dst, std::uint64_t v) {
  char tmp[20];
  char* t = tmp + 20;
  while (v >= 100) {
    std::memcpy(t -= 2, kDigits2 + (v % 100) * 2, 2);
    v /= 100;
  }
  if (v >= 10) {
    std::memcpy(t -= 2, kDigits2 + v * 2, 2);
  } else {
    *--t = static_cast<char>('0' + v);
  }
  std::size_t n = static_cast<std::size_t>(tmp + 20 - t);
  std::memcpy(dst, t, n);
  return dst + n;
}

// Exactly six digits, zero-padded.
char* put_frac6(char* dst, std::uint32_t v) {
  std::memcpy(dst + 4, kDigits2 + (v % 100) * 2, 2);
  v /= 100;
  std::memcpy(dst + 2, kDigits2 + (v % 100) * 2, 2);
  v /= 100;
  std::memcpy(dst, kDigits2 + v * 2, 2);
  return dst + 6;
}

char* put_nonfinite(char* dst, bool neg, bool nan) {
  if (neg) *dst++ = '-';
  std::memcpy(dst, nan ? "nan" : "inf", 3);
  return dst + 3;
}

}  // namespace

char* fmt_fixed(char* dst, double v, int precision) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  if ((bits >> 52 & 0x7ff) == 0x7ff) {
    return put_nonfinite(dst, bits >> 63, (bits & ((1ULL << 52) - 1)) != 0);
  }
  // std::to_chars with a precision is exact (it expands the binary value in full
  // and rounds half to even), as glibc's printf does under the default rounding.
  auto res = std::to_chars(dst, dst + 400, v, std::chars_format::fixed, precision);
  return res.ptr;
}

char* fmt_fixed6(char* dst, float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const bool neg = bits >> 31;
  const std::uint32_t biased = bits >> 23 & 0xff;
  const std::uint32_t fraction = bits & 0x7fffff;
  if (biased == 0xff) return put_nonfinite(dst, neg, fraction != 0);

  // v = m * 2^e exactly; v * 10^6 = m * 10^6 * 2^e with m * 10^6 below 2^44.
  std::uint64_t m = biased == 0 ? fraction : (fraction | 0x800000);
  int e = biased == 0 ? -149 : static_cast<int>(biased) - 150;
  if (e > 19) return fmt_fixed(dst, static_cast<double>(v), 6);  // above 2^43
  std::uint64_t scaled = m * 1000000ULL;
  std::uint64_t q;
  if (e >= 0) {
    q = scaled << e;
  } else if (-e >= 64) {
    q = 0;  // below 2^-20: rounds to zero
  } else {
    const int s = -e;
    q = scaled >> s;
    const std::uint64_t rem = scaled & ((1ULL << s) - 1);
    const std::uint64_t half = 1ULL << (s - 1);
    if (rem > half || (rem == half && (q & 1))) ++q;  // ties to even
  }
  if (neg) *dst++ = '-';
  dst = put_u64(dst, q / 1000000);
  *dst++ = '.';
  return put_frac6(dst, static_cast<std::uint32_t>(q % 1000000));
}

char* fmt_hex(char* dst, std::uint32_t v, int width) {
  char tmp[8];
  int n = 0;
  do {
    tmp[7 - n++] = "0123456789abcdef"[v & 0xf];
    v >>= 4;
  } while (v != 0);
  for (int i = n; i < width; ++i) *dst++ = '0';
  std::memcpy(dst, tmp + 8 - n, static_cast<std::size_t>(n));
  return dst + n;
}

char* fmt_dec(char* dst, long long v, int width, bool zero_pad) {
  char tmp[24];
  char* t = tmp;
  const bool neg = v < 0;
  const std::uint64_t mag = neg ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  t = put_u64(t, mag);
  const int digits = static_cast<int>(t - tmp);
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

Out::Out(Sink& sink) : sink_(sink), buf_(new char[kCap]) {}

Out::~Out() {
  flush();
  delete[] buf_;
}

bool Out::flush() {
  if (len_ != 0) {
    if (!failed_ && !sink_.write(buf_, len_)) failed_ = true;
    len_ = 0;
  }
  return !failed_;
}

void Out::raw(const char* data, std::size_t size) {
  if (size == 0) return;
  last_ = data[size - 1];
  if (kCap - len_ >= size) {
    std::memcpy(buf_ + len_, data, size);
    len_ += size;
    return;
  }
  flush();
  if (size >= kCap) {
    if (!failed_ && !sink_.write(data, size)) failed_ = true;
    return;
  }
  std::memcpy(buf_, data, size);
  len_ = size;
}

void Out::f(float v) {
  char* p = reserve(48);
  commit(fmt_fixed6(p, v));
}

void Out::name_bytes(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) ch(p[i] <= 0x1f ? ' ' : static_cast<char>(p[i]));
}

void Out::name_str(const std::uint8_t* p, std::size_t n) {
  const void* zero = std::memchr(p, 0, n);
  if (zero) n = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - p);
  name_bytes(p, n);
}

void Out::vprint(const char* fmt, const FmtArg* args, std::size_t count) {
  std::size_t next = 0;
  const char* run = fmt;
  for (const char* c = fmt;; ++c) {
    if (*c != '%' && *c != 0) continue;
    raw(run, static_cast<std::size_t>(c - run));
    if (*c == 0) return;
    ++c;
    if (*c == '%') {
      ch('%');
      run = c + 1;
      continue;
    }
    bool zero_pad = false;
    int width = 0;
    int precision = -1;
    if (*c == '0') {
      zero_pad = true;
      ++c;
    }
    while (*c >= '0' && *c <= '9') width = width * 10 + (*c++ - '0');
    if (*c == '.') {
      precision = 0;
      ++c;
      while (*c >= '0' && *c <= '9') precision = precision * 10 + (*c++ - '0');
    }
    const FmtArg& a = args[next < count ? next++ : count];
    char* p = reserve(400);
    char* start = p;
    switch (*c) {
      case 'd':
        p = fmt_dec(p, a.i, width, zero_pad);
        break;
      case 'u':  // a 32-bit unsigned int, as the program's int is 32 bits
        p = fmt_dec(p, static_cast<std::uint32_t>(a.i), width, zero_pad);
        break;
      case 'x':
        p = fmt_hex(p, static_cast<std::uint32_t>(a.i), width);
        break;
      case 'f':
        if (a.kind == FmtArg::kFloat && precision < 0) {
          p = fmt_fixed6(p, a.f);
        } else {
          const double d = a.kind == FmtArg::kFloat ? a.f : a.d;
          p = fmt_fixed(p, d, precision < 0 ? 6 : precision);
        }
        if (p - start < width) {
          const std::size_t n = static_cast<std::size_t>(p - start);
          const std::size_t pad = static_cast<std::size_t>(width) - n;
          std::memmove(start + pad, start, n);
          std::memset(start, ' ', pad);
          p += pad;
        }
        break;
      case 's': {
        commit(p);
        const char* s = a.kind == FmtArg::kStr && a.s ? a.s : "";
        raw(s, std::strlen(s));
        run = c + 1;
        continue;
      }
      default:
        break;
    }
    commit(p);
    run = c + 1;
  }
}

}  // namespace drx
