// The programs as installed tools: "--help" and "--version", the manual pages (clean
// for groff's warnings, rendered by man) and the tree that `cmake --install` makes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;
using drxtest::Prog;
using drxtest::Result;
using drxtest::run_binary;
using drxtest::TempDir;

const std::string kBin = DRX_BIN_DIR;
const std::string kSource = DRX_SOURCE_DIR;

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs a shell command; its standard output and error stream into out and err.
int shell(const std::string& command, std::string* out = nullptr, std::string* err = nullptr) {
  TempDir dir;
  const std::string run = "( " + command + " ) >'" + dir.at("out") + "' 2>'" + dir.at("err") + "'";
  const int st = drxtest::shell(run);
  if (out) *out = slurp(dir.at("out"));
  if (err) *err = slurp(dir.at("err"));
  return st;
}

bool have(const std::string& tool) { return shell("command -v " + tool) == 0; }

// The programs this build made, the glTF one only where it is built.
std::vector<std::string> programs() {
  std::vector<std::string> v = {"dravexls-vrml", "dravexls-obj", "dravexls-hack", "dravexls-patch"};
  if (access((kBin + "/dravexls-gltf").c_str(), X_OK) == 0) v.push_back("dravexls-gltf");
  return v;
}

// The GLB program's standard output is binary on every system, so it is taken as
// written; the text programs' as the harness reads it back.
Result run_program(Prog prog, const std::vector<std::string>& args, const std::string& dir) {
  if (prog != Prog::kGltf) return run_binary(prog, args, dir);
  Result r;
  std::string err;
  r.status = drxtest::spawn(drxtest::binary_path(prog), args, dir, r.out, err);
  if (!drxtest::kWindows || !drxtest::from_dos_text(err, r.err)) r.err = err;
  return r;
}

