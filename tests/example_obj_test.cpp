// The example scene through the dravexls-obj program: groups, materials, faces
// numbered across its six mesh blocks, some placed vertices, both side files, and
// the result loaded by an independent OBJ reader.
//
// examples/example.4ds holds four materials (ground.bmp, brick wall.bmp, roof.bmp
// and an untextured stone) and, under a "world" group, the objects ground (5
// vertices: a quad and a one-triangle collision block), house and barn (boxes of 24
// vertices under the rotated "village" group; sides in material 2, top in material
// 3) and tower with three levels of detail: a box (sides material 4, top 3), a
// pyramid (5 vertices, 6 triangles) and a tetrahedron (4 vertices, 4 triangles).
// A box's faces are four vertices each; its sides block holds faces 0 to 3 and 5,
// its top block face 4 (vertices 16 to 19). Each face's corners are stored (0 2 1)
// and (0 3 2), the ground's quad likewise, its collision triangle (0 4 1); the OBJ
// lists every face's corners first, third, second.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using drxtest::Prog;
using drxtest::TempDir;
using drxtest::Result;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream s(text);
  for (std::string l; std::getline(s, l);) out.push_back(l);
  return out;
}

// Group, smoothing, material and face lines: everything that is neither a comment,
// an empty line nor a vertex line.
std::string structure(const std::string& obj) {
  std::string s;
  for (const std::string& l : lines(obj)) {
    if (l.empty() || l[0] == '#' || l.rfind("v ", 0) == 0 || l.rfind("vn ", 0) == 0 ||
        l.rfind("vt ", 0) == 0) {
      continue;
    }
    s += l + "\n";
  }
  return s;
}

std::vector<std::string> starting(const std::string& obj, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines(obj)) {
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  }
  return out;
}

const char kGround[] =
    "g ground-lod0\ns off\n"
    "usemtl drxmat00\n"
    "f 1/1/1 2/2/2 3/3/3\nf 1/1/1 3/3/3 4/4/4\n"
    "usemtl drxmat00\n";  // its one triangle is a comment

const char kHouse[] =
    "g house-lod0\ns off\n"
    "usemtl drxmat01\n"
    "f 6/6/6 7/7/7 8/8/8\nf 6/6/6 8/8/8 9/9/9\n"
    "f 10/10/10 11/11/11 12/12/12\nf 10/10/10 12/12/12 13/13/13\n"
    "f 14/14/14 15/15/15 16/16/16\nf 14/14/14 16/16/16 17/17/17\n"
    "f 18/18/18 19/19/19 20/20/20\nf 18/18/18 20/20/20 21/21/21\n"
    "f 26/26/26 27/27/27 28/28/28\nf 26/26/26 28/28/28 29/29/29\n"
    "usemtl drxmat02\n"
    "f 22/22/22 23/23/23 24/24/24\nf 22/22/22 24/24/24 25/25/25\n";

const char kBarn[] =
    "g barn-lod0\ns off\n"
    "usemtl drxmat01\n"
    "f 30/30/30 31/31/31 32/32/32\nf 30/30/30 32/32/32 33/33/33\n"
    "f 34/34/34 35/35/35 36/36/36\nf 34/34/34 36/36/36 37/37/37\n"
    "f 38/38/38 39/39/39 40/40/40\nf 38/38/38 40/40/40 41/41/41\n"
    "f 42/42/42 43/43/43 44/44/44\nf 42/42/42 44/44/44 45/45/45\n"
    "f 50/50/50 51/51/51 52/52/52\nf 50/50/50 52/52/52 53/53/53\n"
    "usemtl drxmat02\n"
    "f 46/46/46 47/47/47 48/48/48\nf 46/46/46 48/48/48 49/49/49\n";

const char kTowerBox[] =
    "g tower-lod2\ns off\n"
    "usemtl drxmat03\n"
    "f 54/54/54 55/55/55 56/56/56\nf 54/54/54 56/56/56 57/57/57\n"
    "f 58/58/58 59/59/59 60/60/60\nf 58/58/58 60/60/60 61/61/61\n"
    "f 62/62/62 63/63/63 64/64/64\nf 62/62/62 64/64/64 65/65/65\n"
    "f 66/66/66 67/67/67 68/68/68\nf 66/66/66 68/68/68 69/69/69\n"
    "f 74/74/74 75/75/75 76/76/76\nf 74/74/74 76/76/76 77/77/77\n"
    "usemtl drxmat02\n"
    "f 70/70/70 71/71/71 72/72/72\nf 70/70/70 72/72/72 73/73/73\n";

