// dravexls-patch: edits of the hack listing and moved vertices written into the
// scene, checked against the listings and the OBJ of the scene before and after;
// the refusals and --in-place as the program runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "patch/patch.h"

namespace {

using drxtest::Prog;
using drxtest::TempDir;
namespace patch = drx::patch;

std::vector<std::uint8_t> example() {
  std::ifstream in(DRX_SOURCE_DIR "/examples/example.4ds", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

patch::SceneFloats floats_of(const std::vector<std::uint8_t>& scene) {
  patch::SceneFloats f;
  EXPECT_TRUE(patch::scan_scene(scene.data(), scene.size(), f, 0));
  return f;
}

// The scene with the edits applied; the test fails on a refusal.
std::vector<std::uint8_t> patched(const std::vector<std::uint8_t>& scene, const std::string& edits,
                                  bool vertices, patch::Outcome* outcome = nullptr) {
  const patch::SceneFloats f = floats_of(scene);
  const patch::Outcome o = vertices ? patch::from_vertices(f, edits) : patch::from_listing(f, edits);
  EXPECT_EQ(o.refusal, "");
  if (outcome) *outcome = o;
  return patch::apply(scene.data(), scene.size(), o.changes);
}

// The lines of a listing that differ from the other's, by line number; both
// listings have as many lines.
std::vector<std::pair<std::string, std::string>> differing(const std::string& a, const std::string& b) {
  const auto la = lines_of(a), lb = lines_of(b);
  EXPECT_EQ(la.size(), lb.size());
  std::vector<std::pair<std::string, std::string>> d;
  for (std::size_t i = 0; i < la.size() && i < lb.size(); ++i) {
    if (la[i] != lb[i]) d.emplace_back(la[i], lb[i]);
  }
  return d;
}

// "RECORD_POS X Y Z" of every placed vertex of an OBJ: the Vertex-Area line's
// position + 2 is its block's first record, the others 32 bytes apart.
struct ObjVertex {
  std::uint32_t record;
  std::string x, y, z;
};

std::vector<ObjVertex> obj_vertices(const std::string& obj) {
  std::vector<ObjVertex> v;
  std::uint32_t next = 0;
  for (const std::string& l : lines_of(obj)) {
    unsigned obj_no, at;
    if (std::sscanf(l.c_str(), "# Vertex-Area %u @ %x", &obj_no, &at) == 2) next = at + 2;
    if (l.rfind("v   ", 0) != 0) continue;
    std::istringstream in(l.substr(4));
    ObjVertex o{next, "", "", ""};
    in >> o.x >> o.y >> o.z;
    v.push_back(o);
    next += 32;
  }
  return v;
}

std::string tsv(const std::vector<ObjVertex>& v) {
  std::string t;
  for (const ObjVertex& o : v) t += drxtest::hex8(o.record) + "\t" + o.x + "\t" + o.y + "\t" + o.z + "\n";
  return t;
}

// Decimal text of "%f" plus 1, worked on the digits: "-0.250000" gives "0.750000".
// Empty for text that is not a plain decimal of six places below 10^12.
std::string plus_one(const std::string& s) {
  long long units = 0;
  bool neg = false;
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') neg = true, ++i;
  int places = -1;
  for (; i < s.size(); ++i) {
    if (s[i] == '.') {
      places = 0;
      continue;
    }
    if (s[i] < '0' || s[i] > '9' || units > 1000000000000000LL) return "";
    units = units * 10 + (s[i] - '0');
    if (places >= 0) ++places;
  }
  if (places != 6) return "";
  units = (neg ? -units : units) + 1000000;
  const bool minus = units < 0;
  const long long a = minus ? -units : units;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%lld.%06lld", minus ? "-" : "", a / 1000000, a % 1000000);
  return buf;
}

std::vector<std::vector<std::uint8_t>> generated_scenes() {
  TempDir dir;
  std::string out, err;
  const int st = drxtest::spawn(DRX_BIN_DIR "/tools/make_random_scenes" DRX_EXE_SUFFIX,
                                {dir.path(), "30", "22"}, dir.path(), out, err);
  EXPECT_EQ(st, 0) << err;
  std::vector<std::vector<std::uint8_t>> scenes;
  for (const std::string& name : dir.entries()) {
    const std::string bytes = dir.get(name);
    scenes.emplace_back(bytes.begin(), bytes.end());
  }
  EXPECT_GE(scenes.size(), 30u);
  return scenes;
}

// The float lines of dravexls-hack's listing, by their position field.
std::set<std::uint32_t> listed_positions(const std::string& listing) {
  std::set<std::uint32_t> pos;
  for (const std::string& l : lines_of(listing)) {
    unsigned p, b[4];
    char eq;
    if (l.rfind("#       ", 0) == 0 &&
        std::sscanf(l.c_str(), "# %x --> %x %x %x %x %c", &p, &b[0], &b[1], &b[2], &b[3], &eq) == 6 &&
        eq == '=') {
      pos.insert(p);
    }
  }
  return pos;
}

// The floats the patch may change through a listing are exactly the float lines
// dravexls-hack prints, also for scenes cut inside a record or stopped by a table
// limit; and the listing unedited changes nothing.
TEST(Patch, ListingFloatsAreTheFloatLinesOfTheHackListing) {
  auto scenes = generated_scenes();
  scenes.push_back(example());
  for (std::size_t i = 0; i < scenes.size(); ++i) {
    const std::string listing = drxtest::convert(Prog::kHack, scenes[i]).out;
    const patch::SceneFloats f = floats_of(scenes[i]);
    std::set<std::uint32_t> got;
    for (const drx::FloatField& ff : f.listed) got.insert(ff.pos);
    EXPECT_EQ(got, listed_positions(listing)) << "scene " << i;
    const patch::Outcome o = patch::from_listing(f, listing);
    EXPECT_EQ(o.refusal, "") << "scene " << i;
    EXPECT_TRUE(o.changes.empty()) << "scene " << i;
  }
}

// The round trip of the README on the example: the tower's first vertex x, stored
// 1.0 at 0x9d7, becomes 7.5 by its value, and the tower's translation x, -8 at
// 0x99e, becomes -10 by its bytes (00 00 20 c1).
//
// By hand, from the placement: the example's quaternions are stored (cos, 0, sin,
// 0) and read as (rx, ry, rz, rw), so yaw 0 is the rotation by 180 degrees about x,
// M = diag(1, -1, -1). With the axis settings 5 6 5 4 a stored (x, y, z) becomes
// (-x, y, -z), (-z, y, -x), through M (-z, -y, x), then (z, y, x), (x, y, z): the
// OBJ shows (-(s x + tx), s y + ty, s z + tz). So the tower (scale 1) moves by +2 in
// OBJ x, all its 33 vertices of three levels, and the edited vertex by -6.5 more.
TEST(Patch, RoundTripOfTheExampleChangesExactlyTheEditedLines) {
  const std::vector<std::uint8_t> scene = example();
  const std::string listing = drxtest::convert(Prog::kHack, scene).out;
  std::string edited;
  int translate = 0;
  for (std::string l : lines_of(listing)) {
    if (l == "#       000009d7 --> 00 00 80 3f = 1.000000") l = "#       000009d7 --> 00 00 80 3f = 7.5";
    if (l.find("= -8.000000") != std::string::npos && ++translate == 1) {
      ASSERT_EQ(l.substr(21, 11), "00 00 00 c1") << l;
      l.replace(21, 11, "00 00 20 c1");
    }
    edited += l + "\n";
  }
  const std::vector<std::uint8_t> now = patched(scene, edited, false);
  std::size_t bytes_changed = 0;
  for (std::size_t i = 0; i < scene.size(); ++i) bytes_changed += scene[i] != now[i];
  EXPECT_EQ(bytes_changed, 3u);  // 00 00 80 3f -> 00 00 f0 40, 00 00 00 c1 -> 00 00 20 c1

  const auto d = differing(listing, drxtest::convert(Prog::kHack, now).out);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].second, "#       0000099e --> 00 00 20 c1 = -10.000000");
  EXPECT_EQ(d[1].second, "#       000009d7 --> 00 00 f0 40 = 7.500000");

  // The OBJ: only the v lines of the tower's three groups differ, and the comment
  // lines that show its translation.
  const auto before = lines_of(drxtest::convert(Prog::kObj, scene).out);
  const auto after = lines_of(drxtest::convert(Prog::kObj, now).out);
  ASSERT_EQ(before.size(), after.size());
  bool tower = false;
  int tower_vertices = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i].rfind("g ", 0) == 0) tower = before[i].rfind("g tower-", 0) == 0;
    if (before[i] == "# PRE Object translation:  -8.000000, 0.000000, 6.000000" ||
        before[i] == "# [T] Object translation:  -8.000000, 0.000000, 6.000000") {
      EXPECT_EQ(after[i], before[i].substr(0, 27) + "-10.000000, 0.000000, 6.000000");
      continue;
    }
    if (!tower || before[i].rfind("v   ", 0) != 0) {
      EXPECT_EQ(after[i], before[i]) << "line " << i + 1;
      continue;
    }
    double x, y, z;
    ASSERT_EQ(std::sscanf(before[i].c_str(), "v %lf %lf %lf", &x, &y, &z), 3);
    const double dx = tower_vertices++ == 0 ? 2 - 6.5 : 2;
    char want[128];
    std::snprintf(want, sizeof want, "v   %f %f %f", x + dx, y, z);
    EXPECT_EQ(after[i], want) << "line " << i + 1;
  }
  EXPECT_EQ(tower_vertices, 33);
}

