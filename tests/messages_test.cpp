// Every message the reader and the back ends write, in all three programs: each
// line of the output is a comment, an empty line, geometry or the syntax of the
// output format, so that no message breaks the file it is written into. The
// messages that end the run, and the line that says where a damaged scene ended,
// are also on the error stream as one line behind the program's name.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "obj/obj_writer.h"
#include "vrml/vrml_writer.h"

namespace {

using drxtest::Mesh;
using drxtest::Prog;
using drxtest::Result;
using drxtest::SceneBuilder;
using drxtest::Tf;
using drxtest::TriBlock;

const Prog kProgs[] = {Prog::kVrml, Prog::kObj, Prog::kHack};
const char* program_name(Prog p) {
  return p == Prog::kVrml ? "dravexls-vrml" : p == Prog::kObj ? "dravexls-obj" : "dravexls-hack";
}

const std::string kNum = "-?[0-9]+\\.[0-9]{6}";

// The lines of each format that are neither comments nor empty.
const std::vector<std::regex> kObjLines = {
    std::regex("mtllib drxls\\.mtl"),
    std::regex("g [^ ]*-lod[0-9]+"),
    std::regex("s off"),
    std::regex("v   " + kNum + " " + kNum + " " + kNum),
    std::regex("vn  " + kNum + " " + kNum + " " + kNum),
    std::regex("vt  " + kNum + " " + kNum),
    std::regex("usemtl drxmat-?[0-9]{2,}"),
    std::regex("f ([0-9]+)/\\1/\\1 ([0-9]+)/\\2/\\2 ([0-9]+)/\\3/\\3"),
};
const std::vector<std::regex> kVrmlLines = {
    std::regex("DEF [A-Za-z_][^ ]* Transform \\{"),
    std::regex("   children \\["),
    std::regex("   Shape \\{"),
    std::regex("     appearance Appearance \\{"),
    std::regex("         texture ImageTexture \\{ url \"[^\"\\\\]*\" \\}"),
    std::regex("         material Material \\{"),
    std::regex("            (diffuseColor|ambientIntensity|specularColor)( [0-9.]+)+"),
    std::regex("     geometry IndexedFaceSet \\{"),
    std::regex("           ccw FALSE"),
    std::regex("           solid TRUE"),
    std::regex("           (coord Coordinate|texCoord TextureCoordinate) \\{ point \\["),
    std::regex("           normal Normal \\{ vector \\["),
    std::regex("           " + kNum + "( " + kNum + "){1,2}( \\]|,)"),
    std::regex("           coordIndex \\["),
    std::regex("           [0-9]+ [0-9]+ [0-9]+ -1[,\\]]"),
    std::regex("           \\]"),
    std::regex("(           |         |     |   |)\\}"),
    std::regex(" \\]"),
};

testing::AssertionResult every_line_fits(Prog p, const std::string& out) {
  std::istringstream s(out);
  std::size_t n = 0;
  for (std::string l; std::getline(s, l); ++n) {
    if (l.empty() || l[0] == '#') continue;
    // A VRML comment may also follow blanks.
    if (p == Prog::kVrml && l[l.find_first_not_of(' ')] == '#') continue;
    const std::vector<std::regex> none;
    const std::vector<std::regex>& allowed = p == Prog::kObj ? kObjLines : p == Prog::kVrml ? kVrmlLines : none;
    bool fits = false;
    for (const std::regex& r : allowed) fits = fits || std::regex_match(l, r);
    if (!fits) return testing::AssertionFailure() << "line " << n + 1 << ": \"" << l << "\"";
  }
  return testing::AssertionSuccess();
}

std::vector<std::uint8_t> example() {
  std::ifstream in(DRX_SOURCE_DIR "/examples/example.4ds", std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const float kGrey[10] = {0.5f, 0.5f, 0.5f, 0.8f, 0.8f, 0.8f, 0, 0, 0, 1};

Mesh triangle_mesh(std::vector<drxtest::Tri> tris) {
  Mesh m;
  m.verts = {{0, 0, 0, 0, 1, 0, 0, 0}, {1, 0, 0, 0, 1, 0, 1, 0}, {0, 0, 1, 0, 1, 0, 0, 1}};
  TriBlock b;
  b.tris = std::move(tris);
  m.blocks = {b};
  return m;
}

struct Case {
  const char* what;
  std::vector<std::uint8_t> scene;
  bool kill;
  const char* error;  // the error stream's line after "<program>: ", or none
};

std::vector<Case> cases() {
  std::vector<Case> v;
  const std::vector<std::uint8_t> ex = example();
  v.push_back({"the example", ex, false, nullptr});
  v.push_back({"the example, lower levels dropped", ex, true, nullptr});
  const std::vector<std::uint8_t> cut(ex.begin(), ex.begin() + static_cast<long>(ex.size() / 2));
  v.push_back({"the example cut in half", cut, false, ""});

  // The material record's code, 02 00 01 00, is no known type; the walk then reads
  // the same bytes as a block count of 2 and an object block.
  SceneBuilder unknown;
  unknown.header(2).textured("a.bmp").block_count(2).object(1, Tf{}, "obj").lod_run({triangle_mesh({{0, 1, 2}, {0, 2, 1}})});
  v.push_back({"unknown material type", unknown.data(), false, nullptr});

  SceneBuilder mats_header;
  mats_header.header(1001).material(0x01000000, kGrey, {}).block_count(0);
  v.push_back({"MAXMATS from the header", mats_header.data(), false,
               "*** ERROR *** MAXMATS lower then number of materials in this file! please increment the "
               "#define and recompile!"});
  SceneBuilder mats_records;
  mats_records.header(0);
  for (int i = 0; i < 1001; ++i) mats_records.material(0x01000000, kGrey, {});
  v.push_back({"MAXMATS from the records", mats_records.data(), false,
               "*** ERROR *** MAXMATS lower then number of materials in this file! please increment the "
               "#define and recompile!"});

  SceneBuilder blox_header;
  blox_header.header(0).block_count(4097).zeros(8);
  v.push_back({"MAXBLOX from the block count", blox_header.data(), false,
               "*** ERROR *** MAXBLOX lower then number of blocks in this file! please increment the "
               "#define and recompile!"});
  SceneBuilder blox_blocks;
  blox_blocks.header(0).block_count(1);
  for (int i = 0; i < 4096; ++i) blox_blocks.code3(0x020000).bytes({0xaa, 0xbb});
  blox_blocks.zeros(8);
  v.push_back({"MAXBLOX from the blocks", blox_blocks.data(), false,
               "*** ERROR *** MAXBLOX lower then number of blocks in this file! please increment the "
               "#define and recompile!"});

  // Corners outside the block, a collision triangle, a DEBUG block ending the walk.
  SceneBuilder faces;
  faces.header(1).textured("a.bmp").block_count(4).object(1, Tf{}, "obj");
  faces.lod_run({triangle_mesh({{0, 1, 2}, {0, 7, 1}, {2, 1, 65535}}), triangle_mesh({{0, 9, 1}})});
  faces.code3(0x120000).zeros(8);
  v.push_back({"faces outside their block, then a DEBUG block", faces.data(), false, nullptr});
  v.push_back({"the same, lower level dropped", faces.data(), true, nullptr});

  SceneBuilder unrecognised;
  unrecognised.header(0).material(0x77000000, kGrey, {});
  unrecognised.zeros(40);
  v.push_back({"unknown type and an unrecognised block", unrecognised.data(), false, nullptr});
  return v;
}

TEST(Messages, EveryOutputLineIsACommentGeometryOrSyntax) {
  for (const Case& c : cases()) {
    for (Prog p : kProgs) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << program_name(p));
      const Result r = drxtest::convert(p, c.scene, c.kill);
      EXPECT_EQ(r.status, 0);
      EXPECT_TRUE(every_line_fits(p, r.out)) << r.out.substr(0, 4000);
      if (!c.error) {
        EXPECT_EQ(r.err, "");
      } else if (c.error[0] != 0) {
        EXPECT_EQ(r.err, std::string(program_name(p)) + ": " + c.error + "\n");
      } else {
        // The line that ends the output, without its comment prefix.
        const std::size_t last = r.out.rfind("# **ERROR** unexpected end of file @ ");
        ASSERT_NE(last, std::string::npos);
        EXPECT_EQ(r.err, std::string(program_name(p)) + ": " + r.out.substr(last + 2));
      }
    }
  }
}

// Side files that cannot be created or written: the message stands behind the
// comment prefix at the end of the output, and on the error stream as one line.
class FailingFiles final : public drx::SideFiles {
 public:
  FailingFiles(std::string name, bool at_create) : name_(std::move(name)), at_create_(at_create) {}
  Written write(const char* name, std::string_view) override {
    if (name != name_) return Written::kOk;
    return at_create_ ? Written::kCannotCreate : Written::kCannotWrite;
  }

