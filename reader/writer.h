// Buffered output with the C printf conversions the converter uses, formatted
// without printf: "%f" of 32-bit floats, "%0Nx" of 32-bit values, "%d", "%s".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace drx {

// Where formatted bytes end up. write() returns false when the bytes could not be
// delivered; the writer remembers that and the run ends with status 1.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool write(const char* data, std::size_t size) = 0;
};

class FdSink final : public Sink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  bool write(const char* data, std::size_t size) override;

 private:
  int fd_;
};

class StringSink final : public Sink {
 public:
  bool write(const char* data, std::size_t size) override {
    text.append(data, size);
    return true;
  }
  std::string text;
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
  FmtArg(float v) : kind(kFloat), f(v) {}
  FmtArg(double v) : kind(kDouble), d(v) {}
  FmtArg(const char* v) : kind(kStr), s(v) {}
};

// Appends the printf rendering of one conversion to `dst`, which must have room for
// the longest result (FLT_MAX under "%f" is 46 characters, a double up to 317).
char* fmt_fixed6(char* dst, float v);         // "%f" of v widened to double
char* fmt_fixed(char* dst, double v, int precision);  // "%.Nf"
char* fmt_hex(char* dst, std::uint32_t v, int width);  // "%0Nx"
char* fmt_dec(char* dst, long long v, int width, bool zero_pad);  // "%Nd" / "%0Nd"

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
    if (len_ == kCap) flush();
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
  bool failed() const { return failed_; }
  bool flush();

 private:
  static constexpr std::size_t kCap = 1 << 16;
  void vprint(const char* fmt, const FmtArg* args, std::size_t count);
  char* reserve(std::size_t n) {
    if (kCap - len_ < n) flush();
    return buf_ + len_;
  }
  void commit(char* end) {
    len_ = static_cast<std::size_t>(end - buf_);
    if (len_ != 0) last_ = buf_[len_ - 1];
  }

  Sink& sink_;
  char* buf_;
  std::size_t len_ = 0;
  char last_ = 0;
  bool failed_ = false;
};

}  // namespace drx
