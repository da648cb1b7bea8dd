// Mesh blocks around the sizes where the writers split their work: blocks of more
// than 4096 vertices or triangles are placed and formatted in chunks of 4096 on
// helper threads, and standard output is delivered from a thread of its own. The
// output with helpers and background delivery must equal the output of the plain
// path (no helpers: every item written on the calling thread, one at a time), and
// the lines on each side of each chunk boundary must hold the values the fixture
// gives them.
//
// The fixture is one object with two levels: level 0 empty, level 1 a mesh of N
// vertices and one triangle block of N triangles. Vertex i is stored as position
// (i, i + 0.5, 7), normal (2i, 1, 0.5), texture coordinate (i, 0.25); triangle j
// has the corners j, j + 1, j + 2 (mod N). The object's transform is the identity
// (translation 0, scale 1, rotation 0), and the fixed axis settings carry a stored
// (x, y, z) to the placed (x, -y, z), normals too: mirror 6 gives (-x, y, -z), twist
// 5 (-z, y, -x), mirror 4 (z, -y, -x), twist 5 (-x, -y, z), and the final negation
// of the first component (x, -y, z).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "gltf/glb_writer.h"
#include "gltf/gltf_backend.h"
#include "harness.h"

using namespace drxtest;

namespace {

const Prog kProgs[] = {Prog::kVrml, Prog::kObj, Prog::kHack};
const char* prog_name(Prog p) { return p == Prog::kVrml ? "vrml" : p == Prog::kObj ? "obj" : "hack"; }

constexpr unsigned kSizes[] = {4095, 4096, 4097, 8191, 8192, 8193, 20000};
constexpr unsigned kChunk = 4096;

struct Fixture {
  std::vector<std::uint8_t> bytes;
  std::size_t records = 0;    // position of vertex record 0 of the large level
  std::size_t triangles = 0;  // position of its first triangle
  std::size_t field = 0;      // position of its material field
};

Fixture fixture(unsigned n) {
  SceneBuilder b;
  b.header(1).textured("a.bmp").block_count(1).object(0, Tf{});
  // The level list by hand (as lod_run writes it), to know where the records lie.
  b.code3(2).f32(100).mesh(Mesh{}).f32(200);
  Mesh m;
  TriBlock t;
  for (unsigned i = 0; i < n; ++i) {
    const float f = static_cast<float>(i);
    m.verts.push_back({f, f + 0.5f, 7, 2 * f, 1, 0.5f, f, 0.25f});
    t.tris.push_back({static_cast<std::uint16_t>(i), static_cast<std::uint16_t>((i + 1) % n),
                      static_cast<std::uint16_t>((i + 2) % n)});
  }
  m.blocks.push_back(t);
  Fixture fx;
  fx.records = b.pos() + 2;
  fx.triangles = fx.records + 32 * static_cast<std::size_t>(n) + 1 + 2;
  fx.field = fx.triangles + 6 * static_cast<std::size_t>(n);
  b.mesh(m);
  fx.bytes = b.data();
  return fx;
}

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> v;
  std::size_t at = 0;
  while (at < s.size()) {
    const std::size_t e = s.find('\n', at);
    if (e == std::string::npos) {
      v.push_back(s.substr(at));
      break;
    }
    v.push_back(s.substr(at, e - at));
    at = e + 1;
  }
  return v;
}

std::size_t find_line(const std::vector<std::string>& lines, std::size_t from, const std::string& prefix) {
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (lines[i].compare(0, prefix.size(), prefix) == 0) return i;
  }
  return lines.size();
}

// The items on each side of every chunk boundary, the second and the last.
std::vector<unsigned> probes(unsigned n) {
  std::vector<unsigned> v{1};
  for (unsigned m = kChunk; m - 2 < n; m += kChunk) {
    for (unsigned i = m - 2; i < m + 2 && i < n; ++i) v.push_back(i);
  }
  v.push_back(n - 1);
  return v;
}

std::string u(unsigned v) { return std::to_string(v); }

std::string float_line(std::size_t pos, float f) {
  unsigned char b[4];
  std::memcpy(b, &f, 4);
  char s[96];
  std::snprintf(s, sizeof s, "#       %08zx --> %02x %02x %02x %02x = %f", pos, b[0], b[1], b[2], b[3],
                static_cast<double>(f));
  return s;
}

// The corners of triangle j, 1-based as OBJ numbers them (level 0 has no vertices),
// listed first, third, second.
std::string obj_face(unsigned n, unsigned j) {
  std::string s = "f";
  for (unsigned c : {j, (j + 2) % n, (j + 1) % n}) {
    const std::string k = u(c + 1);
    s += " " + k + "/" + k + "/" + k;
  }
  return s;
}

