// dravexls-batch: a folder tree of scenes converted into one folder per scene, each
// folder holding exactly what a single run of the program on that file writes, the
// summary, the exit status, the progress line, and the names it shows and places.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "batch/batch.h"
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

// A batch started in a process group of its own (so that the test can tell whether
// any process of it is left), standard output and error stream to files.
struct Started {
  pid_t pid = -1;
  std::string out, err;  // the files
};

Started start(const std::vector<std::string>& argv, const std::string& dir, const std::string& files_dir) {
  Started s;
  s.out = files_dir + "/batch.out";
  s.err = files_dir + "/batch.err";
  s.pid = fork();
  if (s.pid == 0) {
    setpgid(0, 0);
    const int o = open(s.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(s.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  setpgid(s.pid, s.pid);  // either side may come first
  return s;
}

// Waits up to `seconds` for `pid` to end: its status as run() gives it, or -1 when it
// has not ended (its process group is then killed).
int wait_for(pid_t pid, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    int st = 0;
    const pid_t w = waitpid(pid, &st, WNOHANG);
    if (w == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (w < 0 || std::chrono::steady_clock::now() > until) {
      kill(-pid, SIGKILL);
      waitpid(pid, &st, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Whether any process of the group `pgid` is left (the batch itself reaped).
bool group_alive(pid_t pgid) { return kill(-pgid, 0) == 0 || errno != ESRCH; }

// Whether the process group is gone within a few seconds: a process of it that is
// being reaped as the batch ends is not one left running; a conversion left
// running (one waiting for a FIFO's writer) outlasts the wait.
bool group_ends(pid_t pgid) {
  for (int t = 0; t < 300 && group_alive(pgid); ++t) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !group_alive(pgid);
}

// A process that opens the FIFO `path` for writing (waiting for a reader), writes
// `bytes` into it and ends. Reap it with end_writer.
pid_t writer(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_IGN);
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) _exit(1);
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) _exit(1);
      done += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  return pid;
}

// Whether the writer had written everything; it is ended when it has not finished.
bool end_writer(pid_t pid) {
  int st = 0;
  for (int i = 0; i < 500 && waitpid(pid, &st, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (waitpid(pid, &st, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return false;
  }
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Everything under `dir` whose name marks it as a conversion's temporary folder.
std::vector<std::string> partials_under(const fs::path& dir) {
  std::vector<std::string> v;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().filename().string().find(".partial.") != std::string::npos) v.push_back(e.path().string());
  }
  return v;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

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

// More materials than the programs' table holds: they end the run with a message on
// the error stream, status 0.
std::vector<std::uint8_t> over_material_limit() {
  const float grey[10] = {0.5f, 0.5f, 0.5f, 0.8f, 0.8f, 0.8f, 0, 0, 0, 1};
  SceneBuilder b;
  b.header(1001).material(0x01000000, grey, {}).block_count(0);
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
  put(in / "many mats.4ds", over_material_limit());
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
      {"many mats.4ds", "many mats", "many mats", true},
      {"twin.4DS", "twin.4DS", "twin", true},
      {"twin.4ds", "twin.4ds", "twin", true},
  };
  if (!root) cases.push_back({"locked.4ds", "locked", "locked", false});
  // The summary lists the failures in the byte order of the scene names.
  std::sort(cases.begin(), cases.end(), [](const Case& a, const Case& b) { return a.scene < b.scene; });
  // The sizes of the scene files given to the program (also of one it cannot read).
  std::uintmax_t in_bytes = 0;
  for (const Case& c : cases) {
    if (fs::exists(in / c.scene)) in_bytes += fs::file_size(in / c.scene);
  }

  for (const Program& p : programs()) {
    SCOPED_TRACE(p.name);
    const fs::path out = top.at("out " + p.name);
    const Ran r = run({kBatch, "-j", "3", "--program", p.name, in.string(), out.string()}, top.path());
    EXPECT_EQ(r.status, 1) << r.err;

    std::string failed, messages;
    int converted = 0, with_messages = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.scene);
      TempDir single;
      const Ran s = run({kBin + "/dravexls-" + p.name, (in / c.scene).string()}, single.path(),
                        single.at(c.name + "." + p.ext));
      EXPECT_EQ(s.status == 0, c.ok);
      EXPECT_EQ(files_in(out / c.folder), files_in(single.path()));
      if (c.ok) {
        ++converted;
        // Cut short, or over a table limit: converted, and listed with its message.
        EXPECT_EQ(s.err.empty(), c.scene != "cut.4ds" && c.scene != "many mats.4ds") << s.err;
        if (!s.err.empty()) {
          ++with_messages;
          messages += "with message: " + c.scene + ": " + first_line(s.err) + "\n";
        }
      } else {
        failed += "failed (status " + std::to_string(s.status) + "): " + c.scene + "\n";
      }
    }
    const std::size_t failures = cases.size() - static_cast<std::size_t>(converted);
    std::string expected = "converted: " + std::to_string(converted) + "\nfailed: " +
                           std::to_string(failures) + "\n" + failed + "with messages: " +
                           std::to_string(with_messages) + "\n" + messages + "input bytes: " +
                           std::to_string(in_bytes) + "\noutput bytes: " + std::to_string(bytes_under(out)) + "\n";
    ASSERT_GE(r.out.size(), expected.size());
    EXPECT_EQ(r.out.substr(0, expected.size()), expected);
    EXPECT_TRUE(std::regex_match(r.out.substr(expected.size()), std::regex("time: [0-9]+\\.[0-9]{3} s\n")))
        << r.out;
    EXPECT_TRUE(partials_under(out).empty());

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

// The example and 200 generated scenes (damaged ones among them), every program:
// each folder holds what a single run of the program writes.
TEST(Batch, GeneratedScenesAsSingleRunsWriteThem) {
  TempDir top;
  const fs::path in = top.at("in");
  fs::create_directories(in / "gen");
  ASSERT_EQ(run({kBin + "/tools/make_random_scenes", (in / "gen").string(), "200", "11"}, top.path()).status, 0);
  put(in / "example.4ds", example());
  std::vector<std::string> scenes = {"example"};
  for (const auto& e : fs::directory_iterator(in / "gen")) scenes.push_back("gen/" + e.path().stem().string());
  ASSERT_EQ(scenes.size(), 201u);
  for (const Program& p : programs()) {
    SCOPED_TRACE(p.name);
    const fs::path out = top.at("out " + p.name);
    const Ran r = run({kBatch, "--program", p.name, in.string(), out.string()}, top.path());
    EXPECT_LE(r.status, 1) << r.err;
    int differ = 0;
    for (const std::string& scene : scenes) {
      TempDir single;
      const std::string name = fs::path(scene).filename().string();
      run({kBin + "/dravexls-" + p.name, (in / (scene + ".4ds")).string()}, single.path(),
          single.at(name + "." + p.ext));
      if (files_in(out / scene) != files_in(single.path())) {
        ADD_FAILURE() << scene;
        if (++differ == 5) break;
      }
    }
    EXPECT_TRUE(partials_under(out).empty());
  }
}

// On a terminal, one line redrawn in place: scenes done of all, bytes read, scenes
// per second, time left, failures; at most ten redraws a second, the last one with
// every scene done, then cleared before the summary. Not with --quiet.
TEST(Batch, ProgressOnATerminalOnly) {
  if (system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script (bsdutils) missing";
  TempDir top;
  put(fs::path(top.at("in")) / "a b.4ds", generated(6));
  put(fs::path(top.at("in")) / "c.4ds", generated(6));
  fs::create_symlink("nowhere.4ds", fs::path(top.at("in")) / "d.4ds");  // fails
  const int many = 400;
  for (int i = 0; i < many; ++i) put(fs::path(top.at("many")) / ("s" + std::to_string(i) + ".4ds"), generated(3));
  // script gives the command a terminal for both streams and copies it to its own
  // standard output.
  auto on_terminal = [&](const std::string& args) {
    const std::string cmd = "'" + kBatch + "' " + args;
    return run({"/usr/bin/env", "script", "-q", "-e", "-c", cmd, "/dev/null"}, top.path());
  };
  const std::regex line("\r\033\\[K([0-9]+)/([0-9]+) scenes, ([0-9]+\\.[0-9]) MB read, ([0-9]+\\.[0-9]) scenes/s, "
                        "([0-9]+:[0-9]{2}|--:--) left, ([0-9]+) failed");
  Ran r = on_terminal("-j 1 in out");
  EXPECT_EQ(r.status, 1) << r.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, line)) << r.out;
  EXPECT_EQ(m.position(0), 0) << r.out;  // the first line, before any scene
  EXPECT_EQ(m[1], "0");
  EXPECT_EQ(m[2], "3");
  EXPECT_EQ(m[5], "--:--");
  // The last line: all done, one failure, then cleared before the summary.
  std::string last;
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), line); it != std::sregex_iterator(); ++it) {
    last = (*it)[0];
  }
  EXPECT_TRUE(std::regex_match(last, std::regex("\r\033\\[K3/3 scenes, 0\\.0 MB read, .* 0:00 left, 1 failed"))) << last;
  EXPECT_NE(r.out.find(last + "\r\033[K"), std::string::npos) << r.out;
  EXPECT_LT(r.out.find(last + "\r\033[K"), r.out.find("converted: 2")) << r.out;
  // A failure's messages start on a cleared line.
  EXPECT_NE(r.out.find("\r\033[Kd.4ds: dravexls-obj: "), std::string::npos) << r.out;

  // Hundreds of scenes in well under a second each: redrawn at most ten times a
  // second (the time is the summary's), besides the first and the last.
  r = on_terminal("-j 2 many out2");
  EXPECT_EQ(r.status, 0) << r.out;
  std::smatch t;
  ASSERT_TRUE(std::regex_search(r.out, t, std::regex("time: ([0-9]+\\.[0-9]{3}) s"))) << r.out;
  const double seconds = std::stod(t[1]);
  const auto draws = std::distance(std::sregex_iterator(r.out.begin(), r.out.end(), line), std::sregex_iterator());
  EXPECT_GE(draws, 2);
  EXPECT_LE(static_cast<double>(draws), 10 * seconds + 3) << seconds;
  EXPECT_NE(r.out.find("converted: " + std::to_string(many)), std::string::npos) << r.out;

  r = on_terminal("--quiet in out3");
  EXPECT_EQ(r.out.find("scenes/s"), std::string::npos) << r.out;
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
      {{"--help"}, 0,
       "Usage: dravexls-batch [-j N] [--program obj|vrml|hack|gltf] [--textures DIR] INPUT_DIR OUTPUT_DIR\n"},
      {{"--version"}, 0, "dravexls-batch 0.38\n"},
      {{"empty", "out"}, 0, "converted: 0\nfailed: 0\nwith messages: 0\ninput bytes: 0\noutput bytes: 0\n"},
      {{"-j2", "--program=vrml", "in", "out"}, 0, "converted: 1\nfailed: 0\nwith messages: 0\n"},
      {{"-j", "1024", "in", "out"}, 0, "converted: 1\nfailed: 0\n"},
      {{"-j", "1", "in", "out"}, 0, "converted: 1\nfailed: 0\n"},
      // Neither of the scene's two textures is there.
      {{"--textures", "empty", "in", "out"}, 0, "converted: 1\nfailed: 0\nwith messages: 1\n"},
      {{"--textures=empty", "--program", "vrml", "in", "out"}, 0, "converted: 1\nfailed: 0\nwith messages: 1\n"},
      {{}, 2, ""},
      {{"in"}, 2, ""},
      {{"in", "out", "more"}, 2, ""},
      {{"-j", "0", "in", "out"}, 2, ""},
      {{"-j", "x", "in", "out"}, 2, ""},
      {{"-j", "", "in", "out"}, 2, ""},
      {{"-j", "abc", "in", "out"}, 2, ""},
      {{"-j", "-3", "in", "out"}, 2, ""},
      {{"-j", "007", "in", "out"}, 2, ""},
      {{"-j", "1025", "in", "out"}, 2, ""},
      {{"-j", "99999", "in", "out"}, 2, ""},
      {{"-j", "99999999999999999999", "in", "out"}, 2, ""},
      {{"-j99999999999999999999", "in", "out"}, 2, ""},
      {{"in", "out", "-j"}, 2, ""},
      {{"--program", "png", "in", "out"}, 2, ""},
      {{"--kill", "in", "out"}, 2, ""},
      {{"nosuch", "out"}, 2, ""},
      {{"in/x.4ds", "out"}, 2, ""},
      {{"--textures", "nosuch", "in", "out"}, 2, ""},
      {{"--textures", "in/x.4ds", "in", "out"}, 2, ""},
      {{"--textures", "", "in", "out"}, 2, ""},
      {{"--textures=", "in", "out"}, 2, ""},
      {{"in", "out", "--textures"}, 2, ""},
      {{"--program", "hack", "--textures", "empty", "in", "out"}, 2, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each run into an output folder of its own: a wrong command line converts
    // nothing.
    const std::string out = "out" + std::to_string(++n);
    std::vector<std::string> argv = {kBatch};
    for (const std::string& a : c.args) argv.push_back(a == "out" ? out : a);
    std::string trace = "'";
    for (const std::string& a : c.args) trace += a + "' '";
    SCOPED_TRACE(trace);
    const Ran r = run(argv, top.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out.substr(0, c.out_start.size()), c.out_start);
    EXPECT_EQ(r.err.find("expected"), std::string::npos) << r.err;  // no shell's complaints
    EXPECT_EQ(r.err.find("unbound"), std::string::npos) << r.err;
    if (c.status == 2) {
      EXPECT_EQ(r.err.rfind("dravexls-batch: ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find("Try \"dravexls-batch --help\".\n"), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(fs::path(top.at(out)) / "x"));
      EXPECT_TRUE(r.out.empty()) << r.out;
    }
  }
  // The bound of -j is in the usage text.
  const Ran help = run({kBatch, "--help"}, top.path());
  EXPECT_NE(help.out.find("1 to 1024"), std::string::npos) << help.out;
}

// The programs are the builds inside the batch: a copy of it alone in a folder, with
// no program on PATH, converts as a single run does.
TEST(Batch, ConvertsWithItsOwnBuildsWhereverItIs) {
  TempDir top;
  put(fs::path(top.at("in")) / "x.4ds", generated(3));
  fs::copy_file(kBatch, top.at("dravexls-batch"));
  for (const Program& p : programs()) {
    SCOPED_TRACE(p.name);
    const Ran r = run({top.at("dravexls-batch"), "--program", p.name, "in", "out " + p.name}, top.path(), "",
                      {"PATH=/nonexistent"});
    EXPECT_EQ(r.status, 0) << r.err;
    TempDir single;
    run({kBin + "/dravexls-" + p.name, top.at("in/x.4ds")}, single.path(), single.at("x." + p.ext));
    EXPECT_EQ(files_in(fs::path(top.at("out " + p.name)) / "x"), files_in(single.path()));
  }
}

// Every name ending in .4ds is accounted for: linked folders are followed (a folder
// link loop is not followed round again), a FIFO is read, and what is not a scene
// file counts as failed with its reason.
TEST(Batch, EveryNameEndingInFourDsIsAccountedFor) {
  TempDir top;
  const fs::path in = top.at("in");
  const fs::path other = top.at("other");
  const std::vector<std::uint8_t> ex = example();
  put(in / "a.4ds", generated(9));
  put(other / "linked.4ds", generated(12));
  put(in / "folder.4ds" / "inner.4ds", generated(15));  // a folder: no scene itself
  fs::create_symlink("../other", in / "lnk");
  fs::create_directories(in / "sub");
  fs::create_symlink("..", in / "sub" / "up");  // a folder loop
  fs::create_symlink(".", in / "self.4ds");     // a folder loop named like a scene
  fs::create_symlink("x.4ds", in / "x.4ds");    // a link loop
  fs::create_symlink("/dev/null", in / "y.4ds");
  ASSERT_EQ(mkfifo((in / ".4ds").c_str(), 0644), 0);

  // Scene, folder, and the reason it fails ("" for converted).
  const std::vector<std::vector<std::string>> cases = {
      {".4ds", ".4ds", ""},
      {"a.4ds", "a", ""},
      {"folder.4ds/inner.4ds", "folder.4ds/inner", ""},
      {"lnk/linked.4ds", "lnk/linked", ""},
      {"x.4ds", "x", "symbolic link loop"},
      {"y.4ds", "y", "character device"},
  };
  const pid_t w = writer((in / ".4ds").string(), ex);
  const Started b = start({kBatch, "-j", "2", in.string(), top.at("out")}, top.path(), top.path());
  const int status = wait_for(b.pid, 60);
  EXPECT_TRUE(end_writer(w));
  const std::string out = slurp(b.out), err = slurp(b.err);
  ASSERT_NE(status, -1) << "the batch did not end\n" << out << err;
  EXPECT_EQ(status, 1) << err;
  EXPECT_TRUE(group_ends(b.pid));

  std::string expected_failed;
  std::uintmax_t in_bytes = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    const fs::path folder = fs::path(top.at("out")) / c[1];
    if (!c[2].empty()) {
      expected_failed += "failed (" + c[2] + "): " + c[0] + "\n";
      EXPECT_FALSE(fs::exists(folder));
      EXPECT_NE(err.find(c[0] + ": dravexls-batch: a " + c[2] + ", not a scene file\n"), std::string::npos) << err;
      continue;
    }
    TempDir single;
    const std::string name = fs::path(c[0]).filename() == ".4ds" ? ".4ds" : fs::path(c[0]).stem().string();
    pid_t w2 = -1;
    if (c[0] == ".4ds") {
      w2 = writer((in / ".4ds").string(), ex);
    } else {
      in_bytes += fs::file_size(in / c[0]);  // a FIFO has no size
    }
    const Ran s = run({kBin + "/dravexls-obj", (in / c[0]).string()}, single.path(), single.at(name + ".obj"));
    if (w2 != -1) {
      EXPECT_TRUE(end_writer(w2));
    }
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(files_in(folder), files_in(single.path()));
  }
  const std::string expected = "converted: 4\nfailed: 2\n" + expected_failed +
                               "with messages: 0\ninput bytes: " + std::to_string(in_bytes) + "\noutput bytes: " +
                               std::to_string(bytes_under(top.at("out"))) + "\n";
  EXPECT_EQ(out.substr(0, expected.size()), expected) << out;
  // Scenes are not found twice or round a loop; the folder loop is only noted.
  EXPECT_FALSE(fs::exists(fs::path(top.at("out")) / "sub"));
  EXPECT_FALSE(fs::exists(fs::path(top.at("out")) / "self.4ds"));
  EXPECT_NE(err.find("dravexls-batch: File system loop detected"), std::string::npos) << err;
  EXPECT_TRUE(partials_under(top.at("out")).empty());
}

// A folder that cannot be read hides its scenes: the batch says so and fails.
TEST(Batch, AFolderThatCannotBeReadFailsTheBatch) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  TempDir top;
  const fs::path in = top.at("in");
  put(in / "a.4ds", generated(9));
  put(in / "locked" / "b.4ds", generated(9));
  fs::permissions(in / "locked", fs::perms::none);
  const Ran r = run({kBatch, in.string(), top.at("out")}, top.path());
  fs::permissions(in / "locked", fs::perms::owner_all);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out.rfind("converted: 1\nfailed: 0\n", 0), 0u) << r.out;
  EXPECT_NE(r.err.find("dravexls-batch: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("locked"), std::string::npos) << r.err;
}

// A scene cut short or over a table limit is converted (status 0) but listed with the
// first line of its error stream.
TEST(Batch, ScenesThatEndedWithAMessageAreListed) {
  TempDir top;
  const fs::path in = top.at("in");
  const std::vector<std::uint8_t> ex = example();
  put(in / "clean.4ds", ex);
  put(in / "b" / "cut.4ds", std::vector<std::uint8_t>(ex.begin(), ex.begin() + 1000));
  put(in / "limit.4ds", over_material_limit());
  for (const Program& p : programs()) {
    SCOPED_TRACE(p.name);
    const Ran r = run({kBatch, "--program", p.name, in.string(), top.at("out " + p.name)}, top.path());
    EXPECT_EQ(r.status, 0) << r.err;
    std::string lines;
    for (const std::string scene : {"b/cut.4ds", "limit.4ds"}) {
      TempDir single;
      const Ran s = run({kBin + "/dravexls-" + p.name, (in / scene).string()}, single.path(), single.at("o"));
      ASSERT_EQ(s.status, 0);
      ASSERT_FALSE(s.err.empty());
      lines += "with message: " + scene + ": " + first_line(s.err) + "\n";
      EXPECT_NE(r.err.find(scene + ": " + first_line(s.err) + "\n"), std::string::npos) << r.err;
    }
    EXPECT_NE(lines.find("**ERROR** unexpected end of file @ "), std::string::npos) << lines;
    EXPECT_NE(lines.find("MAXMATS lower then number of materials"), std::string::npos) << lines;
    const std::string expected = "converted: 3\nfailed: 0\nwith messages: 2\n" + lines + "input bytes: ";
    EXPECT_EQ(r.out.substr(0, expected.size()), expected) << r.out;
  }
}

// A scene whose folder holds another scene's folder (a.4ds, a/b.4ds), converted and
// converted again: each folder is replaced by the new conversion, the other left.
TEST(Batch, NestedFoldersAndARerun) {
  TempDir top;
  const fs::path in = top.at("in");
  const fs::path out = top.at("out");
  put(in / "a.4ds", generated(9));
  put(in / "a" / "b.4ds", generated(12));
  put(in / "a" / "b" / "c.4ds", generated(15));
  const std::vector<std::vector<std::string>> cases = {
      {"a.4ds", "a", "a"}, {"a/b.4ds", "a/b", "b"}, {"a/b/c.4ds", "a/b/c", "c"}};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    if (round == 2) {
      // An earlier run's side file that the new one does not write is removed.
      put(out / "a" / "drxcp.bat", {'x'});
      put(in / "a.4ds", over_material_limit());
    }
    const Ran r = run({kBatch, "-j", "3", in.string(), out.string()}, top.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("converted: 3\nfailed: 0\n", 0), 0u) << r.out;
    for (const auto& c : cases) {
      SCOPED_TRACE(c[0]);
      TempDir single;
      const Ran s = run({kBin + "/dravexls-obj", (in / c[0]).string()}, single.path(), single.at(c[2] + ".obj"));
      EXPECT_EQ(files_in(out / c[1]), files_in(single.path()));
    }
    EXPECT_TRUE(partials_under(out).empty());
  }
}

