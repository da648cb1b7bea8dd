// The two side files of dravexls-obj: the texture copy script drxcp.bat and the
// material library drxls.mtl, their exact bytes, texture names that must not reach
// a command line as they are, and side files that cannot be created or written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "obj/obj_writer.h"

namespace {

using drxtest::convert;
using drxtest::Prog;
using drxtest::TempDir;
using drxtest::Result;
using drxtest::SceneBuilder;

const char kRem[] = "REM batch-script to copy the textures...\r\nREM scene-file: scene.4ds\r\n";
// The colours of SceneBuilder::textured.
const char kGreyEntry[] = "Ka 0.500000 0.500000 0.500000\nKd 0.800000 0.800000 0.800000\n";

// One material naming `texture`, and an empty block stream.
SceneBuilder one_texture(const std::string& texture) {
  SceneBuilder b;
  b.header(1).textured(texture).block_count(0);
  return b;
}

TEST(TextureScript, OneTexture) {
  const Result r = convert(Prog::kObj, one_texture("TEX.BMP"), false, "a.4ds");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.files.at("drxcp.bat"),
            "REM batch-script to copy the textures...\r\n"
            "REM scene-file: a.4ds\r\n"
            "copy E:\\Games\\Dravex\\maps\\TEX.BMP TEX.BMP\n");
}

// No materials, or materials without texture names: the two REM lines alone.
TEST(TextureScript, RemLinesAlone) {
  SceneBuilder none;
  // The material section ends at the unknown code 02 00 12 00 at 16; the walk then
  // reads the block count 2 there and stops at the DEBUG block 12 00 00.
  none.header(0).block_count(2).code3(0x120000).zeros(8);
  SceneBuilder unnamed;
  const float c[10] = {0.25f, 0.5f, 0.75f, 1, 0.5f, 0.25f, 0, 0, 0, 0};
  unnamed.header(2).material(0x01000000, c, {}).textured("").block_count(0);
  for (const SceneBuilder* b : {&none, &unnamed}) {
    const Result r = convert(Prog::kObj, *b);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.files.at("drxcp.bat"), kRem);
  }
  EXPECT_EQ(convert(Prog::kObj, none).files.at("drxls.mtl"), "");
  EXPECT_EQ(convert(Prog::kObj, unnamed).files.at("drxls.mtl"),
            "newmtl drxmat00\nKa 0.250000 0.500000 0.750000\nKd 1.000000 0.500000 0.250000\n\n"
            "newmtl drxmat01\n" + std::string(kGreyEntry) + "\n");
}

// One line per material that names a texture, in material order: the second name
// of a two-name record, the same texture twice, rows without names skipped.
TEST(TextureScript, SeveralMaterials) {
  const float c[10] = {0.25f, 0.25f, 0.25f, 0.5f, 0.5f, 0.5f, 0, 0, 0, 0};
  SceneBuilder b;
  b.header(6)
      .textured("TEX.BMP")
      .material(0x01000000, c, {})
      .textured("")
      .material(0x01800440, c, {"first.bmp", "second.bmp"})
      .textured("TEX.BMP")
      .textured("a/b.bmp")
      .block_count(0);
  const Result r = convert(Prog::kObj, b);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.files.at("drxcp.bat"), std::string(kRem) +
                                         "copy E:\\Games\\Dravex\\maps\\TEX.BMP TEX.BMP\n"
                                         "copy E:\\Games\\Dravex\\maps\\second.bmp second.bmp\n"
                                         "copy E:\\Games\\Dravex\\maps\\TEX.BMP TEX.BMP\n"
                                         "REM skipped unsafe texture name\n");
  const std::string plain = "Ka 0.250000 0.250000 0.250000\nKd 0.500000 0.500000 0.500000\n";
  EXPECT_EQ(r.files.at("drxls.mtl"),
            "newmtl drxmat00\n" + std::string(kGreyEntry) + "map_Kd TEX.BMP\n\n" +
                "newmtl drxmat01\n" + plain + "\n" +
                "newmtl drxmat02\n" + kGreyEntry + "\n" +
                "newmtl drxmat03\n" + plain + "map_Kd second.bmp\n\n" +
                "newmtl drxmat04\n" + kGreyEntry + "map_Kd TEX.BMP\n\n" +
                "newmtl drxmat05\n" + kGreyEntry + "\n");
}

