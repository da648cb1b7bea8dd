// dravexls-batch: a folder tree of scenes converted into one folder per scene, each
// folder holding exactly what a single run of the program on that file writes, the
// summary, the exit status, and where the script finds the programs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;
using drxtest::Mesh;
using drxtest::SceneBuilder;
using drxtest::TempDir;
using drxtest::Tri;

const std::string kBin = DRX_BIN_DIR;
const std::string kBatch = kBin + "/dravexls-batch";

struct Ran {
  int status = -1;
  std::string out, err;
};

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs argv[0] in `dir` with standard output to `out_file` (or a scratch file) and
// the error stream to a scratch file, neither of them a terminal.
Ran run(const std::vector<std::string>& argv, const std::string& dir, const std::string& out_file = "",
        const std::vector<std::string>& env = {}) {
  TempDir scratch;
  const std::string out = out_file.empty() ? scratch.at("out") : out_file;
  const std::string err = scratch.at("err");
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(dir.c_str()) != 0) _exit(126);
    for (const std::string& kv : env) putenv(const_cast<char*>(kv.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  Ran r;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  if (out_file.empty()) r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

// The regular files directly in `dir`, by name.
std::map<std::string, std::string> files_in(const fs::path& dir) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file()) m[e.path().filename().string()] = slurp(e.path().string());
  }
  return m;
}

std::uintmax_t bytes_under(const fs::path& dir) {
  std::uintmax_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) n += e.file_size();
  }
  return n;
}

void put(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> example() {
  const std::string s = slurp(DRX_SOURCE_DIR "/examples/example.4ds");
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

// An object with two levels of detail, textures with and without blanks; `n`
// vertices in level 0 (past the 4096-item chunks for the large one).
std::vector<std::uint8_t> generated(unsigned n) {
  std::vector<Tri> tris;
  for (unsigned i = 0; i + 2 < n; i += 3) {
    tris.push_back({static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(i + 1),
                    static_cast<std::uint16_t>(i + 2)});
  }
  const Mesh high = drxtest::simple_mesh(n, tris, 2);
  const Mesh low = drxtest::simple_mesh(3, {{0, 1, 2}, {2, 1, 0}}, 1);
  SceneBuilder b;
  b.header(2).textured("stone wall.bmp").textured("Roof.BMP").block_count(2);
  b.object_with_levels(0, drxtest::yaw_tf(1, 2, 3, 2, 30), {high, low}, "house");
  return b.data();
}

struct Program {
  std::string name, ext;
};

std::vector<Program> programs() {
  std::vector<Program> v = {{"obj", "obj"}, {"vrml", "wrl"}, {"hack", "txt"}};
  if (access((kBin + "/dravexls-gltf").c_str(), X_OK) == 0) v.push_back({"gltf", "glb"});
  return v;
}

TEST(Batch, EachSceneInAFolderOfItsOwnAsASingleRunWritesIt) {
  TempDir top;
  const fs::path in = top.at("in scenes");
  const std::vector<std::uint8_t> ex = example();
  put(in / "example.4ds", ex);
  put(in / "Sub Dir" / "Gen One.4DS", generated(30));
  put(in / "Sub Dir" / "deeper" / "big.4Ds", generated(5001));
  put(in / "cut.4ds", std::vector<std::uint8_t>(ex.begin(), ex.begin() + ex.size() / 2));
  put(in / "twin.4ds", generated(9));
  put(in / "twin.4DS", generated(12));
  put(in / "notes.txt", {'x'});
  put(in / "example.4ds.bak", ex);
  fs::create_symlink("nowhere.4ds", in / "gone.4ds");
  const bool root = geteuid() == 0;  // root reads a file whatever its mode
  if (!root) {
    put(in / "locked.4ds", ex);
    fs::permissions(in / "locked.4ds", fs::perms::none);
  }

  // Scene, its folder under the output folder, and whether it converts. The twins
  // differ only in the extension's case, so they keep it in their folder names.
  struct Case {
    std::string scene, folder, name;  // name: of the output file, without extension
    bool ok;
  };
  std::vector<Case> cases = {
      {"Sub Dir/Gen One.4DS", "Sub Dir/Gen One", "Gen One", true},
      {"Sub Dir/deeper/big.4Ds", "Sub Dir/deeper/big", "big", true},
      {"cut.4ds", "cut", "cut", true},
      {"example.4ds", "example", "example", true},
      {"gone.4ds", "gone", "gone", false},
      {"twin.4DS", "twin.4DS", "twin", true},
      {"twin.4ds", "twin.4ds", "twin", true},
  };
  if (!root) cases.push_back({"locked.4ds", "locked", "locked", false});
  // The summary lists the failures in the byte order of the scene names.
  std::sort(cases.begin(), cases.end(), [](const Case& a, const Case& b) { return a.scene < b.scene; });
  std::uintmax_t in_bytes = 0;
  for (const Case& c : cases) {
    if (c.ok) in_bytes += fs::file_size(in / c.scene);
  }

  for (const Program& p : programs()) {
    SCOPED_TRACE(p.name);
    const fs::path out = top.at("out " + p.name);
    const Ran r = run({kBatch, "-j", "3", "--program", p.name, in.string(), out.string()}, top.path());
    EXPECT_EQ(r.status, 1) << r.err;

    std::string failed;
    int converted = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.scene);
      TempDir single;
      const Ran s = run({kBin + "/dravexls-" + p.name, (in / c.scene).string()}, single.path(),
                        single.at(c.name + "." + p.ext));
      EXPECT_EQ(s.status == 0, c.ok);
      EXPECT_EQ(files_in(out / c.folder), files_in(single.path()));
      if (c.ok) {
        ++converted;
      } else {
        failed += "failed (status " + std::to_string(s.status) + "): " + c.scene + "\n";
      }
    }
    const std::size_t failures = cases.size() - static_cast<std::size_t>(converted);
    std::string expected = "converted: " + std::to_string(converted) + "\nfailed: " +
                           std::to_string(failures) + "\n" + failed + "input bytes: " + std::to_string(in_bytes) + "\noutput bytes: " +
                std::to_string(bytes_under(out)) + "\n";
    ASSERT_GE(r.out.size(), expected.size());
    EXPECT_EQ(r.out.substr(0, expected.size()), expected);
    EXPECT_TRUE(std::regex_match(r.out.substr(expected.size()), std::regex("time: [0-9]+\\.[0-9]{3} s\n")))
        << r.out;

    // Not a terminal: no progress; what is there are the programs' own lines, each
    // behind the name of its scene.
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
    std::istringstream el(r.err);
    for (std::string line; std::getline(el, line);) {
      bool named = false;
      for (const Case& c : cases) named = named || line.rfind(c.scene + ": ", 0) == 0;
      EXPECT_TRUE(named) << line;
    }
  }
}

