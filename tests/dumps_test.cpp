// The annotation helpers: hex-and-character dump lines, float lines and the
// two-name field of node records, each run on a small buffer of its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hack/hack_writer.h"
#include "harness.h"
#include "obj/obj_writer.h"
#include "vrml/vrml_writer.h"

namespace {

using drxtest::ReaderState;

struct BuildCase {
  const char* name;
  const drx::Build* build;
};
const BuildCase kBuilds[] = {
    {"vrml", &drx::kVrmlBuild}, {"obj", &drx::kObjBuild}, {"hack", &drx::kHackBuild}};

std::vector<std::uint8_t> operator""_b(const char* s, std::size_t n) {
  return std::vector<std::uint8_t>(s, s + n);
}

TEST(ShowChar, OnlyPrintableAsciiShowsItself) {
  const struct {
    unsigned byte;
    char shown;
  } cases[] = {{0x00, '.'}, {0x0a, '.'}, {0x1f, '.'}, {0x20, ' '}, {0x41, 'A'},
               {0x7e, '~'}, {0x7f, '.'}, {0x80, '.'}, {0xff, '.'}};
  for (const auto& c : cases) {
    EXPECT_EQ(drx::showchar(static_cast<std::uint8_t>(c.byte)), c.shown) << std::hex << c.byte;
  }
}

// 20 bytes: "4DS", NUL, the edges of the printable range, letters, 0xff, a line feed,
// then "xyz" and NUL.
const std::vector<std::uint8_t> kDumpBytes = {0x34, 0x44, 0x53, 0x00, 0x1f, 0x20, 0x7e,
                                              0x7f, 0x41, 0x42, 0x43, 0x61, 0x62, 0x63,
                                              0xff, 0x0a, 0x78, 0x79, 0x7a, 0x00};

TEST(DumpLine, SixteenByteRangeHasNoFillerBlanks) {
  for (const BuildCase& b : kBuilds) {
    SCOPED_TRACE(b.name);
    ReaderState bench(*b.build, kDumpBytes);
    EXPECT_EQ(drx::printhex(bench.run(), 0, 16), 16u);
    EXPECT_EQ(bench.text(),
              "# 34 44 53 00 1f 20 7e 7f 41 42 43 61 62 63 ff 0a    4DS.. ~.ABCabc..\n");
  }
}

TEST(DumpLine, FourByteRangeGetsFourFillerBlanks) {
  ReaderState bench(drx::kObjBuild, kDumpBytes);
  EXPECT_EQ(drx::printhex(bench.run(), 4, 8), 8u);
  EXPECT_EQ(bench.text(), "# 1f 20 7e 7f        . ~.\n");
}

TEST(DumpLine, RangesWithoutPrefix) {
  const struct {
    std::size_t start, end;
    std::string line;
  } cases[] = {
      {0, 0, "   \n"},
      {5, 3, "   \n"},
      {0, 1, "34     4\n"},
      {0, 15,
       "34 44 53 00 1f 20 7e 7f 41 42 43 61 62 63 ff    " + std::string(15, ' ') +
           "4DS.. ~.ABCabc.\n"},
      // Longer than 16 bytes: still one line, no filler.
      {0, 17, "34 44 53 00 1f 20 7e 7f 41 42 43 61 62 63 ff 0a 78    4DS.. ~.ABCabc..x\n"},
      // Reaching past the end of the buffer: only the bytes it has.
      {16, 32, "78 79 7a 00        xyz.\n"},
      {18, 1000, "7a 00      z.\n"},
      {20, 36, "   \n"},
      {40, 56, "   \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
    ReaderState bench(drx::kVrmlBuild, kDumpBytes);
    drx::printrhex(bench.run(), c.start, c.end);
    EXPECT_EQ(bench.text(), c.line);
  }
}

TEST(DumpLine, PrefixedDumpPastTheEndReturnsTheAskedEnd) {
  ReaderState bench(drx::kHackBuild, kDumpBytes);
  EXPECT_EQ(drx::printhex(bench.run(), 16, 32), 32u);
  EXPECT_EQ(drx::printhex(bench.run(), 30, 46), 46u);
  EXPECT_EQ(bench.text(), "# 78 79 7a 00        xyz.\n#    \n");
}

TEST(DumpLine, EmptyFileDumpsNothingButSeparators) {
  ReaderState bench(drx::kObjBuild, {});
  drx::printhex(bench.run(), 0, 16);
  EXPECT_EQ(bench.text(), "#    \n");
}

// 1.5 = 3fc00000, -2.25 = c0100000, 0.1 = 3dcccccd, stored from byte 1 on, so
// that the floats sit at unaligned positions.
const std::vector<std::uint8_t> kFloatBytes = {0xee, 0x00, 0x00, 0xc0, 0x3f, 0x00, 0x00,
                                               0x10, 0xc0, 0xcd, 0xcc, 0xcc, 0x3d};

TEST(FloatLines, OneLineOfFloats) {
  ReaderState bench(drx::kVrmlBuild, kFloatBytes);
  drx::printrfloats(bench.run(), 3, 1);
  drx::printrfloats(bench.run(), 1, 5);
  drx::printrfloats(bench.run(), 0, 1);
  EXPECT_EQ(bench.text(), "1.500000 -2.250000 0.100000 \n-2.250000 \n\n");
}

TEST(FloatLines, IndexedFloatLines) {
  ReaderState bench(drx::kObjBuild, kFloatBytes);
  EXPECT_EQ(drx::printfloats(bench.run(), 3, 1), 13u);
  EXPECT_EQ(bench.text(),
            "# [ 0] 00 00 c0 3f --> 1.500000\n"
            "# [ 1] 00 00 10 c0 --> -2.250000\n"
            "# [ 2] cd cc cc 3d --> 0.100000\n");
}

TEST(FloatLines, IndexIsTwoWide) {
  std::vector<std::uint8_t> bytes(44, 0);
  ReaderState bench(drx::kObjBuild, bytes);
  EXPECT_EQ(drx::printfloats(bench.run(), 11, 0), 44u);
  const std::string t = bench.text();
  EXPECT_NE(t.find("\n# [ 9] 00 00 00 00 --> 0.000000\n# [10] 00 00 00 00 --> 0.000000\n"),
            std::string::npos)
      << t;
}

TEST(FloatLines, HackPositionLines) {
  drx::FloatField f[3];
  for (unsigned i = 0; i < 3; ++i) {
    f[i].pos = 1 + 4 * i;
    std::memcpy(f[i].bytes, &kFloatBytes[1 + 4 * i], 4);
  }
  drx::StringSink sink;
  {
    drx::Out out(sink);
    drx::float_lines(out, f, 3);
  }
  EXPECT_EQ(sink.text,
            "#       00000001 --> 00 00 c0 3f = 1.500000\n"
            "#       00000005 --> 00 00 10 c0 = -2.250000\n"
            "#       00000009 --> cd cc cc 3d = 0.100000\n");
}

TEST(TwoNames, EmptyFirstNameIsRobj) {
  for (const BuildCase& b : kBuilds) {
    SCOPED_TRACE(b.name);
    ReaderState bench(*b.build, {0xaa, 0x00, 0x03, 'a', 'b', 'c'});
    std::strcpy(bench.run().walk.this_mat, "previous");
    EXPECT_EQ(drx::print2names(bench.run(), 1), 5u);
    EXPECT_STREQ(bench.run().walk.this_mat, "ROBJ");
    EXPECT_EQ(bench.text(), "# Name1 [00]:  \n# Name2 [03]:  abc\n");
  }
}

TEST(TwoNames, BlanksAndControlBytesLeaveTheObjectName) {
  // A, blank, B, 0x01, C: the object name joins the letters; the line shows all five
  // bytes, the control byte as a blank in every build.
  for (const BuildCase& b : kBuilds) {
    SCOPED_TRACE(b.name);
    ReaderState bench(*b.build, {0x05, 'A', ' ', 'B', 0x01, 'C', 0x00});
    EXPECT_EQ(drx::print2names(bench.run(), 0), 7u);
    EXPECT_STREQ(bench.run().walk.this_mat, "ABC");
    EXPECT_EQ(bench.text(), "# Name1 [05]:  A B C\n# Name2 [00]:  \n");
  }
}

TEST(TwoNames, LineBytesAboveControlRangeAreKept) {
  // NUL and 0x1f become blanks; 0x7f and 0xe9 are written as they are. A NUL does
  // not end the name line.
  for (const BuildCase& b : kBuilds) {
    SCOPED_TRACE(b.name);
    ReaderState bench(*b.build, {0x04, 'n', 0x00, 0x1f, 'm', 0x04, 0x7f, 'x', 0xe9, 0x09});
    EXPECT_EQ(drx::print2names(bench.run(), 0), 10u);
    EXPECT_STREQ(bench.run().walk.this_mat, "nm");
    EXPECT_EQ(bench.text(), "# Name1 [04]:  n  m\n# Name2 [04]:  \x7fx\xe9 \n");
  }
}

TEST(TwoNames, ShorterNameReplacesTheWholeObjectName) {
  ReaderState bench(drx::kObjBuild, "\x08LONGNAME\x00\x02" "AB\x00"_b);
  drx::print2names(bench.run(), 0);
  EXPECT_STREQ(bench.run().walk.this_mat, "LONGNAME");
  EXPECT_EQ(drx::print2names(bench.run(), 10), 4u);
  EXPECT_STREQ(bench.run().walk.this_mat, "AB");
  EXPECT_EQ(bench.text(), "# Name1 [08]:  LONGNAME\n# Name2 [00]:  \n# Name1 [02]:  AB\n# Name2 [00]:  \n");
}

TEST(TwoNames, LongNamesKeepThirtyNineBytes) {
  // 45 letters: the object name keeps the first 39, the line shows all 45.
  std::string letters;
  for (int i = 0; i < 45; ++i) letters += static_cast<char>('a' + i % 26);
  // 60 bytes with a blank after every two letters: 40 letters, of which 39 are kept.
  std::string spaced, joined;
  for (int i = 0; i < 60; ++i) {
    const char c = i % 3 == 2 ? ' ' : static_cast<char>('A' + i % 26);
    spaced += c;
    if (c != ' ') joined += c;
  }
  ASSERT_EQ(joined.size(), 40u);
  const struct {
    std::string name, kept;
  } cases[] = {{letters, letters.substr(0, 39)}, {spaced, joined.substr(0, 39)}};
  for (const BuildCase& b : kBuilds) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << b.name << " " << c.name);
      std::vector<std::uint8_t> bytes;
      bytes.push_back(static_cast<std::uint8_t>(c.name.size()));
      bytes.insert(bytes.end(), c.name.begin(), c.name.end());
      bytes.push_back(0x02);
      bytes.push_back('z');
      bytes.push_back('z');
      ReaderState bench(*b.build, bytes);
      EXPECT_EQ(drx::print2names(bench.run(), 0), c.name.size() + 4);
      EXPECT_EQ(std::string(bench.run().walk.this_mat), c.kept);
      char l1[8];
      std::snprintf(l1, sizeof l1, "%02x", static_cast<unsigned>(c.name.size()));
      EXPECT_EQ(bench.text(), "# Name1 [" + std::string(l1) + "]:  " + c.name + "\n# Name2 [02]:  zz\n");
    }
  }
}

TEST(TwoNames, FieldPastTheEndIsTruncation) {
  // The second length byte lies behind the end of the buffer.
  ReaderState bench(drx::kVrmlBuild, {0x02, 'a', 'b'});
  try {
    drx::print2names(bench.run(), 0);
    FAIL() << "no truncation";
  } catch (const drx::Truncated& t) {
    EXPECT_EQ(t.pos, 3u);
    EXPECT_EQ(t.need, 1u);
  }
  // A first name longer than what is left.
  ReaderState bench2(drx::kHackBuild, {0x09, 'a', 'b'});
  try {
    drx::print2names(bench2.run(), 0);
    FAIL() << "no truncation";
  } catch (const drx::Truncated& t) {
    EXPECT_EQ(t.pos, 1u);
    EXPECT_EQ(t.need, 9u);
  }
}

}  // namespace
