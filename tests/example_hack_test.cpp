// dravexls-hack on the example scene: a value line of the listing names the bytes of
// the scene file that hold the value, and patching those bytes changes that line and
// no other.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

using namespace drxtest;

namespace {

std::vector<std::uint8_t> read_file(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

bool write_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(name, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The scene under the same name in its own directory, so that the two listings'
// "Name of Scene-File" lines agree.
std::string listing_of(const std::vector<std::uint8_t>& scene) {
  TempDir dir;
  EXPECT_FALSE(dir.path().empty());
  EXPECT_TRUE(write_file(dir.path() + "/example.4ds", scene));
  const Result r = run_binary(Prog::kHack, {"example.4ds"}, dir.path());
  EXPECT_EQ(r.status, 0);
  return r.out;
}

// "#       %08x --> %02x %02x %02x %02x = %f"
struct ValueLine {
  unsigned pos = 0;
  unsigned b[4] = {};
  std::string value;
};

bool parse_value_line(const std::string& line, ValueLine& v) {
  char value[64] = {};
  int used = 0;
  if (std::sscanf(line.c_str(), "#       %8x --> %2x %2x %2x %2x = %63s%n", &v.pos, &v.b[0],
                  &v.b[1], &v.b[2], &v.b[3], value, &used) != 6) {
    return false;
  }
  v.value = value;
  return static_cast<std::size_t>(used) == line.size();
}

TEST(ExampleHack, PatchingTheListedBytesChangesOnlyThatLine) {
  const std::vector<std::uint8_t> scene = read_file(DRX_SOURCE_DIR "/examples/example.4ds");
  ASSERT_FALSE(scene.empty());
  const std::string before = listing_of(scene);
  const std::vector<std::string> lines = lines_of(before);

  // The first vertex's POSITION X of the object "tower".
  std::size_t at = 0;
  while (at < lines.size() && lines[at] != "# Name1 [05]:  tower") ++at;
  while (at < lines.size() && lines[at] != "# Vertice 0") ++at;
  ASSERT_LT(at + 2, lines.size()) << before;
  ASSERT_EQ(lines[at + 1], "# POSITION X,Y,Z ");
  const std::size_t index = at + 2;
  ValueLine v;
  ASSERT_TRUE(parse_value_line(lines[index], v)) << lines[index];

  // The line names four bytes of the file, and they are the float it shows.
  ASSERT_LE(v.pos + 4u, scene.size());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(scene[v.pos + i], v.b[i]) << "byte " << i;
  float stored;
  std::memcpy(&stored, &scene[v.pos], 4);
  char shown[64];
  std::snprintf(shown, sizeof shown, "%f", static_cast<double>(stored));
  EXPECT_EQ(v.value, shown);
  // The tower's highest level is a box of half sizes (1, 3, 1) whose first corner
  // lies at (1, -3, -1) (tools/make_example.cpp).
  EXPECT_EQ(v.value, "1.000000");
  EXPECT_EQ(lines[index + 1].substr(lines[index + 1].size() - 12), " = -3.000000");

  // 7.5 = 1.875 * 2^2: bits 40f00000, stored as 00 00 f0 40.
  std::vector<std::uint8_t> patched = scene;
  const std::uint8_t seven_and_a_half[4] = {0x00, 0x00, 0xf0, 0x40};
  std::memcpy(&patched[v.pos], seven_and_a_half, 4);
  const std::vector<std::string> after = lines_of(listing_of(patched));

  ASSERT_EQ(after.size(), lines.size());
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != after[i]) changed.push_back(i);
  }
  ASSERT_EQ(changed, std::vector<std::size_t>{index});
  char expected[80];
  std::snprintf(expected, sizeof expected, "#       %08x --> 00 00 f0 40 = 7.500000", v.pos);
  EXPECT_EQ(after[index], expected);
}

// The listing shows what is stored: a node's translation and the vertices behind it
// appear with the bytes of the file, whatever the node's parents are.
TEST(ExampleHack, EveryValueLineMatchesTheFile) {
  const std::vector<std::uint8_t> scene = read_file(DRX_SOURCE_DIR "/examples/example.4ds");
  ASSERT_FALSE(scene.empty());
  std::size_t checked = 0;
  for (const std::string& line : lines_of(listing_of(scene))) {
    if (line.rfind("#       ", 0) != 0) continue;
    ValueLine v;
    ASSERT_TRUE(parse_value_line(line, v)) << line;
    ASSERT_LE(v.pos + 4u, scene.size()) << line;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(scene[v.pos + i], v.b[i]) << line;
    float stored;
    std::memcpy(&stored, &scene[v.pos], 4);
    char shown[64];
    std::snprintf(shown, sizeof shown, "%f", static_cast<double>(stored));
    ASSERT_EQ(v.value, shown) << line;
    ++checked;
  }
  // Six node records of ten floats, and the example's 5 + 24 + 24 + 24 + 5 + 4
  // vertices of eight floats each.
  EXPECT_EQ(checked, 6u * 10 + (5 + 24 + 24 + 24 + 5 + 4) * 8);
}

}  // namespace