// Where the search settled for the nearest vertex, no stored triple within three
// floats of it either way in each component places exactly.
void expect_no_exact_nearby(const patch::SceneFloats& f, std::uint32_t record, const ObjVertex& to) {
  unsigned index;
  const patch::VertexBlock* b = f.record_at(record, index);
  ASSERT_NE(b, nullptr);
  float stored[3], target[3], now[3];
  for (int k = 0; k < 3; ++k) stored[k] = b->positions[3 * index + k].value();
  b->placement.vertex(stored, now);
  ASSERT_EQ(patch::parse_float(to.x, target[0]), patch::Number::kOk);
  target[1] = now[1];
  target[2] = now[2];
  const patch::Fit fit = patch::fit_vertex(b->placement, stored, target);
  ASSERT_FALSE(fit.exact);
  auto at = [](float v, int steps) {
    for (int i = 0; i < std::abs(steps); ++i) v = std::nextafter(v, steps < 0 ? -INFINITY : INFINITY);
    return v;
  };
  for (int dx = -3; dx <= 3; ++dx) {
    for (int dy = -3; dy <= 3; ++dy) {
      for (int dz = -3; dz <= 3; ++dz) {
        const float in[3] = {at(fit.in[0], dx), at(fit.in[1], dy), at(fit.in[2], dz)};
        float out[3];
        b->placement.vertex(in, out);
        ASSERT_FALSE(out[0] == target[0] && out[1] == target[1] && out[2] == target[2])
            << drxtest::hex8(record) << " " << dx << " " << dy << " " << dz;
      }
    }
  }
}