TEST(InfoOptions, HelpAndVersionAloneElseAFileName) {
  const struct {
    Prog prog;
    std::string version;
    bool text;  // text on standard output; the GLB program writes its messages to the error stream
  } cases[] = {
      {Prog::kVrml, "dravexls-vrml 0.37\n", true},
      {Prog::kObj, "dravexls-obj 0.37\n", true},
      {Prog::kHack, "dravexls-hack 0.38\n", true},
      {Prog::kGltf, "dravexls-gltf 0.37\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    TempDir dir;
    const Result usage = run_program(c.prog, {}, dir.path());
    EXPECT_EQ(usage.status, 1);
    const Result help = run_program(c.prog, {"--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, usage.out);
    EXPECT_EQ(help.out.rfind("Dravex-ls V", 0), 0u);
    const Result version = run_program(c.prog, {"--version"}, dir.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, c.version);

    // With a second argument, or spelled otherwise, they are scene file names.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help", "1"}, {"--version", "0"}, {"-h"}, {"--HELP"}, {"--help="}}) {
      SCOPED_TRACE(args[0]);
      const Result r = run_program(c.prog, args, dir.path());
      EXPECT_EQ(r.status, 1);
      const std::string message = "ERROR occured opening the scene4ds-file!\n";
      EXPECT_EQ(r.out, c.text ? message : "");
      EXPECT_EQ(r.err, c.version.substr(0, c.version.find(' ')) + ": " + message);
    }
    EXPECT_TRUE(dir.entries().empty());

    // A scene file named --help is reached through its path.
    dir.put("--help", slurp(kSource + "/examples/example.4ds"));
    const Result scene = run_program(c.prog, {"./--help"}, dir.path());
    EXPECT_EQ(scene.status, 0);
    const Result with_kill = run_program(c.prog, {"--help", "1"}, dir.path());
    EXPECT_EQ(with_kill.status, 0);
    if (c.text) {
      EXPECT_NE(scene.out.find("\n# Name of Scene-File: ./--help\n"), std::string::npos);
      EXPECT_NE(with_kill.out.find("\n# Name of Scene-File: --help\n"), std::string::npos);
    } else {
      // The root node is named after the scene file.
      EXPECT_EQ(scene.out.rfind("glTF", 0), 0u);
      EXPECT_NE(scene.out.find("\"name\":\"--help\""), std::string::npos);
      EXPECT_NE(with_kill.out.find("\"name\":\"--help\""), std::string::npos);
    }
  }
}

const char* const kSections[] = {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS",
                                 "DIAGNOSTICS", "EXAMPLES", "SEE ALSO"};

TEST(ManPages, CleanForGroffAndRenderedByMan) {
  if (drxtest::kWindows || !have("groff") || !have("man")) GTEST_SKIP() << "groff or man-db missing";
  std::vector<std::string> pages = {"dravexls-vrml", "dravexls-obj", "dravexls-hack", "dravexls-gltf",
                                    "dravexls-patch", "dravexls-batch"};
  for (const std::string& page : pages) {
    SCOPED_TRACE(page);
    const std::string file = kSource + "/man/" + page + ".1";
    std::string out, err;
    EXPECT_EQ(shell("groff -man -ww -z '" + file + "'", &out, &err), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(shell("MANWIDTH=80 MAN_KEEP_FORMATTING= man -l '" + file + "'", &out, &err), 0);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(std::regex_search(out, std::regex("\nNAME\n +" + page + " +- +[a-z]"))) << out;
    for (const char* s : kSections) EXPECT_NE(out.find(std::string("\n") + s + "\n"), std::string::npos) << s;
    EXPECT_NE(out.find("\nFILES\n") == std::string::npos ? out.find("\nOUTPUT\n") : 0, std::string::npos);
    EXPECT_NE(out.find(page + " --help"), std::string::npos);
    EXPECT_NE(out.find(page + " --version"), std::string::npos);
  }
}

// A file as Debian installs manual pages and changelogs (gzip -9n): deflate, no file
// name, no time stamp, maximum compression. Returns the text inside.
std::string gunzip_9n(const std::string& path) {
  const std::string bytes = slurp(path);
  EXPECT_GE(bytes.size(), 18u) << path;
  if (bytes.size() < 18) return "";
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x1f\x8b\x08\x00", 4)) << path << ": magic, deflate, no name";
  EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0')) << path << ": time stamp";
  EXPECT_EQ(bytes[8], '\x02') << path << ": maximum compression";
  std::string text, err;
  EXPECT_EQ(shell("gzip -dc '" + path + "'", &text, &err), 0) << err;
  return text;
}

// Everything the tree needs, and the installed programs find one another.
TEST(Install, ProgramsManualPagesAndReadme) {
  // The Windows build installs a ZIP of its own instead.
  if (drxtest::kWindows) GTEST_SKIP() << "no installed tree on Windows";
  TempDir dir;
  const std::string prefix = dir.at("usr");
  std::string out, err;
  ASSERT_EQ(shell("'" DRX_CMAKE "' --install '" + kBin + "' --prefix '" + prefix + "'", &out, &err), 0) << err;

  std::set<std::string> bin, man, expect_bin, expect_man;
  for (const auto& e : fs::directory_iterator(prefix + "/bin")) bin.insert(e.path().filename().string());
  for (const auto& e : fs::directory_iterator(prefix + "/share/man/man1")) man.insert(e.path().filename().string());
  std::vector<std::string> progs = programs();
  progs.push_back("dravexls-batch");
  for (const std::string& p : progs) {
    expect_bin.insert(p);
    expect_man.insert(p + ".1.gz");
    EXPECT_EQ(access((prefix + "/bin/" + p).c_str(), X_OK), 0) << p;
  }
  EXPECT_EQ(bin, expect_bin);
  EXPECT_EQ(man, expect_man);
  EXPECT_EQ(slurp(prefix + "/share/doc/dravexls/README.md"), slurp(kSource + "/README.md"));
  for (const std::string& p : progs) {
    EXPECT_EQ(gunzip_9n(prefix + "/share/man/man1/" + p + ".1.gz"), slurp(kSource + "/man/" + p + ".1")) << p;
  }

  // The licence and the Debian changelog of a native package (changelog.gz), whose
  // entry is the project's version; the lintian overrides beside them.
  std::set<std::string> doc;
  for (const auto& e : fs::directory_iterator(prefix + "/share/doc/dravexls")) doc.insert(e.path().filename().string());
  EXPECT_EQ(doc, (std::set<std::string>{"README.md", "changelog.gz", "copyright"}));
  const std::string changelog = gunzip_9n(prefix + "/share/doc/dravexls/changelog.gz");
  EXPECT_EQ(changelog.rfind("dravexls (0.38) unstable; urgency=medium\n\n  * ", 0), 0u) << changelog;
  EXPECT_TRUE(std::regex_search(changelog, std::regex("\n -- dravexls developers <dravexls-dev@example\\.org>  "
                                                      "[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
                                                      "[0-9]{2}:[0-9]{2}:[0-9]{2} \\+0000\n")))
      << changelog;
  EXPECT_TRUE(fs::is_regular_file(prefix + "/share/lintian/overrides/dravexls"));

  // The copyright file names the MIT licence, with the text of LICENSE as Debian's
  // format writes it: each line indented by one blank, an empty line as " .".
  const std::string copyright = slurp(prefix + "/share/doc/dravexls/copyright");
  EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u);
  EXPECT_NE(copyright.find("\nFiles: *\nCopyright: 2026 the dravexls authors\nLicense: MIT\n"), std::string::npos);
  const std::string license = slurp(kSource + "/LICENSE");
  ASSERT_EQ(license.rfind("MIT License\n\nCopyright (c) 2026 the dravexls authors\n\n", 0), 0u);
  std::string folded = "\nLicense: MIT\n";
  std::istringstream lines(license.substr(license.find("Permission is hereby granted")));
  for (std::string line; std::getline(lines, line);) folded += line.empty() ? " .\n" : " " + line + "\n";
  EXPECT_EQ(copyright.size() >= folded.size() ? copyright.substr(copyright.size() - folded.size()) : copyright,
            folded);

  // Installed, dravexls-batch runs the programs beside it, with PATH naming none.
  const std::string run = "cd '" + dir.path() + "' && PATH=/usr/bin:/bin '" + prefix +
                          "/bin/dravexls-batch' --program hack '" + kSource + "/examples' out";
  EXPECT_EQ(shell(run, &out, &err), 0) << err;
  EXPECT_EQ(out.rfind("converted: 1\nfailed: 0\n", 0), 0u) << out;
  EXPECT_TRUE(fs::is_regular_file(dir.at("out/example/example.txt")));
}

}  // namespace
