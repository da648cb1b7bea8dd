// Writes the fuzzers' seed corpus into a directory: small scenes built with the test
// scene builder that between them reach every record the reader knows: material
// records of each layout and name count, each node kind and subtype, mesh blocks,
// level-of-detail runs and the 0.38 reader's level lists, the annotated-only block
// classes, and the ways a walk ends.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "../../tests/scene_builder.h"

using namespace drxtest;

namespace {

// Shared by every material() call below, so those records differ only in type code, names and the
// optional trailing arguments.
const float kGrey[10] = {0.5f, 0.5f, 0.5f, 0.8f, 0.8f, 0.8f, 0.1f, 0.1f, 0.1f, 1};

// Scales all three axes by s and fixes the second and third translations at 1 and -2. q1 and q3 go
// into q[0] and q[2] as given, without normalising: the squares of 0.5 and 0.5 in mesh_blocks add
// up to 0.5, not 1.
Tf turned(float x, float s, float q1, float q3) {
  Tf t;
  t.t[0] = x;
  t.t[1] = 1;
  t.t[2] = -2;
  t.s[0] = t.s[1] = t.s[2] = s;
  t.q[0] = q1;
  t.q[2] = q3;
  return t;
}

// Adds two blocks to those simple_mesh gives: a single triangle with material 2, and one whose
// triangles are left unset. The indices stay below the 4 vertices.
Mesh two_blocks() {
  Mesh m = simple_mesh(4, {{0, 1, 2}, {0, 2, 3}}, 1);
  TriBlock single;
  single.tris = {{1, 2, 3}};
  single.material = 2;
  TriBlock empty;
  empty.material = 0;
  empty.material_hi = 0x80;
  m.blocks.push_back(single);
  m.blocks.push_back(empty);
  return m;
}

// A header with two textured materials and the block count.
SceneBuilder scene(unsigned blocks) {
  // Only declares the number of blocks. The caller appends them, and nothing here compares the
  // two, which lets block_count_limit declare 4097 and write just 8 zero bytes.
  SceneBuilder b;
  b.header(2).textured("tex one.bmp").textured("B.BMP").block_count(blocks);
  return b;
}

// The name becomes the file's name, with .4ds added. make receives an empty builder and either
// appends to it or replaces it with the result of scene().
struct Seed {
  const char* name;
  std::function<void(SceneBuilder&)> make;
};

// Built on the first call and kept. Names must be unique, since main would overwrite the earlier
// of two files with the same name.
const std::vector<Seed>& seeds() {
  static const std::vector<Seed> list = {
      {"materials_44", [](SceneBuilder& b) {
         b.header(5);
         b.material(0x01000000, kGrey, {});
         b.material(0x01000010, kGrey, {"a.bmp"});
         b.material(0x01800440, kGrey, {"b.bmp", "c.bmp"});
         b.material(0x01008000, kGrey, {});
         b.material(0x01808450, kGrey, {"d e.bmp", "f.bmp"});
         b.block_count(0);
         // No block is declared, so these five bytes lie behind everything the scene announces.
         // Other seeds end with the same bytes.
         b.bytes({0xde, 0xad, 0xbe, 0xef, 0x01});
       }},
      {"materials_48", [](SceneBuilder& b) {
         b.header(3);
         b.material(0x01848810, kGrey, {"a.bmp", "b.bmp"}, true, 2.5f);
         b.material(0x01848c40, kGrey, {"c.bmp", "d.bmp", "e.bmp"}, true, 0.5f);
         b.material(0x01950800, kGrey, {"f.bmp", ""}, true);
         b.block_count(0);
         b.bytes({0xde, 0xad, 0xbe, 0xef, 0x01});
       }},
      {"materials_special", [](SceneBuilder& b) {
         // The count of 2 equals the textured records alone; the two special ones come on top of
         // it.
         b.header(2);
         b.special(0x14000000);
         b.textured("g.bmp");
         b.special(0x1e010000);
         b.textured("h.bmp");
         b.block_count(1).object(0, Tf{}).lod_run({simple_mesh(3, {{0, 1, 2}})});
       }},
      {"materials_unknown_type", [](SceneBuilder& b) {
         b.header(3).textured("a.bmp").code4(0x02000000).zeros(40);
       }},
      {"materials_count_zero", [](SceneBuilder& b) {
         // Two records follow although the count is 0, with one more code between them and the
         // block count.
         b.header(0).textured("a.bmp").textured("b.bmp").code4(0x7f000000);
         b.block_count(1).group(0, Tf{}).zeros(8);
       }},
      {"groups", [](SceneBuilder& b) {
         b = scene(4);
         b.group(0, turned(1, 2, 1, 0), "root");
         b.group(1, turned(2, 0.5f, 0.7f, 0.7f), "child", "second");
         b.object(2, turned(3, 1, 0, 1), "obj", "", 0x09);
         b.lod_run({simple_mesh(3, {{0, 1, 2}})});
         b.group(1, Tf{}, "bad", "", 0x07);
       }},
      {"object_subtypes", [](SceneBuilder& b) {
         // Seven subtypes from the array and the object with 0x42 make the 8 declared blocks. The
         // 0x42 object comes last, so the others lie ahead of it in the file.
         b = scene(8);
         const unsigned subtypes[] = {0x08, 0x09, 0x10, 0x11, 0x1c, 0x1d, 0x3d};
         unsigned n = 0;
         for (unsigned s : subtypes) {
           b.object(n, turned(static_cast<float>(n), 1, 1, 0), "o" + std::to_string(n), "x", s);
           b.lod_run({simple_mesh(3, {{0, 1, 2}})});
           ++n;
         }
         b.object(0, Tf{}, "bad", "", 0x42);
       }},
      {"object_mesh_refs", [](SceneBuilder& b) {
         // The last argument of each object goes with what is written behind it: a level-of-detail
         // run for 0x03, a 16-bit number for 0x00, and only zeros for 0x09.
         b = scene(4);
         b.object(0, Tf{}, "r3", "", 0x10, 0x03).lod_run({simple_mesh(3, {{0, 1, 2}})});
         b.object(0, Tf{}, "r7", "", 0x10, 0x00).u16(7);
         b.object(0, Tf{}, "m9", "", 0x10, 0x09);
         b.zeros(10);
       }},
      {"unknown_transform", [](SceneBuilder& b) {
         b = scene(3);
         b.unknown_tf(0, turned(1, 1, 0, 1), "u");
         // V = 1, T = 1, two sub-records of 1 and 0 triples.
         b.code3(0x050100).transform(turned(2, 3, 1, 0)).u8(0x7d).name("v").name("w");
         b.f32(1).f32(2).u32(1).u32(1).zeros(18);
         for (int i = 0; i < 6; ++i) b.f32(static_cast<float>(i));
         // Each of the two sub-records is a triple count, a 32-bit value, six floats and then the
         // triples. The first takes 1 + 4 + 24 + 12 = 41 bytes; the second has no triples and
         // takes 1 + 4 + 24 = 29, its six floats written as 24 zero bytes.
         b.u8(2);
         b.u8(1).u32(0x1234);
         for (int i = 0; i < 6; ++i) b.f32(0.5f);
         b.f32(1).f32(2).f32(3);
         b.u8(0).u32(7).zeros(24);
         b.lod_run({simple_mesh(3, {{0, 1, 2}})});
         b.unknown_tf(0, Tf{}, "bad", 0x11);
       }},
      {"mesh_blocks", [](SceneBuilder& b) {
         b = scene(2);
         b.object(0, turned(0, 2, 0.5f, 0.5f), "mesh").lod_run({two_blocks()});
         Mesh none;
         b.object(1, Tf{}, "none").lod_run({none});
         b.bytes({0xde, 0xad, 0xbe, 0xef, 0x01});
       }},
      {"lod_runs", [](SceneBuilder& b) {
         b = scene(2);
         b.object_with_levels(0, Tf{}, {simple_mesh(4, {{0, 1, 2}, {1, 2, 3}}), simple_mesh(3, {{0, 1, 2}}),
                                        simple_mesh(3, {{0, 2, 1}})});
         b.object_with_levels(1, turned(5, 1, 1, 0), {two_blocks(), simple_mesh(3, {{0, 1, 2}})});
         b.bytes({0xde, 0xad, 0xbe, 0xef, 0x01});
       }},
      {"hack_levels", [](SceneBuilder& b) {
         b = scene(3);
         b.group(0, Tf{}, "g");
         // The level list is written by hand: a 16-bit 0, where r7 in object_mesh_refs has 7, then
         // the number of levels, then a float and a mesh for each. The object "zero" has the same
         // start but no levels.
         b.object(1, turned(1, 1, 1, 0), "lv", "", 0x10, 0x00).u16(0).u8(2);
         b.f32(10).mesh(simple_mesh(3, {{0, 1, 2}}));
         b.f32(20).mesh(two_blocks());
         b.object(1, Tf{}, "zero", "", 0x10, 0x00).u16(0).u8(0);
         b.bytes({0xde, 0xad, 0xbe, 0xef, 0x01});
       }},
      {"annotated_blocks", [](SceneBuilder& b) {
         // The five declared blocks are the nine zeros, the 0x020000 block, the 0x003200 block,
         // the one named "anz" and a second 0x020000 block. The last five bytes belong to none of
         // them.
         b = scene(5);
         b.zeros(3).zeros(6);
         b.code3(0x020000).bytes({0xaa, 0xbb});
         b.code3(0x003200).zeros(12);
         b.bytes({0x0a, 0x0b, 0x01}).bytes({0, 0}).transform(Tf{}).u8(0x10).name("anz").name("");
         b.code3(0x020000).bytes({1, 2});
         b.bytes({1, 2, 3, 4, 5});
       }},
      {"debug_blocks", [](SceneBuilder& b) {
         b = scene(2);
         b.code3(0x020000).bytes({0, 0});
         b.code3(0x120300).bytes({1, 2});
         b.zeros(16);
       }},
      {"debug_plain", [](SceneBuilder& b) { b = scene(1); b.code3(0x120000).zeros(16); }},
      {"debug_1214", [](SceneBuilder& b) { b = scene(1); b.code3(0x121400).zeros(16); }},
      {"unrecognised", [](SceneBuilder& b) {
         b = scene(1);
         b.code3(0x7f7f7f);
         for (int i = 0; i < 40; ++i) b.u8(static_cast<unsigned>(i * 7));
       }},
      {"zero_codes_to_end", [](SceneBuilder& b) { b = scene(1); b.zeros(40); }},
      {"nothing_run", [](SceneBuilder& b) {
         // The loop must write as many blocks as are declared, so that exactly three bytes are
         // left over.
         b = scene(30);
         for (int i = 0; i < 30; ++i) b.code3(0x020000).bytes({0, 0});
         b.bytes({1, 2, 3});
       }},
      {"block_count_limit", [](SceneBuilder& b) { b = scene(4097); b.zeros(8); }},
      // The table limits by records rather than counts: 4096 node rows, and 1001
      // material records behind a header count of 0.
      {"node_table_limit", [](SceneBuilder& b) {
         // The count is one below that of block_count_limit, and here every declared block is
         // really written.
         b = scene(4096);
         for (int i = 0; i < 4096; ++i) b.code3(0x020000).bytes({0, 0});
       }},
      // Past the sizes at which the writers format in chunks (4096 items): 4200
      // vertices, and 4200 faces in one triangle block.
      {"large_mesh", [](SceneBuilder& b) {
         b = scene(1);
         std::vector<Tri> tris;
         for (unsigned i = 0; i < 4200; ++i) {
           // The modulo keeps each index below the 4200 vertices: face 4198 is 4198, 4199, 0 and
           // face 4199 is 4199, 0, 1.
           tris.push_back({static_cast<std::uint16_t>(i), static_cast<std::uint16_t>((i + 1) % 4200),
                           static_cast<std::uint16_t>((i + 2) % 4200)});
         }
         b.object_with_levels(0, turned(1, 2, 1, 0), {simple_mesh(4200, tris)});
         b.bytes({0xde, 0xad, 0xbe, 0xef, 0x01});
       }},
      {"material_table_limit", [](SceneBuilder& b) {
         b.header(0);
         for (int i = 0; i < 1001; ++i) b.material(0x01000000, kGrey, {});
       }},
  };
  return list;
}

}  // namespace

// Returns 2 for wrong usage and 1 at the first file that fails, leaving the files already written
// in place. The directory must exist, as fopen does not create it.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  for (const Seed& s : seeds()) {
    // A new builder for each seed, so that no bytes carry over from the one before.
    SceneBuilder b;
    s.make(b);
    const std::string path = std::string(argv[1]) + "/" + s.name + ".4ds";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
      std::perror(path.c_str());
      return 1;
    }
    // The result is kept rather than acted on at once, so that the file is closed either way.
    // fclose is checked too, because buffered bytes may fail to reach the disk only then.
    const bool ok = std::fwrite(b.data().data(), 1, b.data().size(), f) == b.data().size();
    if (std::fclose(f) != 0 || !ok) {
      std::perror(path.c_str());
      return 1;
    }
  }
  return 0;
}
