// The programs' command line and the run around the reader: usage text, the kill
// switch, loading the scene file, the common header, short files and failed writes
// to standard output. Most of these run the built programs in a scratch directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"
#include "reader/reader.h"

namespace {

using drxtest::convert;
using drxtest::preamble;
using drxtest::Prog;
using drxtest::TempDir;
using drxtest::Result;
using drxtest::run_binary;
using drxtest::SceneBuilder;

const Prog kProgs[] = {Prog::kVrml, Prog::kObj, Prog::kHack};
const char* prog_name(Prog p) { return p == Prog::kVrml ? "vrml" : p == Prog::kObj ? "obj" : "hack"; }
std::string binary(Prog p) { return drxtest::binary_path(p); }

using Names = std::vector<std::string>;

std::string usage(const char* version, const char* date, const char* ext, const std::string& closing) {
  return std::string("Dravex-ls V") + version + std::string(32, ' ') + drx::kContact + ", " + date + "\n" +
         "Call: dravexls <filename> [<kill lod objects>]\n"
         "Example1:    dravexls.exe fordtTud00.4ds 1 > Ford00." + ext + "\n" +
         "Example2:    dravexls.exe FMVcad_road00.4ds 0 > FMCr00." + ext + "\n" +
         "Example3:    dravexls.exe 00menu/scene.4ds > 00menu." + ext + "\n" +
         "Usage:  If <kill lod objects> is set (like in example1),\n"
         "        only the highest level of detail will be exported.\n" +
         closing;
}

TEST(Usage, EachBuildPrintsItsTextAndEndsWithStatusOne) {
  const struct {
    Prog prog;
    std::string text;
  } cases[] = {
      {Prog::kVrml,
       usage("0.37", "26.11.02", "wrl",
             "This binary has been compiled to output VRML2 files!\n"
             "\"drxcp.bat\" for copying the textures will be created in the current directory.\n")},
      {Prog::kObj,
       usage("0.37", "26.11.02", "obj",
             "This binary has been compiled to output Wavefront OBJ files!\n"
             "The material-file \"drxls.mtl\" will be generated in the current directory!\n"
             "\"drxcp.bat\" for copying the textures will also be created here.\n")},
      {Prog::kHack,
       usage("0.38", "07.12.02", "txt", "This binary has been compiled to output HACK ascii files!\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(prog_name(c.prog));
    TempDir dir;
    const Result r = run_binary(c.prog, {}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.text);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.entries(), Names{});
  }
}

TEST(Header, EachBuildOpensWithItsLineAndTheCommonHeader) {
  const std::string common =
      std::string(drx::kContact) +
      "\n# \n# Name of Scene-File: dir/My Scene.4ds\n# \n"
      "# NOTE: all vertex coordinates will be transformed and scaled before exporting!\n";
  const std::string all_levels =
      "# \n# NOTE: All levels of detail will be exported,\n# so several objects might be at the same position.\n# \n";
  const std::string high_only =
      "# \n# NOTE: All levels of detail below \"high\"-level will not be exported!\n# \n";
  const struct {
    Prog prog;
    std::string start;
  } cases[] = {
      {Prog::kVrml, "#VRML V2.0 utf8\n\n\n# 4DS to OBJ/MGF converter v0.37 (26.11.02), " + common},
      {Prog::kObj, "mtllib drxls.mtl\n\n\n# 4DS to OBJ/MGF converter v0.37 (26.11.02), " + common},
      // No opening line: the first byte is the header's.
      {Prog::kHack, "# 4DS to OBJ/MGF converter v0.38 (07.12.02), " + common},
  };
  for (const auto& c : cases) {
    for (bool kill : {false, true}) {
      SCOPED_TRACE(testing::Message() << prog_name(c.prog) << " kill " << kill);
      const Result r = convert(c.prog, std::vector<std::uint8_t>{}, kill, "dir/My Scene.4ds");
      const std::string expected = c.start + (kill ? high_only : all_levels) + "# HEADER:\n";
      EXPECT_EQ(r.out.substr(0, expected.size()), expected);
      EXPECT_EQ(preamble(c.prog, kill, "dir/My Scene.4ds") + "# HEADER:\n", expected);
    }
  }
}

TEST(Header, ControlBytesInTheSceneFileNameAreBlanks) {
  for (Prog p : kProgs) {
    SCOPED_TRACE(prog_name(p));
    const Result r = convert(p, std::vector<std::uint8_t>{}, false, "a\x01 b\x1f\x0a\x0d\x7f.4ds");
    EXPECT_NE(r.out.find("\n# Name of Scene-File: a  b   \x7f.4ds\n# \n# NOTE: all vertex"), std::string::npos)
        << r.out;
  }
}

TEST(CommandLine, KillSwitchIsOnWhenTheSecondArgumentStartsWithOne) {
  const struct {
    std::vector<std::string> extra;
    bool kill;
  } cases[] = {
      {{}, false},      {{"1"}, true},  {{"1abc"}, true},    {{"10"}, true},
      {{"0"}, false},   {{"2"}, false}, {{"x1"}, false},     {{""}, false},
      {{"1", "0"}, true}, {{"0", "1"}, false},
  };
  TempDir dir;
  dir.put("s.4ds", std::vector<std::uint8_t>{0x34, 0x44, 0x53, 0, 0, 0, 0, 0, 0, 0});
  for (Prog p : kProgs) {
    for (const auto& c : cases) {
      std::vector<std::string> args = {"s.4ds"};
      args.insert(args.end(), c.extra.begin(), c.extra.end());
      SCOPED_TRACE(testing::Message() << prog_name(p) << " args " << args.size() << " "
                                      << (c.extra.empty() ? "-" : c.extra[0]));
      const Result r = run_binary(p, args, dir.path());
      EXPECT_EQ(r.status, 0);
      const std::string head = preamble(p, c.kill, "s.4ds") + "# HEADER:\n";
      EXPECT_EQ(r.out.substr(0, head.size()), head);
    }
  }
}

// The scene file name is taken as typed, in the bytes the command line gives (the
// ANSI code page on Windows): blanks and accented letters open, and the header and
// the script show the name as given.
TEST(CommandLine, NamesWithBlanksAndAccentedLettersOpen) {
  const std::string name = drxtest::native_name("Gr\u00fcne Stra\u00dfe \u00e9t\u00e9 1.4ds");
  if (name.empty()) GTEST_SKIP() << "the letters are not in this system's code page";
  ASSERT_NE(name, "Gr?ne Stra?e ?t? 1.4ds");
  TempDir dir;
  dir.put(name, std::vector<std::uint8_t>{0x34, 0x44, 0x53, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  for (Prog p : kProgs) {
    SCOPED_TRACE(prog_name(p));
    const Result r = run_binary(p, {name, "1"}, dir.path());
    EXPECT_EQ(r.status, 0);
    const std::string head = preamble(p, true, name) + "# HEADER:\n";
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    if (p != Prog::kHack) {
      EXPECT_EQ(dir.get("drxcp.bat"),
                "REM batch-script to copy the textures...\r\nREM scene-file: " + name + "\r\n");
    }
  }
}

TEST(CommandLine, MissingFileGivesOnlyTheOpenError) {
  for (Prog p : kProgs) {
    SCOPED_TRACE(prog_name(p));
    TempDir dir;
    for (const char* name : {"nothing.4ds", "no/such/dir.4ds", ""}) {
      const Result r = run_binary(p, {name, "1"}, dir.path());
      EXPECT_EQ(r.status, 1) << name;
      EXPECT_EQ(r.out, "ERROR occured opening the scene4ds-file!\n") << name;
      EXPECT_EQ(r.err, "dravexls-" + std::string(prog_name(p)) + ": ERROR occured opening the scene4ds-file!\n");
    }
    EXPECT_EQ(dir.entries(), Names{});
  }
}

TEST(CommandLine, DirectoryAsSceneFileIsAReadError) {
  for (Prog p : kProgs) {
    SCOPED_TRACE(prog_name(p));
    TempDir dir;
    std::filesystem::create_directory(dir.at("scene.4ds"));
    for (const char* name : {"scene.4ds", "."}) {
      const Result r = run_binary(p, {name}, dir.path());
      EXPECT_EQ(r.status, 1) << name;
      EXPECT_EQ(r.out, "ERROR reading scene4ds-file!\r\n") << name;
      EXPECT_EQ(r.err, "dravexls-" + std::string(prog_name(p)) + ": ERROR reading scene4ds-file!\n");
    }
    EXPECT_EQ(dir.entries(), Names{"scene.4ds"});
  }
}

// Files too short for a header: the dump shows what there is, the material count
// cannot be read, and the run still ends normally with its side files.
TEST(ShortFiles, EmptyAndTenByteFiles) {
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::string text;  // behind the common header
  } cases[] = {
      {"empty", {},
       "# HEADER:\n#    \n\n# **ERROR** unexpected end of file @ 00000000: 2 bytes needed @ 0000000e\n"},
      {"ten bytes", {0x34, 0x44, 0x53, 0x00, 0x01, 0x02, 0x20, 0x7e, 0x7f, 0x41},
       "# HEADER:\n# 34 44 53 00 01 02 20 7e 7f 41    " + std::string(10, ' ') +
           "4DS... ~.A\n\n# **ERROR** unexpected end of file @ 0000000a: 2 bytes needed @ 0000000e\n"},
      {"fifteen bytes", {0x34, 0x44, 0x53, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05},
       "# HEADER:\n# 34 44 53 00 00 00 00 00 00 00 00 00 00 00 05    " + std::string(15, ' ') +
           "4DS............\n\n# **ERROR** unexpected end of file @ 0000000f: 2 bytes needed @ 0000000e\n"},
  };
  for (const auto& c : cases) {
    for (Prog p : kProgs) {
      SCOPED_TRACE(testing::Message() << c.what << " " << prog_name(p));
      const Result r = convert(p, c.bytes);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, preamble(p) + c.text);
      std::vector<std::string> files;
      for (const auto& f : r.files) files.push_back(f.first);
      EXPECT_EQ(files, p == Prog::kVrml  ? Names{"drxcp.bat"}
                       : p == Prog::kObj ? (Names{"drxcp.bat", "drxls.mtl"})
                                         : Names{});
      if (p != Prog::kHack) {
        // No material was declared: the script holds its two remarks alone, the
        // library nothing.
        EXPECT_EQ(r.files.at("drxcp.bat"),
                  "REM batch-script to copy the textures...\r\nREM scene-file: scene.4ds\r\n");
      }
      if (p == Prog::kObj) {
        EXPECT_EQ(r.files.at("drxls.mtl"), "");
      }
    }
  }
}

TEST(ShortFiles, ProgramsWriteTheirSideFilesIntoTheCurrentDirectory) {
  for (Prog p : kProgs) {
    for (std::size_t size : {0u, 10u}) {
      SCOPED_TRACE(testing::Message() << prog_name(p) << " " << size);
      TempDir dir;
      dir.put("x.4ds", std::vector<std::uint8_t>(size, 0x41));
      const Result r = run_binary(p, {"x.4ds"}, dir.path());
      EXPECT_EQ(r.status, 0);
      char cut[100];
      std::snprintf(cut, sizeof cut, "# **ERROR** unexpected end of file @ %08zx: 2 bytes needed @ 0000000e\n", size);
      ASSERT_GE(r.out.size(), std::strlen(cut));
      EXPECT_EQ(r.out.substr(r.out.size() - std::strlen(cut)), cut);
      EXPECT_EQ(r.out.rfind(preamble(p, false, "x.4ds") + "# HEADER:\n", 0), 0u);
      const Names expected = p == Prog::kVrml  ? Names{"drxcp.bat", "x.4ds"}
                             : p == Prog::kObj ? Names{"drxcp.bat", "drxls.mtl", "x.4ds"}
                                               : Names{"x.4ds"};
      EXPECT_EQ(dir.entries(), expected);
      if (p != Prog::kHack) {
        EXPECT_EQ(dir.get("drxcp.bat"), "REM batch-script to copy the textures...\r\nREM scene-file: x.4ds\r\n");
      }
    }
  }
}

// A message that ends the run (or says where the reading ended) is also on the
// error stream when standard output is not a terminal, before the write failure.
TEST(FailedOutput, FullStandardOutputIsStatusOneWithOneLineOnStderr) {
  if (drxtest::kWindows || !std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  dir.put("short.4ds", std::vector<std::uint8_t>{0x34, 0x44, 0x53, 0, 0, 0, 0, 0, 0, 0});
  // Far more output than one buffer holds: 1000 materials, so that writes fail
  // more than once.
  SceneBuilder big;
  big.header(1000);
  const float grey[10] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0, 0, 0, 1};
  for (int i = 0; i < 1000; ++i) big.material(0x01000010, grey, {"texture_name.bmp"});
  big.block_count(0);
  dir.put("big.4ds", big.data());

  const struct {
    const char* what;
    std::string args;
    int status_to_file;  // the same run with standard output into a file
    std::string message;  // its line on the error stream, after the program name
  } cases[] = {
      {"usage", "", 1, ""},
      // The material count at 14 is two bytes past the end of 10.
      {"short file", " short.4ds", 0, ": **ERROR** unexpected end of file @ 0000000a: 2 bytes needed @ 0000000e\n"},
      {"big file", " big.4ds 1", 0, ""},
      {"missing file", " none.4ds", 1, ": ERROR occured opening the scene4ds-file!\n"}};
  for (Prog p : kProgs) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << prog_name(p) << " " << c.what);
      const std::string run = "cd '" + dir.path() + "' && '" + binary(p) + "'" + c.args;
      const std::string message = c.message.empty() ? "" : "dravexls-" + std::string(prog_name(p)) + c.message;
      EXPECT_EQ(drxtest::shell(run + " >/dev/full 2>err.txt"), 1);
      const std::string err = dir.get("err.txt");
      EXPECT_EQ(err, message + "dravexls: error writing standard output\n");

      // With a working standard output the same run has its usual status, and
      // only the message on the error stream.
      EXPECT_EQ(drxtest::shell(run + " >out.txt 2>err.txt"), c.status_to_file);
      EXPECT_EQ(dir.get("err.txt"), message);
      EXPECT_FALSE(dir.get("out.txt").empty());
    }
  }
}