// What a texture name becomes in the script and in the library. Names that could
// change what the copy does or where it writes are left out of both; names that
// the command line would split or expand are quoted, with every % doubled.
TEST(TextureScript, TextureNames) {
  struct Case {
    std::string name;
    std::string script_line;  // empty: skipped as unsafe
    std::string map;          // the map_Kd line, or empty
  };
  const std::string skip;
  const Case cases[] = {
      {"TEX.BMP", "copy E:\\Games\\Dravex\\maps\\TEX.BMP TEX.BMP\n", "map_Kd TEX.BMP\n"},
      {".bmp", "copy E:\\Games\\Dravex\\maps\\.bmp .bmp\n", "map_Kd .bmp\n"},
      {"a..b.bmp", "copy E:\\Games\\Dravex\\maps\\a..b.bmp a..b.bmp\n", "map_Kd a..b.bmp\n"},
      {"~x-y_z+1.BMP", "copy E:\\Games\\Dravex\\maps\\~x-y_z+1.BMP ~x-y_z+1.BMP\n", "map_Kd ~x-y_z+1.BMP\n"},
      {"caf\xe9.bmp", "copy E:\\Games\\Dravex\\maps\\caf\xe9.bmp caf\xe9.bmp\n", "map_Kd caf\xe9.bmp\n"},
      // Quoted: a blank or one of % & ^ ( ) , ; = !
      {"wall 01.bmp", "copy \"E:\\Games\\Dravex\\maps\\wall 01.bmp\" \"wall01.bmp\"\n", "map_Kd wall01.bmp\n"},
      {"a b c.bmp", "copy \"E:\\Games\\Dravex\\maps\\a b c.bmp\" \"abc.bmp\"\n", "map_Kd abc.bmp\n"},
      {"100%.bmp", "copy \"E:\\Games\\Dravex\\maps\\100%%.bmp\" \"100%%.bmp\"\n", "map_Kd 100%.bmp\n"},
      {"%PATH% x.bmp", "copy \"E:\\Games\\Dravex\\maps\\%%PATH%% x.bmp\" \"%%PATH%%x.bmp\"\n", "map_Kd %PATH%x.bmp\n"},
      {"a&b.bmp", "copy \"E:\\Games\\Dravex\\maps\\a&b.bmp\" \"a&b.bmp\"\n", "map_Kd a&b.bmp\n"},
      {"a^b.bmp", "copy \"E:\\Games\\Dravex\\maps\\a^b.bmp\" \"a^b.bmp\"\n", "map_Kd a^b.bmp\n"},
      {"(a).bmp", "copy \"E:\\Games\\Dravex\\maps\\(a).bmp\" \"(a).bmp\"\n", "map_Kd (a).bmp\n"},
      {"a,b.bmp", "copy \"E:\\Games\\Dravex\\maps\\a,b.bmp\" \"a,b.bmp\"\n", "map_Kd a,b.bmp\n"},
      {"a;b.bmp", "copy \"E:\\Games\\Dravex\\maps\\a;b.bmp\" \"a;b.bmp\"\n", "map_Kd a;b.bmp\n"},
      {"a=b.bmp", "copy \"E:\\Games\\Dravex\\maps\\a=b.bmp\" \"a=b.bmp\"\n", "map_Kd a=b.bmp\n"},
      {"a!b.bmp", "copy \"E:\\Games\\Dravex\\maps\\a!b.bmp\" \"a!b.bmp\"\n", "map_Kd a!b.bmp\n"},
      // Unsafe: a control byte, 0x7f, " \ / : * ? < > |, or only dots and blanks.
      {"a\"b.bmp", skip, ""},
      {"..\\x.bmp", skip, ""},
      {"../x.bmp", skip, ""},
      {"C:x.bmp", skip, ""},
      {"*.bmp", skip, ""},
      {"a?.bmp", skip, ""},
      {"a<b.bmp", skip, ""},
      {"a>b.bmp", skip, ""},
      {"a|b.bmp", skip, ""},
      {"a\x01.bmp", skip, ""},
      {"a\x1f.bmp", skip, ""},
      {"a\tb.bmp", skip, ""},
      {"x\r\ndel y.bmp", skip, ""},
      {"a\x7f.bmp", skip, ""},
      {".", skip, ""},
      {"..", skip, ""},
      {" . .", skip, ""},
      {"   ", skip, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("texture name [" + c.name + "]");
    const Result r = convert(Prog::kObj, one_texture(c.name));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.files.at("drxcp.bat"),
              std::string(kRem) + (c.script_line.empty() ? "REM skipped unsafe texture name\n" : c.script_line));
    EXPECT_EQ(r.files.at("drxls.mtl"), "newmtl drxmat00\n" + std::string(kGreyEntry) + c.map + "\n");
  }
}

