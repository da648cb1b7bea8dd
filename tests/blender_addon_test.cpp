// The Blender add-on (blender/dravexls_io), installed from its ZIP into a Blender
// user folder of the test's own and run headless by tests/blender/addon_check.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using drxtest::TempDir;

int run_command(const std::string& cmd, std::string& text) { return drxtest::shell("{ " + cmd + " ; } 2>&1", &text); }

bool have_blender() {
  std::string probe;
  return !drxtest::kWindows && run_command("command -v blender", probe) == 0;
}

// Runs the check script's CASES (comma-separated, one Blender process) with dir/out
// as its output folder; its text. The add-on comes from ZIP into dir/user, or with
// ZIP "-" is in SCRIPTS already. With as_nobody (and the test run as root), Blender
// runs as the user nobody, for whom folders can be closed.
struct Check {
  std::string textures = "";
  std::string scenes = "";  // DRX_SCENES of the generated case
  std::string zip = DRX_BIN_DIR "/dravexls_io.zip";
  std::string scripts = "";
  std::string programs = DRX_BIN_DIR;
  bool as_nobody = false;
};

int run_check(const TempDir& dir, const std::string& cases, std::string& text, const Check& c = {}) {
  std::filesystem::create_directories(dir.at("user"));
  std::filesystem::create_directories(dir.at("out"));
  std::filesystem::create_directories(dir.at("config"));
  std::string user;
  std::string probe;
  if (c.as_nobody && run_command("test \"$(id -u)\" = 0", probe) == 0) {
    if (run_command("chmod -R a+rwX '" + dir.path() + "' && command -v setpriv", probe) != 0) return -1;
    user = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
    // A checkout or build inside a folder closed to others (mktemp -d makes one)
    // cannot be run by nobody at all.
    if (run_command(user + "test -r '" DRX_SOURCE_DIR "/tests/blender/addon_check.py' -a -r '" DRX_SOURCE_DIR
                           "/examples/example.4ds' -a -r '" + c.zip + "' -a -x '" + c.programs + "'",
                    probe) != 0) {
      return -1;
    }
  }
  const std::string env = "cd '" + dir.path() + "' && " + user + "env PATH=/usr/bin:/bin HOME='" + dir.path() +
                          "' BLENDER_USER_SCRIPTS='" + (c.scripts.empty() ? dir.at("user") : c.scripts) +
                          "' BLENDER_USER_CONFIG='" + dir.at("config") + "' DRX_SCENES='" + c.scenes + "' ";
  return run_command(env + "blender -b --factory-startup --python-exit-code 1 --python '" DRX_SOURCE_DIR
                           "/tests/blender/addon_check.py' -- '" + c.zip + "' '" + c.programs + "' '" DRX_SOURCE_DIR
                           "/examples/example.4ds' '" + dir.at("out") + "' " + cases +
                         (c.textures.empty() ? "" : " '" + c.textures + "'"),
                     text);
}

// Every case ok, or skipped with its reason (returned, one line each).
std::string expect_ok(int status, const std::string& text, const std::string& cases) {
  EXPECT_EQ(status, 0) << text;
  std::string skipped;
  std::size_t from = 0;
  while (from <= cases.size()) {
    const std::size_t comma = std::min(cases.find(',', from), cases.size());
    const std::string name = cases.substr(from, comma - from);
    from = comma + 1;
    const std::size_t skip = text.find("addon_check: " + name + " skipped: ");
    if (skip != std::string::npos) {
      skipped += text.substr(skip, text.find('\n', skip) - skip) + "\n";
      continue;
    }
    EXPECT_NE(text.find("addon_check: " + name + " ok"), std::string::npos) << name << "\n" << text;
  }
  return skipped;
}

// The text of one case: from the previous case's last line to its own.
std::string case_text(const std::string& text, const std::string& previous, const std::string& name) {
  const std::size_t from = previous.empty() ? 0 : text.find("addon_check: " + previous + " ");
  const std::size_t to = text.find("addon_check: " + name + " ", from == std::string::npos ? 0 : from);
  if (from == std::string::npos || to == std::string::npos) return "";
  return text.substr(from, to - from);
}

void expect_line(const std::string& text, const std::string& line) {
  EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

}  // namespace

