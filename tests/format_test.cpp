// The writer's conversions against the C library's snprintf, its buffering across
// the 64 KiB buffer, and what a failed write does to a run.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "hack/hack_writer.h"
#include "harness.h"
#include "obj/obj_writer.h"
#include "reader/reader.h"
#include "reader/format.h"
#include "reader/out.h"
#include "vrml/vrml_writer.h"

namespace {

std::string fixed6(float f) {
  char buf[64];
  char* end = drx::fmt_fixed6(buf, f);
  return std::string(buf, end);
}

// snprintf's "%f", with the sign of a NaN shown as glibc shows it ("-nan"); the
// C library of MinGW-w64 leaves it out, the writer keeps it on every system.
std::string c_fixed6(float f) {
  if (std::isnan(f)) return std::signbit(f) ? "-nan" : "nan";
  char buf[400];
  const int n = std::snprintf(buf, sizeof buf, "%f", static_cast<double>(f));
  return std::string(buf, static_cast<std::size_t>(n));
}

float from_bits(std::uint32_t b) { return std::bit_cast<float>(b); }

// Collects the disagreements of fmt_fixed6 with snprintf and shows the first few.
struct Compare {
  std::size_t checked = 0;
  std::size_t bad = 0;
  std::string shown;
  void operator()(float f) {
    ++checked;
    const std::string ours = fixed6(f);
    const std::string ref = c_fixed6(f);
    if (ours == ref) return;
    if (++bad <= 8) {
      char bits[16];
      std::snprintf(bits, sizeof bits, "%08x", std::bit_cast<std::uint32_t>(f));
      shown += std::string("\n  ") + bits + ": got \"" + ours + "\", snprintf \"" + ref + "\"";
    }
  }
};

#define EXPECT_NO_MISMATCH(cmp) \
  EXPECT_EQ((cmp).bad, 0u) << "of " << (cmp).checked << " values:" << (cmp).shown

TEST(FormatFixed6, StridedSweepOfAllBitPatternsMatchesSnprintf) {
  // 4099 is odd and prime, so the sweep walks through every low-bit residue and
  // every exponent, both signs, NaN and infinity included: about a million values.
  Compare cmp;
  for (std::uint64_t b = 0; b < (1ULL << 32); b += 4099) cmp(from_bits(static_cast<std::uint32_t>(b)));
  EXPECT_NO_MISMATCH(cmp);
}

TEST(FormatFixed6, TiesAtTheSixthDecimalRoundToEven) {
  // v * 10^6 ends in exactly .5 only for odd multiples of 2^-7 (10^6 = 2^6 * 15625):
  // those are the only ties, and the exact binary value decides them half to even.
  EXPECT_EQ(fixed6(0.0078125f), "0.007812");    // 7812.5 -> 7812
  EXPECT_EQ(fixed6(0.0234375f), "0.023438");    // 23437.5 -> 23438
  EXPECT_EQ(fixed6(0.0390625f), "0.039062");    // 39062.5 -> 39062
  EXPECT_EQ(fixed6(-0.0078125f), "-0.007812");
  EXPECT_EQ(fixed6(1.0078125f), "1.007812");    // 1007812.5 -> 1007812
  EXPECT_EQ(fixed6(0.00390625f), "0.003906");   // 3906.25, no tie
  Compare cmp;
  for (std::uint32_t k = 1; k < (1u << 20); k += 2) {
    const float v = std::ldexp(static_cast<float>(k), -7);  // exact below 2^24
    cmp(v);
    cmp(-v);
  }
  EXPECT_NO_MISMATCH(cmp);
}

TEST(FormatFixed6, ValuesAroundHalfMicroTiesMatchSnprintf) {
  // k + (j + 0.5) * 10^-6 is never a float, so the nearest floats fall on either side
  // of the rounding point; a few ulps each way at several magnitudes.
  EXPECT_EQ(fixed6(5e-7f), "0.000000");  // 4.99999998...e-7
  EXPECT_EQ(fixed6(std::nextafter(5e-7f, 1.0f)), "0.000001");  // 5.0000005...e-7
  Compare cmp;
  const double bases[] = {0, 1, 2, 3, 7, 10, 31, 100, 255, 1000, 4096, 12345, 65535};
  for (double k : bases) {
    for (int j = 0; j < 200; ++j) {
      const float mid = static_cast<float>(k + (j + 0.5) * 1e-6);
      float lo = mid;
      float hi = mid;
      for (int u = 0; u < 4; ++u) {
        lo = std::nextafter(lo, -INFINITY);
        hi = std::nextafter(hi, INFINITY);
      }
      for (float f = lo; f <= hi; f = std::nextafter(f, INFINITY)) {
        cmp(f);
        cmp(-f);
      }
    }
  }
  EXPECT_NO_MISMATCH(cmp);
}

TEST(FormatFixed6, ZeroSignAndSubnormals) {
  EXPECT_EQ(fixed6(0.0f), "0.000000");
  EXPECT_EQ(fixed6(-0.0f), "-0.000000");
  EXPECT_EQ(fixed6(-1e-9f), "-0.000000");
  EXPECT_EQ(fixed6(-4e-7f), "-0.000000");
  EXPECT_EQ(fixed6(1e-6f), "0.000001");  // 9.99999997e-7
  // Every subnormal is below 2^-126, far below half a millionth.
  std::size_t bad = 0;
  for (std::uint32_t m = 1; m < (1u << 23); m += 97) {
    bad += fixed6(from_bits(m)) != "0.000000";
    bad += fixed6(from_bits(0x80000000u | m)) != "-0.000000";
  }
  bad += fixed6(from_bits(0x007fffff)) != "0.000000";
  bad += fixed6(FLT_TRUE_MIN) != "0.000000";
  bad += fixed6(-FLT_MIN) != "-0.000000";
  EXPECT_EQ(bad, 0u);
  Compare cmp;
  for (float f : {0.0f, -0.0f, -1e-9f, FLT_TRUE_MIN, -FLT_TRUE_MIN, FLT_MIN, -FLT_MIN}) cmp(f);
  EXPECT_NO_MISMATCH(cmp);
}

TEST(FormatFixed6, LargeValuesAndPowersOfTwo) {
  // (2 - 2^-23) * 2^127, all 39 integer digits: the longest "%f" of a float.
  const std::string flt_max = "340282346638528859811704183484516925440.000000";
  EXPECT_EQ(flt_max.size(), 46u);
  EXPECT_EQ(fixed6(FLT_MAX), flt_max);
  EXPECT_EQ(fixed6(-FLT_MAX), "-" + flt_max);
  EXPECT_EQ(fixed6(1e10f), "10000000000.000000");  // 2^10 * 9765625, exact
  EXPECT_EQ(fixed6(16777217.0f), "16777216.000000");  // rounds to 2^24 when stored
  EXPECT_EQ(fixed6(std::ldexp(1.0f, 43)), "8796093022208.000000");
  EXPECT_EQ(fixed6(std::ldexp(1.0f, 64)), "18446744073709551616.000000");
  // The integer fast path ends at 2^43; the neighbours of each power on both sides.
  Compare cmp;
  for (int e = 40; e <= 64; ++e) {
    const float p = std::ldexp(1.0f, e);
    for (float f : {std::nextafter(p, 0.0f), p, std::nextafter(p, INFINITY)}) {
      cmp(f);
      cmp(-f);
    }
  }
  for (int e = 65; e <= 127; ++e) cmp(std::ldexp(1.0f, e));
  EXPECT_NO_MISMATCH(cmp);
}

TEST(FormatFixed6, InfinityAndNaN) {
  struct Row {
    std::uint32_t bits;
    const char* want;
  };
  const Row rows[] = {
      {0x7f800000, "inf"},  {0xff800000, "-inf"}, {0x7fc00000, "nan"},  {0xffc00000, "-nan"},
      {0x7f800001, "nan"},  {0xff800001, "-nan"}, {0x7fffffff, "nan"},  {0xffffffff, "-nan"},
      {0x7fa5a5a5, "nan"},  {0xffc12345, "-nan"},
  };
  for (const Row& r : rows) {
    const float f = from_bits(r.bits);
    EXPECT_EQ(fixed6(f), r.want) << std::hex << r.bits;
    EXPECT_EQ(c_fixed6(f), r.want) << std::hex << r.bits;
  }
}

// ---- Out::print --------------------------------------------------------------

template <typename... A>
std::string ours(drx::Fmt<A...> fmt, A... a) {
  drx::StringSink sink;
  {
    drx::Out out(sink);
    out.print(fmt, a...);
  }
  return sink.text;
}

template <typename... A>
std::string theirs(const char* fmt, A... a) {
  char buf[2048];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  const int n = std::snprintf(buf, sizeof buf, fmt, a...);
#pragma GCC diagnostic pop
  return std::string(buf, static_cast<std::size_t>(n));
}

// Each format through the writer, through format_line and through snprintf.
struct PrintRow {
  std::string want, got, one_line, ref;
  const char* fmt;
  int line;
};

#define ROW(want, fmt, ...)                                                              \
  PrintRow{want, ours(fmt __VA_OPT__(, ) __VA_ARGS__),                                   \
           drx::format_line(fmt __VA_OPT__(, ) __VA_ARGS__),                             \
           theirs(fmt __VA_OPT__(, ) __VA_ARGS__), fmt, __LINE__}

TEST(OutPrint, EveryConversionMatchesSnprintf) {
  static constexpr char kLongText[] =
      "# NOTE: all vertex coordinates will be transformed and scaled before exporting! "
      "A literal of more than a few hundred bytes passes through unchanged, byte for byte, "
      "with its blanks, its tabs\tand its line ends\n, whatever the buffer holds around it: "
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ !\"#$&'()*+,-./:;<=>?@[]^_`{|}~\n";
  const PrintRow rows[] = {
      ROW("0", "%d", 0),
      ROW("42", "%d", 42),
      ROW("-7", "%d", -7),
      ROW("2147483647", "%d", INT_MAX),
      ROW("-2147483648", "%d", INT_MIN),
      ROW(" 5", "%2d", 5),
      ROW("12", "%2d", 12),
      ROW("123", "%2d", 123),
      ROW("-3", "%2d", -3),
      ROW("00", "%02d", 0),
      ROW("05", "%02d", 5),
      ROW("-1", "%02d", -1),
      ROW("-5", "%02d", -5),
      ROW("100", "%02d", 100),
      ROW("0", "%u", 0u),
      ROW("14", "%u", 14u),
      ROW("4294967295", "%u", 4294967295u),
      ROW("   14", "%5u", 14u),
      ROW("00014", "%05u", 14u),
      ROW("4294967295", "%u", -1),
      ROW("2a", "%x", 42),
      ROW("00", "%02x", 0),
      ROW("0a", "%02x", 10),
      ROW("ab", "%02x", 0xab),
      ROW("1ff", "%02x", 0x1ff),
      ROW("ffffffff", "%02x", -1),
      ROW("ffffff80", "%02x", -128),
      ROW("002a", "%04x", 0x2a),
      ROW("12345", "%04x", 0x12345),
      ROW("fffffffe", "%04x", -2),
      ROW("000abc", "%06x", 0xabc),
      ROW("fffffff0", "%06x", -16),
      ROW("1000000", "%06x", 0x1000000),
      ROW("00000000", "%08x", 0),
      ROW("00001234", "%08x", 0x1234),
      ROW("ffffffff", "%08x", -1),
      ROW("80000000", "%08x", INT_MIN),
      ROW("7fffffff", "%08x", INT_MAX),
      ROW("deadbeef", "%08x", 0xdeadbeefu),
      ROW("0.37", "%4.2f", 0.37),
      ROW("0.38", "%4.2f", 0.38),
      ROW("0.38", "%4.2f", 0.375),  // exact tie, to even
      ROW("0.12", "%4.2f", 0.125),  // exact tie, to even
      ROW("0.01", "%4.2f", 0.005),  // the double is a little above 0.005
      ROW("10.50", "%4.2f", 10.5),
      ROW("Dravex-ls V0.37", "Dravex-ls V%4.2f", 0.37),
      ROW("1.500000", "%f", 1.5f),
      ROW("-0.000000", "%f", -0.0f),
      ROW("0.100000", "%f", 0.1f),
      ROW("0.007812", "%f", 0.0078125f),
      ROW("-inf", "%f", -INFINITY),
      ROW("  1.500000", "%10f", 1.5f),
      ROW("1.500", "%.3f", 1.5f),
      ROW("  -2.50", "%7.2f", -2.5),
      ROW("abc", "%s", "abc"),
      ROW("", "%s", ""),
      ROW("[scene.4ds]", "[%s]", "scene.4ds"),
      ROW("100% done", "100%% done"),
      ROW("%%", "%%%%"),
      ROW("", ""),
      ROW(kLongText, kLongText),
      ROW("# 0000001c: 3 bytes @ ffffffff -2.500000 obj\n", "# %08x: %d bytes @ %08x %f %s\n", 0x1c, 3,
          -1, -2.5f, "obj"),
      ROW(", 26.11.02\n", ", %02d.%02d.%02d\n", 26, 11, 2),
  };
  for (const PrintRow& r : rows) {
    EXPECT_EQ(r.ref, r.want) << "snprintf, line " << r.line << ": " << r.fmt;
    EXPECT_EQ(r.got, r.want) << "Out::print, line " << r.line << ": " << r.fmt;
    EXPECT_EQ(r.one_line, r.want) << "format_line, line " << r.line << ": " << r.fmt;
  }
}

TEST(OutPrint, WidestConversionsFitTheRoomSetAsideForThem) {
  // -DBL_MAX under "%.64f": a sign, 309 integer digits, a point and 64 decimals.
  const std::string widest = theirs("%.64f", -DBL_MAX);
  EXPECT_EQ(widest.size(), 1u + 309 + 1 + 64);
  EXPECT_EQ(drx::format_line("%64.64f", -DBL_MAX), widest);
  // The conversion's 400 bytes of room are the last of the writer's 64 KiB buffer,
  // where the sanitizers see a write past them.
  const std::string fill((1 << 16) - 400, '.');
  EXPECT_EQ(ours("%s%64.64f", fill.c_str(), -DBL_MAX), fill + widest);
}

// ---- Buffering and failure -----------------------------------------------------

constexpr std::size_t kBuffer = 1 << 16;

std::string pattern(std::size_t n, int seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('!' + (i * 7 + seed * 13) % 90);
  return s;
}

TEST(OutBuffer, MixedWritesPastTheBufferArriveWhole) {
  drx::StringSink sink;
  std::string want;
  {
    drx::Out out(sink);
    for (int i = 0; i < 4000; ++i) {
      out.print("%d,%08x;", i, i * 2654435761u);
      char buf[32];
      std::snprintf(buf, sizeof buf, "%d,%08x;", i, i * 2654435761u);
      want += buf;
    }
    // Large pieces: below, at and above the buffer size, onto an empty and a part
    // filled buffer.
    const std::size_t sizes[] = {kBuffer - 1, 1, kBuffer, 3, kBuffer + 1, kBuffer, 5000,
                                 2 * kBuffer + 17, 48, kBuffer - 48};
    int seed = 0;
    for (std::size_t n : sizes) {
      const std::string s = pattern(n, ++seed);
      out.raw(s.data(), s.size());
      want += s;
      out.ch('|');
      want += '|';
      out.f(0.5f);
      want += "0.500000";
      out.lit("\n");
      want += "\n";
    }
    for (int i = 0; i < 30000; ++i) {
      out.ch(static_cast<char>('a' + i % 26));
      want += static_cast<char>('a' + i % 26);
      if (i % 1000 == 0) {
        out.print("%s=%4.2f\n", "v", 0.38);
        want += "v=0.38\n";
      }
    }
  }
  ASSERT_GT(want.size(), 6 * kBuffer);
  ASSERT_EQ(sink.text.size(), want.size());
  std::size_t diff = 0;
  while (diff < want.size() && sink.text[diff] == want[diff]) ++diff;
  EXPECT_EQ(diff, want.size()) << "first difference at byte " << diff;
}

// Accepts the first `good` writes, then refuses every one.
class FailingSink final : public drx::Sink {
 public:
  explicit FailingSink(int good = 0) : good_(good) {}
  bool write(const char*, std::size_t) override { return good_-- > 0; }

