// The 16-byte scene header and the material section: the annotation of each record
// layout, what lands in the material tables, the section's ends, the table limit and
// files that end inside the section.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "hack/hack_writer.h"
#include "obj/obj_writer.h"
#include "vrml/vrml_writer.h"

namespace {

using drxtest::convert;
using drxtest::preamble;
using drxtest::Prog;
using drxtest::Result;
using drxtest::SceneBuilder;

// For the tests that expect the same text from the three programs. Tests where the name lines
// matter mostly loop over kVrml and kObj alone and check kHack apart, because its name lines also
// carry a file offset.
const Prog kProgs[] = {Prog::kVrml, Prog::kObj, Prog::kHack};
const char* prog_name(Prog p) { return p == Prog::kVrml ? "vrml" : p == Prog::kObj ? "obj" : "hack"; }

// Reads the material section of `scene` alone, so that the tables can be looked at.
class Section {
 public:
  // The section is read right here, so a finished Section can only be inspected. What
  // read_materials returns goes into end_ in the body, after state_ has been built from the
  // scene's bytes.
  Section(const drx::Build& build, const SceneBuilder& scene) : state_(build, scene.data()) {
    end_ = drx::read_materials(state_.run());
  }
  // The material table as the back ends are handed it.
  const drx::MaterialTable& table() const { return state_.materials(); }
  // File offset at which the section stopped. Behind a complete section this is where the block
  // count begins; at an unrecognised code it is the code's own first byte, which stays unread for
  // the walk.
  std::size_t end() const { return end_; }
  std::string mats(int i) const { return table().rows[i].texture; }
  // The same row's name with its blanks taken out: "a b.bmp" in mats() is "ab.bmp" here.
  std::string splmats(int i) const { return table().rows[i].blank_free; }
  std::string text() { return state_.text(); }

 private:
  drxtest::ReaderState state_;
  std::size_t end_ = 0;
};

// The output from the header dump up to and including the walk's block count lines.
std::string through_count(const std::string& out) {
  // If the header dump is missing, start is npos and the second search, which begins there, finds
  // nothing either. Both cases return the whole output behind "(missing) ", so a failed comparison
  // shows what was really written.
  const std::size_t start = out.find("# HEADER:\n");
  const std::size_t count = out.find("# total blocks in file = ", start);
  if (start == std::string::npos || count == std::string::npos) return "(missing) " + out;
  const std::size_t end = out.find("\n# \n", count);
  // The 4 is the length of "\n# \n", so the closing comment line belongs to the result. Stopping
  // there keeps whatever the block walk prints next out of the comparison.
  return out.substr(start, end + 4 - start);
}

// Steps on by one character after a hit, so overlapping matches would count separately. The
// strings searched for here cannot overlap themselves.
std::size_t count_of(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

// Colours used by most fixtures and their lines.
const float kCol[10] = {0.5f, 0.25f, 0.125f, 1, 2, 3, 0, -1, 0.75f, 4};
// Lines for the first nine values of kCol, common to both record layouts. The values are sums of
// powers of two with few decimals, so six printed digits show them exactly and the table checks
// can compare floats with ==.
const char kCol3Lines[] =
    "# ambient: 0.500000 0.250000 0.125000 \n"
    "# diffuse: 1.000000 2.000000 3.000000 \n"
    "# emissive: 0.000000 -1.000000 0.750000 \n";
// The tenth value is labelled "spare" when the record holds ten floats and "spare1" when it holds
// eleven; the eleventh is then "spare2", which the tests set to -8.5 when they expect this text.
const std::string kCol44 = std::string(kCol3Lines) + "# spare  4.000000 \n";
const std::string kCol48 = std::string(kCol3Lines) + "# spare1 4.000000 \n# spare2 -8.500000 \n";
const float kZero[10] = {};
const std::string kZero44 =
    "# ambient: 0.000000 0.000000 0.000000 \n# diffuse: 0.000000 0.000000 0.000000 \n"
    "# emissive: 0.000000 0.000000 0.000000 \n# spare  0.000000 \n";

// The dump line of the 16-byte header, whose last two bytes are the material count, low byte
// first: 1001 is 0x03e9 and shows as "e9 03". The text column has fixed dots for these two bytes,
// so this only fits counts whose bytes are both outside 0x20 to 0x7e, as 0, 1, 2, 1001 and 0xffff
// are.
std::string header_line(unsigned maxobj) {
  char b[80];
  std::snprintf(b, sizeof b, "# 34 44 53 00 00 00 00 00 00 00 00 00 00 00 %02x %02x    4DS.............\n",
                maxobj & 0xff, maxobj >> 8);
  return b;
}

// Follows the last record once the declared number of materials has been read. A section that ends
// at an unknown code or at a cut does not print it, so its presence tells a complete section from
// a broken-off one.
const char kAllRead[] = "\n\n# all objects read -- entering vertice-block mode\n\n";

// The one test that compares a whole output from the preamble to the rest dump. Offsets add up as
// 0x10 + 45 = 0x3d, then 0x3d + 44 = 0x69 for the name's length byte, 0x6a + 7 = 0x71 for the
// count and 0x73 for the rest.
TEST(MaterialSection, WholeSectionOfTwoRecords) {
  // 0x10: a record without names, its length byte 07 consumed alone (45 bytes);
  // 0x3d: one name "a b.bmp" with its length byte at 0x69; 0x71: the block count,
  // then 5 bytes that only the rest dump shows.
  SceneBuilder b;
  // Written byte by byte because the closing length byte has to be 07. A reader that took it as a
  // real name length would swallow seven bytes of the next record and miss the code at 0x3d.
  b.header(2).code4(0x01000000);
  for (float v : kCol) b.f32(v);
  b.u8(0x07);
  b.material(0x01000010, kCol, {"a b.bmp"}).block_count(0).str("abcde");
  // Checks the fixture itself before any output is compared: the expected text below has offsets
  // written out by hand, which would no longer fit if the builder laid the bytes out differently.
  // The other position checks in these tests do the same.
  ASSERT_EQ(b.pos(), 0x78u);
  const std::string first =
      "# HEADER:\n" + header_line(2) + "\n" +
      "# Pos: 00000010   type: 01000000   material: 0000/0002 (2)\n" + kCol44 + "\n" +
      "# Pos: 0000003d   type: 01000010   material: 0001/0002 (2)\n" + kCol44;
  const std::string rest = std::string(kAllRead) +
                           "# \n# total blocks in file = 0000 ( 0 )\n# \n"
                           "\n\n# this is the rest:\n# [00000073]  61 62 63 64 65         abcde\n";
  for (Prog p : {Prog::kVrml, Prog::kObj}) {
    SCOPED_TRACE(prog_name(p));
    const Result r = convert(p, b);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, preamble(p) + first + "# Filename1[07] = a b.bmp\n" + rest);
  }
  // Only the name line differs from the other two programs: it starts with the offset of the
  // name's first byte, 0x6a, one behind its length byte at 0x69.
  const Result r = convert(Prog::kHack, b);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, preamble(Prog::kHack) + first + "# 0000006a --> Filename1[07] = a b.bmp\n" + rest);