// The scene file name as given, with bytes 0x1f and below shown as blanks so that
// it stays one line; a line past 255 characters is written whole.
TEST(TextureScript, SceneFileNameLine) {
  const std::string long_name = std::string(300, 'n') + ".4ds";
  struct Case {
    std::string name, shown;
  };
  const Case cases[] = {
      {"a\x01" "b\x1f\x7f c.4ds", "a b \x7f c.4ds"},
      {"x\r\ny.4ds", "x  y.4ds"},
      {"dir/sub dir/%x%.4ds", "dir/sub dir/%x%.4ds"},
      {long_name, long_name},
  };
  for (const Case& c : cases) {
    const Result r = convert(Prog::kObj, one_texture("T.BMP"), false, c.name);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.files.at("drxcp.bat"), "REM batch-script to copy the textures...\r\nREM scene-file: " +
                                           c.shown + "\r\ncopy E:\\Games\\Dravex\\maps\\T.BMP T.BMP\n");
  }
}

TEST(MaterialLibrary, FiveLineEntry) {
  const float c[10] = {0.2f, 0.3f, 0.4f, 1, 1, 1, 0.5f, 0.5f, 0.5f, 7};
  SceneBuilder b;
  b.header(1).material(0x01000010, c, {"wall 01.bmp"}).block_count(0);
  const Result r = convert(Prog::kObj, b);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.files.at("drxls.mtl"),
            "newmtl drxmat00\n"
            "Ka 0.200000 0.300000 0.400000\n"
            "Kd 1.000000 1.000000 1.000000\n"
            "map_Kd wall01.bmp\n"
            "\n");
}

// Materials 0 to 100: names with at least two digits, one entry for every material.
TEST(MaterialLibrary, HundredAndOneMaterials) {
  SceneBuilder b;
  b.header(101);
  std::string want;
  for (int i = 0; i < 101; ++i) {
    const float c[10] = {static_cast<float>(i), 0, 0, 0, static_cast<float>(i), 0.5f, 0, 0, 0, 0};
    b.material(0x01000000, c, {});
    const std::string n = std::to_string(i);
    want += "newmtl drxmat" + std::string(i < 10 ? "0" : "") + n + "\nKa " + n +
            ".000000 0.000000 0.000000\nKd 0.000000 " + n + ".000000 0.500000\n\n";
  }
  b.block_count(0);
  const Result r = convert(Prog::kObj, b);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.files.at("drxls.mtl"), want);
}

// Materials that the section did not reach, because an unknown record code ended
// it, still get entries, with zero colours and no texture.
TEST(MaterialLibrary, UnreadMaterials) {
  SceneBuilder b;
  // 01 00 12 00 is no record code: the section ends there, and the walk reads the
  // block count 1 and stops at the DEBUG block 12 00 00.
  b.header(3).textured("a.bmp").block_count(1).code3(0x120000).zeros(8);
  const Result r = convert(Prog::kObj, b);
  ASSERT_EQ(r.status, 0);
  const std::string zero = "Ka 0.000000 0.000000 0.000000\nKd 0.000000 0.000000 0.000000\n\n";
  EXPECT_EQ(r.files.at("drxls.mtl"), "newmtl drxmat00\n" + std::string(kGreyEntry) +
                                         "map_Kd a.bmp\n\nnewmtl drxmat01\n" + zero +
                                         "newmtl drxmat02\n" + zero);
  EXPECT_EQ(r.files.at("drxcp.bat"), std::string(kRem) + "copy E:\\Games\\Dravex\\maps\\a.bmp a.bmp\n");
}