 private:
  int good_;
};

TEST(OutFailure, RefusedWritesMakeTheWriterFail) {
  {
    FailingSink sink;
    drx::Out out(sink);
    out.print("%d\n", 1);
    EXPECT_FALSE(out.flush());
    EXPECT_TRUE(out.failed());
    out.lit("later text");
    EXPECT_FALSE(out.flush());
    EXPECT_TRUE(out.failed());
  }
  {
    // A refusal on a flush the buffer makes by itself, after an accepted one.
    FailingSink sink(1);
    drx::Out out(sink);
    for (int i = 0; i < 40000; ++i) out.print("%08x\n", i);  // 360000 bytes
    EXPECT_TRUE(out.failed());
  }
  {
    // A piece larger than the buffer goes to the sink directly.
    FailingSink sink;
    drx::Out out(sink);
    const std::string big = pattern(3 * kBuffer, 1);
    out.raw(big.data(), big.size());
    EXPECT_TRUE(out.failed());
  }
}

// Accepts the first `good` writes, then throws; from the writer's delivery thread
// when `background`.
class ThrowingSink final : public drx::Sink {
 public:
  ThrowingSink(int good, bool background) : good_(good), background_(background) {}
  bool write(const char*, std::size_t) override {
    if (good_-- <= 0) throw std::runtime_error("sink gone");
    return true;
  }
  bool background() const override { return background_; }