void check_obj(const std::string& out, unsigned n, bool kill) {
  const std::vector<std::string> l = lines_of(out);
  char count[64];
  std::snprintf(count, sizeof count, "# Number of vertices in block: %u [%04x]", n, n);
  const std::size_t k = find_line(l, 0, count);
  ASSERT_LT(k, l.size());
  const std::size_t f = find_line(l, k, kill ? "# f " : "f ");
  ASSERT_LT(f + n, l.size() + 1);
  for (unsigned i : probes(n)) {
    SCOPED_TRACE("item " + u(i));
    EXPECT_EQ(l[k + 1 + 3 * i], "v   " + u(i) + ".000000 -" + u(i) + ".500000 7.000000");
    EXPECT_EQ(l[k + 2 + 3 * i], "vn  " + u(2 * i) + ".000000 -1.000000 0.500000");
    EXPECT_EQ(l[k + 3 + 3 * i], "vt  " + u(i) + ".000000 -0.250000");
    EXPECT_EQ(l[f + i], (kill ? "# " : "") + obj_face(n, i));
  }
  EXPECT_EQ(l[k + 1 + 3 * n], "");  // the triangle-blocks line starts with a line end
  EXPECT_EQ(l[f + n], "");          // the block end
}

void check_vrml(const std::string& out, unsigned n, bool kill) {
  const std::vector<std::string> l = lines_of(out);
  char count[64];
  std::snprintf(count, sizeof count, "# Number of vertices in block: %u [%04x]", n, n);
  const std::size_t k = find_line(l, 0, count);
  const std::size_t nk = find_line(l, k, "           normal Normal { vector [");
  const std::size_t tk = find_line(l, k, "           texCoord TextureCoordinate { point [");
  const std::size_t ik = find_line(l, k, kill ? "#            coordIndex [" : "           coordIndex [");
  ASSERT_LT(ik + n, l.size());
  ASSERT_EQ(nk, k + n + 2);
  ASSERT_EQ(tk, nk + n + 2);
  for (unsigned i : probes(n)) {
    SCOPED_TRACE("item " + u(i));
    const std::string end = i + 1 == n ? " ]" : ",";
    const std::string ind = "           ";
    EXPECT_EQ(l[k + 1 + i], ind + u(i) + ".000000 -" + u(i) + ".500000 7.000000" + end);
    EXPECT_EQ(l[nk + 1 + i], ind + u(2 * i) + ".000000 -1.000000 0.500000" + end);
    EXPECT_EQ(l[tk + 1 + i], ind + u(i) + ".000000 -0.250000" + end);
    EXPECT_EQ(l[ik + 1 + i], (kill ? "# " : "") + ind + u(i) + " " + u((i + 1) % n) + " " +
                                 u((i + 2) % n) + (i + 1 == n ? " -1]" : " -1,"));
  }
  EXPECT_EQ(l[k + 1 + n], "           }");
  EXPECT_EQ(l[nk + 1 + n], "           }");
  EXPECT_EQ(l[tk + 1 + n], "           }");
}

void check_hack(const std::string& out, const Fixture& fx, unsigned n, bool kill) {
  const std::vector<std::string> l = lines_of(out);
  std::size_t from = 0;
  for (unsigned i : probes(n)) {
    SCOPED_TRACE("item " + u(i));
    const std::size_t v = find_line(l, from, "# Vertice " + u(i));
    ASSERT_LT(v + 11, l.size());
    ASSERT_EQ(l[v], "# Vertice " + u(i));
    from = v;
    const std::size_t q = fx.records + 32 * static_cast<std::size_t>(i);
    const float f = static_cast<float>(i);
    const float values[8] = {f, f + 0.5f, 7, 2 * f, 1, 0.5f, f, 0.25f};
    EXPECT_EQ(l[v - 1], "");
    EXPECT_EQ(l[v + 1], "# POSITION X,Y,Z ");
    for (int c = 0; c < 3; ++c) EXPECT_EQ(l[v + 2 + c], float_line(q + 4 * c, values[c]));
    EXPECT_EQ(l[v + 5], "# NORMALS NX,NY,NZ ");
    for (int c = 0; c < 3; ++c) EXPECT_EQ(l[v + 6 + c], float_line(q + 12 + 4 * c, values[3 + c]));
    EXPECT_EQ(l[v + 9], "# TEXCOORD U,V");
    for (int c = 0; c < 2; ++c) EXPECT_EQ(l[v + 10 + c], float_line(q + 24 + 4 * c, values[6 + c]));
  }
  // The dropped level's one "# " per triangle, on one line.
  const std::size_t faces = find_line(l, from, "# output of faces ommitted");
  ASSERT_LT(faces + 1, l.size());
  std::string prefixes;
  for (unsigned j = 0; kill && j < n; ++j) prefixes += "# ";
  EXPECT_EQ(l[faces + 1], prefixes);
}