// A side file store that fails to create or to write one file.
class FailingFiles final : public drx::SideFiles {
 public:
  enum Op { kCreate, kWrite };
  FailingFiles(std::string file, Op op) : file_(std::move(file)), op_(op) {}
  Written write(const char* name, std::string_view bytes) override {
    created.push_back(name);
    if (name == file_) return op_ == kCreate ? Written::kCannotCreate : Written::kCannotWrite;
    files[name] = bytes;
    return Written::kOk;
  }

  std::vector<std::string> created;
  std::map<std::string, std::string> files;

 private:
  std::string file_;
  Op op_;
};

TEST(SideFiles, FailuresEndTheRun) {
  struct Case {
    const char* file;
    FailingFiles::Op op;
    const char* message;
  };
  const Case cases[] = {
      {"drxcp.bat", FailingFiles::kCreate, "# ERROR occured creating file drxcp.bat!\n"},
      {"drxcp.bat", FailingFiles::kWrite, "# ERROR occured writing file drxcp.bat!\n"},
      {"drxls.mtl", FailingFiles::kCreate, "# ERROR occured creating file drxls.mtl!\n"},
      {"drxls.mtl", FailingFiles::kWrite, "# ERROR occured writing file drxls.mtl!\n"},
  };
  const SceneBuilder scene = one_texture("TEX.BMP");
  const Result normal = convert(Prog::kObj, scene);
  ASSERT_EQ(normal.status, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.message << " op " << c.op);
    FailingFiles files(c.file, c.op);
    drx::ObjBackend backend;
    drx::StringSink sink;
    std::vector<std::uint8_t> data = scene.data();
    const int status = drx::convert({.build = drx::kObjBuild, .scene_name = "scene.4ds"}, {data.data(), data.size()}, backend, {.out = sink, .files = files});
    EXPECT_EQ(status, 1);
    // The whole conversion, then the message as the last output.
    EXPECT_EQ(sink.text, normal.out + c.message);
    if (std::string(c.file) == "drxcp.bat") {
      EXPECT_EQ(files.created, std::vector<std::string>{"drxcp.bat"});
    } else {
      EXPECT_EQ(files.created, (std::vector<std::string>{"drxcp.bat", "drxls.mtl"}));
      EXPECT_EQ(files.files["drxcp.bat"], normal.files.at("drxcp.bat"));
    }
  }
}

const char kScript[] =
    "REM batch-script to copy the textures...\r\n"
    "REM scene-file: a.4ds\r\n"
    "copy E:\\Games\\Dravex\\maps\\TEX.BMP TEX.BMP\n";
const std::string kLibrary = "newmtl drxmat00\n" + std::string(kGreyEntry) + "map_Kd TEX.BMP\n\n";

TempDir& with_scene(TempDir& d) {
  d.put("a.4ds", one_texture("TEX.BMP").str_data());
  return d;
}

// New side files get the permission bits 0644 exactly (shown with no umask); on
// Windows they are plain files, not read-only.
TEST(SideFilesBinary, CreatedWithMode0644) {
  TempDir d;
  ASSERT_FALSE(d.path().empty());
  with_scene(d);
  const mode_t old = umask(0);
  const Result r = drxtest::run_binary(Prog::kObj, {"a.4ds"}, d.path());
  umask(old);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, convert(Prog::kObj, one_texture("TEX.BMP"), false, "a.4ds").out);
  EXPECT_EQ(d.get("drxcp.bat"), kScript);
  EXPECT_EQ(d.get("drxls.mtl"), kLibrary);
  EXPECT_EQ(d.mode("drxcp.bat") & drxtest::kModeMask, drxtest::kNewFileMode);
  EXPECT_EQ(d.mode("drxls.mtl") & drxtest::kModeMask, drxtest::kNewFileMode);
}

// Files of an earlier run are replaced, not appended to.
TEST(SideFilesBinary, ExistingFilesReplaced) {
  TempDir d;
  ASSERT_FALSE(d.path().empty());
  with_scene(d);
  d.put("drxcp.bat", std::string(4000, 'x'));
  d.put("drxls.mtl", std::string(4000, 'y'));
  const Result r = drxtest::run_binary(Prog::kObj, {"a.4ds"}, d.path());
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(d.get("drxcp.bat"), kScript);
  EXPECT_EQ(d.get("drxls.mtl"), kLibrary);
}