// Large files are read in parts: every byte lands where it belongs, whatever the
// size against the parts and pages, and the two bytes behind the file are zero.
TEST(LoadScene, LargeFilesArriveWhole) {
  const TempDir dir;
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  for (const std::size_t size : {16 * kMiB, 16 * kMiB + 4095, 33 * kMiB + 3}) {
    SCOPED_TRACE(size);
    // In parts on helper threads, and on the calling thread alone.
    for (const int helpers : {3, 0}) {
      SCOPED_TRACE(helpers);
      std::vector<std::uint8_t> bytes(size);
      std::uint32_t x = 2463534242u;
      for (std::uint8_t& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x | 1);  // no zero byte, so that a byte left out shows
      }
      dir.put("large.4ds", bytes);
      drx::Pool pool(helpers);
      drx::platform::SceneMemory memory;
      const drx::platform::Loaded r =
          drx::platform::load_scene(dir.at("large.4ds").c_str(), std::uint64_t{1} << 32, memory, pool);
      ASSERT_EQ(r.status, drx::platform::LoadStatus::kOk);
      ASSERT_EQ(r.length, size);
      ASSERT_EQ(memory.size(), size + 2);
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), memory.data()));
      EXPECT_EQ(memory.data()[size], 0);
      EXPECT_EQ(memory.data()[size + 1], 0);
    }
  }
}

}  // namespace