// Stored (0 2 1) (0 3 2) (0 4 3) (0 1 4) (1 2 3) (1 3 4), listed first, third, second.
const char kPyramidFaces[] =
    "f 78/78/78 79/79/79 80/80/80\nf 78/78/78 80/80/80 81/81/81\n"
    "f 78/78/78 81/81/81 82/82/82\nf 78/78/78 82/82/82 79/79/79\n"
    "f 79/79/79 81/81/81 80/80/80\nf 79/79/79 82/82/82 81/81/81\n";

// Stored (0 2 1) (0 3 2) (0 1 3) (1 2 3).
const char kTetrahedronFaces[] =
    "f 83/83/83 84/84/84 85/85/85\nf 83/83/83 85/85/85 86/86/86\n"
    "f 83/83/83 86/86/86 84/84/84\nf 84/84/84 86/86/86 85/85/85\n";

struct Converted {
  TempDir dir;
  Result result;
};

// Converts a copy of the example as "example.4ds" in a fresh directory and keeps
// standard output as out.obj beside the side files.
void convert_example(Converted& c, bool kill) {
  ASSERT_FALSE(c.dir.path().empty());
  std::ifstream in(DRX_SOURCE_DIR "/examples/example.4ds", std::ios::binary);
  ASSERT_TRUE(in.good());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  c.dir.put("example.4ds", bytes.str());
  std::vector<std::string> args = {"example.4ds"};
  if (kill) args.push_back("1");
  c.result = drxtest::run_binary(Prog::kObj, args, c.dir.path());
  c.dir.put("out.obj", c.result.out);
}

TEST(ExampleObj, Geometry) {
  Converted c;
  convert_example(c, false);
  ASSERT_EQ(c.result.status, 0);
  const std::string& out = c.result.out;
  EXPECT_EQ(out.rfind(drxtest::preamble(Prog::kObj, false, "example.4ds"), 0), 0u);
  EXPECT_EQ(structure(out), std::string("mtllib drxls.mtl\n") + kGround + kHouse + kBarn + kTowerBox +
                                "g tower-lod1\ns off\nusemtl drxmat03\n" + kPyramidFaces +
                                "g tower-lod0\ns off\nusemtl drxmat03\n" + kTetrahedronFaces);
  // The collision triangle of the ground stays behind the comment prefix.
  EXPECT_NE(out.find("# single triangle supressed,since it's only used for in-game collision "
                     "detection\n# f 1/1/1 2/2/2 5/5/5\n"),
            std::string::npos);

  // 5 + 24 + 24 + 24 + 5 + 4 vertices, each with one line of each kind.
  const std::vector<std::string> v = starting(out, "v "), vn = starting(out, "vn "),
                                   vt = starting(out, "vt ");
  ASSERT_EQ(v.size(), 86u);
  EXPECT_EQ(vn.size(), 86u);
  EXPECT_EQ(vt.size(), 86u);
  // The ground is placed by rotation (1, 0, 0, 0) (real part last: a half turn),
  // unit scale and no translation: (x, y, z) becomes (-x, y, z).
  const std::vector<std::string> ground_v = {
      "v   20.000000 0.000000 -20.000000", "v   -20.000000 0.000000 -20.000000",
      "v   -20.000000 0.000000 20.000000", "v   20.000000 0.000000 20.000000",
      "v   -0.000000 0.500000 0.000000"};
  const std::vector<std::string> ground_vt = {"vt  0.000000 -0.000000", "vt  4.000000 -0.000000",
                                              "vt  4.000000 -4.000000", "vt  0.000000 -4.000000",
                                              "vt  2.000000 -2.000000"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(v[i], ground_v[i]);
    EXPECT_EQ(vn[i], "vn  -0.000000 1.000000 -0.000000");
    EXPECT_EQ(vt[i], ground_vt[i]);
  }
  // The tower's first vertex, (1, -3, -1) with normal (1, 0, 0), translated by
  // (-8, 0, 6): number 54.
  EXPECT_EQ(v[53], "v   7.000000 -3.000000 5.000000");
  EXPECT_EQ(vn[53], "vn  -1.000000 0.000000 -0.000000");
  EXPECT_EQ(vt[53], "vt  0.000000 -0.000000");
}