// A file where a scene's folder or one above it belongs: the scene fails, with the
// reason, and the file is left.
TEST(Batch, AFileInTheWayOfAFolder) {
  TempDir top;
  const fs::path in = top.at("in");
  const fs::path out = top.at("out");
  put(in / "a.4ds", generated(9));
  put(in / "b" / "c.4ds", generated(9));
  put(in / "d.4ds", generated(9));
  put(out / "a", {'x'});
  put(out / "b", {'y'});
  const Ran r = run({kBatch, in.string(), out.string()}, top.path());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out.rfind("converted: 1\nfailed: 2\nfailed (not moved into place): a.4ds\n"
                        "failed (no folder): b/c.4ds\nwith messages: 0\n",
                        0),
            0u)
      << r.out;
  EXPECT_NE(r.err.find("a.4ds: dravexls-batch: " + out.string() + "/a is there and not a folder\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("b/c.4ds: mkdir: "), std::string::npos) << r.err;
  EXPECT_EQ(slurp((out / "a").string()), "x");
  EXPECT_EQ(slurp((out / "b").string()), "y");
  EXPECT_EQ(files_in(out / "d").count("d.obj"), 1u);
  EXPECT_TRUE(partials_under(out).empty());
}

// A conversion that fails part way (its output over the file size limit, as a full
// disk would end it) fails with its status as a single run under the same limit
// does, the other scenes stand, and no temporary folder is left.
TEST(Batch, AConversionThatFailsPartWayFailsAlone) {
  TempDir top;
  const fs::path in = top.at("in");
  const fs::path out = top.at("out");
  put(in / "a.4ds", generated(9));
  put(in / "big.4ds", generated(5001));
  const std::string limit = "ulimit -f 64 && exec \"$0\" \"$@\"";  // 64 KiB a file
  const Ran r = run({"/bin/bash", "-c", limit, kBatch, "-j", "2", in.string(), out.string()}, top.path());
  EXPECT_EQ(r.status, 1) << r.err;
  TempDir single;
  const Ran s = run({"/bin/bash", "-c", limit, kBin + "/dravexls-obj", (in / "big.4ds").string()}, single.path(),
                    single.at("big.obj"));
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(r.out.rfind("converted: 1\nfailed: 1\nfailed (status 1): big.4ds\nwith messages: 0\n", 0), 0u) << r.out;
  EXPECT_NE(r.err.find("big.4ds: " + first_line(s.err) + "\n"), std::string::npos) << r.err << s.err;
  TempDir small;
  run({kBin + "/dravexls-obj", (in / "a.4ds").string()}, small.path(), small.at("a.obj"));
  EXPECT_EQ(files_in(out / "a"), files_in(small.path()));
  EXPECT_TRUE(partials_under(out).empty());
}

// SIGINT, SIGTERM or SIGHUP to the batch alone (or SIGINT to its process group, as a
// terminal's Ctrl-C sends it): the running conversions end, their temporary folders
// go, the summary so far is written, status 130, 143 or 129; each folder there is a
// finished conversion, and a rerun completes the set. A FIFO scene without a writer
// keeps one conversion running until the signal.
TEST(Batch, AnInterruptionLeavesOnlyFinishedFolders) {
  const struct {
    int sig;
    bool group;
    int status;
    const char* name;
  } signals[] = {{SIGTERM, false, 143, "TERM"},
                 {SIGINT, false, 130, "INT"},
                 {SIGINT, true, 130, "INT"},
                 {SIGHUP, false, 129, "HUP"}};
  for (const auto& sg : signals) {
    SCOPED_TRACE(std::string(sg.name) + (sg.group ? " to the group" : " to the batch"));
    TempDir top;
    const fs::path in = top.at("in");
    const fs::path out = top.at("out");
    const int n = 40;
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
      char name_buf[8];
      std::snprintf(name_buf, sizeof name_buf, "s%02d", i);
      const std::string name = name_buf;
      names.push_back(name);
      put(in / (i % 2 ? "odd" : "even") / (name + ".4ds"), generated(2000 + 300 * static_cast<unsigned>(i)));
    }
    ASSERT_EQ(mkfifo((in / "0 waits.4ds").c_str(), 0644), 0);
    auto folder_of = [&](int i) { return std::string(i % 2 ? "odd/" : "even/") + names[i]; };

    const Started b = start({kBatch, "-j", "2", in.string(), out.string()}, top.path(), top.path());
    // Until a first scene has finished.
    bool some = false;
    for (int t = 0; t < 10000 && !some; ++t) {
      for (int i = 0; i < n && !some; ++i) some = fs::exists(out / folder_of(i));
      if (!some) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(some);
    kill(sg.group ? -b.pid : b.pid, sg.sig);
    const int status = wait_for(b.pid, 30);
    ASSERT_NE(status, -1) << "the batch did not end";
    EXPECT_EQ(status, sg.status);
    EXPECT_TRUE(group_ends(b.pid)) << "a conversion is left running";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string sout = slurp(b.out), serr = slurp(b.err);

    // The folders there are finished conversions, and the summary counts them.
    EXPECT_TRUE(partials_under(out).empty());
    EXPECT_FALSE(fs::exists(out / "0 waits"));
    int present = 0;
    for (int i = 0; i < n; ++i) {
      if (!fs::exists(out / folder_of(i))) continue;
      ++present;
      SCOPED_TRACE(names[i]);
      TempDir single;
      const std::string scene = (in / (folder_of(i) + ".4ds")).string();
      run({kBin + "/dravexls-obj", scene}, single.path(), single.at(names[i] + ".obj"));
      EXPECT_EQ(files_in(out / folder_of(i)), files_in(single.path()));
    }
    EXPECT_GE(present, 1);
    const std::string expected = "converted: " + std::to_string(present) + "\nfailed: 0\nwith messages: 0\n";
    EXPECT_EQ(sout.substr(0, expected.size()), expected) << sout;
    EXPECT_NE(sout.find("\noutput bytes: " + std::to_string(bytes_under(out)) + "\ntime: "), std::string::npos)
        << sout;
    EXPECT_NE(serr.find("dravexls-batch: ended by SIG" + std::string(sg.name) + ": " + std::to_string(n + 1 - present) +
                        " of " + std::to_string(n + 1) + " scenes not converted\n"),
              std::string::npos)
        << serr;
    EXPECT_EQ(std::count(serr.begin(), serr.end(), '\n'), 1) << serr;  // that line alone
    // Nothing written after the batch ended.
    EXPECT_EQ(slurp(b.out), sout);
    EXPECT_EQ(slurp(b.err), serr);

    // The rerun, with the FIFO's scene given a writer this time.
    const pid_t w = writer((in / "0 waits.4ds").string(), example());
    const Started again = start({kBatch, "-j", "2", in.string(), out.string()}, top.path(), top.path());
    EXPECT_EQ(wait_for(again.pid, 60), 0) << slurp(again.err);
    EXPECT_TRUE(end_writer(w));
    EXPECT_EQ(slurp(again.out).rfind("converted: " + std::to_string(n + 1) + "\nfailed: 0\n", 0), 0u)
        << slurp(again.out);
    for (int i = 0; i < n; ++i) {
      SCOPED_TRACE(names[i]);
      TempDir single;
      const std::string scene = (in / (folder_of(i) + ".4ds")).string();
      run({kBin + "/dravexls-obj", scene}, single.path(), single.at(names[i] + ".obj"));
      EXPECT_EQ(files_in(out / folder_of(i)), files_in(single.path()));
    }
    EXPECT_EQ(files_in(out / "0 waits").count("0 waits.obj"), 1u);
    EXPECT_TRUE(partials_under(out).empty());
  }
}

// With --textures, an obj or vrml folder holds the textures under the names that
// drxls.mtl and the world use, each byte-equal to its file in DIR, beside exactly
// what a single run writes; a relative DIR is taken from the batch's folder.
TEST(Batch, TexturesOfTheExampleUnderTheNamesTheOutputUses) {
  const std::string src = DRX_SOURCE_DIR;
  const std::map<std::string, std::string> textures = {
      {"ground.bmp", slurp(src + "/examples/textures/Ground.BMP")},
      {"brickwall.bmp", slurp(src + "/examples/textures/Brick Wall.bmp")},
      {"roof.bmp", slurp(src + "/examples/textures/ROOF.bmp")},
  };
  for (const auto& [name, bytes] : textures) ASSERT_FALSE(bytes.empty()) << name;
  // Where the output names them.
  const std::vector<std::vector<std::string>> programs = {
      {"obj", "obj", "drxls.mtl", "map_Kd ground.bmp\n", "map_Kd brickwall.bmp\n", "map_Kd roof.bmp\n"},
      {"vrml", "wrl", "example.wrl", "url \"ground.bmp\"", "url \"brickwall.bmp\"", "url \"roof.bmp\""},
  };
  for (const auto& p : programs) {
    SCOPED_TRACE(p[0]);
    TempDir top;
    const fs::path out = top.at("out");
    const Ran r =
        run({kBatch, "--program", p[0], "--textures", "examples/textures", src + "/examples", out.string()}, src);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    TempDir single;
    run({kBin + "/dravexls-" + p[0], src + "/examples/example.4ds"}, single.path(), single.at("example." + p[1]));
    std::map<std::string, std::string> expected = files_in(single.path());
    for (std::size_t k = 3; k < p.size(); ++k) EXPECT_NE(expected[p[2]].find(p[k]), std::string::npos) << p[k];
    expected.insert(textures.begin(), textures.end());
    EXPECT_EQ(files_in(out / "example"), expected);
    // The textures count among the bytes written.
    const std::string summary = "converted: 1\nfailed: 0\nwith messages: 0\ninput bytes: " +
                                std::to_string(fs::file_size(src + "/examples/example.4ds")) +
                                "\noutput bytes: " + std::to_string(bytes_under(out)) + "\n";
    EXPECT_EQ(r.out.substr(0, summary.size()), summary);
    EXPECT_TRUE(partials_under(out).empty());
  }
}

// Texture names are bytes of the scene file: whatever they hold, each is only a file
// name, looked up in DIR by the name as stored or the blank-free one exactly, else
// in any letter case (the first such in byte order), and copied under
// the blank-free name, never over a file of the conversion nor outside its folder.
TEST(Batch, TextureNamesFoundInAnyLetterCaseAndHostileNamesStayNames) {
  TempDir top;
  const fs::path in = top.at("in"), dir = top.at("tex dir"), out = top.at("out");
  // Each file in DIR holds its own name, so that a copy shows where it came from.
  const std::vector<std::string> in_dir = {
      "ROOF.bmp", "Roof.bmp", "roof.BMP", "ROOF2.bmp", "Roof2.bmp", "roof2.BMP", "BrickWall.BMP", "Two  Blanks.bmp",
      "abc.bmp", "A*.BMP", "a.bmp", "[AB].bmp", "qx.bmp", "Q?.BMP", "-RF.bmp", "--help", "IT'S 100%.BMP",
      "%path%.bmp", "$(touch pwned).bmp", "`ID`.bmp", "CAF\xe9.BMP", "DRXLS.MTL", "Scene.OBJ", "x y.bmp", "XY.bmp",
      "gate way.bmp", "GateWay.bmp", "po st.bmp", "POST.bmp"};
  for (const std::string& f : in_dir) put(dir / f, std::vector<std::uint8_t>(f.begin(), f.end()));
  fs::create_directories(dir / "SUB.bmp");  // a folder is no texture
  put(dir / "a" / "b.bmp", {'b'});
  put(top.at("elsewhere.bmp"), {'e'});
  fs::create_symlink("../elsewhere.bmp", dir / "LINKED.BMP");

  const struct {
    std::string stored, target, from;  // target "" for none; from: the file of DIR
    std::string message;               // after "dravexls-batch: texture <stored> "
  } cases[] = {
      {"Roof.bmp", "Roof.bmp", "Roof.bmp", ""},  // the exact name before the others
      {"rOOF2.bmp", "rOOF2.bmp", "ROOF2.bmp", ""},  // 'R' < 'r', 'O' < 'o'
      {"brick wall.bmp", "brickwall.bmp", "BrickWall.BMP", ""},  // by the blank-free name
      // Either name exactly before either in another case; then the first in byte
      // order of both names' files ('P' < 'p'), as dravexls-gltf finds them.
      {"Gate Way.bmp", "GateWay.bmp", "GateWay.bmp", ""},
      {"Po St.bmp", "PoSt.bmp", "POST.bmp", ""},
      {"two  blanks.bmp", "twoblanks.bmp", "Two  Blanks.bmp", ""},
      {"[ab].bmp", "[ab].bmp", "[AB].bmp", ""},
      {"-rf.bmp", "-rf.bmp", "-RF.bmp", ""},
      {"--help", "--help", "--help", ""},
      {"it's 100%.bmp", "it's100%.bmp", "IT'S 100%.BMP", ""},
      {"%PATH%.bmp", "%PATH%.bmp", "%path%.bmp", ""},
      {"$(touch pwned).bmp", "$(touchpwned).bmp", "$(touch pwned).bmp", ""},
      {"`id`.bmp", "`id`.bmp", "`ID`.bmp", ""},
      {"caf\xe9.bmp", "caf\xe9.bmp", "CAF\xe9.BMP", ""},
      {"linked.bmp", "linked.bmp", "", ""},  // a link to a file: its bytes
      {"x y.bmp", "", "", ""},                 // both copied to xy.bmp: the later stays
      {"xy.bmp", "xy.bmp", "XY.bmp", ""},
      {"drxls.mtl", "", "", "not copied: drxls.mtl is a file of the conversion"},
      {"scene.obj", "", "", ""},  // not the output's name in this letter case
      {"Scene.obj", "", "", "not copied: Scene.obj is a file of the conversion"},
      {"missing.bmp", "", "", "not found in "},
      {"missing.bmp", "", "", ""},  // once
      {"sub.bmp", "", "", "not found in "},
      {"a/b.bmp", "", "", ""},  // the programs leave these out
      {"..", "", "", ""},
      {"a*.bmp", "", "", ""},
      {"q?.bmp", "", "", ""},
  };
  SceneBuilder b;
  b.header(sizeof cases / sizeof cases[0]);
  for (const auto& c : cases) b.textured(c.stored);
  b.block_count(0);
  put(in / "Scene.4ds", b.data());
  const Ran r = run({kBatch, "--textures", "tex dir", in.string(), out.string()}, top.path());
  EXPECT_EQ(r.status, 0) << r.err;

  TempDir single;
  run({kBin + "/dravexls-obj", (in / "Scene.4ds").string()}, single.path(), single.at("Scene.obj"));
  std::map<std::string, std::string> expected = files_in(single.path());
  std::string err;
  const std::string abs_dir = fs::canonical(dir).string();
  for (const auto& c : cases) {
    if (!c.target.empty()) expected[c.target] = c.from.empty() ? "e" : c.from;
    if (c.stored == "scene.obj") expected["scene.obj"] = "Scene.OBJ";
    if (!c.message.empty()) {
      err += "Scene.4ds: dravexls-batch: texture " + c.stored + " " + c.message +
             (c.message == "not found in " ? abs_dir : "") + "\n";
    }
  }
  EXPECT_EQ(files_in(out / "Scene"), expected);
  EXPECT_EQ(r.err, err);
  const std::string summary = "converted: 1\nfailed: 0\nwith messages: 1\nwith message: " + first_line(err) + "\n";
  EXPECT_EQ(r.out.substr(0, summary.size()), summary) << r.out;
  for (const std::string& where : {top.path(), in.string(), dir.string(), (out / "Scene").string()}) {
    EXPECT_FALSE(fs::exists(where + "/pwned")) << where;
  }
  EXPECT_FALSE(fs::exists(out / "b.bmp"));
  EXPECT_TRUE(partials_under(out).empty());
}

// For dravexls-gltf the batch copies nothing: the GLB takes the textures from the
// folder (an absolute name) as dravexls-gltf --textures does.
TEST(Batch, TheTexturesFolderIsGivenToDravexlsGltf) {
  if (access((kBin + "/dravexls-gltf").c_str(), X_OK) != 0) GTEST_SKIP() << "no dravexls-gltf in this build";
  const std::string src = DRX_SOURCE_DIR;
  TempDir top;
  const Ran r = run({kBatch, "--program", "gltf", "--textures", "examples/textures", src + "/examples", top.at("out")},
                    src);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  TempDir single;
  const Ran s = run({kBin + "/dravexls-gltf", "--textures", src + "/examples/textures", src + "/examples/example.4ds"},
                    single.path(), single.at("example.glb"));
  ASSERT_EQ(s.status, 0) << s.err;
  const std::map<std::string, std::string> expected = files_in(single.path());
  EXPECT_NE(expected.at("example.glb").find("image/png"), std::string::npos);
  EXPECT_EQ(files_in(fs::path(top.at("out")) / "example"), expected);
}

// Output folders that would be the same are never shared: x.4ds and x.4DS keep
// their extension, and so x.4ds.4ds would land in x.4ds's folder; the later scene
// in byte order fails, with the other's name, and the first is whole.
TEST(Batch, AnOutputFolderThatWouldBeAnotherScenesFailsTheLaterScene) {
  TempDir top;
  const fs::path in = top.at("in"), out = top.at("out");
  put(in / "x.4ds", generated(9));
  put(in / "x.4DS", generated(12));
  put(in / "x.4ds.4ds", generated(15));
  const Ran r = run({kBatch, in.string(), out.string()}, top.path());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out.rfind("converted: 2\nfailed: 1\nfailed (folder taken): x.4ds.4ds\nwith messages: 0\n", 0), 0u)
      << r.out;
  EXPECT_EQ(r.err, "x.4ds.4ds: dravexls-batch: output folder of x.4ds.4ds is also x.4ds's\n");
  for (const std::string name : {"x.4ds", "x.4DS"}) {
    TempDir single;
    run({kBin + "/dravexls-obj", (in / name).string()}, single.path(), single.at("x.obj"));
    EXPECT_EQ(files_in(out / name), files_in(single.path())) << name;
  }
  EXPECT_TRUE(partials_under(out).empty());
}

