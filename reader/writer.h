// Buffered output with the C printf conversions the converter uses, formatted
// without printf: "%f" of 32-bit floats, "%0Nx" of 32-bit values, "%d", "%s"; and
// the threads that format large mesh blocks and deliver standard output.
#pragma once

#include <bit>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace drx {

// Where formatted bytes end up. write() returns false when the bytes could not be
// delivered; the writer remembers that and the run ends with status 1.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool write(const char* data, std::size_t size) = 0;
  // Whether write() may be called from a thread of the writer's own, one call at a
  // time, so that formatting goes on while earlier bytes are delivered.
  virtual bool background() const { return false; }
};

class StringSink final : public Sink {
 public:
  bool write(const char* data, std::size_t size) override {
    text.append(data, size);
    return true;
  }
  std::string text;
};

// Thrown when a block of memory the output needs cannot be had.
struct NoMemory {
  std::size_t bytes;
};

// One argument of Out::print. Floats are kept as float so that "%f" takes the
// exact 32-bit fast path; doubles (only the version number) take the general one.
struct FmtArg {
  enum Kind : std::uint8_t { kInt, kFloat, kDouble, kStr };
  Kind kind;
  union {
    long long i;
    float f;
    double d;
    const char* s;
  };
  FmtArg(int v) : kind(kInt), i(v) {}
  FmtArg(unsigned v) : kind(kInt), i(v) {}
  FmtArg(long v) : kind(kInt), i(v) {}
  FmtArg(unsigned long v) : kind(kInt), i(static_cast<long long>(v)) {}
  FmtArg(long long v) : kind(kInt), i(v) {}
  FmtArg(unsigned long long v) : kind(kInt), i(static_cast<long long>(v)) {}
  FmtArg(float v) : kind(kFloat), f(v) {}
  FmtArg(double v) : kind(kDouble), d(v) {}
  FmtArg(const char* v) : kind(kStr), s(v) {}
};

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

// Text built in place: room is reserved by an upper bound and only what is written
// is touched, so a run holds the memory of its largest text, not of the bound.
class TextBuf {
 public:
  char* reserve(std::size_t n);  // room for n more bytes at the end
  void commit(char* end) {
    // As in Out: up to 8 bytes past the end may have been stored.
    assert(end + 8 <= data_.get() + cap_);
    len_ = static_cast<std::size_t>(end - data_.get());
  }
  void clear() { len_ = 0; }
  std::string_view view() const { return {data_.get(), len_}; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t cap_ = 0;
  std::size_t len_ = 0;
};

// Helper threads that format large mesh blocks, owned by one conversion. task(i)
// runs for every i below count, on the calling thread and the helpers, which start
// on first use; the tasks must be independent, and the first exception one throws
// is thrown from for_each once all have ended. With no helpers every task runs on
// the calling thread and the back ends take their one-item-at-a-time paths.
class Pool {
 public:
  // By the machine: none on few cores, one core left to the delivery of output.
  static constexpr int kAuto = -1;
  explicit Pool(int helpers = kAuto);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  unsigned helpers() const { return helpers_; }
  // How many tasks run at once: the calling thread and its helpers.
  unsigned width() const { return helpers_ + 1; }

  template <typename Task>
  void for_each(unsigned count, Task&& task) {
    run(count, [](void* c, unsigned i) { (*static_cast<std::remove_reference_t<Task>*>(c))(i); },
        static_cast<void*>(&task));
  }

 private:
  class Threads;
  void run(unsigned count, void (*task)(void*, unsigned), void* ctx);

  unsigned helpers_;
  std::unique_ptr<Threads> threads_;
};

class Out {
 public:
  explicit Out(Sink& sink);
  ~Out();
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  // A small printf: %s %d %Nd %0Nd %u %0Nx %f %N.Mf %%. Literals pass through byte
  // for byte, so the format strings can be written exactly as the format needs.
  template <typename... Args>
  void print(const char* fmt, Args... args) {
    const FmtArg list[] = {FmtArg(args)..., FmtArg(0)};
    vprint(fmt, list, sizeof...(Args));
  }

  void lit(std::string_view s) { raw(s.data(), s.size()); }
  void ch(char c) {
    if (len_ == cap_) spill();
    buf_[len_++] = c;
    last_ = c;
  }
  void f(float v);  // "%f"
  void raw(const char* data, std::size_t size);

  // Comment lines that show name bytes write every byte of value 0x1f or lower as
  // a blank, so no name can end a comment line early.
  void name_bytes(const std::uint8_t* p, std::size_t n);
  // The same up to the first zero byte, as "%s" shows a name.
  void name_str(const std::uint8_t* p, std::size_t n);

  bool at_line_start() const { return last_ == '\n' || last_ == 0; }
  // Both wait for the bytes handed to a background delivery.
  bool failed() const;
  // Whether a write has failed so far, without waiting.
  bool broken() const;
  bool flush();

  // Bytes the caller keeps unchanged until wait_returned(ticket) returns: in the
  // background they are written from where they are, in order with the rest;
  // otherwise they are copied at once and the ticket is 0.
  std::uint64_t lend(std::string_view data);
  void wait_returned(std::uint64_t ticket);

  // Direct formatting for the hot lines: reserve(n) returns room for n bytes (at
  // most 4096) in the buffer, the line is built there with the fast:: conversions,
  // and commit() takes the end of what was written.
  char* reserve(std::size_t n) {
    if (cap_ - len_ < n) spill();
#ifndef NDEBUG
    reserved_end_ = buf_ + len_ + n;
#endif
    return buf_ + len_;
  }
  void commit(char* end) {
    // The fast:: conversions may have stored up to 8 bytes past the end.
    assert(end + 8 <= reserved_end_);
    len_ = static_cast<std::size_t>(end - buf_);
    if (len_ != 0) last_ = buf_[len_ - 1];
  }

 private:
  // The buffer holds 64 KiB while the sink is written in place; a sink that can be
  // written in the background gets a few larger buffers once the first one fills,
  // one filled while the others are delivered.
  static constexpr std::size_t kCap = 1 << 16;
  static constexpr std::size_t kBackgroundCap = 1 << 20;
  struct Delivery;

  void vprint(const char* fmt, const FmtArg* args, std::size_t count);
  // Hands the buffer on, without waiting for a background delivery. `full` when
  // the buffer has no room left for what comes next.
  void spill(bool full = true);

  Sink& sink_;
  char* buf_;
  std::size_t cap_ = kCap;
  std::size_t len_ = 0;
  char last_ = 0;
  bool failed_ = false;
  bool in_place_ = false;  // no background delivery could be started
  Delivery* delivery_ = nullptr;
#ifndef NDEBUG
  char* reserved_end_ = nullptr;
#endif
};

}  // namespace drx
