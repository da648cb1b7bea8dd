// Replays the inputs in fuzz/regressions/ (each one failed a fuzz target once)
// through all three programs, with the kill switch off and on. Each must end with
// status 0, at most one truncation line and that one last, output that ends at a
// line end, and the side files of its program; and each must show the property
// that its fault broke, which its one-line reason file (NAME.4ds, NAME.reason)
// names. The asserts of the writer are part of two of those faults: the suite
// under the sanitizers (a Debug build) runs this with assertions on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "glb_reader.h"
#include "harness.h"

using namespace drxtest;
namespace fs = std::filesystem;

namespace {

constexpr char kTruncation[] = "# **ERROR** unexpected end of file @ ";

std::vector<fs::path> regression_inputs() {
  std::vector<fs::path> list;
  for (const fs::directory_entry& e : fs::directory_iterator(DRX_SOURCE_DIR "/fuzz/regressions")) {
    if (e.path().extension() == ".4ds") list.push_back(e.path());
  }
  std::sort(list.begin(), list.end());
  return list;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> v;
  std::size_t at = 0;
  for (std::size_t e; (e = s.find('\n', at)) != std::string::npos; at = e + 1) v.push_back(s.substr(at, e - at));
  return v;
}

float f32_at(const std::string& f, std::size_t p) {
  float v;
  std::memcpy(&v, f.data() + p, 4);
  return v;
}

std::string fixed(float v) {
  char b[64];
  std::snprintf(b, sizeof b, "%f", static_cast<double>(v));
  return b;
}

// The mesh blocks that the lines show: "# Vertex-Area %d @ %08x" gives each
// block's position p0, its records begin at p0 + 2.
std::vector<std::size_t> area_positions(const std::vector<std::string>& lines) {
  std::vector<std::size_t> v;
  for (const std::string& l : lines) {
    unsigned obj = 0, pos = 0;
    if (std::sscanf(l.c_str(), "# Vertex-Area %u @ %x", &obj, &pos) == 2) v.push_back(pos);
  }
  return v;
}

using Check = std::function<void(Prog, const std::string& file, const std::string& out)>;

// What each input's fault broke, by the input's name.
const std::map<std::string, Check>& fault_checks() {
  static const std::map<std::string, Check> checks = {
      // Every float line shows the file's four bytes at its position and their
      // "%f", the wide values among them whole.
      {"hack_wide_float_at_buffer_end",
       [](Prog prog, const std::string& file, const std::string& out) {
         if (prog != Prog::kHack) return;
         std::size_t wide = 0, seen = 0;
         for (const std::string& l : lines_of(out)) {
           unsigned pos, b[4];
           char value[400];
           if (std::sscanf(l.c_str(), "#       %8x --> %2x %2x %2x %2x = %399s", &pos, &b[0], &b[1], &b[2],
                           &b[3], value) != 6) {
             continue;
           }
           ++seen;
           ASSERT_LE(pos + 4u, file.size()) << l;
           for (int k = 0; k < 4; ++k) EXPECT_EQ(b[k], static_cast<unsigned char>(file[pos + k])) << l;
           const float f = f32_at(file, pos);
           EXPECT_EQ(l, l.substr(0, l.find(" = ") + 3) + fixed(f));
           wide += std::fabs(f) >= 0x1p43f;
         }
         EXPECT_GT(seen, 1000u);
         EXPECT_GT(wide, 0u);
       }},
      // No node record comes before the mesh, so it is placed by the identity:
      // stored (x, y, z) is written (x, -y, z), normals too, and (u, v) as (u, -v).
      // Every value takes the long form.
      {"obj_wide_floats_vertex_bound",
       [](Prog prog, const std::string& file, const std::string& out) {
         if (prog != Prog::kObj) return;
         const std::vector<std::string> l = lines_of(out);
         const std::vector<std::size_t> areas = area_positions(l);
         ASSERT_EQ(areas.size(), 1u);
         const std::size_t rec = areas[0] + 2;
         const auto v = std::find_if(l.begin(), l.end(), [](const std::string& s) { return s.rfind("v   ", 0) == 0; });
         ASSERT_NE(v, l.end());
         ASSERT_LE(rec + 32, file.size());
         float f[8];
         for (int k = 0; k < 8; ++k) f[k] = f32_at(file, rec + 4 * k);
         for (float x : f) EXPECT_GE(std::fabs(x), 0x1p43f);
         EXPECT_EQ(v[0], "v   " + fixed(f[0]) + " " + fixed(-f[1]) + " " + fixed(f[2]));
         EXPECT_EQ(v[1], "vn  " + fixed(f[3]) + " " + fixed(-f[4]) + " " + fixed(f[5]));
         EXPECT_EQ(v[2], "vt  " + fixed(f[6]) + " " + fixed(-f[7]));
       }},
      // The block at p0 counts 65535 vertices and holds 2: the two are written,
      // and the run ends at the first missing record (the hack listing at its first
      // float; the VRML world checks the whole block before writing any of it).
      {"vertex_count_past_end",
       [](Prog prog, const std::string& file, const std::string& out) {
         const std::size_t p0 = file.find("\xff\xff");
         ASSERT_NE(p0, std::string::npos);
         const std::size_t rec = p0 + 2;
         ASSERT_EQ((file.size() - rec) / 32, 2u);
         const std::vector<std::string> l = lines_of(out);
         auto lines_from = [&](const char* prefix) {
           return std::count_if(l.begin(), l.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
         };
         std::string last;
         switch (prog) {
           case Prog::kVrml:
             EXPECT_EQ(lines_from("# Vertex-Area "), 0);
             last = trunc_line(file.size(), 32 * 65535 + 1, rec);
             break;
           case Prog::kObj:
             EXPECT_EQ(lines_from("v   "), 2);
             last = trunc_line(file.size(), 32, rec + 64);
             break;
           case Prog::kHack:
             EXPECT_EQ(lines_from("# Vertice "), 3);
             // Eight float lines of each record held, none after them.
             EXPECT_EQ(std::count_if(std::find(l.begin(), l.end(), "# Vertice 0"), l.end(),
                                     [](const std::string& s) { return s.rfind("#       ", 0) == 0; }),
                       16);
             last = trunc_line(file.size(), 4, rec + 64);
             break;
           case Prog::kGltf:
             return;  // not replayed here
         }
         ASSERT_FALSE(l.empty());
         EXPECT_EQ(l.back() + "\n", last);
       }},
      // The prefix the fuzz target cut (the input's size times its last byte / 256)
      // ends in the scene's one mesh block after its collision triangle blocks: its
      // GLB has the collision group and mesh but no visible mesh and no node for
      // one, which the whole scene has first. The nodes it has are the whole
      // scene's but for that one, in order.
      {"gltf_prefix_ends_in_collision_triangles",
       [](Prog prog, const std::string& file, const std::string&) {
         if (prog != Prog::kVrml) return;  // the GLBs once, beside the first program
         const std::vector<std::uint8_t> whole(file.begin(), file.end());
         const std::vector<std::uint8_t> prefix(whole.begin(),
                                                whole.begin() + whole.size() * whole.back() / 256);
         Glb f, c;
         ASSERT_EQ(read_glb(convert(Prog::kGltf, whole).out, f), "");
         ASSERT_EQ(read_glb(convert(Prog::kGltf, prefix).out, c), "");
         auto names = [](const Glb& g) {
           std::vector<std::string> v;
           for (const Json& n : g.json["nodes"].items) v.push_back(n["name"].text);
           return v;
         };
         const std::vector<std::string> want_full = {"scene.4ds", "ROBJ", "scene.4ds collision", "ROBJ-colonly"};
         const std::vector<std::string> want_cut = {"scene.4ds", "scene.4ds collision", "ROBJ-colonly"};
         EXPECT_EQ(names(f), want_full);
         EXPECT_EQ(names(c), want_cut);
         EXPECT_EQ(c.json["meshes"].size(), 1u);
         EXPECT_EQ(prefix_nodes_problem(f, c), "");
         // Nodes that differ otherwise are still found: the collision node under
         // another name, and the collision group missing as well.
         auto nodes_of = [](Glb& g) -> Json& {
           const auto k = std::find(g.json.keys.begin(), g.json.keys.end(), "nodes");
           return g.json.items[static_cast<std::size_t>(k - g.json.keys.begin())];
         };
         Glb renamed = c;
         nodes_of(renamed).items[2].items[0].text = "OTHER-colonly";
         EXPECT_NE(prefix_nodes_problem(f, renamed), "");
         Glb fewer = c;
         nodes_of(fewer).items.erase(nodes_of(fewer).items.begin() + 1);
         EXPECT_NE(prefix_nodes_problem(f, fewer), "");
       }},
  };
  return checks;
}

}  // namespace

TEST(Regression, EveryInputHasAReasonAndACheck) {
  const std::vector<fs::path> inputs = regression_inputs();
  ASSERT_FALSE(inputs.empty());
  for (const fs::path& in : inputs) {
    fs::path reason = in;
    reason.replace_extension(".reason");
    const std::string text = slurp(reason);
    EXPECT_FALSE(text.empty()) << reason;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << reason << ": one line";
    EXPECT_EQ(fault_checks().count(in.stem().string()), 1u) << in << ": no check of its fault";
  }
}

TEST(Regression, ReplayThroughAllPrograms) {
  for (const fs::path& in : regression_inputs()) {
    const std::string bytes = slurp(in);
    const std::vector<std::uint8_t> scene(bytes.begin(), bytes.end());
    for (Prog prog : {Prog::kVrml, Prog::kObj, Prog::kHack}) {
      for (bool kill : {false, true}) {
        SCOPED_TRACE(in.filename().string() + " prog " + std::to_string(static_cast<int>(prog)) +
                     (kill ? " kill" : ""));
        const Result r = convert(prog, scene, kill);
        EXPECT_EQ(r.status, 0);
        const auto check = fault_checks().find(in.stem().string());
        if (check != fault_checks().end()) check->second(prog, bytes, r.out);
        ASSERT_FALSE(r.out.empty());
        EXPECT_EQ(r.out.back(), '\n');
        const std::size_t t = r.out.find(kTruncation);
        if (t != std::string::npos) {
          EXPECT_EQ(r.out.find('\n', t), r.out.size() - 1) << "text after the truncation line";
        }
        // A table limit ends the run before the side files.
        const bool limit = r.out.find("*** ERROR *** MAX") != std::string::npos;
        if (prog == Prog::kHack) {
          EXPECT_TRUE(r.files.empty());
        } else if (!limit) {
          EXPECT_EQ(r.files.count("drxcp.bat"), 1u);
          EXPECT_EQ(r.files.count("drxls.mtl"), prog == Prog::kObj ? 1u : 0u);
        }
      }
    }
  }
}
