// The example's GLB with its textures, loaded by three.js in headless Chromium
// (tests/gltf/three_render.mjs): what a three.js viewer shows of it.
//
// With DRX_PICTURES set to a directory, the picture is also written there as
// example-threejs.png.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "glb_reader.h"
#include "harness.h"

namespace {

using drxtest::Json;
using drxtest::Prog;
using drxtest::Result;
using drxtest::TempDir;

int run_command(const std::string& cmd, std::string& text) {
  return drxtest::shell("{ " + cmd + " ; } 2>&1", &text);
}

// The material of row `name` ("drxmat00"), whose name goes on with "-" and the
// scene's part of it.
const Json& material(const Json& list, const std::string& name) {
  for (const Json& m : list.items) {
    if (m["name"].text.rfind(name + "-", 0) == 0) return m;
  }
  static const Json none;
  ADD_FAILURE() << "no material " << name;
  return none;
}

TEST(ThreeJs, ExampleRendersTheGamesPictureWithTextures) {
  const std::string modules = DRX_SOURCE_DIR "/tests/gltf/node_modules/";
  std::string probe;
  if (drxtest::kWindows) GTEST_SKIP() << "three.js runs in the Linux build's Chromium only";
  if (run_command("command -v node", probe) != 0) GTEST_SKIP() << "node is not installed";
  const char* chromium = std::getenv("DRX_CHROMIUM");
  if (!(chromium && *chromium) &&
      run_command("command -v chromium || command -v chromium-browser || command -v google-chrome", probe) != 0) {
    GTEST_SKIP() << "chromium is not installed (or name it in DRX_CHROMIUM)";
  }
  for (const char* m : {"three", "playwright-core"}) {
    if (!std::filesystem::exists(modules + m)) GTEST_SKIP() << m << " is not installed (npm ci --prefix tests/gltf)";
  }

  TempDir dir;
  {
    std::ifstream in(DRX_SOURCE_DIR "/examples/example.4ds", std::ios::binary);
    dir.put("example.4ds", std::string(std::istreambuf_iterator<char>(in), {}));
  }
  for (bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "kill switch on" : "kill switch off");
    const std::string name = kill ? "example-kill" : "example";
    const Result r = drxtest::run_binary(
        Prog::kGltf, {"--textures", DRX_SOURCE_DIR "/examples/textures", "example.4ds", kill ? "1" : "0"}, dir.path());
    ASSERT_EQ(r.status, 0) << "dravexls-gltf --textures: " << r.err;
    dir.put(name + ".glb", r.out);
    drxtest::Glb glb;
    ASSERT_EQ(drxtest::read_glb(r.out, glb), "");

    std::string text;
    const int status =
        run_command("cd '" + dir.path() + "' && node '" DRX_SOURCE_DIR "/tests/gltf/three_render.mjs' " + name + ".glb", text);
    ASSERT_EQ(status, 0) << text;
    Json seen;
    ASSERT_EQ(drxtest::parse_json(text, seen), "") << text;

    // Level 0 of each object and no collision triangle: the ground's quad and
    // three boxes.
    EXPECT_EQ(seen["triangles"].number, 2 + 12 + 12 + 12) << text;
    // three.js names a mesh of several primitives' parts "house_1", "house_2".
    std::set<std::string> objects;
    for (const Json& m : seen["meshes"].items) {
      EXPECT_FALSE(std::regex_search(m.text, std::regex("-lod[12]|-colonly"))) << m.text;
      objects.insert(std::regex_replace(m.text, std::regex("_[0-9]+$"), ""));
    }
    EXPECT_EQ(objects, (std::set<std::string>{"barn", "ground", "house", "tower"})) << text;

    // The textures are 64 x 64 BMP files; the three that the example's materials
    // name are found, so each of those materials is drawn with its picture.
    // Thresholds of the drawn picture: a material of one colour on a flat face, lit
    // by distant lights, is one shade or a few, with no step between neighbouring
    // pixels. The grass has 2736 colours in its 4096 texels and steps of 10
    // luminance levels between neighbouring texels; darkened by the material's green
    // (0.625, about 0.8 once in sRGB) and magnified to a few pixels a texel with
    // linear filtering, it still steps by more than 1 level a pixel. Bricks (645
    // colours: red bricks, grey mortar) and roof tiles (541) show more than 32
    // colours even on the few hundred pixels they cover.
    for (const char* m : {"drxmat00", "drxmat01", "drxmat02", "drxmat03"}) {
      SCOPED_TRACE(m);
      const Json& drawn = material(seen["materials"], m);
      const bool textured = material(glb.json["materials"], m)["pbrMetallicRoughness"].has("baseColorTexture");
      if (std::string(m) != "drxmat03") {
        EXPECT_TRUE(textured);
      }
      EXPECT_EQ(drawn["map"].boolean, textured);
      EXPECT_EQ(drawn["width"].number, textured ? 64 : 0);
      EXPECT_EQ(drawn["height"].number, textured ? 64 : 0);
      EXPECT_GT(drawn["pixels"].number, 100) << "hardly in the picture";
      if (textured) {
        EXPECT_GT(drawn["colours"].number, 32);
      } else {
        EXPECT_LT(drawn["colours"].number, 16);
      }
    }
    const Json& ground = material(seen["materials"], "drxmat00");
    EXPECT_GT(ground["colours"].number, 64) << text;
    EXPECT_GT(ground["step"].number, 1.0) << text;
  }

  ASSERT_TRUE(dir.exists("example.png"));
  const char* pictures = std::getenv("DRX_PICTURES");
  if (pictures && *pictures) {
    std::filesystem::copy_file(dir.at("example.png"), std::string(pictures) + "/example-threejs.png",
                               std::filesystem::copy_options::overwrite_existing);
  }
}

}  // namespace
