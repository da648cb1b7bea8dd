// The block stream walk: framing of blocks by their codes, zero codes, level-of-detail
// runs, the ANZAHL re-read, NOTHING and DEBUG blocks, the dump of an unrecognised
// block, the rest dump, the MAXBLOX limit, and how dravexls-hack walks the same bytes.
// Positions in the expected text are worked out by hand from each fixture.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"

using namespace drxtest;

namespace {

const Prog kProgs[] = {Prog::kVrml, Prog::kObj, Prog::kHack};
const char* prog_name(Prog p) { return p == Prog::kVrml ? "vrml" : p == Prog::kObj ? "obj" : "hack"; }

// The header (16 bytes) and one material "a.bmp" (45 + 5 bytes): the block count
// lies at 0x42 and the first block begins at 0x44.
constexpr std::size_t kFirstBlock = 0x44;
SceneBuilder scene(unsigned blocks) {
  SceneBuilder b;
  b.header(1).textured("a.bmp").block_count(blocks);
  return b;
}

std::string count_lines(unsigned n) {
  char b[96];
  std::snprintf(b, sizeof b, "# \n# total blocks in file = %04x ( %u )\n# \n", n, n);
  return b;
}

// Lines that only the 0.37 reader writes (lod line, case lines).
std::string walk37(Prog p, const std::string& s) { return p == Prog::kHack ? "" : s; }

const char kDebugMode[] = "\n\n# ***** ENTERING DEBUG MODE *****\n\n";
const char kNotFound[] = "\n\n# **ERROR** Blocktype not found!\n\n# Unknown-Block:\n";
const char kMaxBlox[] =
    "# *** ERROR *** MAXBLOX lower then number of blocks in this file!\n"
    "# please increment the #define and recompile!\n";
const char kLodNote[] = "# LEVEL OF DETAIL suppressed!\n";

std::size_t count_of(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The output split at each block header line; [0] is what comes before the first.
std::vector<std::string> block_sections(const std::string& out) {
  const std::string mark = "\n# .\n# Vertex-Blocktype ";
  std::vector<std::string> s;
  std::size_t at = 0;
  for (;;) {
    const std::size_t next = out.find(mark, at == 0 ? 0 : at + 1);
    s.push_back(out.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) return s;
    at = next;
  }
}

}  // namespace

// Block count 02 00 at 0x100, then a NOTHING block (02 00 00, tail aa bb) and a DEBUG
// block (12 00 00) with eight more bytes behind it that are never read.
TEST(Walk, WorkedExampleAt0x100) {
  SceneBuilder b;
  b.header(4);
  for (int i = 0; i < 4; ++i) b.textured("tex_000000" + std::to_string(i) + ".bmp");
  ASSERT_EQ(b.pos(), 0x100u);
  b.bytes({0x02, 0x00, 0x02, 0x00, 0x00, 0xaa, 0xbb, 0x12, 0x00, 0x00});
  b.bytes({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
  for (Prog p : kProgs) {
    for (bool kill : {false, true}) {
      SCOPED_TRACE(std::string(prog_name(p)) + (kill ? " kill" : ""));
      const Result r = convert(p, b, kill);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(walk_of(r), "# \n# total blocks in file = 0002 ( 2 )\n# \n"
                            "\n# .\n# Vertex-Blocktype 020000 @ 00000105  BLOX 0/2\n" +
                                walk37(p, "# lod is 0\n# UNKNOWN CASE...\n") +
                                "# 02 00 00 --> NOTHING  [ tail: aa bb ]\n"
                                "\n# .\n# Vertex-Blocktype 120000 @ 0000010a  BLOX 1/2\n" +
                                walk37(p, "# lod is 0\n# UNKNOWN CASE...\n") +
                                "# **ANIMATION-TYPE??  \n"
                                "# 12 00 00 --> DEBUG [ notail ]\n"
                                "\n\n# ***** ENTERING DEBUG MODE *****\n\n");
      expect_side_files(p, r);
    }
  }
}

// Zero codes between blocks are skipped with a line each, without looking at the end
// of the file: a run of them into the end stops at the code that is not there.
TEST(Walk, ZeroCodesBeforeABlock) {
  for (std::size_t zeros : {3u, 6u}) {
    SceneBuilder b = scene(1);
    b.zeros(zeros).code3(0x020000).bytes({0xaa, 0xbb, 1, 2, 3});
    for (Prog p : kProgs) {
      SCOPED_TRACE(std::string(prog_name(p)) + " " + std::to_string(zeros));
      const Result r = convert(p, b);
      std::string retries;
      for (std::size_t i = 0; i < zeros / 3; ++i) retries += "# 0-type -> retrying!\n";
      EXPECT_EQ(walk_of(r), count_lines(1) + retries + header_line(0x020000, kFirstBlock + zeros + 3, 0, 1) +
                                walk37(p, "# lod is 0\n# UNKNOWN CASE...\n") +
                                "# 02 00 00 --> NOTHING  [ tail: aa bb ]\n"
                                "\n\n# this is the rest:\n# [" +
                                hex8(kFirstBlock + zeros + 5) + "]  01 02 03    " + "   " + "...\n");
    }
  }
  // Ten zero bytes: codes at 0x44, 0x47 and 0x4a; the fourth needs 3 bytes at 0x4d
  // where the file has one.
  SceneBuilder b = scene(1);
  b.zeros(10);
  for (Prog p : kProgs) {
    SCOPED_TRACE(prog_name(p));
    const Result r = convert(p, b);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(walk_of(r), count_lines(1) + "# 0-type -> retrying!\n# 0-type -> retrying!\n"
                                           "# 0-type -> retrying!\n" +
                              trunc_line(0x4e, 3, 0x4d));
    expect_side_files(p, r);
  }
}

// A head with code 3 opens a run: its mesh with lod 2, then two members with lod 1
// and 0, whatever their codes. The kill switch drops the members only.
TEST(Walk, LevelOfDetailRunOfThree) {
  // Object at 0x44 (52 bytes), head 00 00 03 at 0x78 with tail 100.0f, mesh at 0x7f
  // (51 bytes); members at 0xb2 and 0xe9 are the bytes of 200.0f (00 00 48 | 43) and
  // 300.0f (00 00 96 | 43); a NOTHING block at 0x120 and three bytes behind it, at 0x125.
  const Mesh m = simple_mesh(1, {{0, 0, 0}, {0, 0, 0}});
  SceneBuilder b = scene(2);
  b.object(1, Tf{}, "obj").lod_run({m, m, m}, {100.0f, 200.0f, 300.0f});
  ASSERT_EQ(b.pos(), 0x120u);
  b.code3(0x020000).bytes({0xaa, 0xbb, 1, 2, 3});
  for (Prog p : {Prog::kVrml, Prog::kObj}) {
    for (bool kill : {false, true}) {
      SCOPED_TRACE(std::string(prog_name(p)) + (kill ? " kill" : ""));
      const Result r = convert(p, b, kill);
      EXPECT_EQ(r.status, 0);
      const std::vector<std::string> s = block_sections(walk_of(r));
      ASSERT_EQ(s.size(), 6u);
      EXPECT_EQ(s[2].rfind(header_line(0x000003, 0x7b, 1, 2) +
                               "# lod is 0\n# setting this block to level of detail 3\n"
                               "# 00 00 03 --> Vertex-Area [ tail: 00 00 c8 42 = 100.000000 ]\n",
                           0),
                0u)
          << s[2];
      EXPECT_EQ(s[3].rfind(header_line(0x000048, 0xb5, 1, 2) +
                               "# lod is 2\n# this is a level of detail block at level 2\n"
                               "# 00 00 48 --> Vertex-Area [ tail: 43 ]\n",
                           0),
                0u)
          << s[3];
      EXPECT_EQ(s[4].rfind(header_line(0x000096, 0xec, 1, 2) +
                               "# lod is 1\n# this is a level of detail block at level 1\n"
                               "# 00 00 96 --> Vertex-Area [ tail: 43 ]\n",
                           0),
                0u)
          << s[4];
      // The decoder sees lod 2, 1, 0 and KILL only on the members.
      const char* areas[] = {"0 @ 0000007f", "1 @ 000000b6", "2 @ 000000ed"};
      for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(s[2 + i].find(std::string("\n# Vertex-Area ") + areas[i] + "\n"), std::string::npos);
        EXPECT_NE(s[2 + i].find("obj-lod" + std::to_string(2 - i)), std::string::npos) << s[2 + i];
        EXPECT_EQ(count_of(s[2 + i], kLodNote), kill && i > 0 ? 1u : 0u);
      }
      // The run is closed after its third mesh.
      EXPECT_EQ(s[5], header_line(0x020000, 0x123, 1, 2) +
                          "# lod is 0\n# UNKNOWN CASE...\n# 02 00 00 --> NOTHING  [ tail: aa bb ]\n"
                          "\n\n# this is the rest:\n# [00000125]  01 02 03       ...\n");
    }
  }
}

TEST(Walk, HeadOfOneOpensNoRunAndMembersTakeZeroCodes) {
  const Mesh m = simple_mesh(1, {{0, 0, 0}, {0, 0, 0}});
  for (Prog p : {Prog::kVrml, Prog::kObj}) {
    for (bool kill : {false, true}) {
      SCOPED_TRACE(std::string(prog_name(p)) + (kill ? " kill" : ""));
      {
        // Head 00 00 01 at 0x78, its mesh at 0x7f, a NOTHING block at 0xb2.
        SceneBuilder b = scene(2);
        b.object(1, Tf{}, "obj").lod_run({m});
        b.code3(0x020000).bytes({0xaa, 0xbb, 1, 2, 3});
        const Result r = convert(p, b, kill);
        const std::vector<std::string> s = block_sections(walk_of(r));
        ASSERT_EQ(s.size(), 4u);
        EXPECT_EQ(s[2].rfind(header_line(0x000001, 0x7b, 1, 2) +
                                 "# lod is 0\n# setting this block to level of detail 1\n",
                             0),
                  0u);
        EXPECT_NE(s[2].find("obj-lod0"), std::string::npos);
        EXPECT_EQ(count_of(s[2], kLodNote), 0u);
        EXPECT_EQ(s[3].rfind(header_line(0x020000, 0xb5, 1, 2) +
                                 "# lod is 0\n# UNKNOWN CASE...\n# 02 00 00 --> NOTHING  [ tail: aa bb ]\n",
                             0),
                  0u);
      }
      {
        // A head of 2 whose member code is 00 00 00 (the bytes of 0.0f): a member,
        // not a zero code to skip.
        SceneBuilder b = scene(2);
        b.object(1, Tf{}, "obj").lod_run({m, m}, {100.0f, 0.0f});
        const Result r = convert(p, b, kill);
        const std::vector<std::string> s = block_sections(walk_of(r));
        ASSERT_EQ(s.size(), 4u);
        EXPECT_EQ(s[3].rfind(header_line(0x000000, 0xb5, 1, 2) +
                                 "# lod is 1\n# this is a level of detail block at level 1\n"
                                 "# 00 00 00 --> Vertex-Area [ tail: 00 ]\n",
                             0),
                  0u)
            << s[3];
        EXPECT_NE(s[3].find("obj-lod0"), std::string::npos);
        EXPECT_EQ(count_of(s[3], kLodNote), kill ? 1u : 0u);
        EXPECT_EQ(r.out.find("0-type"), std::string::npos);
      }
    }
  }
}

// A code whose high byte names no node but whose low byte does: its last byte starts
// the real code and the two before it are skipped. The 0.38 reader knows no such case.
// Each node names its own row (parent 1), so the record is read from where the
// re-read code and its tail end.
TEST(Walk, AnzahlCaseReadsTheCodeFromTheLowByte) {
  Tf t;
  t.t[0] = 7;
  t.t[1] = 8;
  t.t[2] = 9;
  const std::string pre = "translation:  7.000000, 8.000000, 9.000000\n";
  struct Case {
    std::vector<unsigned> lead;  // the two skipped bytes
    char kind;                   // node block behind them
    std::string line;            // the ANZAHL line
    std::string after;           // what the node block writes next
  };
  const Case cases[] = {
      {{0x0a, 0x0b}, 'O', "# ANZAHL CASE: 0a0b --> skipping to  OTYPE= 010000\n",
       "# 01 00 00 --> 10 FL, ST9(2FN)  [ tail: 00 01 00 ]\n"
       "# [3.Obj] BLOX = 01 -- transBLOX = 01 [ref-type=3]\n# PRE Object " + pre},
      {{0x77, 0x88}, 'G', "# ANZAHL CASE: 7788 --> skipping to  OTYPE= 060100\n",
       "# 06 01 00 --> 10 FL, ST9(2FN), 6 FL  [ notail ]\n"
       "# [2.Grp] BLOX = 01 -- transBLOX = 01 [ref-type=2]\n# PRE Group " + pre},
      {{0x30, 0x31}, 'U', "# ANZAHL CASE: 3031 --> skipping to  OTYPE= 050100\n",
       "# 05 01 00 --> 10 FL, ST7d(2FN), 4 FL  [ notail ]\n# [T] ...\n# [T] ??? " + pre},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SceneBuilder b = scene(1);
    b.u8(c.lead[0]).u8(c.lead[1]);
    if (c.kind == 'O') b.object(1, t);
    if (c.kind == 'G') b.group(1, t);
    if (c.kind == 'U') b.unknown_tf(1, t);
    const std::uint32_t code = c.lead[0] << 16 | c.lead[1] << 8 | (c.kind == 'O' ? 1 : c.kind == 'G' ? 6 : 5);
    for (Prog p : kProgs) {
      SCOPED_TRACE(prog_name(p));
      const Result r = convert(p, b);
      EXPECT_EQ(r.status, 0);
      const std::string walk = walk_of(r);
      if (p == Prog::kHack) {
        EXPECT_EQ(walk.rfind(count_lines(1) + header_line(code, 0x47, 0, 1) + kNotFound + "# [00000047] ", 0), 0u)
            << walk;
      } else {
        EXPECT_EQ(walk.rfind(count_lines(1) + header_line(code, 0x47, 0, 1) + "# lod is 0\n" + c.line + c.after, 0),
                  0u)
            << walk;
      }
    }
  }
}

// Codes 1 to 9 open a run; 0a is no head but an unrecognised block.
TEST(Walk, HeadCodesEndAtNine) {
  const Mesh m = simple_mesh(1, {{0, 0, 0}, {0, 0, 0}});
  SceneBuilder nine = scene(1);
  nine.lod_run(std::vector<Mesh>(9, m));
  const Result r9 = convert(Prog::kObj, nine);
  EXPECT_NE(walk_of(r9).find(header_line(9, 0x47, 0, 1) + "# lod is 0\n# setting this block to level of detail 9\n"),
            std::string::npos);
  EXPECT_EQ(count_of(r9.out, "# this is a level of detail block at level "), 8u);
  EXPECT_NE(r9.out.find("# this is a level of detail block at level 1\n"), std::string::npos);
  SceneBuilder ten = scene(1);
  ten.code3(10).f32(100.0f).mesh(m);
  const Result r10 = convert(Prog::kObj, ten);
  EXPECT_EQ(walk_of(r10).rfind(count_lines(1) + header_line(10, 0x47, 0, 1) + "# lod is 0\n# UNKNOWN CASE...\n" +
                                   kNotFound + "# [00000047] 00 00 c8 42 ",
                               0),
            0u)
      << walk_of(r10);
}

// 00 32 00: no node byte anywhere, a NOTHING block with a 12-byte tail, one row.
TEST(Walk, Code003200IsNothingWithTwelveByteTail) {
  SceneBuilder b = scene(2);
  b.code3(0x003200).bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  b.code3(0x020000).bytes({0xaa, 0xbb, 0xcc, 0xdd, 0xee});
  for (Prog p : kProgs) {
    SCOPED_TRACE(prog_name(p));
    const Result r = convert(p, b);
    EXPECT_EQ(walk_of(r), count_lines(2) + header_line(0x003200, 0x47, 0, 2) +
                              walk37(p, "# lod is 0\n# UNKNOWN CASE...\n") +
                              "# 00 32 00 --> NOTHING  [ tail: 01 02 03 04 05 06 07 08 09 0a 0b 0c ]\n" +
                              header_line(0x020000, 0x56, 1, 2) +
                              walk37(p, "# lod is 0\n# UNKNOWN CASE...\n") +
                              "# 02 00 00 --> NOTHING  [ tail: aa bb ]\n"
                              "\n\n# this is the rest:\n# [00000058]  cc dd ee       ...\n");
  }
}

// The three DEBUG codes end the walk in every build: no rest dump, and the bytes
// behind them (a whole NOTHING block here) are never read.
TEST(Walk, DebugCodesEndTheWalk) {
  const struct {
    std::uint32_t code;
    std::vector<unsigned> tail;
    std::string class_line;
  } cases[] = {
      {0x120000, {}, "# 12 00 00 --> DEBUG [ notail ]\n"},
      {0x120300, {0x01, 0x02}, "# 12 03 00 --> DEBUG [ tail: 01 02 ]\n"},
      {0x121400, {0xfe, 0xff}, "# 12 14 00 --> DEBUG [ tail: fe ff ]\n"},
  };
  for (const auto& c : cases) {
    SceneBuilder b = scene(2);
    b.code3(c.code);
    for (unsigned v : c.tail) b.u8(v);
    b.code3(0x020000).bytes({0xaa, 0xbb, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    for (Prog p : kProgs) {
      SCOPED_TRACE(std::string(prog_name(p)) + " " + c.class_line);
      const Result r = convert(p, b);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(walk_of(r), count_lines(2) + header_line(c.code, 0x47, 0, 2) +
                                walk37(p, "# lod is 0\n# UNKNOWN CASE...\n") + "# **ANIMATION-TYPE??  \n" +
                                c.class_line + kDebugMode);
      expect_side_files(p, r);
    }
  }
}

// Code 03 00 00 matches no class: 20 dump lines of 16 bytes from the byte after the
// code, as far as the file has bytes, and the walk stops.
TEST(Walk, UnrecognisedBlockDump) {
  const struct {
    std::size_t zeros;  // zero codes before the block
    std::size_t after;  // bytes behind the code
    std::size_t lines;
  } cases[] = {
      {0, 400, 20}, {0, 320, 20}, {0, 37, 3}, {0, 32, 2}, {0, 5, 1},
      // Zero codes are skipped without the 8-byte test: the code can end the file.
      {6, 0, 0},
  };
  for (const auto& c : cases) {
    SceneBuilder b = scene(1);
    b.zeros(c.zeros).code3(0x030000);
    for (std::size_t i = 0; i < c.after; ++i) b.u8(static_cast<unsigned>(i * 37 + 0x19) & 0xff);
    const std::vector<std::uint8_t>& f = b.data();
    const std::size_t start = kFirstBlock + c.zeros + 3;
    for (Prog p : kProgs) {
      SCOPED_TRACE(std::string(prog_name(p)) + " " + std::to_string(c.after) + " bytes");
      std::string dump;
      for (std::size_t line = 0; line < c.lines; ++line) {
        const std::size_t at = start + 16 * line;
        dump += "# [" + hex8(at) + "] " + dump_line(f, at, std::min(at + 16, f.size()));
      }
      std::string retries;
      for (std::size_t i = 0; i < c.zeros / 3; ++i) retries += "# 0-type -> retrying!\n";
      const Result r = convert(p, b);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(walk_of(r), count_lines(1) + retries + header_line(0x030000, start, 0, 1) +
                                walk37(p, "# lod is 0\n# UNKNOWN CASE...\n") + kNotFound + dump);
      expect_side_files(p, r);
    }
  }
}

// The walk begins a block only while 8 bytes are left; the bytes that remain after
// the last block are dumped on one line. The last block here is 00 32 00 at 0x44
// (15 bytes), so the rest begins at 0x53.
TEST(Walk, RestDumpAfterTheLastBlock) {
  const std::vector<std::vector<unsigned>> rests = {
      {}, {0x7e}, {0x61, 0x62, 0x00, 0x7f, 0x20}, {0x61, 0x62, 0x00, 0x7f, 0x20, 0x7e, 0x1f}};
  const std::vector<std::string> lines = {
      "", "7e    " " " "~\n", "61 62 00 7f 20    " "     " "ab.. \n", "61 62 00 7f 20 7e 1f    " "       " "ab.. ~.\n"};
  for (std::size_t i = 0; i < rests.size(); ++i) {
    SceneBuilder b = scene(1);
    b.code3(0x003200).zeros(12);
    for (unsigned v : rests[i]) b.u8(v);
    for (Prog p : kProgs) {
      SCOPED_TRACE(std::string(prog_name(p)) + " " + std::to_string(rests[i].size()) + " bytes");
      const Result r = convert(p, b);
      EXPECT_EQ(r.status, 0);
      const std::string nothing = "# 00 32 00 --> NOTHING  [ tail: 00 00 00 00 00 00 00 00 00 00 00 00 ]\n";
      EXPECT_EQ(walk_of(r), count_lines(1) + header_line(0x003200, 0x47, 0, 1) +
                                walk37(p, "# lod is 0\n# UNKNOWN CASE...\n") + nothing +
                                (rests[i].empty() ? "" : "\n\n# this is the rest:\n# [00000053]  " + lines[i]));
      expect_side_files(p, r);
    }
  }
}

// The declared count may be 4096; above it the run ends with status 0 before the
// first block, and no side file is written.
TEST(Walk, DeclaredBlockCountLimit) {
  const struct {
    unsigned count;
    bool limit;
  } cases[] = {{0, false}, {4096, false}, {4097, true}, {65535, true}};
  for (const auto& c : cases) {
    SceneBuilder b = scene(c.count);
    b.code3(0x020000).bytes({0xaa, 0xbb, 1, 2, 3});
    for (Prog p : kProgs) {
      SCOPED_TRACE(std::string(prog_name(p)) + " " + std::to_string(c.count));
      const Result r = convert(p, b);
      EXPECT_EQ(r.status, 0);
      if (c.limit) {
        EXPECT_EQ(walk_of(r), count_lines(c.count) + kMaxBlox);
        EXPECT_EQ(r.err, "dravexls-" + std::string(prog_name(p)) +
                             ": *** ERROR *** MAXBLOX lower then number of blocks in this file! please "
                             "increment the #define and recompile!\n");
        EXPECT_TRUE(r.files.empty());
      } else {
        EXPECT_EQ(walk_of(r), count_lines(c.count) + header_line(0x020000, 0x47, 0, static_cast<int>(c.count)) +
                                  walk37(p, "# lod is 0\n# UNKNOWN CASE...\n") +
                                  "# 02 00 00 --> NOTHING  [ tail: aa bb ]\n"
                                  "\n\n# this is the rest:\n# [00000049]  01 02 03       ...\n");
        expect_side_files(p, r);
      }
    }
  }
}

// The count bounds nothing, but the table does: 4095 node and NOTHING blocks take
// rows 1 to 4095; a block that would take row 4096 ends the run with the MAXBLOX
// message and status 0, right after its header line shows BLOX 4095 of 1.
TEST(Walk, NodeAndNothingBlocksFillTheTable) {
  for (bool over : {false, true}) {
    SceneBuilder b = scene(1);
    Tf unit;
    unit.q[0] = 1;
    for (int i = 0; i < 2000; ++i) {
      b.group(0, unit);
      b.code3(0x020000).bytes({0xaa, 0xbb});
    }
    for (int i = 0; i < 95; ++i) b.code3(0x020000).bytes({0xaa, 0xbb});
    const std::size_t last = b.pos();
    if (over) b.group(0, unit);
    b.bytes({1, 2, 3});
    for (Prog p : kProgs) {
      SCOPED_TRACE(std::string(prog_name(p)) + (over ? " 4096 blocks" : " 4095 blocks"));
      const Result r = convert(p, b);
      EXPECT_EQ(r.status, 0);
      const std::string walk = walk_of(r);
      EXPECT_EQ(count_of(walk, "--> NOTHING  "), 2095u);
      EXPECT_EQ(count_of(walk, "# [2.Grp] BLOX = "), 2000u);
      EXPECT_NE(walk.find(header_line(0x020000, last - 2, 4094, 1)), std::string::npos);
      if (over) {
        EXPECT_TRUE(ends_with(walk, header_line(0x060000, last + 3, 4095, 1) +
                                        walk37(p, "# lod is 0\n# NORMAL CASE...\n") + kMaxBlox))
            << walk.substr(walk.size() - 400);
        EXPECT_TRUE(r.files.empty());
      } else {
        EXPECT_TRUE(ends_with(walk, "# 02 00 00 --> NOTHING  [ tail: aa bb ]\n"
                                    "\n\n# this is the rest:\n# [" + hex8(last) + "]  01 02 03       ...\n"));
        expect_side_files(p, r);
      }
    }
  }
}

// dravexls-hack classifies each code right after its header line: no lod line, no
// case lines, and codes 1 to 9 are unrecognised. A zero code behind a mesh of two
// levels is not skipped but unrecognised too.
TEST(HackWalk, SmallCodesAndZeroCodeBehindLevelsAreUnrecognised) {
  const Mesh m = simple_mesh(1, {{0, 0, 0}, {0, 0, 0}});
  for (unsigned code : {1u, 3u, 9u}) {
    SCOPED_TRACE(code);
    SceneBuilder b = scene(1);
    b.code3(code).f32(100.0f).mesh(m);
    const Result r = convert(Prog::kHack, b);
    EXPECT_EQ(walk_of(r).rfind(count_lines(1) + header_line(code, 0x47, 0, 1) + kNotFound +
                                   "# [00000047] 00 00 c8 42 ",
                               0),
              0u)
        << walk_of(r);
    EXPECT_EQ(r.out.find("# lod is"), std::string::npos);
    EXPECT_EQ(r.out.find("level of detail"), std::string::npos);
    EXPECT_EQ(r.out.find("Vertex-Area"), std::string::npos);
  }
  // Object at 0x44 with mesh reference 0 and two levels; the zero code behind them.
  SceneBuilder b = scene(2);
  b.object(0, Tf{}, "obj").lod_run({m, m});
  const std::size_t zero = b.pos();
  b.zeros(3).code3(0x020000).bytes({0xaa, 0xbb, 1, 2, 3});
  const Result r = convert(Prog::kHack, b);
  EXPECT_EQ(r.status, 0);
  const std::string walk = walk_of(r);
  EXPECT_NE(walk.find(header_line(0, zero + 3, 1, 2) + kNotFound + "# [" + hex8(zero + 3) +
                      "] 02 00 00 aa bb 01 02 03    " + "        " + "........\n"),
            std::string::npos)
      << walk;
  EXPECT_TRUE(ends_with(walk, "........\n")) << "no rest dump after the unrecognised block";
  EXPECT_EQ(r.out.find("# lod is"), std::string::npos);
  EXPECT_EQ(r.out.find("0-type"), std::string::npos);
}