void check(Prog p, const std::string& out, const Fixture& fx, unsigned n, bool kill) {
  switch (p) {
    case Prog::kVrml:
      return check_vrml(out, n, kill);
    case Prog::kObj:
      return check_obj(out, n, kill);
    case Prog::kHack:
      return check_hack(out, fx, n, kill);
    case Prog::kGltf:
      return;  // a binary file: gltf_test.cpp
  }
}

}  // namespace

TEST(ChunkBoundaries, ThreadedEqualsPlainAndLinesHoldTheirValues) {
  for (unsigned n : kSizes) {
    const Fixture fx = fixture(n);
    for (Prog p : kProgs) {
      for (bool kill : {false, true}) {
        SCOPED_TRACE(std::string(prog_name(p)) + " N = " + u(n) + (kill ? " kill" : ""));
        const Result threaded = convert_threaded(p, fx.bytes, kill, 3, true);
        const Result plain = convert_threaded(p, fx.bytes, kill, 0, false);
        ASSERT_EQ(threaded.status, 0);
        ASSERT_EQ(plain.status, 0);
        EXPECT_EQ(threaded.files, plain.files);
        // Not EXPECT_EQ: a difference of megabytes is of no use in the log.
        EXPECT_TRUE(threaded.out == plain.out) << "threaded output differs from the plain path";
        EXPECT_EQ(threaded.out.find("unexpected end of file"), std::string::npos);
        check(p, threaded.out, fx, n, kill);
        check(p, plain.out, fx, n, kill);
        if (HasFailure()) return;
      }
    }
  }
}

// The GLB of dravexls-gltf fills its vertex sets and index lists in chunks on the
// helpers too: its bytes with helpers and background delivery equal those without
// (and ThreadSanitizer watches the helpers).
TEST(ChunkBoundaries, GltfThreadedEqualsPlain) {
  for (unsigned n : kSizes) {
    const Fixture fx = fixture(n);
    for (bool kill : {false, true}) {
      SCOPED_TRACE("N = " + u(n) + (kill ? " kill" : ""));
      const Result threaded = convert_threaded(Prog::kGltf, fx.bytes, kill, 3, true);
      const Result plain = convert_threaded(Prog::kGltf, fx.bytes, kill, 0, false);
      ASSERT_EQ(threaded.status, 0);
      EXPECT_TRUE(threaded.out == plain.out) << "threaded output differs from the plain path";
      EXPECT_TRUE(threaded.files == plain.files) << "threaded side files differ from the plain path";
      std::size_t bytes = threaded.out.size();
      for (const auto& f : threaded.files) bytes += f.second.size();
      // The positions alone take 12 bytes a vertex; the kill switch leaves the
      // large level out of the model.
      if (!kill) {
        EXPECT_GT(bytes, 12u * n);
      }
    }
  }
}