 private:
  std::string name_;
  bool at_create_;
};

TEST(Messages, SideFileFailuresAreCommentsAndOnTheErrorStream) {
  const std::vector<std::uint8_t> scene = example();
  const struct {
    Prog prog;
    const char* file;
    bool at_create;
    const char* message;
  } failures[] = {
      {Prog::kVrml, "drxcp.bat", true, "ERROR occured creating file drxcp.bat!"},
      {Prog::kObj, "drxcp.bat", false, "ERROR occured writing file drxcp.bat!"},
      {Prog::kObj, "drxls.mtl", true, "ERROR occured creating file drxls.mtl!"},
      {Prog::kObj, "drxls.mtl", false, "ERROR occured writing file drxls.mtl!"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.message);
    FailingFiles files(f.file, f.at_create);
    drx::StringSink out, errors;
    drx::VrmlBackend vrml;
    drx::ObjBackend obj;
    const int status =
        f.prog == Prog::kVrml
            ? drx::convert({.build = drx::kVrmlBuild, .scene_name = "a.4ds"}, {scene.data(), scene.size()}, vrml, {.out = out, .files = files, .errors = &errors})
            : drx::convert({.build = drx::kObjBuild, .scene_name = "a.4ds"}, {scene.data(), scene.size()}, obj, {.out = out, .files = files, .errors = &errors});
    EXPECT_EQ(status, 1);
    const std::string line = std::string("# ") + f.message + "\n";
    ASSERT_GE(out.text.size(), line.size());
    EXPECT_EQ(out.text.substr(out.text.size() - line.size()), line);
    EXPECT_TRUE(every_line_fits(f.prog, out.text));
    EXPECT_EQ(errors.text, std::string(program_name(f.prog)) + ": " + f.message + "\n");
  }
}

}  // namespace