TEST(Batch, ProgressOnATerminalOnly) {
  if (system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script (bsdutils) missing";
  TempDir top;
  put(fs::path(top.at("in")) / "a b.4ds", generated(6));
  put(fs::path(top.at("in")) / "c.4ds", generated(6));
  // script gives the command a terminal for both streams and copies it to its own
  // standard output.
  const std::string cmd = "'" + kBatch + "' -j 1 in out";
  const Ran r = run({"/usr/bin/env", "script", "-q", "-e", "-c", cmd, "/dev/null"}, top.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\r\033[K0/2 a b.4ds"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\r\033[K2/2 c.4ds\r\033[K"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("converted: 2"), std::string::npos) << r.out;
}

TEST(Batch, CommandLine) {
  TempDir top;
  put(fs::path(top.at("in")) / "x.4ds", generated(3));
  fs::create_directories(top.at("empty"));
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out_start;
  } cases[] = {
      {{"--help"}, 0, "Usage: dravexls-batch [-j N] [--program obj|vrml|hack|gltf] INPUT_DIR OUTPUT_DIR\n"},
      {{"--version"}, 0, "dravexls-batch 0.38\n"},
      {{"empty", "out"}, 0, "converted: 0\nfailed: 0\ninput bytes: 0\noutput bytes: 0\n"},
      {{"-j2", "--program=vrml", "in", "out"}, 0, "converted: 1\nfailed: 0\n"},
      {{}, 2, ""},
      {{"in"}, 2, ""},
      {{"in", "out", "more"}, 2, ""},
      {{"-j", "0", "in", "out"}, 2, ""},
      {{"-j", "x", "in", "out"}, 2, ""},
      {{"--program", "png", "in", "out"}, 2, ""},
      {{"--kill", "in", "out"}, 2, ""},
      {{"nosuch", "out"}, 2, ""},
      {{"in/x.4ds", "out"}, 2, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {kBatch};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string trace;
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    const Ran r = run(argv, top.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out.substr(0, c.out_start.size()), c.out_start);
    if (c.status == 2) {
      EXPECT_EQ(r.err.rfind("dravexls-batch: ", 0), 0u) << r.err;
    }
  }
}

// Alone in a folder, the script takes the programs from PATH; with them nowhere it
// says so.
TEST(Batch, FindsTheProgramsOnPathWhenNotBesideIt) {
  TempDir top;
  put(fs::path(top.at("in")) / "x.4ds", generated(3));
  fs::copy_file(kBatch, top.at("dravexls-batch"));
  const std::string path = std::string("PATH=") + kBin + ":/usr/bin:/bin";
  Ran r = run({top.at("dravexls-batch"), "in", "out"}, top.path(), "", {path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(files_in(fs::path(top.at("out")) / "x").count("x.obj"), 1u);
  r = run({top.at("dravexls-batch"), "in", "out2"}, top.path(), "", {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("dravexls-obj not found"), std::string::npos) << r.err;
}

}  // namespace