// Every vertex dravexls-obj places, written back with its own coordinates, changes
// nothing: on the example and on generated scenes, whose level-of-detail runs the
// two reader revisions read apart, so that records the listing does not list are
// named too. Then each is moved by (1, 0, 0): the new OBJ shows it there (x as the
// nearest float to x + 1 prints, y and z as they were), or the summary names the
// line with the nearest vertex that could be stored, and that is what the OBJ
// shows.
TEST(Patch, VerticesWrittenBackChangeNothingAndMovedOnesLandWhereAsked) {
  auto scenes = generated_scenes();
  scenes.push_back(example());
  std::size_t vertices = 0, unlisted = 0, moved = 0, nearest = 0;
  for (std::size_t s = 0; s < scenes.size(); ++s) {
    const std::vector<std::uint8_t>& scene = scenes[s];
    const std::string obj = drxtest::convert(Prog::kObj, scene).out;
    const std::vector<ObjVertex> v = obj_vertices(obj);
    vertices += v.size();
    const patch::SceneFloats f = floats_of(scene);
    for (const ObjVertex& o : v) unlisted += f.listed_at(o.record) == nullptr;
    patch::Outcome same;
    EXPECT_EQ(patched(scene, tsv(v), true, &same), scene) << "scene " << s;
    EXPECT_TRUE(same.notes.empty()) << "scene " << s;

    // Every vertex whose x + 1 has six places to show.
    std::vector<ObjVertex> to;
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < v.size(); ++i) {
      ObjVertex o = v[i];
      o.x = plus_one(o.x);
      if (o.x.empty()) continue;
      to.push_back(o);
      which.push_back(i);
    }
    patch::Outcome out;
    const std::vector<ObjVertex> now = obj_vertices(drxtest::convert(Prog::kObj, patched(scene, tsv(to), true, &out)).out);
    ASSERT_EQ(now.size(), v.size());
    std::set<std::size_t> noted;
    for (const std::string& n : out.notes) {
      int line;
      ASSERT_EQ(std::sscanf(n.c_str(), "line %d:", &line), 1) << n;
      noted.insert(static_cast<std::size_t>(line - 1));
      const ObjVertex& o = now[which[line - 1]];
      EXPECT_NE(n.find("the nearest places at " + o.x + " " + o.y + " " + o.z + ","), std::string::npos)
          << n;
    }
    for (std::size_t k = 0; k < to.size(); ++k) {
      const ObjVertex& was = v[which[k]];
      const ObjVertex& is = now[which[k]];
      ++moved;
      if (noted.count(k)) {
        if (++nearest <= 50) expect_no_exact_nearby(f, was.record, to[k]);
        continue;
      }
      float x;
      ASSERT_EQ(patch::parse_float(to[k].x, x), patch::Number::kOk);
      char shown[64];
      std::snprintf(shown, sizeof shown, "%f", x);
      EXPECT_EQ(is.x, shown) << "scene " << s << " " << drxtest::hex8(was.record);
      EXPECT_EQ(is.y, was.y) << "scene " << s << " " << drxtest::hex8(was.record);
      EXPECT_EQ(is.z, was.z) << "scene " << s << " " << drxtest::hex8(was.record);
    }
    // The example's transforms are simple: each of its vertices lands exactly.
    // The example's vertices all show where they were asked to be.
    for (std::size_t k = 0; s + 1 == scenes.size() && k < to.size(); ++k) {
      const ObjVertex& was = v[which[k]];
      const ObjVertex& is = now[which[k]];
      EXPECT_EQ(is.x + " " + is.y + " " + is.z, to[k].x + " " + was.y + " " + was.z);
    }
    // All other v lines as they were.
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (std::find(which.begin(), which.end(), i) != which.end()) continue;
      EXPECT_EQ(now[i].x, v[i].x);
    }
  }
  EXPECT_GE(vertices, 3000u);
  EXPECT_GT(unlisted, 0u);
  EXPECT_GT(moved, 3000u);
  std::printf("%zu vertices, %zu not in the listing, %zu moved, %zu to the nearest\n", vertices,
              unlisted, moved, nearest);
}