TEST(ExampleObj, KillSwitchDropsTheLowerTowerLevels) {
  Converted c;
  convert_example(c, true);
  ASSERT_EQ(c.result.status, 0);
  const std::string& out = c.result.out;
  EXPECT_EQ(structure(out), std::string("mtllib drxls.mtl\n") + kGround + kHouse + kBarn + kTowerBox +
                                "g tower-lod1\ns off\nusemtl drxmat03\n"
                                "g tower-lod0\ns off\nusemtl drxmat03\n");
  std::string commented_pyramid;
  for (const std::string& l : lines(kPyramidFaces)) commented_pyramid += "# " + l + "\n";
  EXPECT_NE(out.find("usemtl drxmat03\n# LEVEL OF DETAIL suppressed!\n" + commented_pyramid + "\n\n"),
            std::string::npos);
  EXPECT_EQ(starting(out, "v ").size(), 86u);
}

TEST(ExampleObj, SideFiles) {
  Converted c;
  convert_example(c, false);
  ASSERT_EQ(c.result.status, 0);
  EXPECT_EQ(c.dir.get("drxls.mtl"),
            "newmtl drxmat00\nKa 0.250000 0.500000 0.250000\nKd 0.375000 0.625000 0.250000\n"
            "map_Kd ground.bmp\n\n"
            "newmtl drxmat01\nKa 0.500000 0.250000 0.125000\nKd 0.750000 0.375000 0.250000\n"
            "map_Kd brickwall.bmp\n\n"
            "newmtl drxmat02\nKa 0.375000 0.125000 0.125000\nKd 0.500000 0.125000 0.125000\n"
            "map_Kd roof.bmp\n\n"
            "newmtl drxmat03\nKa 0.300000 0.300000 0.300000\nKd 0.600000 0.600000 0.550000\n\n");
  EXPECT_EQ(c.dir.get("drxcp.bat"),
            "REM batch-script to copy the textures...\r\n"
            "REM scene-file: example.4ds\r\n"
            "copy E:\\Games\\Dravex\\maps\\ground.bmp ground.bmp\n"
            "copy \"E:\\Games\\Dravex\\maps\\brick wall.bmp\" \"brickwall.bmp\"\n"
            "copy E:\\Games\\Dravex\\maps\\roof.bmp roof.bmp\n");
}

// Runs `assimp info out.obj` in the directory; returns its exit status and all it
// printed.
std::pair<int, std::string> assimp_info(const std::string& dir) {
  const std::string cmd = "cd '" + dir + "' && /usr/bin/assimp info out.obj 2>&1";
  std::string text;
  const int status = drxtest::shell(cmd, &text);
  return {status, text};
}

int stat_value(const std::string& text, const std::string& label) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(label + ":\\s+([0-9]+)"))) return -1;
  return std::stoi(m[1]);
}

TEST(ExampleObj, LoadsInAssimp) {
  // assimp is a program of the build machine, out of reach of a Windows test.
  if (drxtest::kWindows || !std::filesystem::exists("/usr/bin/assimp")) {
    GTEST_SKIP() << "assimp is not installed";
  }
  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "kill switch on" : "kill switch off");
    Converted c;
    convert_example(c, kill);
    ASSERT_EQ(c.result.status, 0);
    const auto [status, text] = assimp_info(c.dir.path());
    EXPECT_EQ(status, 0) << text;
    EXPECT_FALSE(std::regex_search(text, std::regex("error", std::regex::icase))) << text;
    // 2 + 12 + 12 + 12 + 6 + 4 faces reach the reader; the kill switch leaves out
    // the pyramid's 6 and the tetrahedron's 4.
    EXPECT_EQ(stat_value(text, "Faces"), kill ? 38 : 48) << text;
    EXPECT_EQ(stat_value(text, "Materials"), 4) << text;
    for (const char* tex : {"'ground.bmp'", "'brickwall.bmp'", "'roof.bmp'"}) {
      EXPECT_NE(text.find(tex), std::string::npos) << tex;
    }
  }
}

}  // namespace