  Section s(drx::kObjBuild, b);
  EXPECT_EQ(s.end(), 0x71u);
  EXPECT_EQ(s.table().declared, 2);
  EXPECT_EQ(s.table().read, 2);
  EXPECT_EQ(s.mats(0), "");
  EXPECT_EQ(s.mats(1), "a b.bmp");
  EXPECT_EQ(s.splmats(1), "ab.bmp");
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(s.table().rows[0].colours[i], kCol[i]);
    EXPECT_EQ(s.table().rows[1].colours[i], kCol[i]);
  }
}

// One record layout and what is expected of it. The flag and the number of names must agree with
// the type code, since the test builds the bytes from them while the reader goes by the code
// alone.
struct LayoutCase {
  const char* what;
  std::uint32_t code;
  bool layout48;
  std::vector<std::string> names;
  std::string lines;  // from the Pos line to the last name line
  // Counted from the type code to the last name, without the block count: 44 or 48 bytes, then one
  // length byte plus the text for each name. "one.bmp" and "second.tga" give 44 + 8 + 11 = 63. A
  // record without names still has one length byte, hence 45.
  std::size_t size;   // bytes the record takes
};

// Each case is a scene with a single record, so a layout read too short or too long shows at once
// in the block count that follows it.
TEST(MaterialSection, EachLayout) {
  const LayoutCase cases[] = {
      {"44, no names", 0x01008000, false, {},
       "# Pos: 00000010   type: 01008000   material: 0000/0001 (1)\n" + kCol44, 45},
      {"44, one name", 0x01808480, false, {"t.bmp"},
       "# Pos: 00000010   type: 01808480   material: 0000/0001 (1)\n" + kCol44 +
           "# Filename1[05] = t.bmp\n",
       50},
      {"44, two names", 0x01808450, false, {"one.bmp", "second.tga"},
       "# Pos: 00000010   type: 01808450   material: 0000/0001 (1)\n" + kCol44 +
           "# Filename1[07] = one.bmp\n# Filename2[0a] = second.tga\n",
       63},
      {"48, two names", 0x01010c00, true, {"x.bmp", "yy.bmp"},
       "# Pos: 00000010   type: 01010c00   material: 0000/0001 (1)\n" + kCol48 +
           "# Filename1[05] = x.bmp\n# Filename2[06] = yy.bmp\n",
       61},
      {"48, three names", 0x01918c40, true, {"a.bmp", "b.bmp", "c c.bmp"},
       "# Pos: 00000010   type: 01918c40   material: 0000/0001 (1)\n" + kCol48 +
           "# Filename1[05] = a.bmp\n# Filename2[05] = b.bmp\n# Filename3[07] = c c.bmp\n",
       68},
  };
  for (const LayoutCase& c : cases) {
    SceneBuilder b;
    b.header(1).code4(c.code);
    for (float v : kCol) b.f32(v);
    // The eleventh float makes the fixed part 48 bytes long instead of 44. It has to come before
    // the names, as the first length byte follows the last float directly.
    if (c.layout48) b.f32(-8.5f);
    if (c.names.empty()) b.u8(0);
    for (const std::string& n : c.names) b.name(n);
    ASSERT_EQ(b.pos(), 16 + c.size) << c.what;
    // The block count shows where the section ended.
    b.block_count(0x0102);
    // The count 0x0102 has two different bytes, so a wrong byte order or an offset that is off by
    // one gives another number than 258. The hack program is left out because of the offsets in
    // its name lines.
    for (Prog p : {Prog::kVrml, Prog::kObj}) {
      SCOPED_TRACE(testing::Message() << c.what << " " << prog_name(p));
      const Result r = convert(p, b);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(through_count(r.out), "# HEADER:\n" + header_line(1) + "\n" + c.lines + kAllRead +
                                          "# \n# total blocks in file = 0102 ( 258 )\n# \n");
    }
  }
}