std::string patch_program() { return DRX_BIN_DIR "/dravexls-patch" DRX_EXE_SUFFIX; }

struct PatchRun {
  int status;
  std::string out, err;
};

// The program in `dir`; the error stream with "\n" line ends.
PatchRun run_patch(const std::vector<std::string>& args, const std::string& dir) {
  PatchRun r;
  std::string err;
  r.status = drxtest::spawn(patch_program(), args, dir, r.out, err);
  if (!drxtest::kWindows) {
    r.err = err;
  } else {
    EXPECT_TRUE(drxtest::from_dos_text(err, r.err)) << err;
  }
  return r;
}

std::string listing_line(const std::string& listing, const std::string& start) {
  for (const std::string& l : lines_of(listing)) {
    if (l.rfind(start, 0) == 0) return l;
  }
  ADD_FAILURE() << "no line " << start;
  return "";
}

// The program's refusals: status 1, one line that names the cause, no output, the
// scene untouched also with --in-place.
TEST(PatchProgram, RefusalsWriteNothingAndNameTheirCause) {
  TempDir dir;
  const std::vector<std::uint8_t> scene = example();
  const std::string listing = drxtest::convert(Prog::kHack, scene).out;
  const std::vector<std::string> lines = lines_of(listing);
  const auto line = std::find(lines.begin(), lines.end(), listing_line(listing, "#       000009d7 "));
  // Another scene: the example with the tower's first vertex x already 7.5.
  std::vector<std::uint8_t> other = scene;
  const std::uint8_t seven_and_a_half[4] = {0x00, 0x00, 0xf0, 0x40};
  std::memcpy(other.data() + 0x9d7, seven_and_a_half, 4);
  dir.put("scene.4ds", scene);
  dir.put("other.txt", drxtest::convert(Prog::kHack, other).out);
  dir.put("past.txt", "#       00000e9c --> 00 00 80 3f = 1.000000\n");
  dir.put("between.txt", "#       000009d8 --> 00 00 80 3f = 1.000000\n");
  dir.put("both.txt", "# x\n#       000009d7 --> 00 00 f0 40 = 8.000000\n");
  dir.put("nan.txt", "\n\n#       000009d7 --> 00 00 80 3f = nan\n");
  dir.put("inf.txt", "#       000009d7 --> 00 00 80 3f = -Infinity\n");
  dir.put("huge.txt", "#       000009d7 --> 00 00 80 3f = 1e39\n");
  dir.put("three.txt", "#       000009d7 --> 00 00 80 = 1.000000\n");
  dir.put("twice.txt", "#       000009d7 --> 00 00 80 3f = 2\n#       000009d7 --> 00 00 80 3f = 3\n");
  dir.put("short.tsv", "00000171 21 0\n");
  dir.put("word.tsv", "# moved\n00000171 21 zero -20\n");
  dir.put("inside.tsv", "00000175 21 0 -20\n");
  dir.put("nan.tsv", "0x171 nan 0 -20\n");
  dir.put("again.tsv", "00000171 21 0 -20\n369 22 0 -20\n");
  dir.put("notes.txt", "000009d7 7.5\n");
  dir.put("comments.tsv", "# 00000171 21 0 -20\n\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"scene.4ds", "other.txt"},
       "other.txt: line " + std::to_string(line - lines.begin() + 1) +
           ": neither the bytes nor the value is what the scene holds at 000009d7 (a listing of another "
           "scene, or both columns edited)"},
      {{"scene.4ds", "past.txt"}, "past.txt: line 1: the listing of this scene has no float at 00000e9c"},
      {{"scene.4ds", "between.txt"}, "between.txt: line 1: the listing of this scene has no float at 000009d8"},
      {{"scene.4ds", "both.txt"},
       "both.txt: line 2: neither the bytes nor the value is what the scene holds at 000009d7 (a listing "
       "of another scene, or both columns edited)"},
      {{"scene.4ds", "nan.txt"}, "nan.txt: line 3: nan is not a value a float of the scene may be given"},
      {{"scene.4ds", "inf.txt"}, "inf.txt: line 1: -Infinity is not a value a float of the scene may be given"},
      {{"scene.4ds", "huge.txt"}, "huge.txt: line 1: 1e39 is beyond the largest float"},
      {{"scene.4ds", "three.txt"}, "three.txt: line 1: a float line holds four bytes of two hex digits"},
      {{"scene.4ds", "twice.txt"}, "twice.txt: line 2: 000009d7 is edited again, as line 1 edited it otherwise"},
      {{"scene.4ds", "--vertices", "short.tsv"}, "short.tsv: line 1: not a line RECORD_POS X Y Z"},
      {{"scene.4ds", "--vertices", "word.tsv"}, "word.tsv: line 2: zero is not a number"},
      {{"scene.4ds", "--vertices", "inside.tsv"},
       "inside.tsv: line 1: 00000175 is not the start of a vertex record dravexls-obj places"},
      {{"scene.4ds", "--vertices", "nan.tsv"}, "nan.tsv: line 1: nan is not a value a float of the scene may be given"},
      {{"scene.4ds", "--vertices", "again.tsv"}, "again.tsv: line 2: the vertex at 00000171 is moved again, after line 1"},
      {{"scene.4ds", "notes.txt"}, "notes.txt: not a dravexls-hack listing"},
      {{"scene.4ds", "--vertices", "comments.tsv"}, "comments.tsv: not a list of vertices RECORD_POS X Y Z"},
      {{"scene.4ds", "missing.txt"}, "cannot open missing.txt"},
      {{"scene.4ds"}, "a scene and the edited listing are needed: dravexls-patch SCENE.4ds EDITED.txt > "
                      "NEW.4ds (see --help)"},
      {{"scene.4ds", "past.txt", "--fast"}, "unknown option --fast; see dravexls-patch --help"},
  };
  for (const Case& c : cases) {
    for (const bool in_place : {false, true}) {
      std::vector<std::string> args = c.args;
      if (in_place) args.insert(args.begin(), "--in-place");
      const PatchRun r = run_patch(args, dir.path());
      EXPECT_EQ(r.status, 1) << c.message;
      EXPECT_EQ(r.out, "") << c.message;
      EXPECT_EQ(r.err, "dravexls-patch: " + c.message + "\n");
      EXPECT_EQ(dir.get("scene.4ds"), std::string(scene.begin(), scene.end())) << c.message;
    }
  }
  EXPECT_EQ(dir.entries().size(), 17u);  // the inputs alone
}

