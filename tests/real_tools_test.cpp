// The outputs as real tools take them: the example scene rendered by view3dscene
// with back faces culled, once from the VRML world, once from the OBJ through
// view3dscene's own OBJ importer and once from the GLB; and damaged scenes whose OBJ assimp loads and
// whose world tovrmlx3d reads without complaint. Skipped where a tool is missing.
//
// With DRX_PICTURES set to a directory, the three pictures are also written there
// as example-vrml.png, example-obj.png and example-gltf.png (the README shows them).
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using drxtest::Mesh;
using drxtest::Prog;
using drxtest::Result;
using drxtest::SceneBuilder;
using drxtest::TempDir;
using drxtest::Tf;
using drxtest::TriBlock;

const char kViewer[] = "/usr/bin/view3dscene";
const char kVrmlReader[] = "/usr/bin/tovrmlx3d";
const char kAssimp[] = "/usr/bin/assimp";
const char kXvfbRun[] = "/usr/bin/xvfb-run";

// The tools are programs of the build machine, out of reach of a Windows test.
bool have(const char* tool) { return !drxtest::kWindows && access(tool, X_OK) == 0; }

// Runs `command` in `dir` through /bin/sh; returns its status and all it printed.
std::pair<int, std::string> shell(const std::string& dir, const std::string& command) {
  const std::string cmd = "cd '" + dir + "' && { " + command + " ; } 2>&1";
  std::string text;
  const int status = drxtest::shell(cmd, &text);
  return {status, text};
}

std::string example_bytes() {
  std::ifstream in(DRX_SOURCE_DIR "/examples/example.4ds", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An uncompressed 24-bit BMP as view3dscene saves it: rows bottom up, each padded
// to four bytes, blue, green, red.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // top row first
  const std::uint8_t* at(int x, int y) const { return &rgb[3 * (static_cast<std::size_t>(y) * width + x)]; }
};

bool read_bmp(const std::string& bytes, Picture& pic) {
  auto u32 = [&](std::size_t p) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[p]) | static_cast<std::uint8_t>(bytes[p + 1]) << 8 |
                                      static_cast<std::uint8_t>(bytes[p + 2]) << 16 |
                                      static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[p + 3])) << 24);
  };
  if (bytes.size() < 54 || bytes.compare(0, 2, "BM") != 0) return false;
  const std::uint32_t offset = u32(10);
  const auto w = static_cast<std::int32_t>(u32(18)), h = static_cast<std::int32_t>(u32(22));
  const unsigned bpp = static_cast<std::uint8_t>(bytes[28]) | static_cast<std::uint8_t>(bytes[29]) << 8;
  if (bpp != 24 || w <= 0 || h == 0 || u32(30) != 0) return false;
  const int height = h < 0 ? -h : h;
  const std::size_t row = (3 * static_cast<std::size_t>(w) + 3) / 4 * 4;
  if (bytes.size() < offset + row * height) return false;
  pic.width = w;
  pic.height = height;
  pic.rgb.resize(3 * static_cast<std::size_t>(w) * height);
  for (int y = 0; y < height; ++y) {
    const std::size_t src = offset + row * static_cast<std::size_t>(h < 0 ? y : height - 1 - y);
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        pic.rgb[3 * (static_cast<std::size_t>(y) * w + x) + c] = static_cast<std::uint8_t>(bytes[src + 3 * x + 2 - c]);
      }
    }
  }
  return true;
}

// The share of the middle half of the frame (in each direction) whose colour is
// clearly not the background's, taken from the top left corner.
double drawn_share_of_middle(const Picture& pic) {
  const std::uint8_t* bg = pic.at(2, 2);
  std::size_t drawn = 0, all = 0;
  for (int y = pic.height / 4; y < 3 * pic.height / 4; ++y) {
    for (int x = pic.width / 4; x < 3 * pic.width / 4; ++x, ++all) {
      const std::uint8_t* p = pic.at(x, y);
      int diff = 0;
      for (int c = 0; c < 3; ++c) diff = std::max(diff, std::abs(p[c] - bg[c]));
      if (diff > 40) ++drawn;
    }
  }
  return all == 0 ? 0 : static_cast<double>(drawn) / static_cast<double>(all);
}