// The second record has an empty first name: its length byte is at 0x52 + 44 = 0x7e, so the line
// shows 0x7f, which is already the second name's length byte, and "zz" begins at 0x80.
TEST(MaterialSection, HackNameLinesShowWhereEachNameBegins) {
  // Length bytes at 0x40, 0x46 and 0x4c; the names right behind them.
  SceneBuilder b;
  b.header(2).material(0x01858c40, kCol, {"a.bmp", "b.bmp", "c.bmp"}, true, -8.5f);
  ASSERT_EQ(b.pos(), 0x52u);
  b.material(0x01800446, kZero, {"", "zz"}).block_count(7);
  const Result r = convert(Prog::kHack, b);
  EXPECT_EQ(through_count(r.out),
            "# HEADER:\n" + header_line(2) + "\n" +
                "# Pos: 00000010   type: 01858c40   material: 0000/0002 (2)\n" + kCol48 +
                "# 00000041 --> Filename1[05] = a.bmp\n"
                "# 00000047 --> Filename2[05] = b.bmp\n"
                "# 0000004d --> Filename3[05] = c.bmp\n\n"
                "# Pos: 00000052   type: 01800446   material: 0001/0002 (2)\n" +
                kZero44 +
                "# 0000007f --> Filename1[00] = \n"
                "# 00000080 --> Filename2[02] = zz\n" +
                kAllRead + "# \n# total blocks in file = 0007 ( 7 )\n# \n");
}