// Where the output disk ignores letter case (Windows, macOS), folders that differ
// in case alone are one folder; on a disk that keeps it they are two.
TEST(BatchFolders, SameInAnotherLetterCaseOnlyWhereTheDiskIgnoresIt) {
  using drx::batch::Scene;
  const struct {
    std::vector<std::string> scenes;  // in byte order
    bool fold;
    std::vector<std::string> folders;
    std::vector<int> clashes;
  } cases[] = {
      {{"A.4ds", "a.4ds"}, false, {"A", "a"}, {-1, -1}},
      {{"A.4ds", "a.4ds"}, true, {"A", "a"}, {-1, 0}},
      {{"twin.4DS", "twin.4ds"}, false, {"twin.4DS", "twin.4ds"}, {-1, -1}},
      {{"twin.4DS", "twin.4ds"}, true, {"twin.4DS", "twin.4ds"}, {-1, 0}},
      {{"Maps/Town.4ds", "maps/town.4DS"}, true, {"Maps/Town", "maps/town"}, {-1, 0}},
      {{"a.4ds", "a/b.4ds"}, true, {"a", "a/b"}, {-1, -1}},  // nested, as before
      {{"x.4DS", "x.4ds", "x.4ds.4ds"}, false, {"x.4DS", "x.4ds", "x.4ds"}, {-1, -1, 1}},
      {{".4ds", "d/.4ds"}, false, {".4ds", "d/.4ds"}, {-1, -1}},
  };
  for (const auto& c : cases) {
    std::vector<Scene> scenes;
    for (const std::string& n : c.scenes) {
      Scene s;
      s.rel = n;
      scenes.push_back(s);
    }
    drx::batch::assign_folders(scenes, c.fold);
    for (std::size_t i = 0; i < scenes.size(); ++i) {
      SCOPED_TRACE(c.scenes[i] + (c.fold ? " folded" : ""));
      EXPECT_EQ(scenes[i].folder, c.folders[i]);
      EXPECT_EQ(scenes[i].clash, c.clashes[i]);
    }
  }
}

