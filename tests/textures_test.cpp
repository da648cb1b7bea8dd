// dravexls-gltf --textures DIR: finding each material's texture in the folder, its
// pixels embedded as PNG for every BMP form, identical pictures once, the textures
// that cannot be embedded reported, and the option on the command line.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb_image.h>

#include "gltf/gltf_backend.h"
#include "reader/reader.h"
#include "tests/bmp_fixtures.h"
#include "tests/glb_reader.h"
#include "tests/harness.h"
#include "tests/tga_example.h"

namespace {

using drxtest::Glb;
using drxtest::Json;
using drxtest::Prog;
using drxtest::SceneBuilder;
using drxtest::TempDir;
using Bytes = std::vector<std::uint8_t>;

// A texture folder in memory; the names in `unreadable` are listed but cannot be read.
class MemFolder final : public drx::TextureFolder {
 public:
  MemFolder(const std::map<std::string, std::vector<std::uint8_t>>& files, std::set<std::string> unreadable = {})
      : files_(files), unreadable_(std::move(unreadable)) {
    shown = "tex";
    for (const auto& [name, bytes] : files_) names.push_back(name);
  }
  Read read(const std::string& name, std::size_t limit, std::size_t head, const HeadCheck& check,
            drx::TextureFolder::Bytes& bytes) const override {
    if (unreadable_.count(name)) return Read::kCannotRead;
    const std::vector<std::uint8_t>& file = files_.at(name);
    if (file.size() > limit) return Read::kTooLarge;
    if (!check(file.data(), std::min(head, file.size()))) return Read::kRefused;
    bytes.assign(file.begin(), file.end());
    return Read::kOk;
  }

 private:
  std::map<std::string, std::vector<std::uint8_t>> files_;
  std::set<std::string> unreadable_;
};

struct Converted {
  int status = -1;
  std::string err;
  Glb glb;
};

Converted convert(const SceneBuilder& b, const drx::TextureFolder* folder, bool kill = false) {
  Converted c;
  drx::StringSink out, errors;
  drxtest::DiscardFiles files;
  drx::GltfBackend be;
  const Bytes copy = b.data();
  c.status = drx::convert({.build = drx::kGltfBuild, .scene_name = "scene.4ds", .kill_switch = kill, .textures = folder, .threads = 4}, {copy.data(), copy.size()}, be, {.out = out, .files = files, .errors = &errors});
  c.err = errors.text;
  EXPECT_EQ(drxtest::read_glb(out.text, c.glb), "");
  return c;
}

// The image a material's base colour texture shows.
const Json& image_of(const Glb& g, std::size_t material) {
  const Json& m = g.json["materials"][material]["pbrMetallicRoughness"]["baseColorTexture"];
  return g.json["images"][static_cast<std::size_t>(g.json["textures"][static_cast<std::size_t>(m["index"].integer())]["source"].integer())];
}

// The embedded image's RGBA pixels, decoded by stb_image; empty when it is not a
// PNG in the BIN chunk.
Bytes pixels_of(const Glb& g, const Json& image, int& w, int& h) {
  if (image["mimeType"].text != "image/png" || !image.has("bufferView")) return {};
  const Json& view = g.json["bufferViews"][static_cast<std::size_t>(image["bufferView"].integer())];
  EXPECT_FALSE(view.has("target"));
  const std::string png = g.bin.substr(static_cast<std::size_t>(view["byteOffset"].number),
                                       static_cast<std::size_t>(view["byteLength"].number));
  int n = 0;
  stbi_uc* p = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), static_cast<int>(png.size()), &w, &h, &n, 4);
  if (!p) return {};
  Bytes rgba(p, p + static_cast<std::size_t>(w) * h * 4);
  stbi_image_free(p);
  return rgba;
}

SceneBuilder one_triangle_scene(const std::vector<std::string>& textures) {
  SceneBuilder b;
  b.header(static_cast<unsigned>(textures.size()));
  for (const std::string& t : textures) b.textured(t);
  b.block_count(1).object_with_levels(0, drxtest::yaw_tf(0, 0, 0, 1, 0), {drxtest::simple_mesh(3, {{0, 1, 2}}, 1)});
  return b;
}