// The table has one name per material. A second name replaces the first even when it is empty, and
// a third is read and printed but not stored. The "shorter second" case makes sure that nothing of
// a longer first name remains behind the new one.
TEST(MaterialSection, NamesInTheTables) {
  const struct {
    const char* what;
    std::uint32_t code;
    bool layout48;
    std::vector<std::string> names;
    std::string mats, splmats;
  } cases[] = {
      {"no names", 0x01000000, false, {}, "", ""},
      {"one name", 0x01000400, false, {"Wall 01.bmp"}, "Wall 01.bmp", "Wall01.bmp"},
      {"blanks everywhere", 0x01000600, false, {"  my  tex .BMP "}, "  my  tex .BMP ", "mytex.BMP"},
      {"second replaces first", 0x01800440, false, {"first.bmp", "sec ond.bmp"}, "sec ond.bmp",
       "second.bmp"},
      {"shorter second", 0x01848810, true, {"a_long_first_name.bmp", "b.bmp"}, "b.bmp", "b.bmp"},
      {"empty second", 0x01808440, false, {"first.bmp", ""}, "", ""},
      {"third not kept", 0x01848c40, true, {"one.bmp", "two.bmp", "three.bmp"}, "two.bmp",
       "two.bmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SceneBuilder b;
    b.header(1).code4(c.code);
    for (float v : kCol) b.f32(v);
    if (c.layout48) b.f32(-8.5f);
    if (c.names.empty()) b.u8(0);
    for (const std::string& n : c.names) b.name(n);
    // Taken before the block count is added, so it is the offset where the section has to stop.
    const std::size_t end = b.pos();
    b.block_count(0);
    Section s(drx::kVrmlBuild, b);
    EXPECT_EQ(s.end(), end);
    EXPECT_EQ(s.mats(0), c.mats);
    EXPECT_EQ(s.splmats(0), c.splmats);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(s.table().rows[0].colours[i], kCol[i]) << i;
    // Rows that no record reaches stay empty.
    EXPECT_EQ(s.mats(1), "");
    EXPECT_EQ(s.table().rows[1].colours[0], 0.0f);
  }
}

// A row has ten colour values. The eleventh float of the 48-byte layout must neither replace the
// tenth, which stays 4.0, nor run over into the first value of the next row.
TEST(MaterialSection, SecondSpareIsNotKept) {
  SceneBuilder b;
  b.header(1).material(0x01950800, kCol, {"a", "b"}, true, -8.5f).block_count(0);
  Section s(drx::kObjBuild, b);
  EXPECT_EQ(s.table().rows[0].colours[9], 4.0f);
  EXPECT_EQ(s.table().rows[1].colours[0], 0.0f);
}

// A special record takes 18 bytes: the code and 14 more, of which the dump shows the first 13.
// From 0x10 the next ones start at 0x22 and 0x34, and the two materials take 45 and 50 bytes, up
// to 0x93.
TEST(MaterialSection, SpecialRecordsTakeNoRow) {
  // Two special records before the first material: the counter shows -1 as eight
  // f digits, and the rows go to the two materials behind them.
  SceneBuilder b;
  b.header(2).code4(0x14000000);
  for (char c = 'a'; c <= 'm'; ++c) b.u8(static_cast<unsigned>(c));
  // The record's last byte, which the 17-byte dump line leaves out. Without it the next code would
  // be read one byte too late.
  b.u8(0);
  b.special(0x1e010000);
  ASSERT_EQ(b.pos(), 0x34u);
  b.material(0x01000000, kZero, {});
  b.material(0x01000010, kCol, {"x.bmp"});
  ASSERT_EQ(b.pos(), 0x93u);
  b.block_count(0);
  const std::string expected =
      "# HEADER:\n" + header_line(2) + "\n" +
      "# Pos: 00000010   type: 14000000   material: ffffffff/0002 (2)\n"
      "# 14 00 00 00 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d    ....abcdefghijklm\n\n"
      "# Pos: 00000022   type: 1e010000   material: ffffffff/0002 (2)\n"
      "# 1e 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00    .................\n\n"
      "# Pos: 00000034   type: 01000000   material: 0000/0002 (2)\n" +
      kZero44 + "\n" + "# Pos: 00000061   type: 01000010   material: 0001/0002 (2)\n" + kCol44 +
      "# Filename1[05] = x.bmp\n" + kAllRead + "# \n# total blocks in file = 0000 ( 0 )\n# \n";
  for (Prog p : {Prog::kVrml, Prog::kObj}) {
    SCOPED_TRACE(prog_name(p));
    EXPECT_EQ(through_count(convert(p, b).out), expected);
  }
  Section s(drx::kHackBuild, b);
  EXPECT_EQ(s.end(), 0x93u);
  // Only materials count as read. If special records counted too, this would be 4 and the name
  // would sit in a later row.
  EXPECT_EQ(s.table().read, 2);
  EXPECT_EQ(s.mats(0), "");
  EXPECT_EQ(s.mats(1), "x.bmp");
  EXPECT_EQ(s.table().rows[1].colours[9], 4.0f);
}

// The counter moves on with materials only. The special record at 0x3d therefore shows 0000, the
// number of the material before it, and the material at 0x4f shows 0001.
TEST(MaterialSection, SpecialAfterMaterialShowsTheNextRow) {
  SceneBuilder b;
  b.header(2).material(0x01000000, kZero, {}).special().material(0x01000000, kZero, {}).block_count(0);
  const std::string out = convert(Prog::kObj, b).out;
  EXPECT_NE(out.find("# Pos: 00000010   type: 01000000   material: 0000/0002 (2)\n"), std::string::npos);
  EXPECT_NE(out.find("# Pos: 0000003d   type: 14000000   material: 0000/0002 (2)\n"), std::string::npos);
  EXPECT_NE(out.find("# Pos: 0000004f   type: 01000000   material: 0001/0002 (2)\n"), std::string::npos);
  EXPECT_NE(out.find(kAllRead), std::string::npos);
}

// The walk after a section that ended at an unrecognised code: it reads the block
// count from the code's first two bytes (03 00) and the code 12 00 00 behind them
// as a DEBUG block.
std::string debug_walk(Prog p, unsigned count) {
  // Fits only a section that ended at 0x10: the count is at 0x10, the block code at 0x12, and the
  // printed position 0x15 is the one behind the three code bytes. A test whose section ends
  // elsewhere has to spell these lines out.
  char line[120];
  std::snprintf(line, sizeof line,
                "# \n# total blocks in file = %04x ( %u )\n# \n"
                "\n# .\n# Vertex-Blocktype 120000 @ 00000015  BLOX 0/%u\n",
                count, count, count);
  std::string s = line;
  // The hack program does not print the lod lines for this block.
  if (p != Prog::kHack) s += "# lod is 0\n# UNKNOWN CASE...\n";
  s += "# **ANIMATION-TYPE??  \n# 12 00 00 --> DEBUG [ notail ]\n\n\n# ***** ENTERING DEBUG MODE *****\n\n";
  return s;
}

// The file has 260 bytes from the code on, four more than the dump shows, so this checks the limit
// of 256 and not the end of the file.
TEST(MaterialSection, UnknownCodeDumpsTwoHundredFiftySixBytes) {
  SceneBuilder b;
  b.header(1).bytes({0x03, 0x00, 0x12, 0x00, 0x00});
  // Filler that varies from byte to byte, so that a repeated or skipped dump line would differ. It
  // starts at file offset 21, where 21 * 7 + 3 = 150 gives the 0x96 in the literal line below.
  for (unsigned i = 21; i < 276; ++i) b.u8((i * 7 + 3) & 0xff);
  ASSERT_EQ(b.pos(), 276u);
  // 16 lines of 16 bytes from 0x10; the four bytes behind them are not shown.
  std::string dump;
  for (std::size_t line = 0; line < 16; ++line) {
    std::string hex = "# ", chars;
    for (std::size_t i = 0; i < 16; ++i) {
      const std::uint8_t c = b.data()[16 + 16 * line + i];
      char h[4];
      std::snprintf(h, sizeof h, "%02x ", c);
      hex += h;
      // Bytes from 0x20 to 0x7e stand for themselves in the text column, others become a dot.
      chars += c >= 0x20 && c <= 0x7e ? static_cast<char>(c) : '.';
    }
    dump += hex + "   " + chars + "\n";
  }
  // Compares the dump built by the loop with a literal first line, so that a mistake in the loop
  // cannot pass unnoticed. The 72 characters are that line of 70 with its line end, and the "# "
  // of the next.
  EXPECT_EQ(dump.substr(0, 72),
            "# 03 00 12 00 00 96 9d a4 ab b2 b9 c0 c7 ce d5 dc    ................\n"
            "# ");
  for (Prog p : kProgs) {
    SCOPED_TRACE(prog_name(p));
    const Result r = convert(p, b);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, preamble(p) + "# HEADER:\n" + header_line(1) + "\n" +
                         "\n# Pos: 00000010   type: 03001200   **UNKNOWN TYPE!!**\n\n" + dump + "\n" +
                         debug_walk(p, 3));
  }
  Section s(drx::kObjBuild, b);
  // The unknown code is not consumed: the end stays at 16, and that is why the walk takes 03 00 as
  // a block count of 3.
  EXPECT_EQ(s.end(), 16u);
  EXPECT_EQ(s.table().read, 0);
}