// A side file that cannot be created: a directory of that name, a link to a device
// (only regular files are written), or a read-only file where read-only means
// something (not for root).
TEST(SideFilesBinary, CannotCreate) {
  const std::string normal = convert(Prog::kObj, one_texture("TEX.BMP"), false, "a.4ds").out;
  enum Kind { kDirectory, kDevice, kReadOnly };
  for (const std::string name : {"drxcp.bat", "drxls.mtl"}) {
    for (const Kind kind : {kDirectory, kDevice, kReadOnly}) {
      if (kind == kReadOnly && drxtest::is_superuser()) continue;
      if (kind == kDevice && (drxtest::kWindows || !std::filesystem::exists("/dev/full"))) continue;
      SCOPED_TRACE(name + (kind == kDirectory ? " as a directory" : kind == kDevice ? " as a device" : " read-only"));
      TempDir d;
      ASSERT_FALSE(d.path().empty());
      with_scene(d);
      if (kind == kDirectory) {
        ASSERT_TRUE(std::filesystem::create_directory(d.at(name)));
      } else if (kind == kDevice) {
        std::filesystem::create_symlink("/dev/full", d.at(name));
      } else {
        d.put(name, "old");
        ASSERT_EQ(chmod(d.at(name).c_str(), 0444), 0);
      }
      const Result r = drxtest::run_binary(Prog::kObj, {"a.4ds"}, d.path());
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, normal + "# ERROR occured creating file " + name + "!\n");
      EXPECT_EQ(r.err, "dravexls-obj: ERROR occured creating file " + name + "!\n");
      if (name == "drxcp.bat") {
        EXPECT_FALSE(d.exists("drxls.mtl"));
      } else {
        EXPECT_EQ(d.get("drxcp.bat"), kScript);
      }
    }
  }
}

// A write that fails on a regular file: the program runs under a limit on file size
// (with SIGXFSZ ignored, so that the write fails rather than ending the program) and
// writes its standard output into a pipe, which the limit does not reach. Under a
// limit of 0 the script fails; under 1 KiB the script of 20 short names fits and the
// library of 20 entries does not.
TEST(SideFilesBinary, WriteFails) {
  // ulimit and bash: a test of the POSIX programs.
  if (drxtest::kWindows) GTEST_SKIP() << "no file size limit to set";
  SceneBuilder twenty;
  twenty.header(20);
  for (int i = 0; i < 20; ++i) twenty.textured("T.BMP");
  twenty.block_count(0);
  const struct {
    const char* name;
    int kib;
  } cases[] = {{"drxcp.bat", 0}, {"drxls.mtl", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    const Result normal = convert(Prog::kObj, twenty, false, "a.4ds");
    ASSERT_LT(normal.files.at("drxcp.bat").size(), 1024u);
    ASSERT_GT(normal.files.at("drxls.mtl").size(), 1024u);
    TempDir d;
    ASSERT_FALSE(d.path().empty());
    d.put("a.4ds", twenty.str_data());
    // The error stream goes through a pipe as well, to a cat outside the limit.
    const std::string command = "bash -c \"set -o pipefail; cd '" + d.path() + "' && { (trap '' XFSZ; ulimit -f " +
                                std::to_string(c.kib) + "; exec '" + DRX_BIN_DIR +
                                "/dravexls-obj' a.4ds) 2>&1 1>&3 | cat > err.txt; } 3>&1 | cat > out.txt\"";
    EXPECT_EQ(drxtest::shell(command), 1);
    EXPECT_EQ(d.get("out.txt"), normal.out + "# ERROR occured writing file " + name + "!\n");
    EXPECT_EQ(d.get("err.txt"), "dravexls-obj: ERROR occured writing file " + name + "!\n");
    if (name == "drxcp.bat") {
      EXPECT_FALSE(d.exists("drxls.mtl"));
    } else {
      EXPECT_EQ(d.get("drxcp.bat"), normal.files.at("drxcp.bat"));
    }
  }
}

}  // namespace