 private:
  int good_;
  bool background_;
};

// A throwing sink is a failed write, on the calling thread and on the delivery
// thread alike, and the run goes on to its end.
TEST(OutFailure, ThrowingSinkIsAFailedWrite) {
  for (bool background : {false, true}) {
    for (int good : {0, 1, 3}) {
      SCOPED_TRACE(std::string(background ? "background" : "in place") + ", " +
                   std::to_string(good) + " good writes");
      ThrowingSink sink(good, background);
      drx::Out out(sink);
      for (int i = 0; i < 400000; ++i) out.print("%08x\n", i);  // 3.6 MB
      out.lit("after");
      EXPECT_FALSE(out.flush());
      EXPECT_TRUE(out.failed());
    }
  }
}

TEST(OutFailure, ConvertEndsWithStatusOneWhenStandardOutputFails) {
  drx::VrmlBackend vrml;
  drx::ObjBackend obj;
  drx::HackBackend hack;
  struct Prog {
    const drx::Build& build;
    drx::OutputBackend& backend;
  };
  const Prog progs[] = {{drx::kVrmlBuild, vrml}, {drx::kObjBuild, obj}, {drx::kHackBuild, hack}};
  for (const Prog& p : progs) {
    drxtest::DiscardFiles files;
    drx::StringSink good;
    EXPECT_EQ(drx::convert({.build = p.build, .scene_name = "scene.4ds"}, {}, p.backend, {.out = good, .files = files}), 0)
        << p.build.program;
    FailingSink bad;
    EXPECT_EQ(drx::convert({.build = p.build, .scene_name = "scene.4ds"}, {}, p.backend, {.out = bad, .files = files}), 1)
        << p.build.program;
  }
}

// ---- Locale ----------------------------------------------------------------------

TEST(OutLocale, DecimalCommaLocaleChangesNothing) {
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE.UTF-8 locale";
  const std::string printed = ours("%f %4.2f %d %08x\n", 1.5f, 0.37, -12345, 255);
  const std::string tie = fixed6(0.0078125f);
  const std::string big = fixed6(FLT_MAX);
  const std::string dbl = ours("%4.2f", 0.38);
  const bool comma = c_fixed6(1.5f) == "1,500000";  // the C library follows the locale
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_TRUE(comma);
  EXPECT_EQ(printed, "1.500000 0.37 -12345 000000ff\n");
  EXPECT_EQ(tie, "0.007812");
  EXPECT_EQ(big, "340282346638528859811704183484516925440.000000");
  EXPECT_EQ(dbl, "0.38");
}

}  // namespace