// A short dump line is not padded to the full width. Behind the usual gap of four blanks come as
// many blanks as the line has bytes, so the four bytes of the last line are followed by eight
// blanks.
TEST(MaterialSection, UnknownCodeDumpStopsAtTheEndOfTheFile) {
  // 36 bytes: the dump shows one full line and one of the last four bytes. With a
  // material count of 0 the section reads the block stream's first bytes as a code.
  for (unsigned maxobj : {0u, 1u}) {
    SceneBuilder b;
    b.header(maxobj).bytes({0x02, 0x00, 0x12, 0x00, 0x00}).str("ABCDEFGHIJKLMNO");
    ASSERT_EQ(b.pos(), 36u);
    for (Prog p : kProgs) {
      SCOPED_TRACE(testing::Message() << prog_name(p) << " maxobj " << maxobj);
      const Result r = convert(p, b);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, preamble(p) + "# HEADER:\n" + header_line(maxobj) + "\n" +
                           "\n# Pos: 00000010   type: 02001200   **UNKNOWN TYPE!!**\n\n"
                           "# 02 00 12 00 00 41 42 43 44 45 46 47 48 49 4a 4b    .....ABCDEFGHIJK\n"
                           "# 4c 4d 4e 4f        LMNO\n\n" +
                           debug_walk(p, 2));
    }
  }
}

// With 5 + 11 bytes behind the header the dump ends together with both its line and the file, the
// case in which a loop that checks too late would print an empty "# " line.
TEST(MaterialSection, UnknownCodeDumpOfExactlyOneLine) {
  // The file ends 16 bytes behind the code's start: one line, no empty second line.
  SceneBuilder b;
  b.header(0).bytes({0x01, 0x00, 0x12, 0x00, 0x00}).zeros(11);
  const Result r = convert(Prog::kVrml, b);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, preamble(Prog::kVrml) + "# HEADER:\n" + header_line(0) + "\n" +
                       "\n# Pos: 00000010   type: 01001200   **UNKNOWN TYPE!!**\n\n"
                       "# 01 00 12 00 00 00 00 00 00 00 00 00 00 00 00 00    ................\n\n" +
                       debug_walk(Prog::kVrml, 1));
}

// A declared count of 0 sets no end, so records are read until a code is not recognised. The two
// records end at 0x3d and 0x6f, the walk starts at 0x6f, and the block position is 0x6f + 2 + 3 =
// 0x74. "All objects read" is not printed.
TEST(MaterialSection, CountZeroReadsUntilAnUnknownCode) {
  SceneBuilder b;
  b.header(0).material(0x01000000, kZero, {}).material(0x01002404, kCol, {"q.bmp"});
  ASSERT_EQ(b.pos(), 0x6fu);
  b.bytes({0x03, 0x00, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  const Result r = convert(Prog::kObj, b);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            preamble(Prog::kObj) + "# HEADER:\n" + header_line(0) + "\n" +
                "# Pos: 00000010   type: 01000000   material: 0000/0000 (0)\n" + kZero44 + "\n" +
                "# Pos: 0000003d   type: 01002404   material: 0001/0000 (0)\n" + kCol44 +
                "# Filename1[05] = q.bmp\n\n"
                "\n# Pos: 0000006f   type: 03001200   **UNKNOWN TYPE!!**\n\n"
                "# 03 00 12 00 00 00 00 00 00 00    " +
                std::string(10, ' ') + "..........\n\n" +
                "# \n# total blocks in file = 0003 ( 3 )\n# \n"
                "\n# .\n# Vertex-Blocktype 120000 @ 00000074  BLOX 0/3\n# lod is 0\n# UNKNOWN CASE...\n"
                "# **ANIMATION-TYPE??  \n# 12 00 00 --> DEBUG [ notail ]\n\n\n# ***** ENTERING DEBUG MODE *****\n\n");
  Section s(drx::kObjBuild, b);
  EXPECT_EQ(s.end(), 0x6fu);
  EXPECT_EQ(s.table().read, 2);
  // The table keeps the header's count beside the number really read; here they are 0 and 2.
  EXPECT_EQ(s.table().declared, 0);
  EXPECT_EQ(s.mats(1), "q.bmp");
}

// Each of its lines behind the comment prefix; on the error stream, one line.
const char kMaxmats[] =
    "# *** ERROR *** MAXMATS lower then number of materials in this file!\n# please increment "
    "the #define and recompile!\n";

// The declared count alone decides: the file has just one record, yet nothing of it is printed.
// The run still returns status 0, but writes no side files. The message goes to standard output as
// comment lines and to the error stream behind the program's name.
TEST(MaterialLimit, CountAboveOneThousandEndsAfterTheHeaderDump) {
  for (unsigned maxobj : {1001u, 0xffffu}) {
    SceneBuilder b;
    b.header(maxobj).material(0x01000000, kZero, {}).block_count(0);
    for (Prog p : kProgs) {
      SCOPED_TRACE(testing::Message() << prog_name(p) << " " << maxobj);
      const Result r = convert(p, b);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, preamble(p) + "# HEADER:\n" + header_line(maxobj) + "\n" + kMaxmats);
      EXPECT_EQ(r.err, std::string(p == Prog::kVrml ? "dravexls-vrml" : p == Prog::kObj ? "dravexls-obj" : "dravexls-hack") +
                           ": *** ERROR *** MAXMATS lower then number of materials in this file! please "
                           "increment the #define and recompile!\n");
      EXPECT_TRUE(r.files.empty());
    }
  }
}

