// Damaged input: the example scene cut at every length, and streams of blocks that
// carry no data. Every run must end with status 0 and well-formed output: the
// output of the whole file up to some point, then at most one of
//   - nothing (the cut fell on a block boundary),
//   - the rest dump (fewer than 8 bytes of a block were left),
//   - one truncation line, which is then the last line;
// and the side files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"

using namespace drxtest;

namespace {

const Prog kProgs[] = {Prog::kVrml, Prog::kObj, Prog::kHack};
const char* prog_name(Prog p) { return p == Prog::kVrml ? "vrml" : p == Prog::kObj ? "obj" : "hack"; }

constexpr char kTruncation[] = "# **ERROR** unexpected end of file @ ";
constexpr char kBlockHeader[] = "\n# .\n# Vertex-Blocktype ";
constexpr char kRest[] = "\n\n# this is the rest:\n# [";

std::vector<std::uint8_t> read_example() {
  std::ifstream in(DRX_SOURCE_DIR "/examples/example.4ds", std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool starts_with(const std::string& s, std::size_t at, const std::string& prefix) {
  return s.size() >= at && s.compare(at, prefix.size(), prefix) == 0;
}

// The position of the block whose header line starts at `at` of the full output:
// the line shows the position after the 3-byte code.
std::size_t block_position(const std::string& full, std::size_t at) {
  const std::size_t p = full.find(" @ ", at + std::strlen(kBlockHeader));
  return std::stoul(full.substr(p + 3, 8), nullptr, 16) - 3;
}

// Checks the output of a cut of `len` bytes against the output of the whole file.
void check_cut(const std::vector<std::uint8_t>& file, std::size_t len, const std::string& full,
               const std::string& cut) {
  const std::size_t t = cut.rfind(kTruncation);
  if (len < 16) {
    // The header dump shows the bytes there are; the material count at 14 is missing.
    const std::size_t h = full.find("# HEADER:\n") + 10;
    ASSERT_EQ(cut.substr(0, h), full.substr(0, h));
    EXPECT_EQ(cut.substr(h), "# " + dump_line(file, 0, len) + "\n" + kTruncation + hex8(len) +
                                 ": 2 bytes needed @ 0000000e\n");
    return;
  }
  if (t != std::string::npos) {
    // The truncation line is the last line and names the file's length.
    ASSERT_EQ(cut.find('\n', t), cut.size() - 1) << "text after the truncation line";
    EXPECT_TRUE(starts_with(cut, t, kTruncation + hex8(len) + ": "));
    EXPECT_EQ(cut.find(kTruncation), t) << "two truncation lines";
    std::string before = cut.substr(0, t);
    // A line the cut interrupted gets its line end before the truncation line.
    if (!starts_with(full, 0, before)) {
      ASSERT_FALSE(before.empty());
      ASSERT_EQ(before.back(), '\n');
      before.pop_back();
      ASSERT_TRUE(starts_with(full, 0, before)) << "output before the truncation line differs";
      ASSERT_NE(before.back(), '\n');
    }
    return;
  }
  // No truncation: the walk ended at a block boundary, with the rest dump when
  // bytes were left there.
  const std::size_t r = cut.rfind(kRest);
  const std::size_t k = r == std::string::npos ? cut.size() : r;
  ASSERT_TRUE(starts_with(full, 0, cut.substr(0, k))) << "output differs from the whole file's";
  if (len == file.size()) {
    EXPECT_EQ(cut, full);
    return;
  }
  ASSERT_TRUE(starts_with(full, k, kBlockHeader)) << "the walk stopped inside a block";
  const std::size_t p = block_position(full, k);
  ASSERT_LE(p, len);
  ASSERT_LT(len - p, 8u);
  if (p == len) {
    EXPECT_EQ(r, std::string::npos);
  } else {
    EXPECT_EQ(cut.substr(k), kRest + hex8(p) + "]  " + dump_line(file, p, len));
  }
}

void check_side_files(Prog prog, std::size_t len, const Result& cut, const Result& full) {
  if (prog == Prog::kHack) {
    EXPECT_TRUE(cut.files.empty());
    return;
  }
  ASSERT_EQ(cut.files.count("drxcp.bat"), 1u);
  const std::string& bat = cut.files.at("drxcp.bat");
  EXPECT_TRUE(starts_with(bat, 0, "REM batch-script to copy the textures...\r\nREM scene-file: scene.4ds\r\n"));
  // Copy lines for the materials read so far, in order.
  EXPECT_TRUE(starts_with(full.files.at("drxcp.bat"), 0, bat));
  if (prog == Prog::kObj) {
    ASSERT_EQ(cut.files.count("drxls.mtl"), 1u);
    // One entry per material of the header's count (4), once the count is there.
    const std::string& mtl = cut.files.at("drxls.mtl");
    std::size_t entries = 0;
    for (std::size_t at = mtl.find("newmtl "); at != std::string::npos; at = mtl.find("newmtl ", at + 1)) {
      ++entries;
    }
    EXPECT_EQ(entries, len < 16 ? 0u : 4u);
  }
}

}  // namespace

// With the kill switch on, the lines of the lower levels change, not how a cut ends.
TEST(Truncation, ExampleCutAtEveryLength) {
  const std::vector<std::uint8_t> file = read_example();
  ASSERT_GT(file.size(), 1000u);
  for (bool kill : {false, true}) {
    for (Prog prog : kProgs) {
      const Result full = convert(prog, file, kill);
      ASSERT_EQ(full.status, 0);
      ASSERT_EQ(full.out.find(kTruncation), std::string::npos);
      std::size_t truncated = 0, rest = 0;
      // Every length; every third with the kill switch, whose lines differ only
      // inside the lower levels.
      for (std::size_t len = 0; len <= file.size(); len += kill ? 3 : 1) {
        SCOPED_TRACE(std::string(prog_name(prog)) + (kill ? " kill" : "") + " cut at " +
                     std::to_string(len));
        const std::vector<std::uint8_t> part(file.begin(), file.begin() + static_cast<long>(len));
        const Result cut = convert(prog, part, kill);
        ASSERT_EQ(cut.status, 0);
        check_cut(file, len, full.out, cut.out);
        check_side_files(prog, len, cut, full);
        if (HasFatalFailure() || HasNonfatalFailure()) return;
        truncated += cut.out.find(kTruncation) != std::string::npos;
        rest += cut.out.find(kRest) != std::string::npos;
      }
      // Nearly every cut lands inside a record; a few land just after a block.
      EXPECT_GT(truncated, file.size() / (kill ? 3 : 1) * 9 / 10) << prog_name(prog);
      EXPECT_GT(rest, 0u) << prog_name(prog);
    }
  }
}

namespace {

// One material and the block count 1, then `blocks`; the block stream starts at
// 16 + 44 + 1 + 5 ("a.bmp") = 66, its first block at 68.
SceneBuilder stream(const SceneBuilder& blocks) {
  SceneBuilder b;
  b.header(1).textured("a.bmp").block_count(1);
  for (std::uint8_t v : blocks.data()) b.u8(v);
  return b;
}

std::size_t count_of(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

std::string last_line(const std::string& s) {
  const std::size_t end = s.size() - (s.empty() || s.back() != '\n' ? 0 : 1);
  return s.substr(s.rfind('\n', end - 1) + 1);
}

}  // namespace

// Zero codes are skipped with no test against the end of the file: a stream of them
// runs into the end and stops there.
TEST(Truncation, ZeroCodesToTheEnd) {
  for (std::size_t zeros : {3000u, 3001u, 3002u}) {
    SceneBuilder z;
    z.zeros(zeros);
    const SceneBuilder b = stream(z);
    ASSERT_EQ(b.pos(), 68 + zeros);
    for (Prog prog : kProgs) {
      SCOPED_TRACE(std::string(prog_name(prog)) + " " + std::to_string(zeros));
      const Result r = convert(prog, b);
      EXPECT_EQ(r.status, 0);
      // 1000 codes fit; one retry line before each code after the first, and the
      // 1001st read fails at 68 + 3000.
      EXPECT_EQ(count_of(r.out, "# 0-type -> retrying!\n"), 1000u);
      EXPECT_EQ(last_line(r.out), kTruncation + hex8(68 + zeros) + ": 3 bytes needed @ " +
                                      hex8(68 + 3000) + "\n");
      EXPECT_EQ(r.files.count("drxcp.bat"), prog == Prog::kHack ? 0u : 1u);
    }
  }
}

// Blocks without a record: each pass moves on by its code and tail, and BLOX
// bounds the run at 4095 such blocks.
TEST(Truncation, ManyNothingBlocks) {
  struct Case {
    const char* name;
    unsigned nothing2, nothing12, zero_codes_each;
    bool limit;
  };
  const Case cases[] = {
      {"4095 of 5 bytes", 4095, 0, 0, false},
      {"4096 of 5 bytes", 4096, 0, 0, true},
      {"2000 of 15 bytes after a zero code", 0, 2000, 1, false},
      {"mixed, past the limit", 3000, 3000, 0, true},
  };
  for (const Case& c : cases) {
    SceneBuilder s;
    for (unsigned i = 0; i < c.nothing2; ++i) s.code3(0x020000).bytes({0xaa, 0xbb});
    for (unsigned i = 0; i < c.nothing12; ++i) s.zeros(3 * c.zero_codes_each).code3(0x003200).zeros(12);
    s.bytes({1, 2, 3, 4, 5});
    const SceneBuilder b = stream(s);
    for (Prog prog : kProgs) {
      SCOPED_TRACE(std::string(prog_name(prog)) + " " + c.name);
      const Result r = convert(prog, b);
      EXPECT_EQ(r.status, 0);
      if (c.limit) {
        EXPECT_EQ(count_of(r.out, "--> NOTHING  "), 4095u);
        EXPECT_EQ(last_line(r.out), "# please increment the #define and recompile!\n");
      } else {
        EXPECT_EQ(count_of(r.out, "--> NOTHING  "), c.nothing2 + c.nothing12);
        EXPECT_EQ(count_of(r.out, "# 0-type -> retrying!\n"), c.nothing12 * c.zero_codes_each);
        // The rest dump of the five bytes: hex pairs, three blanks and five filler
        // blanks, five dots for the control bytes.
        EXPECT_EQ(last_line(r.out), "# [" + hex8(b.pos() - 5) + "]  01 02 03 04 05 " +
                                        std::string(3 + 5, ' ') + ".....\n");
        EXPECT_NE(r.out.find(kRest + hex8(b.pos() - 5) + "]  "), std::string::npos);
      }
    }
  }
}