TEST(TextureFolder, FindsByStoredOrBlankFreeNameIgnoringLetterCase) {
  const struct {
    std::vector<std::string> entries;  // in byte order, as a listing is
    const char *stored, *blank_free;
    const char* found;  // null: none
  } cases[] = {
      {{"roof.bmp", "wall01.bmp"}, "WALL01.BMP", "WALL01.BMP", "wall01.bmp"},
      {{"Brick Wall.bmp"}, "brick wall.bmp", "brickwall.bmp", "Brick Wall.bmp"},
      {{"BRICKWALL.BMP"}, "brick wall.bmp", "brickwall.bmp", "BRICKWALL.BMP"},
      // An exact match of either name before any that differs in case.
      {{"Brick Wall.bmp", "brickwall.bmp"}, "brick wall.bmp", "brickwall.bmp", "brickwall.bmp"},
      {{"A.bmp", "a.bmp"}, "a.bmp", "a.bmp", "a.bmp"},
      // Else the first in byte order.
      {{"A.bmp", "a.BMP", "a.bmp"}, "A.BMP", "A.BMP", "A.bmp"},
      {{"roo.bmp", "roof.bmp.bak", "roofs.bmp"}, "roof.bmp", "roof.bmp", nullptr},
      // Only ASCII letters are folded.
      {{"\xc9t\xe9.bmp"}, "\xe9t\xe9.bmp", "\xe9t\xe9.bmp", nullptr},
      {{}, "a.bmp", "a.bmp", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    std::map<std::string, Bytes> files;
    for (const std::string& e : c.entries) files[e] = {};
    const MemFolder folder(files);
    const std::string* found = folder.find(c.stored, c.blank_free);
    if (!c.found) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(*found, c.found);
    }
  }
}

// One material per fixture, named in lower case, each file in upper case: every form
// the decoder reads reaches the GLB with the fixture's own pixels.
TEST(GltfTextures, EveryBmpFormIsEmbeddedWithItsPixels) {
  const std::vector<drxtest::BmpFixture> fixtures = drxtest::bmp_fixtures();
  std::vector<std::string> textures;
  std::map<std::string, Bytes> files;
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    const std::string n = std::to_string(i);
    textures.push_back("t" + n + ".bmp");
    files["T" + n + ".BMP"] = fixtures[i].bytes;
  }
  const MemFolder folder(files);
  for (bool kill : {false, true}) {
    const Converted c = convert(one_triangle_scene(textures), &folder, kill);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.err, "");
    for (std::size_t i = 0; i < fixtures.size(); ++i) {
      SCOPED_TRACE(fixtures[i].name);
      int w = 0, h = 0;
      const Bytes rgba = pixels_of(c.glb, image_of(c.glb, i), w, h);
      EXPECT_EQ(w, static_cast<int>(fixtures[i].width));
      EXPECT_EQ(h, static_cast<int>(fixtures[i].height));
      EXPECT_TRUE(rgba == fixtures[i].rgba);
    }
  }
}

// Two names of one file, and two files of the same picture, are one image; the
// images' views come after the geometry's, whose bytes stay where they were.
TEST(GltfTextures, IdenticalPicturesAreOneImageAfterTheGeometry) {
  const Bytes red = drxtest::bmp24(2, 1, {255, 0, 0, 255, 0, 0});
  const Bytes blue = drxtest::bmp24(1, 2, {0, 0, 255, 0, 0, 255});
  const MemFolder folder({{"a.bmp", red}, {"b.bmp", red}, {"c.bmp", blue}});
  const SceneBuilder scene = one_triangle_scene({"a.bmp", "b.bmp", "A.BMP", "c.bmp", "a .bmp"});
  const Converted c = convert(scene, &folder);
  const Converted plain = convert(scene, nullptr);
  EXPECT_EQ(c.err, "");
  const Json& images = c.glb.json["images"];
  ASSERT_EQ(images.size(), 2u);
  ASSERT_EQ(c.glb.json["textures"].size(), 2u);
  const int expected[] = {0, 0, 0, 1, 0};
  for (std::size_t m = 0; m < 5; ++m) {
    EXPECT_EQ(c.glb.json["materials"][m]["pbrMetallicRoughness"]["baseColorTexture"]["index"].integer(), expected[m]);
  }
  // An embedded image is named after the first texture name that gave it.
  EXPECT_EQ(images[0]["name"].text, "a.bmp");
  EXPECT_EQ(images[1]["name"].text, "c.bmp");
  int w = 0, h = 0;
  EXPECT_EQ(pixels_of(c.glb, images[0], w, h), (Bytes{255, 0, 0, 255, 255, 0, 0, 255}));
  EXPECT_EQ(w, 2);
  EXPECT_EQ(pixels_of(c.glb, images[1], w, h), (Bytes{0, 0, 255, 255, 0, 0, 255, 255}));
  EXPECT_EQ(h, 2);
  // The vertex set's three views and the primitive's, then the two images'.
  const Json& views = c.glb.json["bufferViews"];
  ASSERT_EQ(views.size(), 6u);
  EXPECT_EQ(images[0]["bufferView"].integer(), 4);
  EXPECT_EQ(images[1]["bufferView"].integer(), 5);
  for (std::size_t v = 0; v < 4; ++v) EXPECT_TRUE(views[v].has("target"));
  // 3 vertices of 32 bytes and three 16-bit indices are 102 bytes: the first image
  // at the next 4-byte boundary.
  EXPECT_EQ(views[4]["byteOffset"].number, 104);
  EXPECT_EQ(plain.glb.bin.size(), 102u);
  EXPECT_EQ(c.glb.bin.substr(0, 102), plain.glb.bin);
  EXPECT_EQ(c.glb.json["accessors"].size(), plain.glb.json["accessors"].size());
}