// The limit itself is still allowed. The last record is the only one with a name and colours, so
// finding it in row 999 (03e7 of 03e8 in the output) shows that the final row is usable.
TEST(MaterialLimit, OneThousandMaterialsFillTheTables) {
  SceneBuilder b;
  b.header(1000);
  for (int i = 0; i < 999; ++i) b.material(0x01000000, kZero, {});
  ASSERT_EQ(b.pos(), 0xafabu);  // 16 + 999 * 45
  b.material(0x01000010, kCol, {"last.bmp"}).block_count(0);
  for (Prog p : kProgs) {
    SCOPED_TRACE(prog_name(p));
    const Result r = convert(p, b);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("MAXMATS"), std::string::npos);
    EXPECT_EQ(count_of(r.out, "# Pos: "), 1000u);
    EXPECT_NE(r.out.find("# Pos: 0000afab   type: 01000010   material: 03e7/03e8 (1000)\n" + kCol44),
              std::string::npos);
    EXPECT_NE(r.out.find(kAllRead), std::string::npos);
  }
  Section s(drx::kVrmlBuild, b);
  EXPECT_EQ(s.table().read, 1000);
  EXPECT_EQ(s.mats(999), "last.bmp");
}

TEST(MaterialLimit, CountZeroWithMoreRecordsThanRows) {
  // 1000 materials and special records among and behind them fit; one more
  // material ends the run with the message and status 0, before the side files.
  SceneBuilder fits;
  fits.header(0);
  for (int i = 0; i < 1000; ++i) {
    fits.material(0x01000000, kZero, {});
    // True for i = 0, 400 and 800, so three special records here and one behind the loop make 1004
    // records in all. They take no row and must not count towards the limit.
    if (i % 400 == 0) fits.special();
  }
  fits.special(0x1e010000);
  // Copied before the closing bytes are added to fits, so that the extra material follows the last
  // special record directly. With the two lines swapped, the zero code would end the section
  // before the material was reached.
  SceneBuilder over = fits;
  // The first four zeros are an unrecognised code, which is what ends a section with a declared
  // count of 0.
  fits.bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  over.material(0x01000000, kZero, {}).block_count(0);
  for (Prog p : kProgs) {
    SCOPED_TRACE(prog_name(p));
    const Result ok = convert(p, fits);
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out.find("MAXMATS"), std::string::npos);
    EXPECT_EQ(count_of(ok.out, "material: "), 1004u);
    EXPECT_NE(ok.out.find("material: 03e7/0000 (0)\n"), std::string::npos);
    EXPECT_NE(ok.out.find("type: 00000000   **UNKNOWN TYPE!!**"), std::string::npos);
    // The side files tell a run that went through from one that was broken off: one file for VRML,
    // two for OBJ and none for hack, which writes none anyway.
    EXPECT_EQ(ok.files.size(), p == Prog::kVrml ? 1u : p == Prog::kObj ? 2u : 0u);

    const Result r = convert(p, over);
    EXPECT_EQ(r.status, 0);
    // Still 1004, because the limit is checked before the line of the 1001st material is printed.
    // The output therefore ends with the last special record and the message.
    EXPECT_EQ(count_of(r.out, "material: "), 1004u);
    EXPECT_EQ(r.out.find("material: 03e8/"), std::string::npos);
    const std::string tail = "type: 1e010000   material: 03e7/0000 (0)\n"
                             "# 1e 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00    .................\n\n" +
                             std::string(kMaxmats);
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_TRUE(r.files.empty());
  }
}