// The listing's edit and a moved vertex through the program: the new scene on
// standard output or over the scene itself, the summary on the error stream, and
// the scene kept as it is when nothing changed.
TEST(PatchProgram, WritesTheNewSceneAndSaysWhatChanged) {
  TempDir dir;
  const std::vector<std::uint8_t> scene = example();
  const std::string text(scene.begin(), scene.end());
  dir.put("scene.4ds", scene);
  dir.put("edited.txt", "#       000009d7 --> 00 00 80 3f = 75e-1\r\n#       0000099e --> 00 00 00 c1 = -8.000000");
  dir.put("moved.tsv", "00000171\t21.000000\t0.000000\t-20.000000\n");
  dir.put("same.tsv", "369 20 0.0 -2e1\n");
  std::string want = text;
  want.replace(0x9d7, 4, "\x00\x00\xf0\x40", 4);
  PatchRun r = run_patch({"scene.4ds", "edited.txt"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out == want);
  EXPECT_EQ(r.err,
            "dravexls-patch: 000009d7: 1.000000 -> 7.500000 [ 00 00 80 3f -> 00 00 f0 40 ]\n"
            "dravexls-patch: 1 float changed\n");

  // Stored x -20 at 0x171 places at OBJ x 20 (see the round trip): 21 is -21.
  r = run_patch({"--in-place", "scene.4ds", "--vertices", "moved.tsv"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "dravexls-patch: 00000171: -20.000000 -> -21.000000 [ 00 00 a0 c1 -> 00 00 a8 c1 ]\n"
            "dravexls-patch: 1 float changed\n");
  want = text;
  want.replace(0x171, 4, "\x00\x00\xa8\xc1", 4);
  EXPECT_TRUE(dir.get("scene.4ds") == want);
  if (!drxtest::kWindows) {
    EXPECT_EQ(dir.mode("scene.4ds"), 0644u);
  }

  dir.put("scene.4ds", scene);
  r = run_patch({"--in-place", "scene.4ds", "--vertices", "same.tsv"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "dravexls-patch: no float changed\n");
  EXPECT_TRUE(dir.get("scene.4ds") == text);
  EXPECT_EQ(dir.entries().size(), 4u);

  r = run_patch({"--help"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Usage: dravexls-patch SCENE.4ds EDITED.txt > NEW.4ds", 0), 0u) << r.out;
  r = run_patch({"--version"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, drxtest::kWindows ? "dravexls-patch 0.38\r\n" : "dravexls-patch 0.38\n");
}

// UTF-16 as Windows editors save "Unicode": each character in two bytes, behind
// the byte-order mark FF FE (little-endian) or FE FF.
std::string utf16(const std::u16string& text, bool little) {
  std::string out = little ? "\xff\xfe" : "\xfe\xff";
  for (const char16_t c : text) {
    const char lo = static_cast<char>(c & 0xff), hi = static_cast<char>(c >> 8);
    out += little ? lo : hi;
    out += little ? hi : lo;
  }
  return out;
}

// A listing and a list of vertices read the same in UTF-8 with and without a
// byte-order mark and in UTF-16 of either byte order: the same change, with the
// comment line's letters beyond ASCII (one a surrogate pair) and "\r\n" line ends.
TEST(PatchProgram, EditsInUtf8AndUtf16AreTheSameText) {
  TempDir dir;
  const std::vector<std::uint8_t> scene = example();
  dir.put("scene.4ds", scene);
  const std::string text(scene.begin(), scene.end());
  const struct {
    std::string utf8;
    std::u16string utf16;
    bool vertices;
    std::string want;
  } edits[] = {
      {"# Sc\xc3\xa8ne \xf0\x9f\x8f\xb0\r\n#       000009d7 --> 00 00 80 3f = 7.5\r\n",
       u"# Sc\u00e8ne \U0001F3F0\r\n#       000009d7 --> 00 00 80 3f = 7.5\r\n", false,
       std::string(text).replace(0x9d7, 4, "\x00\x00\xf0\x40", 4)},
      {"# Sc\xc3\xa8ne\r\n00000171\t21\t0\t-20\r\n", u"# Sc\u00e8ne\r\n00000171\t21\t0\t-20\r\n", true,
       std::string(text).replace(0x171, 4, "\x00\x00\xa8\xc1", 4)},
  };
  for (const auto& e : edits) {
    const std::string forms[] = {e.utf8, "\xef\xbb\xbf" + e.utf8, utf16(e.utf16, true), utf16(e.utf16, false)};
    for (const std::string& form : forms) {
      dir.put("edits", form);
      const PatchRun r = run_patch(e.vertices ? std::vector<std::string>{"scene.4ds", "--vertices", "edits"}
                                              : std::vector<std::string>{"scene.4ds", "edits"},
                                   dir.path());
      EXPECT_EQ(r.status, 0) << drxtest::hex8(form.size());
      EXPECT_TRUE(r.out == e.want) << r.err;
    }
  }
  // Without its mark, UTF-16 is no listing: no line begins with '#'.
  dir.put("edits", utf16(edits[0].utf16, true).substr(2));
  const PatchRun r = run_patch({"--in-place", "scene.4ds", "edits"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "dravexls-patch: edits: not a dravexls-hack listing\n");
  EXPECT_TRUE(dir.get("scene.4ds") == text);
}

// --in-place past a limit on file sizes (a full disk to the program): the write
// fails, the scene stays as it was and no new file is left beside it.
TEST(PatchProgram, InPlaceUnderAFileSizeLimitLeavesTheSceneUntouched) {
  if (drxtest::kWindows) GTEST_SKIP() << "no file-size limit under Wine";
  TempDir dir;
  const std::vector<std::uint8_t> scene = example();
  ASSERT_GT(scene.size(), 2048u);
  dir.put("scene.4ds", scene);
  dir.put("moved.tsv", "00000171 21 0 -20\n");
  std::string out;
  const int st = drxtest::shell("cd '" + dir.path() + "' && ulimit -f 2 && '" + patch_program() +
                                    "' --in-place scene.4ds --vertices moved.tsv 2>err.txt",
                                &out);
  EXPECT_EQ(st, 1);
  EXPECT_EQ(dir.get("err.txt"), "dravexls-patch: cannot write scene.4ds; it is left as it was\n");
  EXPECT_TRUE(dir.get("scene.4ds") == std::string(scene.begin(), scene.end()));
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"err.txt", "moved.tsv", "scene.4ds"}));
}

// A terminal as standard output gets no scene: script(1) gives the program one.
TEST(PatchProgram, TerminalAsStandardOutputIsRefused) {
  if (drxtest::kWindows || drxtest::shell("command -v script >/dev/null") != 0) {
    GTEST_SKIP() << "no script(1)";
  }
  TempDir dir;
  dir.put("scene.4ds", example());
  dir.put("edited.txt", "");
  std::string out;
  const int st = drxtest::shell("cd '" + dir.path() + "' && script -qec \"'" + patch_program() +
                                    "' scene.4ds edited.txt 2>err.txt\" /dev/null",
                                &out);
  EXPECT_EQ(st, 1);
  EXPECT_EQ(dir.get("err.txt"),
            "dravexls-patch: standard output is a terminal; redirect it into a file: dravexls-patch "
            "scene.4ds edited.txt > NEW.4ds\n");
  EXPECT_EQ(out.find("4DS"), std::string::npos);
}

// Decimal and exponent forms as the nearest float; what is not a finite float is
// refused.
TEST(Patch, ValuesAreTheNearestFloat) {
  struct Case {
    const char* text;
    patch::Number result;
    std::uint32_t bits;
  } cases[] = {
      {"7.5", patch::Number::kOk, 0x40f00000},       {"75e-1", patch::Number::kOk, 0x40f00000},
      {"+7.50000", patch::Number::kOk, 0x40f00000},  {"-0", patch::Number::kOk, 0x80000000},
      {"0.1", patch::Number::kOk, 0x3dcccccd},       {"1e-45", patch::Number::kOk, 0x00000001},
      {"1e-50", patch::Number::kOk, 0x00000000},     {"3.4028235e38", patch::Number::kOk, 0x7f7fffff},
      {"1e39", patch::Number::kTooLarge, 0},         {"nan", patch::Number::kNotFinite, 0},
      {"-inf", patch::Number::kNotFinite, 0},        {"Infinity", patch::Number::kNotFinite, 0},
      {"1.5x", patch::Number::kNotANumber, 0},       {"", patch::Number::kNotANumber, 0},
      {"++1", patch::Number::kNotANumber, 0},        {"0x10", patch::Number::kNotANumber, 0},
  };
  for (const Case& c : cases) {
    float v = 0;
    EXPECT_EQ(patch::parse_float(c.text, v), c.result) << c.text;
    if (c.result != patch::Number::kOk) continue;
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    EXPECT_EQ(bits, c.bits) << c.text;
  }
}

}  // namespace

namespace {

// The search for a stored position as it was first written, one placement of
// every triple after the other: the reference the faster search must agree with.
patch::Fit slow_fit(const drx::Placement& placement, const float stored[3], const float target[3]) {
  using ld = long double;
  auto distance = [](const float a[3], const float b[3]) {
    ld sum = 0;
    for (int k = 0; k < 3; ++k) {
      const ld d = static_cast<ld>(a[k]) - b[k];
      sum += d * d;
    }
    return std::isnan(sum) ? std::numeric_limits<ld>::infinity() : std::sqrt(sum);
  };
  auto same = [](const float a[3], const float b[3]) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; };
  auto step = [](float v, int steps) {
    const float toward = steps < 0 ? -INFINITY : INFINITY;
    for (int i = 0; i < std::abs(steps); ++i) v = std::nextafter(v, toward);
    return v;
  };
  patch::Fit best{};
  auto consider = [&](const float in[3]) {
    float placed[3];
    placement.vertex(in, placed);
    const ld d = distance(placed, target);
    if (!(d < best.distance)) return;
    std::memcpy(best.in, in, sizeof best.in);
    std::memcpy(best.placed, placed, sizeof best.placed);
    best.distance = d;
    best.exact = same(placed, target);
  };
  best.distance = std::numeric_limits<ld>::infinity();
  best.exact = false;
  std::memcpy(best.in, stored, sizeof best.in);
  placement.vertex(stored, best.placed);
  consider(stored);
  if (best.exact) return best;
  ld start[3];
  if (placement.unplace(target, start)) {
    const float guess[3] = {static_cast<float>(start[0]), static_cast<float>(start[1]),
                            static_cast<float>(start[2])};
    if (std::isfinite(guess[0]) && std::isfinite(guess[1]) && std::isfinite(guess[2])) consider(guess);
  }
  auto around = [&](int reach) {
    const patch::Fit centre = best;
    for (int dx = -reach; dx <= reach && !best.exact; ++dx) {
      for (int dy = -reach; dy <= reach && !best.exact; ++dy) {
        for (int dz = -reach; dz <= reach && !best.exact; ++dz) {
          const float in[3] = {step(centre.in[0], dx), step(centre.in[1], dy), step(centre.in[2], dz)};
          consider(in);
        }
      }
    }
    return best.distance < centre.distance;
  };
  for (int round = 0; round < 64 && !best.exact; ++round) {
    if (!around(1) && !best.exact && !around(4)) break;
  }
  for (int k = 0; k < 3; ++k) {
    if (best.in[k] != 0 || !std::signbit(best.in[k])) continue;
    float in[3] = {best.in[0], best.in[1], best.in[2]}, placed[3];
    in[k] = 0.0f;
    placement.vertex(in, placed);
    if (std::memcmp(placed, best.placed, sizeof placed) == 0) best.in[k] = 0.0f;
  }
  return best;
}

}  // namespace

// Every axis setting, rotations and scales of several kinds, and targets moved by
// small and large steps, exactly placeable or not: the search finds the very
// stored floats, placed floats and distance the reference search finds.
TEST(Patch, FitFindsWhatTheReferenceSearchFinds) {
  struct Kind {
    drx::Transform t;
  };
  const Kind kinds[] = {
      {{0, 0, 0, 1, 1, 1, 0, 0, 0, 1}},
      {{12.5f, -3.25f, 40.0f, 1, 1, 1, 0.3826834f, 0, 0, 0.9238795f}},
      {{-7.0f, 1e3f, 0.001f, 2.5f, 2.5f, 2.5f, 0.1f, 0.7f, -0.2f, 0.6f}},
      {{300.0f, 0, -55.5f, 0.01f, 3.0f, 0.7f, 0.5f, 0.5f, 0.5f, 0.5f}},
      {{0, 0, 0, -1.5f, 1, 1e-3f, 0.0f, 0.0f, 0.7071068f, 0.7071068f}},
  };
  const float moves[] = {0.25f, -1e-6f, 3.0e-3f, 1234.5f};
  std::uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  int compared = 0, exact = 0;
  for (const Kind& kind : kinds) {
    for (int tw = 0; tw < 6; ++tw) {
      for (int mi = 0; mi < 8; mi += 3) {
        drx::AxisSettings axes;
        axes.twist = tw;
        axes.mirror = mi;
        axes.twist2 = 5 - tw;
        axes.mirror2 = (mi + 4) % 8;
        const drx::Placement p(kind.t, axes);
        for (int v = 0; v < 12; ++v) {
          const float stored[3] = {(next() - 0.5f) * 200, (next() - 0.5f) * 2, next() * 5000};
          float target[3];
          p.vertex(stored, target);
          target[v % 3] += moves[v % 4];
          if (v % 5 == 0) target[(v + 1) % 3] -= moves[(v + 2) % 4];
          const patch::Fit fast = patch::fit_vertex(p, stored, target);
          const patch::Fit slow = slow_fit(p, stored, target);
          ASSERT_EQ(std::memcmp(fast.in, slow.in, sizeof fast.in), 0) << tw << " " << mi << " " << v;
          ASSERT_EQ(std::memcmp(fast.placed, slow.placed, sizeof fast.placed), 0);
          ASSERT_EQ(fast.exact, slow.exact);
          ASSERT_EQ(fast.distance, slow.distance);
          ++compared;
          exact += fast.exact ? 1 : 0;
        }
      }
    }
  }
  // Both outcomes are among the cases.
  EXPECT_GT(exact, 0);
  EXPECT_LT(exact, compared);
}