// The mean difference, in 0 ... 255, between horizontally neighbouring pixels of the
// middle half of the frame, over the three channels.
double detail_of_middle(const Picture& pic) {
  double sum = 0;
  std::size_t n = 0;
  for (int y = pic.height / 4; y < 3 * pic.height / 4; ++y) {
    for (int x = pic.width / 4; x + 1 < 3 * pic.width / 4; ++x) {
      for (int c = 0; c < 3; ++c, ++n) sum += std::abs(pic.at(x + 1, y)[c] - pic.at(x, y)[c]);
    }
  }
  return n == 0 ? 0 : sum / static_cast<double>(n);
}

// A world that looks down on the scene from above its front edge and inlines it.
std::string viewing_world(const std::string& scene) {
  return "#VRML V2.0 utf8\n"
         "Viewpoint { position 0 28 38 orientation 1 0 0 -0.63 }\n"
         "NavigationInfo { headlight TRUE }\n"
         "Background { skyColor 0.45 0.55 0.7 }\n"
         "Inline { url \"" + scene + "\" }\n";
}

// The example seen from above, the world and the OBJ with their lower levels of
// detail left out (the tower's three levels stand at the same place), the GLB whole,
// its default scene being level 0 alone: the ground fills the middle of the frame. With the faces turned the wrong way round, culling would take the ground
// and the boxes' outsides away and leave the background there.
TEST(Pictures, ExampleRendersWithBackFacesCulledFromBothFormats) {
  for (const char* tool : {kViewer, kVrmlReader, kXvfbRun}) {
    if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  TempDir dir;
  dir.put("example.4ds", example_bytes());
  const Result world = drxtest::run_binary(Prog::kVrml, {"example.4ds", "1"}, dir.path());
  ASSERT_EQ(world.status, 0);
  dir.put("example.wrl", world.out);
  const Result obj = drxtest::run_binary(Prog::kObj, {"example.4ds", "1"}, dir.path());
  ASSERT_EQ(obj.status, 0);
  dir.put("example.obj", obj.out);
  // The GLB with its textures and every level: its default scene is level 0 alone.
  const Result glb =
      drxtest::run_binary(Prog::kGltf, {"--textures", DRX_SOURCE_DIR "/examples/textures", "example.4ds"}, dir.path());
  ASSERT_EQ(glb.status, 0) << glb.err;
  ASSERT_EQ(glb.err, "");
  dir.put("example.glb", glb.out);

  // view3dscene's OBJ importer makes every face two-sided (solid FALSE); the same
  // import, written out and made solid, is drawn with back faces culled.
  const auto [import_status, import_text] = shell(dir.path(), std::string(kVrmlReader) + " example.obj > imported.x3dv");
  ASSERT_EQ(import_status, 0) << import_text;
  std::string imported = dir.get("imported.x3dv");
  std::size_t shapes = 0;
  for (std::size_t at = imported.find("solid FALSE"); at != std::string::npos; at = imported.find("solid FALSE", at)) {
    imported.replace(at, 11, "solid TRUE");
    ++shapes;
  }
  ASSERT_GE(shapes, 1u) << imported.substr(0, 2000);
  ASSERT_EQ(imported.find("ccw FALSE"), std::string::npos);
  dir.put("obj-solid.x3dv", imported);
  // The world declares its faces solid itself.
  ASSERT_NE(world.out.find("           solid TRUE\n"), std::string::npos);

  dir.put("view-vrml.wrl", viewing_world("example.wrl"));
  dir.put("view-obj.wrl", viewing_world("obj-solid.x3dv"));
  // glTF materials are single-sided unless they say otherwise.
  dir.put("view-gltf.wrl", viewing_world("example.glb"));
  const char* pictures = std::getenv("DRX_PICTURES");
  std::string commands;
  for (const char* format : {"vrml", "obj", "gltf"}) {
    const std::string shot = std::string(kViewer) + " view-" + format + ".wrl --geometry 640x480 --screenshot 0 ";
    commands += shot + format + ".bmp && ";
    if (pictures && *pictures) commands += shot + "'" + pictures + "/example-" + format + ".png' && ";
  }
  const auto [status, text] =
      shell(dir.path(), std::string(kXvfbRun) + " -a -s '-screen 0 1024x768x24' sh -c \"" + commands + "true\"");
  ASSERT_EQ(status, 0) << text;
  double detail[3];
  int k = 0;
  for (const char* format : {"vrml", "obj", "gltf"}) {
    SCOPED_TRACE(format);
    Picture pic;
    ASSERT_TRUE(read_bmp(dir.get(std::string(format) + ".bmp"), pic));
    EXPECT_EQ(pic.width, 640);
    EXPECT_EQ(pic.height, 480);
    EXPECT_GT(drawn_share_of_middle(pic), 0.8);
    detail[k++] = detail_of_middle(pic);
  }
  // The GLB's textures (grass, bricks, roof tiles) give its picture at least twice
  // the detail of the OBJ's, whose flat colours are the same materials'.
  EXPECT_GT(detail[2], 2 * detail[1]) << detail[1] << " " << detail[2];
}

// A triangle block with a corner past its mesh block, a material of no known type,
// and a block count over the table: the OBJ loads in assimp without an error, the
// world in tovrmlx3d without a warning.
TEST(DamagedScenes, LoadInAssimpAndTovrmlx3dWithoutComplaint) {
  if (!have(kAssimp) || !have(kVrmlReader)) GTEST_SKIP() << "assimp or tovrmlx3d is not installed";
  Mesh quad;
  quad.verts = {{-1, 0, -1, 0, 1, 0, 0, 0}, {1, 0, -1, 0, 1, 0, 1, 0}, {1, 0, 1, 0, 1, 0, 1, 1}, {-1, 0, 1, 0, 1, 0, 0, 1}};
  TriBlock faces;
  faces.tris = {{0, 2, 1}, {0, 3, 2}, {0, 4, 2}, {3, 65535, 0}};
  quad.blocks = {faces};
  Mesh good = quad;
  good.blocks[0].tris = {{0, 2, 1}, {0, 3, 2}};

  SceneBuilder corner;
  corner.header(1).textured("a.bmp").block_count(3).object(1, Tf{}, "damaged").lod_run({quad});
  // A block after it, elsewhere (assimp counts a mesh it finds twice once).
  Mesh after = good;
  for (auto& v : after.verts) v.x += 3;
  corner.object(2, Tf{}, "after").lod_run({after});
  // The second record's code, 02 00 01 00, is no known type: the block stream is read
  // from there, its count 2 and an object.
  SceneBuilder unknown;
  unknown.header(2).textured("a.bmp").block_count(2).object(1, Tf{}, "obj").lod_run({good});
  // The object's mesh, then blocks until the node table is full: the message comes
  // after geometry, and the run ends before the side files.
  SceneBuilder limit;
  limit.header(1).textured("a.bmp").block_count(2).object(1, Tf{}, "obj").lod_run({good});
  for (int i = 0; i < 4095; ++i) limit.code3(0x020000).bytes({0xaa, 0xbb});
  limit.zeros(8);

  const struct {
    const char* what;
    const SceneBuilder& scene;
    int faces;  // the faces assimp reads
  } cases[] = {{"corner past the block", corner, 4}, {"unknown material type", unknown, 2}, {"over MAXBLOX", limit, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.put("scene.4ds", c.scene.data());
    const Result obj = drxtest::run_binary(Prog::kObj, {"scene.4ds"}, dir.path());
    ASSERT_EQ(obj.status, 0);
    dir.put("out.obj", obj.out);
    const auto [status, text] = shell(dir.path(), std::string(kAssimp) + " info out.obj");
    EXPECT_EQ(status, 0) << text;
    EXPECT_FALSE(std::regex_search(text, std::regex("error", std::regex::icase))) << text;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex("Faces:\\s+([0-9]+)"))) << text;
    EXPECT_EQ(std::stoi(m[1]), c.faces) << text;

    const Result world = drxtest::run_binary(Prog::kVrml, {"scene.4ds"}, dir.path());
    ASSERT_EQ(world.status, 0);
    dir.put("out.wrl", world.out);
    const auto [wstatus, wtext] = shell(dir.path(), std::string(kVrmlReader) + " out.wrl > parsed.x3dv");
    EXPECT_EQ(wstatus, 0) << wtext;
    EXPECT_EQ(wtext.find("Warning"), std::string::npos) << wtext;
    EXPECT_EQ(wtext.find("Error"), std::string::npos) << wtext;
  }
}

}  // namespace
