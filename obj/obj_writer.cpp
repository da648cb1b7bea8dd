// OBJ geometry: a group per mesh block, placed "v"/"vn"/"vt" lines, a material per
// triangle block and faces numbered across the whole file.
#include "obj_writer.h"

#include <algorithm>

namespace drx {

const Build kObjBuild = {
    "dravexls-obj",
    0.37,
    261102,
    "obj",
    "This binary has been compiled to output Wavefront OBJ files!\n"
    "The material-file \"drxls.mtl\" will be generated in the current directory!\n"
    "\"drxcp.bat\" for copying the textures will also be created here.\n",
    "mtllib drxls.mtl\n\n\n",
    true,
    Revision::kWalkLevels,
};

void ObjBackend::area_begin(Run& run) {
  run.out.print("g %s-lod%d\ns off\n", run.this_mat, run.lod);
}

namespace {

// Eight floats of at most 47 characters ("%f" of -FLT_MAX) and their separators,
// the three 4-byte prefixes, and the 8 bytes past the end that the fast
// conversions may store.
constexpr std::size_t kVertexBound = 8 * 48 + 12 + 8;

// "v   %f %f %f\nvn  %f %f %f\nvt  %f %f\n"; with the bytes stored past its end,
// at most kVertexBound bytes.
char* vertex_lines(char* p, const VertexRow& r) {
  using fast::fixed6_sep;
  std::memcpy(p, "v   ", 4);
  p = fixed6_sep(p + 4, r.x, ' ');
  p = fixed6_sep(p, r.y, ' ');
  p = fixed6_sep(p, r.z, '\n');
  std::memcpy(p, "vn  ", 4);
  p = fixed6_sep(p + 4, r.nx, ' ');
  p = fixed6_sep(p, r.ny, ' ');
  p = fixed6_sep(p, r.nz, '\n');
  std::memcpy(p, "vt  ", 4);
  p = fixed6_sep(p + 4, r.u, ' ');
  return fixed6_sep(p, -r.v, '\n');
}

// "N/N/N" and then `sep`: the digits are formed once, in a register, and stored
// three times.
inline char* corner(char* p, std::uint32_t n, char sep) {
  if (n >= 100000000) [[unlikely]] {
    char digits[16];
    char* end = fast::dec_u32(digits, n);
    const auto len = static_cast<std::size_t>(end - digits);
    for (int i = 0; i < 3; ++i) {
      std::memcpy(p, digits, len);
      p[len] = '/';
      p += len + 1;
    }
    p[-1] = sep;
    return p;
  }
  unsigned len;
  const std::uint64_t w = fast::dec_reg(n, len);
  std::memcpy(p, &w, 8);
  p[len] = '/';
  std::memcpy(p + len + 1, &w, 8);
  p[2 * len + 1] = '/';
  std::memcpy(p + 2 * len + 2, &w, 8);
  p[3 * len + 2] = sep;
  return p + 3 * len + 3;
}

// "f %d/%d/%d %d/%d/%d %d/%d/%d\n" with each corner's number three times; at most
// kFaceBound bytes.
constexpr std::size_t kFaceBound = 128;

char* face_line(char* p, long long base, unsigned a, unsigned b, unsigned c) {
  p[0] = 'f';
  p[1] = ' ';
  p = corner(p + 2, static_cast<std::uint32_t>(base + a), ' ');
  p = corner(p, static_cast<std::uint32_t>(base + b), ' ');
  return corner(p, static_cast<std::uint32_t>(base + c), '\n');
}

// Corner numbers from base on fit the fast path below 2^32.
bool face_numbers_fit(long long base) { return base > 0 && base + 0xffff <= 0xffffffffLL; }

void slow_face_line(Run& run, long long base, unsigned a, unsigned b, unsigned c) {
  const long long A = base + a, B = base + b, C = base + c;
  run.out.print("f %d/%d/%d %d/%d/%d %d/%d/%d\n", A, A, A, B, B, B, C, C, C);
}

unsigned corner_at(const std::uint8_t* t, int k) {
  return static_cast<unsigned>(t[2 * k] | t[2 * k + 1] << 8);
}

// Large blocks: lines of kChunk items at a time are formatted on several threads,
// a chunk a thread each round, and lent to the output in order. Rounds use the sets
// of `texts` in turn, so that one round is formatted while those before it are
// delivered. format(p, i) writes the lines of item i at p, at most `bound` bytes,
// and returns their end.
constexpr unsigned kChunk = 4096;

template <typename Format>
void write_in_chunks(Run& run, ChunkTexts& texts, unsigned count, std::size_t bound,
                     Format format) {
  const unsigned chunks = (count + kChunk - 1) / kChunk;
  const unsigned round = run.pool.width();
  const std::size_t needed = std::size_t{ChunkTexts::kSets} * round;
  if (texts.texts.size() < needed) texts.texts.resize(needed);
  for (unsigned first = 0; first < chunks; first += round) {
    const unsigned n = std::min(round, chunks - first);
    const unsigned s = texts.next;
    texts.next = (s + 1) % ChunkTexts::kSets;
    TextBuf* set = &texts.texts[s * round];
    run.out.wait_returned(texts.lent[s]);
    run.pool.for_each(n, [&](unsigned c) {
      const unsigned begin = (first + c) * kChunk;
      const unsigned end = std::min(count, begin + kChunk);
      TextBuf& text = set[c];
      text.clear();
      char* p = text.reserve((end - begin) * bound);
      for (unsigned i = begin; i < end; ++i) p = format(p, i);
      text.commit(p);
    });
    for (unsigned c = 0; c < n; ++c) texts.lent[s] = run.out.lend(set[c].view());
  }
}

}  // namespace

void ObjBackend::area_vertex(Run& run, int, std::size_t, const VertexRow* r) {
  run.out.commit(vertex_lines(run.out.reserve(kVertexBound), *r));
}

void ObjBackend::area_vertices(Run& run, unsigned count, std::size_t, const VertexRow* rows) {
  if (count <= kChunk || run.pool.helpers() == 0) {
    for (unsigned i = 0; i < count; ++i) area_vertex(run, static_cast<int>(i), 0, rows + i);
    return;
  }
  write_in_chunks(run, chunks_, count, kVertexBound,
                  [rows](char* p, unsigned i) { return vertex_lines(p, rows[i]); });
}

void ObjBackend::area_material(Run& run, const std::uint8_t* field) {
  run.out.print("usemtl drxmat%02d\n", static_cast<int>(field[0]) - 1);
}

void ObjBackend::area_triangle(Run& run, unsigned a, unsigned b, unsigned c) {
  const long long base = static_cast<long long>(run.globvert) + 1;
  if (!face_numbers_fit(base)) {
    slow_face_line(run, base, a, b, c);
    return;
  }
  run.out.commit(face_line(run.out.reserve(kFaceBound), base, a, b, c));
}

void ObjBackend::area_triangles(Run& run, const std::uint8_t* tri, unsigned count, bool commented) {
  const long long base = static_cast<long long>(run.globvert) + 1;
  if (count <= kChunk || run.pool.helpers() == 0 || !face_numbers_fit(base)) {
    OutputBackend::area_triangles(run, tri, count, commented);
    return;
  }
  write_in_chunks(run, chunks_, count, kFaceBound + 2, [=](char* p, unsigned i) {
    const std::uint8_t* t = tri + 6 * static_cast<std::size_t>(i);
    p[0] = '#';
    p[1] = ' ';
    return face_line(p + (commented ? 2 : 0), base, corner_at(t, 0), corner_at(t, 1),
                     corner_at(t, 2));
  });
}

void ObjBackend::area_end(Run& run, int count) { run.globvert += count; }

void ObjBackend::side_files(Run& run) { write_material_library(run); }

}  // namespace drx
