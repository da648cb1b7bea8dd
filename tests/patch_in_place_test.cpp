// dravexls-patch --in-place as other programs and the file system meet it: a second
// run or another writer during a run, signals that end it, files this user may
// not write or that have other names, owners, modes and extended attributes. The
// runs are driven by shell commands (POSIX): the lock held by flock(1), a write
// made at the moment the new file is flushed by gdb, signals sent at a system call
// by strace; a test skips where its tool is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using drxtest::TempDir;

std::string example() {
  std::ifstream in(DRX_SOURCE_DIR "/examples/example.4ds", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string program() { return DRX_BIN_DIR "/dravexls-patch" DRX_EXE_SUFFIX; }

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

bool have(const std::string& tool) {
  return !drxtest::kWindows && drxtest::shell("command -v " + tool + " >/dev/null 2>&1") == 0;
}

// The example with the four bytes at `pos` replaced.
std::string with(std::string scene, std::size_t pos, const char (&bytes)[5]) {
  scene.replace(pos, 4, bytes, 4);
  return scene;
}

// Stored x -20 at 0x171 places at OBJ x 20 and stored 20 at 0x191 at -20 (the
// example mirrors x): each edit moves its vertex one unit outward, to stored -21
// (00 00 a8 c1) and 21 (00 00 a8 41). The listing line makes the tower's first
// vertex x 7.5 (00 00 f0 40).
constexpr char kFirst[] = "00000171 21 0 -20\n";
constexpr char kSecond[] = "00000191 -21 0 -20\n";
constexpr char kListed[] = "#       000009d7 --> 00 00 80 3f = 7.5\n";

// A folder with the example as scene.4ds and the three edits.
void fill(const TempDir& dir) {
  dir.put("scene.4ds", example());
  dir.put("first.tsv", std::string(kFirst));
  dir.put("second.tsv", std::string(kSecond));
  dir.put("listed.txt", std::string(kListed));
}

const std::vector<std::string> kInputs = {"first.tsv", "listed.txt", "scene.4ds", "second.tsv"};

// A run that waits for the lock takes the scene that the run before it wrote:
// both edits are kept. The lock is held by flock(1) while the other edit is
// written as a run writes it, a new file renamed over the scene; then two runs
// are started at once.
TEST(PatchInPlace, ASecondRunWaitsForTheLockAndKeepsTheFirstRunsEdit) {
  if (!have("flock")) GTEST_SKIP() << "no flock(1)";
  TempDir dir;
  fill(dir);
  const std::string p = quoted(program());
  const std::string cmd =
      "cd " + quoted(dir.path()) + " && exec 9<scene.4ds && flock 9 && "
      "{ (exec 9<&-; " + p + " --in-place scene.4ds --vertices first.tsv 2>err.txt; echo $? >st.txt) & } && "
      "while ! grep -q waiting err.txt 2>/dev/null; do sleep 0.01; done && " +
      p + " scene.4ds listed.txt >new.4ds 2>/dev/null && mv new.4ds scene.4ds && exec 9<&- && wait";
  ASSERT_EQ(drxtest::shell(cmd), 0);
  EXPECT_EQ(dir.get("st.txt"), "0\n");
  EXPECT_EQ(dir.get("err.txt"),
            "dravexls-patch: waiting for scene.4ds, which another run is patching\n"
            "dravexls-patch: 00000171: -20.000000 -> -21.000000 [ 00 00 a0 c1 -> 00 00 a8 c1 ]\n"
            "dravexls-patch: 1 float changed\n");
  EXPECT_TRUE(dir.get("scene.4ds") == with(with(example(), 0x9d7, "\x00\x00\xf0\x40"), 0x171, "\x00\x00\xa8\xc1"));

  fill(dir);
  ASSERT_EQ(drxtest::shell("cd " + quoted(dir.path()) + " && { " + p +
                           " --in-place scene.4ds --vertices first.tsv 2>/dev/null & " + p +
                           " --in-place scene.4ds --vertices second.tsv 2>/dev/null; } && wait"),
            0);
  EXPECT_TRUE(dir.get("scene.4ds") == with(with(example(), 0x171, "\x00\x00\xa8\xc1"), 0x191, "\x00\x00\xa8\x41"));
}

// Another program writes the scene while a run patches it (gdb stops the run when
// it flushes its new file, and the write is made then): four bytes in place,
// which may leave the time as it was, or a new file renamed over it. The run ends
// with status 1 and leaves the other program's scene and no file of its own.
TEST(PatchInPlace, ASceneChangedWhileItWasPatchedIsLeftToTheOtherWriter) {
  if (!have("gdb")) GTEST_SKIP() << "no gdb";
  const struct {
    const char* what;
    const char* write;
  } cases[] = {
      {"in place", "printf '\\000\\000\\200\\100' | dd of=scene.4ds bs=1 seek=2519 conv=notrunc status=none"},
      {"renamed over", "cp scene.4ds n.4ds && printf '\\000\\000\\200\\100' | "
                       "dd of=n.4ds bs=1 seek=2519 conv=notrunc status=none && mv n.4ds scene.4ds"},
  };
  const std::string theirs = with(example(), 0x9d7, "\x00\x00\x80\x40");
  for (const auto& c : cases) {
    TempDir dir;
    fill(dir);
    dir.put("write.sh", std::string(c.write) + "\n");
    const int st = drxtest::shell(
        // LeakSanitizer, in a sanitizer build, cannot run under a debugger.
        "cd " + quoted(dir.path()) + " && ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 gdb -q -batch -ex 'catch syscall fsync' " +
        "-ex 'run --in-place scene.4ds --vertices first.tsv 2>err.txt' -ex 'shell sh write.sh' " +
        "-ex delete -ex continue -ex 'quit $_exitcode' --args " + quoted(program()) + " >/dev/null 2>&1");
    EXPECT_EQ(st, 1) << c.what;
    EXPECT_EQ(dir.get("err.txt"), "dravexls-patch: scene.4ds changed while it was patched; nothing written\n")
        << c.what;
    EXPECT_TRUE(dir.get("scene.4ds") == theirs) << c.what;
    std::vector<std::string> left = kInputs;
    left.insert(left.begin(), "err.txt");
    left.push_back("write.sh");
    EXPECT_EQ(dir.entries(), left) << c.what;
  }
}

// A signal that ends the run leaves the scene as it was and no new file: the
// catchable ones (sent by strace as the new file is renamed over the scene, when
// it has a name) remove it, and SIGKILL while it is written finds it unnamed.
TEST(PatchInPlace, SignalsThatEndARunLeaveNoNewFile) {
  if (!have("strace")) GTEST_SKIP() << "no strace";
  const struct {
    const char* signal;
    int number;
    const char* call;
  } cases[] = {{"SIGINT", 2, "rename"}, {"SIGTERM", 15, "rename"}, {"SIGHUP", 1, "rename"}, {"SIGKILL", 9, "fsync"}};
  for (const auto& c : cases) {
    TempDir dir;
    fill(dir);
    const std::string inject = std::string(c.call) + ":error=EIO:signal=" + c.signal;
    ASSERT_EQ(drxtest::shell("cd " + quoted(dir.path()) + " && (strace -o /dev/null -e trace=" +
                             c.call + " -e inject=" + inject + " " + quoted(program()) +
                             " --in-place scene.4ds --vertices first.tsv 2>/dev/null; echo $? >st.txt)"),
              0);
    EXPECT_EQ(dir.get("st.txt"), std::to_string(128 + c.number) + "\n") << c.signal;
    EXPECT_TRUE(dir.get("scene.4ds") == example()) << c.signal;
    std::vector<std::string> left = kInputs;
    left.push_back("st.txt");
    EXPECT_EQ(dir.entries(), left) << c.signal;
  }
}

// A file this user may not write is refused, as an editor refuses it; one this
// user may write keeps its owner, group, mode and extended attributes (an ACL
// among them) where this user may give them. As root, the user without rights is
// nobody (setpriv(1)); as another user, only the user's own read-only file.
TEST(PatchInPlace, ReadOnlyScenesAreRefusedAndTheOwnerModeAndAttributesKept) {
  if (drxtest::kWindows) GTEST_SKIP() << "POSIX owners and modes";
  const bool root = drxtest::is_superuser();
  const bool nobody = root && have("setpriv") && drxtest::shell("id nobody >/dev/null 2>&1") == 0;
  TempDir dir;
  fill(dir);
  const std::string d = quoted(dir.path());
  ASSERT_EQ(drxtest::shell("chmod 0777 " + d), 0);
  const std::string as = nobody ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
  const struct {
    const char* what;
    const char* setup;  // run as root, or as this user when it is not root
    bool needs_root;
    const char* message;
  } cases[] = {
      {"own file of mode 0444", "chmod 0444 scene.4ds", false, "scene.4ds is read-only"},
      {"another user's file of mode 0644", "chown root:root scene.4ds && chmod 0644 scene.4ds", true,
       "scene.4ds is read-only"},
      {"another user's file of mode 0600", "chown root:root scene.4ds && chmod 0600 scene.4ds", true,
       "cannot open scene.4ds"},
  };
  for (const auto& c : cases) {
    if (root && !nobody) break;
    if (c.needs_root && !root) continue;
    dir.put("scene.4ds", example());
    std::string setup = c.setup;
    if (nobody && !c.needs_root) setup = "chown nobody:nogroup scene.4ds && " + setup;
    ASSERT_EQ(drxtest::shell("cd " + d + " && " + setup), 0) << c.what;
    const int st = drxtest::shell("cd " + d + " && " + as + quoted(program()) +
                                  " --in-place scene.4ds --vertices first.tsv 2>err.txt");
    EXPECT_EQ(st, 1) << c.what;
    EXPECT_EQ(dir.get("err.txt"), "dravexls-patch: " + std::string(c.message) + "\n") << c.what;
    EXPECT_TRUE(dir.get("scene.4ds") == example()) << c.what;
    ASSERT_EQ(drxtest::shell("cd " + d + " && chmod 0644 scene.4ds && rm err.txt"), 0);
  }

  // Another user's file of mode 0640, with an attribute of the user's and an ACL
  // that lets the user daemon read it, patched by root.
  if (!root || !have("python3")) GTEST_SKIP() << "owners are kept where root runs";
  dir.put("scene.4ds", example());
  // version 2; user::rw-, user:1:r--, group::r--, mask::r--, other::---
  dir.put("attrs.py",
          "import os, struct\n"
          "e = [(1, 6, 0xffffffff), (2, 4, 1), (4, 4, 0xffffffff), (0x10, 4, 0xffffffff), (0x20, 0, 0xffffffff)]\n"
          "os.setxattr('scene.4ds', 'system.posix_acl_access', struct.pack('<I', 2) + "
          "b''.join(struct.pack('<HHI', *x) for x in e))\n"
          "os.setxattr('scene.4ds', 'user.origin', b'hand made')\n");
  dir.put("show.py",
          "import os\nst = os.stat('scene.4ds')\n"
          "print(st.st_uid, st.st_gid, oct(st.st_mode & 0o7777), st.st_nlink)\n"
          "for a in sorted(os.listxattr('scene.4ds')): print(a, os.getxattr('scene.4ds', a).hex())\n");
  ASSERT_EQ(drxtest::shell("cd " + d + " && chown 65534:65534 scene.4ds && chmod 0640 scene.4ds && python3 attrs.py"),
            0);
  std::string before, after;
  ASSERT_EQ(drxtest::shell("cd " + d + " && python3 show.py", &before), 0);
  EXPECT_NE(before.find("system.posix_acl_access"), std::string::npos) << before;
  EXPECT_EQ(before.rfind("65534 65534 0o640 1\n", 0), 0u) << before;
  ASSERT_EQ(drxtest::shell("cd " + d + " && " + quoted(program()) +
                           " --in-place scene.4ds --vertices first.tsv 2>/dev/null"),
            0);
  ASSERT_EQ(drxtest::shell("cd " + d + " && python3 show.py", &after), 0);
  EXPECT_EQ(after, before);
  EXPECT_TRUE(dir.get("scene.4ds") == with(example(), 0x171, "\x00\x00\xa8\xc1"));
}

// A scene with a second name is refused with its count of links, both names
// keeping the old bytes.
TEST(PatchInPlace, HardLinkedScenesAreRefused) {
  TempDir dir;
  fill(dir);
  std::filesystem::create_hard_link(dir.at("scene.4ds"), dir.at("other.4ds"));
  std::string out, err;
  EXPECT_EQ(drxtest::spawn(program(), {"--in-place", "scene.4ds", "--vertices", "first.tsv"}, dir.path(), out, err),
            1);
  std::string text;
  EXPECT_TRUE(drxtest::kWindows ? drxtest::from_dos_text(err, text) : (text = err, true)) << err;
  EXPECT_EQ(text, "dravexls-patch: scene.4ds has 2 hard links, which --in-place would split; nothing written\n");
  EXPECT_TRUE(dir.get("scene.4ds") == example());
  EXPECT_TRUE(dir.get("other.4ds") == example());
}

// A scene without write permission (the read-only attribute on Windows) is
// refused where this user is bound by it.
TEST(PatchInPlace, WriteProtectedScenesAreRefused) {
  if (drxtest::is_superuser() && !drxtest::kWindows) GTEST_SKIP() << "root may write any file";
  TempDir dir;
  fill(dir);
  std::string out, err;
  namespace fs = std::filesystem;
  fs::permissions(dir.at("scene.4ds"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_EQ(drxtest::spawn(program(), {"--in-place", "scene.4ds", "--vertices", "first.tsv"}, dir.path(), out, err),
            1);
  std::string read_only;
  EXPECT_TRUE(drxtest::kWindows ? drxtest::from_dos_text(err, read_only) : (read_only = err, true)) << err;
  EXPECT_EQ(read_only, "dravexls-patch: scene.4ds is read-only\n");
  EXPECT_TRUE(dir.get("scene.4ds") == example());
  fs::permissions(dir.at("scene.4ds"), fs::perms::owner_write, fs::perm_options::add);
}

// The new file's name is short: a scene whose name is 250 characters long, as
// long as a name may nearly be, is patched.
TEST(PatchInPlace, ASceneOfA250CharacterNameIsPatched) {
  TempDir dir;
  fill(dir);
  const std::string name = std::string(246, 'n') + ".4ds";
  dir.put(name, example());
  std::string out, err;
  EXPECT_EQ(drxtest::spawn(program(), {"--in-place", name, "--vertices", "first.tsv"}, dir.path(), out, err), 0)
      << err;
  EXPECT_TRUE(dir.get(name) == with(example(), 0x171, "\x00\x00\xa8\xc1"));
  std::vector<std::string> left = kInputs;
  left.insert(left.begin() + 2, name);
  EXPECT_EQ(dir.entries(), left);
}

}  // namespace
