// The Blender add-on (blender/dravexls_io), installed from its ZIP into a Blender
// user folder of the test's own and run headless by tests/blender/addon_check.py.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "harness.h"

namespace {

using drxtest::TempDir;

int run_command(const std::string& cmd, std::string& text) { return drxtest::shell("{ " + cmd + " ; } 2>&1", &text); }

bool have_blender() {
  std::string probe;
  return !drxtest::kWindows && run_command("command -v blender", probe) == 0;
}

// Runs the check script in MODE with dir/out as its output folder; its text. The
// add-on comes from ZIP into dir/user, or with ZIP "-" is in SCRIPTS already.
int run_check(const TempDir& dir, const std::string& mode, std::string& text, const std::string& textures = "",
              const std::string& zip = DRX_BIN_DIR "/dravexls_io.zip", const std::string& scripts = "",
              const std::string& programs = DRX_BIN_DIR) {
  std::filesystem::create_directories(dir.at("user"));
  std::filesystem::create_directories(dir.at("out"));
  const std::string env = "cd '" + dir.path() + "' && PATH=/usr/bin:/bin HOME='" + dir.path() +
                          "' BLENDER_USER_SCRIPTS='" + (scripts.empty() ? dir.at("user") : scripts) +
                          "' BLENDER_USER_CONFIG='" + dir.at("config") + "' ";
  return run_command(env + "blender -b --factory-startup --python-exit-code 1 --python '" DRX_SOURCE_DIR
                           "/tests/blender/addon_check.py' -- '" + zip + "' '" + programs + "' '" DRX_SOURCE_DIR
                           "/examples/example.4ds' '" + dir.at("out") + "' " + mode +
                         (textures.empty() ? "" : " '" + textures + "'"),
                     text);
}

void expect_ok(int status, const std::string& text) {
  EXPECT_EQ(status, 0) << text;
  EXPECT_NE(text.find("addon_check: ok"), std::string::npos) << text;
}

}  // namespace

TEST(BlenderAddon, ImportsTheExampleWithItsVertexRecords) {
  if (!have_blender()) GTEST_SKIP() << "blender is not installed";
  for (const char* mode : {"all", "kill"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    std::string text;
    expect_ok(run_check(dir, mode, text), text);
  }
  {
    TempDir dir;
    std::string text;
    expect_ok(run_check(dir, "all", text, DRX_SOURCE_DIR "/examples/textures"), text);
  }
  // A folder with the roof alone: the other two pictures are reported missing.
  TempDir dir;
  std::filesystem::create_directories(dir.at("textures"));
  std::filesystem::copy_file(DRX_SOURCE_DIR "/examples/textures/ROOF.bmp", dir.at("textures/ROOF.bmp"));
  std::string text;
  expect_ok(run_check(dir, "kill", text, dir.at("textures")), text);
  for (const char* name : {"ground.bmp", "brick wall.bmp"}) {
    EXPECT_NE(text.find("Warning: dravexls-gltf: texture " + std::string(name) + " not found in " + dir.at("textures")),
              std::string::npos)
        << text;
  }
}

// `cmake --install`: the add-on, under a folder Blender takes as a scripts folder,
// runs the programs of its own tree with no folder set and none on PATH.
TEST(BlenderAddon, InstalledTreeRunsItsOwnPrograms) {
  if (!have_blender()) GTEST_SKIP() << "blender is not installed";
  TempDir dir;
  const std::string prefix = dir.at("usr");
  std::string text;
  ASSERT_EQ(run_command("'" DRX_CMAKE "' --install '" DRX_BIN_DIR "' --prefix '" + prefix + "'", text), 0) << text;
  const std::string scripts = prefix + "/share/dravexls/blender";
  for (const char* f : {"__init__.py", "glb.py", "programs.py", "vertices.py", "writeback.py"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(scripts + "/addons/dravexls_io/" + f)) << f;
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(scripts + "/dravexls_io.zip"));
  expect_ok(run_check(dir, "all", text, "", "-", scripts, prefix + "/bin"), text);
}

// A scene that is not there is an error report; one cut short imports what
// converts, with the program's message as a warning.
TEST(BlenderAddon, ReportsTheProgramsMessages) {
  if (!have_blender()) GTEST_SKIP() << "blender is not installed";
  TempDir dir;
  std::string text;
  expect_ok(run_check(dir, "damaged", text), text);
  EXPECT_NE(text.find("Error: missing.4ds: not converted (dravexls-gltf status 1)"), std::string::npos) << text;
  EXPECT_NE(text.find("Warning: dravexls-gltf: **ERROR** unexpected end of file @ 0000012c"), std::string::npos) << text;
}

TEST(BlenderAddon, ExportWithoutAnEditWritesTheOriginalBytes) {
  if (!have_blender()) GTEST_SKIP() << "blender is not installed";
  TempDir dir;
  std::string text;
  expect_ok(run_check(dir, "same", text), text);
  std::string original;
  ASSERT_EQ(drxtest::shell("cmp '" DRX_SOURCE_DIR "/examples/example.4ds' '" + dir.at("out/same.4ds") + "'", &original),
            0);
  EXPECT_NE(text.find("Info: same.4ds: 0 moved vertices written, 0 vertices left out"), std::string::npos) << text;
}

// The house moved 1 along Blender's X, one tower vertex along Z: the script
// compares dravexls-obj's v lines of both files.
TEST(BlenderAddon, ExportWritesTheMovedVerticesOnly) {
  if (!have_blender()) GTEST_SKIP() << "blender is not installed";
  TempDir dir;
  std::string text;
  expect_ok(run_check(dir, "moved", text), text);
  // The house's 24 vertices are 2 floats each in its rotated frame, plus the tower's 1.
  EXPECT_NE(text.find("Info: dravexls-patch: 49 floats changed"), std::string::npos) << text;
  EXPECT_NE(text.find("Info: moved.4ds: 25 moved vertices written, 0 vertices left out"), std::string::npos) << text;
}

TEST(BlenderAddon, ExportReportsAddedAndDeletedVertices) {
  if (!have_blender()) GTEST_SKIP() << "blender is not installed";
  TempDir dir;
  std::string text;
  expect_ok(run_check(dir, "added", text), text);
  for (const char* line : {"Warning: barn: 25 vertices, 24 when imported",
                           "Warning: barn: 1 vertex added in Blender, with no vertex record: left out",
                           "Warning: tower-lod1: 4 vertices, 5 when imported",
                           "Warning: tower-lod1: 1 vertex deleted: their records stay as they were",
                           "Warning: tower-lod2: 5 vertices, 4 when imported",
                           "Warning: tower-lod2: 1 vertex copies the record of another (extruded or duplicated): left out",
                           "Info: dravexls-patch: 1 float changed", "Info: added.4ds: 1 moved vertex written, 2 vertices left out"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

// Two scene files in one Blender scene: the export takes the objects of the
// original it is given, and names the others.
TEST(BlenderAddon, ExportLeavesOutTheObjectsOfAnotherSceneFile) {
  if (!have_blender()) GTEST_SKIP() << "blender is not installed";
  TempDir dir;
  std::string text;
  expect_ok(run_check(dir, "two", text), text);
  EXPECT_NE(text.find("Warning: tower.001: imported from copy.4ds: left out"), std::string::npos) << text;
  EXPECT_NE(text.find("Info: dravexls-patch: 1 float changed"), std::string::npos) << text;
}