// What cannot be embedded keeps its URI with one line each, in the materials'
// order; the rest of the scene converts as without the folder.
TEST(GltfTextures, TexturesNotEmbeddedKeepTheirUrisAndAreReported) {
  Bytes two_bits = drxtest::bmp24(1, 1, {1, 2, 3});
  two_bits[28] = 2;  // biBitCount
  const MemFolder folder(
      {{"good.bmp", drxtest::bmp24(1, 1, {9, 8, 7})}, {"junk.bmp", Bytes{'G', 'I', 'F', '8'}},
       {"odd.bmp", two_bits}, {"locked.bmp", drxtest::bmp24(1, 1, {1, 1, 1})}},
      {"locked.bmp"});
  const SceneBuilder scene =
      one_triangle_scene({"missing one.bmp", "good.bmp", "JUNK.bmp", "odd.bmp", "locked.bmp"});
  const Converted c = convert(scene, &folder);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.err,
            "dravexls-gltf: texture missing one.bmp not found in tex\n"
            "dravexls-gltf: texture JUNK.bmp in tex: not a BMP file\n"
            "dravexls-gltf: texture odd.bmp in tex: unsupported BMP form: 2 bits per pixel\n"
            "dravexls-gltf: texture locked.bmp in tex: the file cannot be read\n");
  const Json& images = c.glb.json["images"];
  ASSERT_EQ(images.size(), 5u);
  const char* uris[] = {"missingone.bmp", "", "JUNK.bmp", "odd.bmp", "locked.bmp"};
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(images[i]["uri"].text, uris[i]);
    EXPECT_EQ(images[i].has("bufferView"), i == 1);
  }
  const Converted plain = convert(scene, nullptr);
  EXPECT_EQ(c.glb.json["meshes"].size(), 1u);
  EXPECT_EQ(c.glb.bin.substr(0, plain.glb.bin.size()), plain.glb.bin);
  // A scene without geometry has buffer views for its images and no accessors.
  SceneBuilder bare;
  bare.header(1).textured("good.bmp").block_count(0);
  const Converted b = convert(bare, &folder);
  EXPECT_FALSE(b.glb.json.has("accessors"));
  EXPECT_EQ(b.glb.json["bufferViews"].size(), 1u);
  EXPECT_EQ(b.glb.json["images"][0]["bufferView"].integer(), 0);
}

