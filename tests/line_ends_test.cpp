// DOS line ends of standard output: the "\n" to "\r\n" sink, whole conversions
// through it, the real programs where standard output is a DOS text stream, and the
// 80-bit arithmetic the placement needs on every thread of every system.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "harness.h"
#include "obj/obj_writer.h"
#include "reader/reader.h"
#include "reader/line_ends.h"

namespace {

using drxtest::Prog;

std::string through_crlf(const std::vector<std::string>& pieces) {
  drx::StringSink text;
  drx::CrLfSink dos(text);
  for (const std::string& p : pieces) EXPECT_TRUE(dos.write(p.data(), p.size()));
  return text.text;
}

TEST(CrLfSink, EveryLineFeedGetsACarriageReturn) {
  const struct {
    std::vector<std::string> in;
    std::string out;
  } cases[] = {
      {{""}, ""},
      {{"no line end"}, "no line end"},
      {{"\n"}, "\r\n"},
      {{"a\nb\n"}, "a\r\nb\r\n"},
      {{"\n\n\n"}, "\r\n\r\n\r\n"},
      // A literal that ends in "\r\n" gets one more carriage return.
      {{"ERROR reading scene4ds-file!\r\n"}, "ERROR reading scene4ds-file!\r\r\n"},
      {{"\r"}, "\r"},
      {{"a\r", "\nb"}, "a\r\r\nb"},
      {{"x\n", "", "\ny"}, "x\r\n\r\ny"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(through_crlf(c.in), c.out) << c.out;
  }
}

// Pieces longer than the sink's 64 KiB translation step, with line feeds at both
// sides of each step boundary.
TEST(CrLfSink, LongPiecesAcrossTheTranslationStep) {
  for (const std::size_t size : {65535u, 65536u, 65537u, 200000u}) {
    std::string in(size, 'x');
    for (const std::size_t at : {std::size_t{0}, std::size_t{65534}, std::size_t{65535},
                                 std::size_t{65536}, std::size_t{131071}, std::size_t{131072},
                                 size - 1}) {
      if (at < size) in[at] = '\n';
    }
    std::size_t lines = 0;
    for (char c : in) lines += c == '\n';
    const std::string out = through_crlf({in});
    SCOPED_TRACE(size);
    EXPECT_EQ(out.size(), size + lines);
    std::string back;
    EXPECT_TRUE(drxtest::from_dos_text(out, back));
    EXPECT_EQ(back, in);
  }
}

TEST(CrLfSink, AFailedWriteIsPassedOn) {
  class Refuses final : public drx::Sink {
   public:
    bool write(const char*, std::size_t) override { return false; }
  } refuses;
  drx::CrLfSink dos(refuses);
  EXPECT_FALSE(dos.write("a\n", 2));
}

// A whole conversion through the sink, the threaded paths included: the text with
// "\n" line ends, each written as "\r\n". The side files do not change.
TEST(CrLfSink, ConversionsOfTheExampleAndALargeMesh) {
  std::vector<std::uint8_t> example;
  {
    std::ifstream in(DRX_SOURCE_DIR "/examples/example.4ds", std::ios::binary);
    example.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_FALSE(example.empty());
  drxtest::SceneBuilder large;
  large.header(1).textured("a b.bmp").block_count(1);
  std::vector<drxtest::Tri> tris;
  for (std::uint16_t i = 0; i + 2 < 9000; ++i) {
    tris.push_back({i, static_cast<std::uint16_t>(i + 1), static_cast<std::uint16_t>(i + 2)});
  }
  large.object_with_levels(0, drxtest::yaw_tf(1, 2, 3, 2, 30),
                           {drxtest::simple_mesh(9000, tris, 1)}, "large");
  for (const auto& scene : {example, large.data()}) {
    for (Prog p : {Prog::kVrml, Prog::kObj, Prog::kHack}) {
      const drxtest::Result plain = drxtest::convert(p, scene);
      std::string expected;
      for (char c : plain.out) {
        if (c == '\n') expected += '\r';
        expected += c;
      }
      const drxtest::Result dos = drxtest::convert_dos(p, scene);
      EXPECT_EQ(dos.status, plain.status);
      EXPECT_TRUE(dos.out == expected) << "output differs";
      EXPECT_EQ(dos.files, plain.files);
    }
  }
}

// The real programs: on Windows standard output is a DOS text stream (run_binary
// checks every line end), and the messages that end in "\r\n" end in "\r\r\n".
TEST(DosLineEnds, ProgramsWriteThemWhereStandardOutputIsADosTextStream) {
  drxtest::TempDir dir;
  std::filesystem::create_directory(dir.at("scene.4ds"));
  const drxtest::Result r = drxtest::run_binary(Prog::kObj, {"scene.4ds"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "ERROR reading scene4ds-file!\r\n");
  EXPECT_EQ(r.raw, drxtest::kWindows ? "ERROR reading scene4ds-file!\r\r\n" : r.out);
  const drxtest::Result usage = drxtest::run_binary(Prog::kHack, {}, dir.path());
  EXPECT_EQ(usage.raw.find('\n'), (drxtest::kWindows ? usage.raw.find("\r\n") + 1 : usage.raw.find('\n')));
}

// Placement and composition are evaluated in the 80-bit format, also on the
// helper threads that place large mesh blocks: a thread that started with another
// precision (as threads do on Windows unless their start sets it) would round
// these sums to 53 bits.
TEST(ExtendedPrecision, LongDoubleHasSixtyFourBitsOnEveryThread) {
  EXPECT_EQ(std::numeric_limits<long double>::digits, 64);
  drx::Pool pool(3);
  std::vector<long double> got(16, 0);
  pool.for_each(16, [&](unsigned i) {
    volatile long double one = 1.0L;
    volatile long double tiny = 0x1p-63L;
    got[i] = (one + tiny) - one;
  });
  for (long double g : got) EXPECT_EQ(g, 0x1p-63L);
}

}  // namespace