// A file cut inside the large block: the output up to the truncation line is the
// whole file's output up to that point (with a line end if the cut interrupted a
// line), with helpers as without.
TEST(ChunkBoundaries, FileCutInsideALargeBlockGivesAPrefix) {
  for (unsigned n : {8193u, 20000u}) {
    const Fixture fx = fixture(n);
    const std::size_t cuts[] = {
        fx.records + 32 * 4096,           // at a chunk boundary of the records
        fx.records + 32 * 10000 + 13,     // inside a record
        fx.records + 32 * (n - 1) + 31,   // inside the last record
        fx.triangles + 6 * 4097 + 3,      // inside a triangle past a chunk boundary
        fx.field + 1,                     // inside the material field
    };
    for (std::size_t len : cuts) {
      if (len >= fx.bytes.size()) continue;
      const std::vector<std::uint8_t> part(fx.bytes.begin(), fx.bytes.begin() + static_cast<long>(len));
      for (Prog p : kProgs) {
        for (bool kill : {false, true}) {
          SCOPED_TRACE(std::string(prog_name(p)) + " N = " + u(n) + " cut at " + u(static_cast<unsigned>(len)) +
                       (kill ? " kill" : ""));
          const Result whole = convert_threaded(p, fx.bytes, kill, 3, true);
          const Result threaded = convert_threaded(p, part, kill, 3, true);
          const Result plain = convert_threaded(p, part, kill, 0, false);
          ASSERT_EQ(threaded.status, 0);
          EXPECT_TRUE(threaded.out == plain.out) << "threaded output differs from the plain path";
          const std::string trunc = "# **ERROR** unexpected end of file @ " + hex8(len) + ": ";
          const std::size_t t = threaded.out.rfind(trunc);
          ASSERT_NE(t, std::string::npos);
          EXPECT_EQ(threaded.out.find('\n', t), threaded.out.size() - 1) << "text after the truncation line";
          std::string before = threaded.out.substr(0, t);
          if (whole.out.compare(0, before.size(), before) != 0) {
            ASSERT_FALSE(before.empty());
            ASSERT_EQ(before.back(), '\n');
            before.pop_back();
          }
          EXPECT_TRUE(whole.out.compare(0, before.size(), before) == 0) << "not a prefix of the whole output";
          // Everything the file holds before the cut is written: the records there
          // are (the VRML world checks a block whole before writing any of it).
          if (p == Prog::kObj && len > fx.records + 32 * 4098) {
            EXPECT_NE(before.find("\nvt  4097.000000 -0.250000\n"), std::string::npos);
          }
          if (HasFailure()) return;
        }
      }
    }
  }
}

// A GLB of 16 chunks of normals or more is written while they are placed, each
// set's normals once the set is final: the same bytes as the file written from the
// finished model at once, with and without helpers (N = 65535 is 16 chunks).
TEST(ChunkBoundaries, GltfWrittenWhileNormalsArePlacedEqualsWrittenAfter) {
  const Fixture fx = fixture(65535);
  for (int threads : {0, 3}) {
    SCOPED_TRACE("helpers " + u(threads));
    drx::GltfBackend be;
    drx::StringSink streamed, errors;
    DiscardFiles files;
    ASSERT_EQ(drx::convert({.build = drx::kGltfBuild, .threads = threads}, {fx.bytes.data(), fx.bytes.size()}, be,
                           {.out = streamed, .files = files, .errors = &errors}),
              0);
    drx::StringSink after;
    ASSERT_TRUE(drx::gltf::write_glb(be.model(), after));
    EXPECT_TRUE(streamed.text == after.text) << "the streamed GLB differs";
    EXPECT_GT(streamed.text.size(), 32u * 65535);
  }
}

// The writer's side of it: with a gate that opens the sets late, from another
// thread and last set first, the file is the same as without one, and a gate that
// fails ends the file as a failed write.
TEST(ChunkBoundaries, GltfWriterWaitsForEachSetsNormals) {
  const Fixture fx = fixture(20000);
  drx::GltfBackend be;
  drx::StringSink plain, errors;
  DiscardFiles files;
  ASSERT_EQ(drx::convert({.build = drx::kGltfBuild, .threads = 3}, {fx.bytes.data(), fx.bytes.size()}, be,
                         {.out = plain, .files = files, .errors = &errors}),
            0);
  const std::size_t sets = be.model().vertex_sets.size();
  ASSERT_GE(sets, 1u);
  class Late final : public drx::gltf::NormalsGate {
   public:
    Late(std::size_t sets, bool fail) : open_(sets), fail_(fail) {}
    bool ready(std::size_t set) override { return open_[set].load() == 1; }
    bool wait(std::size_t set) override {
      waited.fetch_add(1);
      while (open_[set].load() == 0) std::this_thread::yield();
      return open_[set].load() == 1;
    }
    // Last set first; set 0, the first the writer needs, only once it waits.
    void open_all() {
      for (std::size_t s = open_.size(); s-- > 1;) open_[s].store(fail_ ? 2 : 1);
      while (waited.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      open_[0].store(fail_ ? 2 : 1);
    }
    std::atomic<int> waited{0};

   private:
    std::vector<std::atomic<int>> open_;
    bool fail_;
  };
  for (bool fail : {false, true}) {
    Late gate(sets, fail);
    drx::StringSink late;
    bool ok = false;
    std::thread writer([&] { ok = drx::gltf::write_glb(be.model(), late, &gate); });
    gate.open_all();
    writer.join();
    EXPECT_GE(gate.waited.load(), 1);
    if (fail) {
      EXPECT_FALSE(ok);
      EXPECT_LT(late.text.size(), plain.text.size());
    } else {
      EXPECT_TRUE(ok);
      EXPECT_TRUE(late.text == plain.text) << "the GLB written behind the gate differs";
    }
  }
}