// A name is one line in the summary and in the messages: control characters are
// escaped; its folder and output file keep the name as it is.
TEST(Batch, ControlCharactersInNamesAreEscaped) {
  EXPECT_EQ(drx::batch::escaped("a\nb\tc\x01\x1f\x7f\\ \xe9"), "a\\nb\\tc\\x01\\x1f\\x7f\\ \xe9");
  TempDir top;
  const fs::path in = top.at("in"), out = top.at("out");
  const std::vector<std::uint8_t> ex = example();
  put(in / "cut\nconverted: 9.4ds", std::vector<std::uint8_t>(ex.begin(), ex.begin() + 1000));
  fs::create_symlink("nowhere.4ds", in / "gone\tx.4ds");
  const Ran r = run({kBatch, in.string(), out.string()}, top.path());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out.rfind("converted: 1\nfailed: 1\nfailed (status 1): gone\\tx.4ds\nwith messages: 1\n"
                        "with message: cut\\nconverted: 9.4ds: dravexls-obj: **ERROR** unexpected end of file @ ",
                        0),
            0u)
      << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 8) << r.out;
  // One line each, in the order the scenes finished.
  const std::string err = "\n" + r.err;
  EXPECT_NE(err.find("\ncut\\nconverted: 9.4ds: dravexls-obj: **ERROR** unexpected end of file @ "), std::string::npos)
      << r.err;
  EXPECT_NE(err.find("\ngone\\tx.4ds: dravexls-obj: ERROR occured opening the scene4ds-file!\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
  EXPECT_TRUE(fs::exists(out / "cut\nconverted: 9" / "cut\nconverted: 9.obj"));
}

}  // namespace