// Every TGA form reaches the GLB with the fixture's pixels; a texture whose alpha
// varies makes its material alpha blended, one of a single alpha leaves the
// material as it was, with no alphaMode at all.
TEST(GltfTextures, TgaFilesAreEmbeddedAndVaryingAlphaIsBlended) {
  const std::vector<drxtest::TgaFixture> fixtures = drxtest::tga_fixtures();
  std::vector<std::string> textures;
  std::map<std::string, Bytes> files;
  std::vector<bool> varies;
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    textures.push_back("t" + std::to_string(i) + ".TGA");
    files["t" + std::to_string(i) + ".tga"] = fixtures[i].bytes;
    bool v = false;
    for (std::size_t k = 7; k < fixtures[i].rgba.size(); k += 4) v = v || fixtures[i].rgba[k] != fixtures[i].rgba[3];
    varies.push_back(v);
  }
  // A BMP with its alpha from a mask, and one of a single alpha below 255.
  const std::size_t bmp_alpha = textures.size();
  textures.push_back("alpha.bmp");
  files["alpha.bmp"] = drxtest::bmp_fixture("v4_32bit_alpha").bytes;
  varies.push_back(true);
  const MemFolder folder(files);
  const Converted c = convert(one_triangle_scene(textures), &folder);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.err, "");
  int blended = 0;
  for (std::size_t i = 0; i < textures.size(); ++i) {
    SCOPED_TRACE(textures[i]);
    int w = 0, h = 0;
    const Bytes rgba = pixels_of(c.glb, image_of(c.glb, i), w, h);
    if (i < fixtures.size()) {
      EXPECT_EQ(w, static_cast<int>(fixtures[i].width));
      EXPECT_EQ(h, static_cast<int>(fixtures[i].height));
      EXPECT_TRUE(rgba == fixtures[i].rgba);
    }
    const Json& m = c.glb.json["materials"][i];
    EXPECT_EQ(m.has("alphaMode"), varies[i]);
    if (varies[i]) {
      EXPECT_EQ(m["alphaMode"].text, "BLEND");
      ++blended;
    }
  }
  EXPECT_GE(blended, 6);
  EXPECT_TRUE(varies[bmp_alpha]);
  // Textures of one alpha: the JSON is that of the same scene before alpha was
  // looked at, no alphaMode anywhere.
  const MemFolder opaque({{"a.tga", drxtest::tga_fixture("tga_rle24_13x4").bytes},
                          {"b.tga", drxtest::tga_fixture("tga_32bit_zero_alpha_3x3").bytes}});
  const Converted o = convert(one_triangle_scene({"a.tga", "b.tga"}), &opaque);
  EXPECT_EQ(o.err, "");
  for (const Json& m : o.glb.json["materials"].items) EXPECT_FALSE(m.has("alphaMode"));
}