// Each import: the hierarchy, the vertex indices, the pictures packed, the options
// remembered, and no texture copy script in Blender's current folder.
TEST(BlenderAddon, ImportsTheExampleWithItsVertexIndices) {
  if (!have_blender()) GTEST_SKIP() << "blender is not installed";
  {
    TempDir dir;
    std::string text;
    expect_ok(run_check(dir, "import,highest", text), text, "import,highest");
    EXPECT_FALSE(dir.exists("drxcp.bat"));
  }
  {
    TempDir dir;
    std::string text;
    expect_ok(run_check(dir, "import", text, {.textures = DRX_SOURCE_DIR "/examples/textures"}), text, "import");
  }
  // A folder with the roof alone: the other two pictures are reported missing.
  TempDir dir;
  std::filesystem::create_directories(dir.at("textures"));
  std::filesystem::copy_file(DRX_SOURCE_DIR "/examples/textures/ROOF.bmp", dir.at("textures/ROOF.bmp"));
  std::string text;
  expect_ok(run_check(dir, "highest", text, {.textures = dir.at("textures")}), text, "highest");
  for (const char* name : {"ground.bmp", "brick wall.bmp"}) {
    expect_line(text, "Warning: dravexls-gltf: texture " + std::string(name) + " not found in " + dir.at("textures"));
  }
}

// The modules that run outside Blender: a target that cannot be written, another
// scene file's identity, a file that is no GLB, told apart by name.
TEST(BlenderAddon, PlainModulesRefuseByName) {
  std::string text;
  if (drxtest::kWindows || run_command("PATH=/usr/bin:/bin python3 -c 'import numpy'", text) != 0) {
    GTEST_SKIP() << "python3 with numpy is not installed";
  }
  TempDir dir;
  EXPECT_EQ(run_command("PATH=/usr/bin:/bin python3 '" DRX_SOURCE_DIR "/tests/blender/plain_check.py' '" DRX_SOURCE_DIR
                        "/blender/dravexls_io' '" + dir.path() + "'",
                        text),
            0)
      << text;
  expect_line(text, "plain_check: ok");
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
  expect_ok(run_check(dir, "import", text, {.zip = "-", .scripts = scripts, .programs = prefix + "/bin"}), text,
            "import");
}

// A scene that is not there, a text file and a scene cut before its first node
// are error reports; one cut later imports what converts, with the program's
// message as a warning.
TEST(BlenderAddon, ReportsTheProgramsMessages) {
  if (!have_blender()) GTEST_SKIP() << "blender is not installed";
  TempDir dir;
  std::string text;
  expect_ok(run_check(dir, "damaged", text), text, "damaged");
  expect_line(text, "Error: missing.4ds: not converted (dravexls-gltf status 1)");
  expect_line(text, "Error: notes.txt: no 4DS scene found");
  expect_line(text, "Error: cut.4ds: no 4DS scene found");
  expect_line(text, "Warning: dravexls-gltf: **ERROR** unexpected end of file @ 00000300");
}

// Twice in a row, and once more after the .blend was saved and opened again; the
// example imported without its textures and with them (packed, and written by
// Blender's exporter into the GLB).
TEST(BlenderAddon, ExportWithoutAnEditWritesTheSceneBytes) {
  if (!have_blender()) GTEST_SKIP() << "blender is not installed";
  for (const std::string textures : {"", DRX_SOURCE_DIR "/examples/textures"}) {
    SCOPED_TRACE(textures);
    TempDir dir;
    std::string text;
    const std::string skipped = expect_ok(run_check(dir, "same", text, {.textures = textures}), text, "same");
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    expect_line(text, "Info: dravexls-patch: 0 mesh blocks rebuilt, 6 kept");
    expect_line(text, "Info: same1.4ds: written");
  }
}