// The table keeps the first 39 characters of a name, while the record is still consumed at full
// length and the name line shows it uncut. 255 is the longest name a single length byte can
// announce.
TEST(MaterialNames, LongFileNamesAreCutInTheTables) {
  const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHI";  // 45
  const std::string blanks = std::string(10, ' ') + std::string(35, 'k');       // 45
  const struct {
    const char* what;
    std::uint32_t code;
    std::vector<std::string> names;
    std::string mats, splmats;
  } cases[] = {
      {"45 letters", 0x01000010, {letters}, letters.substr(0, 39), letters.substr(0, 39)},
      // The blank-free row is made from the cut row: 10 blanks and 29 letters.
      {"leading blanks", 0x01000010, {blanks}, blanks.substr(0, 39), std::string(29, 'k')},
      {"long second name", 0x01800440, {"a.bmp", letters}, letters.substr(0, 39), letters.substr(0, 39)},
      {"long first, short second", 0x01800440, {letters, "b b"}, "b b", "bb"},
      {"255 bytes", 0x01000010, {std::string(255, 'z')}, std::string(39, 'z'), std::string(39, 'z')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SceneBuilder named;
    named.header(1).code4(c.code);
    for (float v : kCol) named.f32(v);
    for (const std::string& n : c.names) named.name(n);
    const std::size_t end = named.pos();
    named.block_count(0);
    Section s(drx::kObjBuild, named);
    // Cutting a name for the table must not shorten what is read, or the block count would be
    // taken from the middle of the name.
    EXPECT_EQ(s.end(), end);
    EXPECT_EQ(s.mats(0), c.mats);
    EXPECT_EQ(s.splmats(0), c.splmats);
    // The name lines show every byte.
    const std::string out = s.text();
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      char line[40];
      std::snprintf(line, sizeof line, "# Filename%zu[%02zx] = ", i + 1, c.names[i].size());
      EXPECT_NE(out.find(line + c.names[i] + "\n"), std::string::npos) << out;
    }
  }
}

// The record is 48 + 6 + 5 + 4 = 63 bytes long, from 0x10 to 0x4f. If a name ended at its zero
// byte for the reader too, the next length byte would be looked for inside the name.
TEST(MaterialNames, ZeroByteEndsTheShownNameButNotTheRecord) {
  // "ab", NUL, "cd": the first two name lines show up to the NUL; the third shows
  // all bytes, NUL as a blank. Each name still takes its full length.
  SceneBuilder b;
  b.header(2).code4(0x01848c40);
  for (float v : kCol) b.f32(v);
  b.f32(-8.5f);
  b.u8(5).bytes({'a', 'b', 0, 'c', 'd'}).u8(4).bytes({'e', 0, 'f', 'g'}).u8(3).bytes({'h', 0, 'i'});
  ASSERT_EQ(b.pos(), 0x4fu);
  b.material(0x01000010, kZero, {"n.bmp"}).block_count(0);
  for (Prog p : {Prog::kVrml, Prog::kHack}) {
    SCOPED_TRACE(prog_name(p));
    const std::string out = through_count(convert(p, b).out);
    const bool hack = p == Prog::kHack;
    EXPECT_NE(out.find(std::string(hack ? "# 00000041 --> " : "# ") + "Filename1[05] = ab\n" +
                       (hack ? "# 00000047 --> " : "# ") + "Filename2[04] = e\n" +
                       (hack ? "# 0000004c --> " : "# ") + "Filename3[03] = h i\n\n" +
                       "# Pos: 0000004f   type: 01000010   material: 0001/0002 (2)\n"),
              std::string::npos)
        << out;
  }
  Section s(drx::kVrmlBuild, b);
  // The second name replaces the first as usual, and the table holds it only up to its zero byte.
  EXPECT_EQ(s.mats(0), "e");
  EXPECT_EQ(s.splmats(0), "e");
  EXPECT_EQ(s.mats(1), "n.bmp");
}

// A line feed printed as it is would break the name line in two and leave the second half without
// its "# ". The second name has 0a and 0d in it for this reason.
TEST(MaterialNames, ControlBytesShowAsBlanks) {
  // Bytes up to 0x1f in the name lines are blanks in every build; the table keeps
  // the name as read, and 0x7f is shown as it is.
  SceneBuilder b;
  b.header(1).code4(0x01848c40);
  for (float v : kCol) b.f32(v);
  b.f32(0);
  b.u8(4).bytes({'t', 0x01, 0x1f, 'x'}).u8(5).bytes({'u', 0x0a, 0x0d, 0x7f, 'y'}).u8(3).bytes({0x09, 'v', 0x1b});
  b.block_count(0);
  for (Prog p : kProgs) {
    SCOPED_TRACE(prog_name(p));
    const std::string out = convert(p, b).out;
    const bool hack = p == Prog::kHack;
    EXPECT_NE(out.find(std::string(hack ? "# 00000041 --> " : "# ") + "Filename1[04] = t  x\n" +
                       (hack ? "# 00000046 --> " : "# ") + "Filename2[05] = u  \x7fy\n" +
                       (hack ? "# 0000004c --> " : "# ") + "Filename3[03] =  v \n"),
              std::string::npos)
        << out;
  }
  Section s(drx::kHackBuild, b);
  // Here the control bytes are still in place: the blanks are a matter of the printed line and not
  // of the stored name.
  EXPECT_EQ(s.mats(0), "u\x0a\x0d\x7fy");
}

// Files that end inside the header or the material section: the reading stops with
// one comment line, and the run ends normally with the side files.
std::vector<std::uint8_t> prefix(const SceneBuilder& b, std::size_t n) {
  // n must not be larger than the scene, as the end iterator would then lie behind the data.
  return std::vector<std::uint8_t>(b.data().begin(), b.data().begin() + n);
}

