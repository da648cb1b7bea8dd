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

bool have_patch() { return std::filesystem::exists(DRX_BIN_DIR "/dravexls-patch"); }

// Runs the check script in MODE with dir/out as its output folder; its text.
int run_check(const TempDir& dir, const std::string& mode, std::string& text, const std::string& textures = "") {
  std::filesystem::create_directories(dir.at("user"));
  std::filesystem::create_directories(dir.at("out"));
  const std::string env = "cd '" + dir.path() + "' && HOME='" + dir.path() + "' BLENDER_USER_SCRIPTS='" + dir.at("user") +
                          "' BLENDER_USER_CONFIG='" + dir.at("config") + "' ";
  return run_command(env + "blender -b --factory-startup --python-exit-code 1 --python '" DRX_SOURCE_DIR
                           "/tests/blender/addon_check.py' -- '" DRX_BIN_DIR "/dravexls_io.zip' '" DRX_BIN_DIR
                           "' '" DRX_SOURCE_DIR "/examples/example.4ds' '" +
                         dir.at("out") + "' " + mode + (textures.empty() ? "" : " '" + textures + "'"),
                     text);
}

void expect_ok(int status, const std::string& text) {
  EXPECT_EQ(status, 0) << text;
  EXPECT_NE(text.find("addon_check: ok"), std::string::npos) << text;
}

// dravexls-gltf with --textures (older ones take it for a scene name).
bool gltf_takes_textures() {
  std::string text;
  run_command("'" DRX_BIN_DIR "/dravexls-gltf' --help", text);
  return text.find("--textures") != std::string::npos;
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
  if (gltf_takes_textures()) {
    TempDir dir;
    std::string text;
    expect_ok(run_check(dir, "all", text, DRX_SOURCE_DIR "/examples/textures"), text);
  }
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
  if (!have_patch()) GTEST_SKIP() << "dravexls-patch is not built";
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
  if (!have_patch()) GTEST_SKIP() << "dravexls-patch is not built";
  TempDir dir;
  std::string text;
  expect_ok(run_check(dir, "moved", text), text);
  // The house's 24 vertices are 2 floats each in its rotated frame, plus the tower's 1.
  EXPECT_NE(text.find("Info: dravexls-patch: 49 floats changed"), std::string::npos) << text;
  EXPECT_NE(text.find("Info: moved.4ds: 25 moved vertices written, 0 vertices left out"), std::string::npos) << text;
}

TEST(BlenderAddon, ExportReportsAddedAndDeletedVertices) {
  if (!have_blender()) GTEST_SKIP() << "blender is not installed";
  if (!have_patch()) GTEST_SKIP() << "dravexls-patch is not built";
  TempDir dir;
  std::string text;
  expect_ok(run_check(dir, "added", text), text);
  for (const char* line : {"Warning: barn: 25 vertices, 24 when imported",
                           "Warning: barn: 1 vertex added in Blender, with no vertex record: left out",
                           "Warning: tower-lod1: 4 vertices, 5 when imported",
                           "Warning: tower-lod1: 1 vertex deleted: their records stay as they were",
                           "Info: dravexls-patch: 1 float changed", "Info: added.4ds: 1 moved vertex written, 1 vertex left out"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}