// One edit per fresh import, each read back with dravexls-obj and dravexls-hack by
// the check script: moved (and hidden) and turned objects with their normals, an
// object moved with its lower levels, a texture coordinate, normals, an
// extrusion, a subdivision, deleted faces and a deleted vertex, another material,
// Edit Mode.
TEST(BlenderAddon, ExportWritesEveryEditBack) {
  if (!have_blender()) GTEST_SKIP() << "blender is not installed";
  TempDir dir;
  std::string text;
  const std::string cases = "moved,moved-levels,rotated,uv,normals,extrude,subdivide,deleted,material,edit-mode";
  const std::string skipped = expect_ok(run_check(dir, cases, text), text, cases);
  EXPECT_FALSE(dir.exists("drxcp.bat"));
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// A scaled object with its lower levels, and a new material whose picture
// --textures-out writes as a BMP.
TEST(BlenderAddon, ExportScalesLowerLevelsAndWritesNewPictures) {
  if (!have_blender()) GTEST_SKIP() << "blender is not installed";
  TempDir dir;
  std::string text;
  const std::string cases = "scaled,new-material";
  const std::string skipped = expect_ok(run_check(dir, cases, text), text, cases);
  // Without the folder, the picture is named as not written (Blender's exporter
  // names the image after the Blender image, its extension cut).
  expect_line(text, "Warning: the pictures of new materials are not written (no new textures folder set): paint\n");
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// Generated scenes of odd shapes (corners outside their blocks, collision
// triangles, level runs, odd floats, cut copies), imported with lower levels and
// without, and exported unedited:
// 16 of one seed, and four of others whose normals Blender cannot keep (an
// object 8e31 away with corners outside its block, one at 1e20 that Blender
// gives NaN normals, triangles of three corners in a line beside others, needles
// of a level stretched a million times along one axis).
TEST(BlenderAddon, UneditedGeneratedScenesComeBackByteForByte) {
  if (!have_blender()) GTEST_SKIP() << "blender is not installed";
  TempDir dir;
  std::string text;
  const auto generate = [&](const std::string& folder, int count, int seed) {
    std::filesystem::create_directories(folder);
    return run_command("'" DRX_BIN_DIR "/tools/make_random_scenes' '" + folder + "' " + std::to_string(count) + " " +
                           std::to_string(seed),
                       text);
  };
  ASSERT_EQ(generate(dir.at("scenes"), 16, 27), 0) << text;
  // Scene n of a seed is the same however many are made after it.
  const struct {
    int seed;
    std::vector<int> scenes;
  } picked[] = {{1, {26, 129, 180}}, {10, {547}}};
  for (const auto& p : picked) {
    const std::string more = dir.at("more" + std::to_string(p.seed));
    ASSERT_EQ(generate(more, p.scenes.back() + 1, p.seed), 0) << text;
    for (const int n : p.scenes) {
      char name[16];
      std::snprintf(name, sizeof name, "%05d.4ds", n);
      std::filesystem::copy_file(more + "/scene" + name,
                                 dir.at("scenes/seed" + std::to_string(p.seed) + "-") + name);
    }
  }
  const std::string skipped = expect_ok(run_check(dir, "generated", text, {.scenes = dir.at("scenes")}), text,
                                        "generated");
  EXPECT_EQ(skipped, "");
}

// What cannot be written is an error report or a line that names it: another
// scene file as the original, the scene changed since the import, a duplicate,
// a new object, a renamed one, the objects of a second import of a copy.
TEST(BlenderAddon, ExportRefusesOrNamesWhatItCannotWrite) {
  if (!have_blender()) GTEST_SKIP() << "blender is not installed";
  TempDir dir;
  std::string text;
  const std::string cases = "wrong-original,duplicate,new-object,renamed,two";
  const std::string skipped = expect_ok(run_check(dir, cases, text), text, cases);
  expect_line(text, "Error: wrong.4ds: not written: " + dir.at("out/other.4ds") +
                        " is not the scene file the objects were imported from, or it changed since (3742 bytes, "
                        "the imported one had 3738)");
  if (!skipped.empty()) GTEST_SKIP() << skipped;
  // The duplicate and the new object named, in a refusal or a line of the summary.
  EXPECT_NE(case_text(text, "wrong-original", "duplicate").find("house.001"), std::string::npos) << text;
  EXPECT_NE(case_text(text, "duplicate", "new-object").find("crate"), std::string::npos) << text;
  EXPECT_NE(case_text(text, "new-object", "renamed").find("shed"), std::string::npos) << text;
  expect_line(case_text(text, "renamed", "two"), "Warning: tower.001: imported from copy.4ds: left out");
}

// A folder the user may not write (the test run as root runs Blender as nobody).
TEST(BlenderAddon, ExportIntoAClosedFolderIsAnErrorReport) {
  if (!have_blender()) GTEST_SKIP() << "blender is not installed";
  TempDir dir;
  std::string text;
  const int status = run_check(dir, "unwritable", text, {.as_nobody = true});
  if (status == -1) GTEST_SKIP() << "run as root without setpriv, or the tree is closed to the user nobody";
  const std::string skipped = expect_ok(status, text, "unwritable");
  if (!skipped.empty()) GTEST_SKIP() << skipped;
  expect_line(text, "Error: " + dir.at("out/locked/new.4ds") + ": not written: permission denied");
}
