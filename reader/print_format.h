// The formats of the writer's small printf, checked against their arguments when
// the program is compiled, and one-line messages formatted by the same code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace drx {

// One argument of a format. Floats are kept as float so that "%f" takes the exact
// 32-bit fast path; doubles (only the version number) take the general one.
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

// One directive of a format as the writer reads it after a '%'.
struct FormatSpec {
  char letter = 0;  // 'd' 'u' 'x' 'f' 's' '%', or the byte that stood there
  bool zero_pad = false;
  int width = 0;
  int precision = -1;  // none given
};

// Reads the conversion that starts after a '%' at `c` ("%%" has the letter '%')
// and leaves `c` at its letter. At run time and when the format is checked alike,
// so that the check sees each format as the writer does.
constexpr FormatSpec parse_conversion(const char*& c) {
  FormatSpec conv;
  if (*c == '0') {
    conv.zero_pad = true;
    ++c;
  }
  while (*c >= '0' && *c <= '9') conv.width = conv.width * 10 + (*c++ - '0');
  if (*c == '.') {
    conv.precision = 0;
    ++c;
    while (*c >= '0' && *c <= '9') conv.precision = conv.precision * 10 + (*c++ - '0');
  }
  conv.letter = *c;
  return conv;
}

// Widths and precisions are at most this, so that every conversion fits the room the
// writer sets aside for one (a double under "%.64f" takes at most 375 bytes).
constexpr int kMaxWidth = 64;

// The conversions the writer formats as printf does, and nothing it would format
// differently: "%x" pads with zeros only, "%s" takes no width, "%f" pads with
// blanks only.
constexpr bool writer_has(const FormatSpec& c) {
  if (c.width > kMaxWidth || c.precision > kMaxWidth) return false;
  const bool plain = !c.zero_pad && c.width == 0 && c.precision < 0;
  switch (c.letter) {
    case 'd':
    case 'u':
      return c.precision < 0;
    case 'x':
      return c.precision < 0 && (c.zero_pad || c.width == 0);
    case 'f':
      return !c.zero_pad;
    case 's':
    case '%':
      return plain;
    default:
      return false;
  }
}

// What an argument can stand for: integers for d, u and x, float or double for f,
// a C string for s.
enum class ArgClass : std::uint8_t { kInteger, kFloating, kString, kOther };

template <typename T>
constexpr ArgClass arg_class() {
  if constexpr (std::is_same_v<T, bool>) {
    return ArgClass::kOther;
  } else if constexpr (std::is_integral_v<T>) {
    return ArgClass::kInteger;
  } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    return ArgClass::kFloating;
  } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
    return ArgClass::kString;
  } else {
    return ArgClass::kOther;
  }
}

constexpr bool fits(ArgClass a, char letter) {
  switch (letter) {
    case 'd':
    case 'u':
    case 'x':
      return a == ArgClass::kInteger;
    case 'f':
      return a == ArgClass::kFloating;
    case 's':
      return a == ArgClass::kString;
    default:
      return false;
  }
}

// A call of one of these in the check is not a constant expression, which stops
// the compilation there; the compiler's message names the function. They are never
// run.
namespace format_error {
inline void conversion_the_writer_does_not_have() {}
inline void more_conversions_than_arguments() {}
inline void more_arguments_than_conversions() {}
inline void argument_does_not_fit_its_conversion() {}
}  // namespace format_error

// A format literal for arguments of the types Args, checked as it is built.
template <typename... Args>
class FormatString {
 public:
  consteval FormatString(const char* text) : text_(text) {
    constexpr ArgClass kArgs[] = {arg_class<Args>()..., ArgClass::kOther};
    std::size_t next = 0;
    for (const char* c = text; *c != 0; ++c) {
      if (*c != '%') continue;
      const FormatSpec conv = parse_conversion(++c);
      // A '%' at the end stops here, before the loop would step past the end.
      if (!writer_has(conv)) format_error::conversion_the_writer_does_not_have();
      if (conv.letter == '%') continue;
      if (next == sizeof...(Args)) format_error::more_conversions_than_arguments();
      if (!fits(kArgs[next++], conv.letter)) format_error::argument_does_not_fit_its_conversion();
    }
    if (next != sizeof...(Args)) format_error::more_arguments_than_conversions();
  }
  constexpr const char* text() const { return text_; }

 private:
  const char* text_;
};

// The format parameter of a call: its types are those of the arguments that
// follow, deduced from them alone.
template <typename... Args>
using Fmt = FormatString<std::type_identity_t<Args>...>;

std::string vformat_line(const char* fmt, const FmtArg* args, std::size_t count);

// One message formatted as the writer would write it, without a writer.
template <typename... Args>
std::string format_line(Fmt<Args...> fmt, Args... args) {
  const FmtArg list[] = {FmtArg(args)..., FmtArg(0)};
  return vformat_line(fmt.text(), list, sizeof...(Args));
}

}  // namespace drx