// The textures a hostile or unlucky folder holds, from the disk: a file listed as a
// regular one but a FIFO by the time it is opened, a 1 GiB file named like a
// texture, a large file of junk, and a small RLE file that declares 16384 x 16384
// pixels. Each is refused with one line, before it is read whole or its pixels are
// stored (bench/run times them), and the rest converts.
TEST(GltfTextures, FilesThatAreNoTexturesAreRefusedBeforeTheyAreRead) {
#if defined(_WIN32)
  GTEST_SKIP() << "FIFOs and sparse files are POSIX ones here";
#else
  TempDir dir;
  std::filesystem::create_directory(dir.at("tex"));
  dir.put("tex/good.bmp", drxtest::bmp24(1, 1, {9, 8, 7}));
  dir.put("tex/swap.bmp", drxtest::bmp24(1, 1, {1, 2, 3}));
  dir.put("tex/bomb.bmp", drxtest::rle_bmp(8, 16384, 16384, {0, 1}));
  dir.put("tex/huge.bmp", "");
  std::filesystem::resize_file(dir.at("tex/huge.bmp"), std::uintmax_t{1} << 30);
  dir.put("tex/junk.tga", "");
  std::filesystem::resize_file(dir.at("tex/junk.tga"), std::uintmax_t{100} << 20);
  dir.put("tex/junk.bmp", "");
  std::filesystem::resize_file(dir.at("tex/junk.bmp"), std::uintmax_t{100} << 20);
  drx::DiskTextureFolder folder;
  ASSERT_EQ(folder.list(dir.at("tex").c_str()), drx::platform::ListStatus::kOk);
  std::filesystem::remove(dir.at("tex/swap.bmp"));
  ASSERT_EQ(mkfifo(dir.at("tex/swap.bmp").c_str(), 0644), 0);
  const Converted c =
      convert(one_triangle_scene({"swap.bmp", "huge.bmp", "junk.bmp", "junk.tga", "bomb.bmp", "good.bmp"}), &folder);
  EXPECT_EQ(c.status, 0);
  const std::string in = "dravexls-gltf: texture %s in " + dir.at("tex") + ": ";
  const auto line = [&](const char* name, const char* why) {
    return std::regex_replace(in, std::regex("%s"), name) + why + "\n";
  };
  EXPECT_EQ(c.err, line("swap.bmp", "not a regular file") + line("huge.bmp", "the file is too large for a texture") +
                       line("junk.bmp", "not a BMP file") + line("junk.tga", "unsupported TGA form: no image data") +
                       line("bomb.bmp", "BMP dimensions 16384 x 16384 outside 1 x 1 to 8192 x 8192"));
  EXPECT_EQ(c.glb.json["images"][5]["mimeType"].text, "image/png");
  // The head is what refused the junk: a reader that took the whole file would
  // have needed 100 MiB for each.
  std::size_t most = 0;
  const drx::TextureFolder::HeadCheck refuse = [&](const std::uint8_t*, std::size_t size) {
    most = std::max(most, size);
    return false;
  };
  drx::TextureFolder::Bytes bytes;
  EXPECT_EQ(folder.read("junk.bmp", std::size_t{1} << 30, 512, refuse, bytes), drx::TextureFolder::Read::kRefused);
  EXPECT_EQ(most, 512u);
  EXPECT_LE(bytes.capacity(), std::size_t{1} << 20);
#endif
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The option as a user gives it: the example with a folder that holds one of its
// three textures under another letter case, the usage errors before any output,
// and "--textures" as the scene file name of the other programs.
TEST(GltfTextures, CommandLine) {
  TempDir dir;
  dir.put("example.4ds", read_file(DRX_SOURCE_DIR "/examples/example.4ds"));
  std::filesystem::create_directory(dir.at("tex"));
  dir.put("tex/GROUND.bmp", read_file(DRX_SOURCE_DIR "/examples/textures/Ground.BMP"));
  // Neither a folder nor a pipe of a texture's name is taken for it: the pipe
  // would hold the run.
  std::filesystem::create_directory(dir.at("tex/roof.bmp"));
#if !defined(_WIN32)
  ASSERT_EQ(mkfifo(dir.at("tex/Brick Wall.bmp").c_str(), 0644), 0);
#endif
  drxtest::Result r = drxtest::run_binary(Prog::kGltf, {"--textures", "tex", "example.4ds", "1"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "dravexls-gltf: texture brick wall.bmp not found in tex\n"
            "dravexls-gltf: texture roof.bmp not found in tex\n");
  Glb g;
  ASSERT_EQ(drxtest::read_glb(r.out, g), "");
  EXPECT_EQ(g.json["images"][0]["mimeType"].text, "image/png");
  EXPECT_EQ(g.json["images"][1]["uri"].text, "brickwall.bmp");
  Glb plain;
  ASSERT_EQ(drxtest::read_glb(drxtest::convert(Prog::kGltf, read_file(dir.at("example.4ds")), true, "example.4ds").out, plain), "");
  EXPECT_EQ(g.json["meshes"].size(), plain.json["meshes"].size());
  EXPECT_EQ(g.bin.substr(0, plain.bin.size()), plain.bin);
  EXPECT_TRUE(dir.exists("drxcp.bat"));

  const struct {
    std::vector<std::string> args;
    const char* err;
  } usage[] = {
      {{"--textures", "nosuch", "example.4ds"}, "dravexls-gltf: --textures nosuch: no such directory\n"},
      {{"--textures", "example.4ds", "example.4ds"}, "dravexls-gltf: --textures example.4ds: not a directory\n"},
      {{"--textures"},
       "dravexls-gltf: --textures needs a directory: dravexls-gltf --textures DIR SCENE.4ds [KILL]\n"},
      {{"./--textures", "tex", "example.4ds"}, "dravexls-gltf: ERROR occured opening the scene4ds-file!\n"},
  };
  for (const auto& u : usage) {
    SCOPED_TRACE(u.args[0] + " " + (u.args.size() > 1 ? u.args[1] : ""));
    r = drxtest::run_binary(Prog::kGltf, u.args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, u.err);
  }
  // Without a scene after the folder: the usage, as with no argument at all.
  r = drxtest::run_binary(Prog::kGltf, {"--textures", "tex"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, drxtest::run_binary(Prog::kGltf, {}, dir.path()).out);
  EXPECT_NE(r.out.find("--textures <dir>"), std::string::npos);
  r = drxtest::run_binary(Prog::kObj, {"--textures", "tex", "example.4ds"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "ERROR occured opening the scene4ds-file!\n");
}

// The example's GLB with its three textures embedded, kill switch off and on, in
// `dir` as all.glb and kill.glb, with nothing beside them.
void put_textured_example(const TempDir& dir) {
  std::map<std::string, Bytes> files;
  for (const char* t : {"Ground.BMP", "Brick Wall.bmp", "ROOF.bmp"}) {
    files[t] = read_file(std::string(DRX_SOURCE_DIR "/examples/textures/") + t);
  }
  const MemFolder folder(files);
  const Bytes scene = read_file(DRX_SOURCE_DIR "/examples/example.4ds");
  for (bool kill : {false, true}) {
    drx::StringSink out, errors;
    drxtest::DiscardFiles side;
    drx::GltfBackend be;
    ASSERT_EQ(drx::convert({.build = drx::kGltfBuild, .scene_name = "example.4ds", .kill_switch = kill, .textures = &folder, .threads = 4}, {scene.data(), scene.size()}, be, {.out = out, .files = side, .errors = &errors}),
              0);
    EXPECT_EQ(errors.text, "");
    dir.put(kill ? "kill.glb" : "all.glb", out.text);
  }
}

// The example with TGA textures converted from the disk, kill switch off and on, as
// tga-all.glb and tga-kill.glb; and alpha.glb, a scene of every TGA form, alpha
// blended materials among them.
void put_tga_glbs(const TempDir& dir) {
  drxtest::put_tga_example(dir);
  for (bool kill : {false, true}) {
    const drxtest::Result r = drxtest::run_binary(Prog::kGltf, {"--textures", "tga", "example.4ds", kill ? "1" : "0"},
                                                  dir.path());
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    dir.put(kill ? "tga-kill.glb" : "tga-all.glb", r.out);
  }
  std::map<std::string, Bytes> files;
  std::vector<std::string> names;
  for (const drxtest::TgaFixture& f : drxtest::tga_fixtures()) {
    files[f.name + ".tga"] = f.bytes;
    names.push_back(f.name + ".tga");
  }
  const MemFolder folder(files);
  drx::StringSink out, errors;
  drxtest::DiscardFiles side;
  drx::GltfBackend be;
  const Bytes scene = one_triangle_scene(names).data();
  ASSERT_EQ(drx::convert({.build = drx::kGltfBuild, .scene_name = "alpha.4ds", .textures = &folder, .threads = 4},
                         {scene.data(), scene.size()}, be, {.out = out, .files = side, .errors = &errors}),
            0);
  EXPECT_EQ(errors.text, "");
  dir.put("alpha.glb", out.text);
}

// The Khronos validator on the textured example: nothing to report, not even the
// warning every BMP image gets; nor on the example with TGA textures and the scene
// of alpha blended ones.
TEST(GltfTextures, ValidatorFindsNothingInTheTexturedExample) {
  std::string probe;
  if (drxtest::shell("command -v node >/dev/null", &probe) != 0) GTEST_SKIP() << "node is not installed";
  if (!std::filesystem::exists(DRX_SOURCE_DIR "/tests/gltf/node_modules/gltf-validator")) {
    GTEST_SKIP() << "gltf-validator is not installed (npm ci --prefix tests/gltf)";
  }
  TempDir dir;
  put_textured_example(dir);
  put_tga_glbs(dir);
  std::string text;
  const int status = drxtest::shell("cd '" + dir.path() + "' && node '" DRX_SOURCE_DIR
                                    "/tests/gltf/validate.mjs' all.glb kill.glb tga-all.glb tga-kill.glb alpha.glb 2>&1",
                                    &text);
  EXPECT_EQ(status, 0) << text;
  EXPECT_EQ(text,
            "all.glb: 0 errors, 0 warnings\nkill.glb: 0 errors, 0 warnings\ntga-all.glb: 0 errors, 0 warnings\n"
            "tga-kill.glb: 0 errors, 0 warnings\nalpha.glb: 0 errors, 0 warnings\n");
}

// Blender's importer finds the three images in the textured example itself, BMP
// textures and TGA ones.
TEST(GltfTextures, BlenderImportsTheEmbeddedImages) {
  std::string probe;
  if (drxtest::shell("command -v blender >/dev/null", &probe) != 0) GTEST_SKIP() << "blender is not installed";
  TempDir dir;
  put_textured_example(dir);
  put_tga_glbs(dir);
  for (const char* kind : {"", "tga-"}) {
    for (const char* mode : {"all", "kill"}) {
      SCOPED_TRACE(std::string(kind) + mode);
      std::string text;
      const int status =
          drxtest::shell("cd '" + dir.path() + "' && blender -b --factory-startup --python-exit-code 1 --python '"
                         DRX_SOURCE_DIR "/tests/gltf/blender_check.py' -- " + kind + mode + ".glb " + mode +
                         " textured" + (*kind ? " tga" : "") + " 2>&1", &text);
      EXPECT_EQ(status, 0) << text;
      EXPECT_NE(text.find("blender_check: ok"), std::string::npos) << text;
    }
  }
}

}  // namespace