// The message gives the file's size first, then how many bytes were asked for and from where. The
// code is asked for first (4 bytes), then the record's fixed part in one go: 45 bytes with the
// first length byte, or 18 for a special record. So a cut in there prints no "Pos" line, while a
// cut in the names leaves the lines before it standing.
TEST(TruncatedSection, EndsWithOneLineAndTheSideFiles) {
  SceneBuilder full;
  full.header(1).material(0x01800440, kCol, {"ab", "cd"});
  SceneBuilder special;
  special.header(1).special();
  SceneBuilder no_names;
  no_names.header(1).material(0x01000000, kCol, {});

  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::string text;  // behind the header dump's empty line
  } cases[] = {
      {"header only", prefix(full, 16),
       "# **ERROR** unexpected end of file @ 00000010: 4 bytes needed @ 00000010\n"},
      {"half a type code", prefix(full, 18),
       "# **ERROR** unexpected end of file @ 00000012: 4 bytes needed @ 00000010\n"},
      {"inside the colours", prefix(full, 36),
       "# **ERROR** unexpected end of file @ 00000024: 45 bytes needed @ 00000010\n"},
      {"no first length byte", prefix(full, 60),
       "# **ERROR** unexpected end of file @ 0000003c: 45 bytes needed @ 00000010\n"},
      {"special cut", prefix(special, 33),
       "# **ERROR** unexpected end of file @ 00000021: 18 bytes needed @ 00000010\n"},
      {"inside the first name", prefix(full, 62),
       "# Pos: 00000010   type: 01800440   material: 0000/0001 (1)\n" + kCol44 +
           "# **ERROR** unexpected end of file @ 0000003e: 2 bytes needed @ 0000003d\n"},
      {"no second length byte", prefix(full, 63),
       "# Pos: 00000010   type: 01800440   material: 0000/0001 (1)\n" + kCol44 +
           "# Filename1[02] = ab\n"
           "# **ERROR** unexpected end of file @ 0000003f: 1 bytes needed @ 0000003f\n"},
      {"inside the second name", prefix(full, 65),
       "# Pos: 00000010   type: 01800440   material: 0000/0001 (1)\n" + kCol44 +
           "# Filename1[02] = ab\n"
           "# **ERROR** unexpected end of file @ 00000041: 2 bytes needed @ 00000040\n"},
      {"no block count", no_names.data(),
       "# Pos: 00000010   type: 01000000   material: 0000/0001 (1)\n" + kCol44 + kAllRead +
           "# **ERROR** unexpected end of file @ 0000003d: 2 bytes needed @ 0000003d\n"},
  };
  for (const auto& c : cases) {
    for (Prog p : {Prog::kVrml, Prog::kObj}) {
      SCOPED_TRACE(testing::Message() << c.what << " " << prog_name(p));
      // The three scenes all declare one material, which is why header_line(1) fits each case.
      const Result r = convert(p, c.bytes);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, preamble(p) + "# HEADER:\n" + header_line(1) + "\n" + c.text);
      EXPECT_EQ(r.files.count("drxcp.bat"), 1u);
      EXPECT_EQ(r.files.count("drxls.mtl"), p == Prog::kObj ? 1u : 0u);
    }
  }
  // The hack build shows the first name's position; otherwise the same.
  const Result r = convert(Prog::kHack, prefix(full, 63));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, preamble(Prog::kHack) + "# HEADER:\n" + header_line(1) + "\n" +
                       "# Pos: 00000010   type: 01800440   material: 0000/0001 (1)\n" + kCol44 +
                       "# 0000003d --> Filename1[02] = ab\n"
                       "# **ERROR** unexpected end of file @ 0000003f: 1 bytes needed @ 0000003f\n");
  EXPECT_TRUE(r.files.empty());
}

// The first record ends at 0x45 and the second has only 8 of its 45 bytes, so the file ends at
// 0x4d.
TEST(TruncatedSection, MaterialsBeforeTheCutReachTheSideFiles) {
  SceneBuilder b;
  b.header(2).textured("good.bmp").code4(0x01000010).f32(1);
  const Result r = convert(Prog::kObj, b);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("# **ERROR** unexpected end of file @ 0000004d: 45 bytes needed @ 00000045\n"),
            std::string::npos)
      << r.out;
  ASSERT_EQ(r.files.count("drxcp.bat"), 1u);
  // rfind with position 0 can only match at the very start, so comparing with 0 means "begins
  // with". The batch file has "\r\n" line ends of its own; the material file has "\n".
  EXPECT_EQ(r.files.at("drxcp.bat").rfind("REM batch-script to copy the textures...\r\nREM scene-file: scene.4ds\r\n", 0), 0u);
  EXPECT_NE(r.files.at("drxcp.bat").find("good.bmp"), std::string::npos);
  ASSERT_EQ(r.files.count("drxls.mtl"), 1u);
  EXPECT_EQ(r.files.at("drxls.mtl").rfind("newmtl drxmat00\n", 0), 0u);
  EXPECT_NE(r.files.at("drxls.mtl").find("map_Kd good.bmp\n"), std::string::npos);
  // The material whose record was cut gets an entry as well.
  EXPECT_NE(r.files.at("drxls.mtl").find("newmtl drxmat01\n"), std::string::npos);
}

}  // namespace
