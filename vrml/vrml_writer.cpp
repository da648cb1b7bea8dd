// VRML 2.0 world: each triangle block of a mesh block becomes a Transform whose
// IndexedFaceSet repeats the whole vertex list of the block and indexes its faces.
#include "vrml_writer.h"

#include <algorithm>

namespace drx {

const Build kVrmlBuild = {
    .program = "dravexls-vrml",
    .version = 0.37,
    .date = 261102,
    .extension = "wrl",
    .closing_usage =
        "This binary has been compiled to output VRML2 files!\n"
        "\"drxcp.bat\" for copying the textures will be created in the current directory.\n",
    .opening_line = "#VRML V2.0 utf8\n\n\n",
    .texture_script = true,
    .revision = Revision::kWalkLevels,
    .places_vertices = true,
    .checks_blocks_whole = true,
};

namespace {

// Texts of the lists from this size on are lent to the output, not copied.
constexpr std::size_t kLendFrom = 16 << 10;

// The material line of a triangle section, with the same values as the reader's.
void section_material_line(Out& out, const MeshBlock& b, unsigned k) {
  const TriangleBlock& t = b.triangle_blocks[k];
  out.print("# pre-read [COR]: tri-material: %02x/%02x (%d)  [ %02x %02x @ %08x ]\n\n",
            t.field[0], b.maxobj, t.field[0], t.field[0], t.field[1], t.field_pos);
}

void appearance(Out& out, const MaterialTable& materials, unsigned m, bool first) {
  out.lit("   children [\n   Shape {\n     appearance Appearance {\n");
  // Material numbers count the table's rows from 1; 0 is the format's default.
  if (m != 0 && materials.rows[m - 1].usable) {
    // The copy script stores each texture under its blank-free name.
    out.print("         texture ImageTexture { url \"%s\" }\n", materials.rows[m - 1].blank_free);
  } else {
    out.lit("         # no texture!\n");
  }
  out.lit("         material Material {\n");
  if (first) {
    out.lit(
        "            diffuseColor 0.6784 0.6784 0.6784\n            ambientIntensity 0.1985\n"
        "            specularColor 0.045 0.045 0.045\n");
  } else {
    out.lit(
        "            diffuseColor 0.8 0.8 0.8\n            ambientIntensity 0.5\n"
        "            specularColor 0.4 0.4 0.35\n");
  }
  out.lit("         }\n     }\n");
}

// At most "# ", the indent and three 10-digit numbers with their blanks and " -1,\n";
// the fast conversions may store 8 bytes past the end.
constexpr std::size_t kIndexBound = 2 + 11 + 3 * 11 + 5 + 8;

// "%s           %d %d %d -1,\n" a triangle, "-1]\n" closing the last. A face with
// a corner outside the block's vertices is a comment line, counted by one line
// before the opener; when it is the last, the list closes on a line of its own.
void index_list(Context& cx, const MeshBlock& b, unsigned k) {
  Out& out = cx.out;
  const TriangleBlock& t = b.triangle_blocks[k];
  const bool kill = b.dropped;
  const bool comment = kill || t.count == 1;
  const bool counted = !comment && t.outside_count != 0;
  if (counted) b.outside_line(out, k);
  const unsigned limit = counted ? b.count : kNoCornerLimit;
  if (kill) out.lit("# ");
  out.lit("           coordIndex [\n");
  auto line = [&t, comment, limit](char* p, unsigned j) {
    p[0] = '#';
    p[1] = ' ';
    p += comment || t.outside(j, limit) ? 2 : 0;
    std::memcpy(p, "                ", 16);
    p = fast::dec_u32(p + 11, t.corner(j, 0));
    *p++ = ' ';
    p = fast::dec_u32(p, t.corner(j, 1));
    *p++ = ' ';
    p = fast::dec_u32(p, t.corner(j, 2));
    std::memcpy(p, j + 1 < t.count ? " -1,\n" : " -1]\n", 5);
    return p + 5;
  };
  // Large lists in chunks on the pool's helpers, as the vertex lists.
  if (t.count <= kChunkItems || cx.pool.helpers() == 0) {
    for (unsigned j = 0; j < t.count; ++j) out.commit(line(out.reserve(kIndexBound), j));
  } else {
    format_in_chunks(out, cx.pool, t.count, kIndexBound, line);
  }
  // An empty list still closes, so that the world stays valid.
  if (t.count == 0) out.print("%s           ]\n", comment ? "# " : "");
  const bool last_commented = t.count != 0 && !comment && t.outside(t.count - 1, limit);
  if (last_commented) out.lit("           ]\n");
}

// The reader's lines of one triangle block inside a triangle section.
void section_block(Context& cx, const MeshBlock& b, unsigned f, bool with_indices) {
  Out& out = cx.out;
  b.triangle_count_line(out, f);
  section_material_line(out, b, f);
  b.notes(out, f);
  if (with_indices) index_list(cx, b, f);
  out.lit("\n\n");
}

// One vertex list: "           %f %f %f" or "           %f %f" an element, every
// element but the last ending in ",\n", the last closing the list and its node; an
// empty list closes at once.
class ListWriter {
 public:
  ListWriter(TextBuf& dst, unsigned n) : dst_(dst) {
    dst_.clear();
    p_ = dst_.reserve(static_cast<std::size_t>(n) * kLineBound + 64);
  }
  // Where the element's values go, after the indent.
  char* begin_line() {
    std::memcpy(p_, "                ", 16);
    return p_ + 11;
  }
  void end_line(char* end, bool last) {
    if (!last) {
      end[0] = ',';
      end[1] = '\n';
      p_ = end + 2;
    } else {
      std::memcpy(end, kLastEnd.data(), kLastEnd.size());
      p_ = end + kLastEnd.size();
    }
  }
  // `empty` when the whole list has no element.
  void finish(bool empty) {
    if (empty) {
      std::memcpy(p_, kEmpty.data(), kEmpty.size());
      p_ += kEmpty.size();
    }
    dst_.commit(p_);
  }

 private:
  static constexpr std::size_t kLineBound = 11 + 3 * 48 + 8;  // values of up to 47 bytes
  static constexpr std::string_view kLastEnd = " ]\n           }\n";
  static constexpr std::string_view kEmpty = "           ]\n           }\n";
  TextBuf& dst_;
  char* p_;
};

}  // namespace

std::string vrml_def_name(const char* this_mat) {
  std::string s;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(this_mat); *c; ++c) {
    const bool bad = *c >= 0x7f || std::strchr("\"#',.[\\]{}", *c) != nullptr;
    s += bad ? '_' : static_cast<char>(*c);
  }
  return s;
}

// The three lists of the block, formatted once from the placed rows and repeated
// in every Transform; in chunks of vertices on the pool's helpers, each chunk into
// texts of its own that follow one another in the lists. The texts lent for the
// block before are written first: one set of lists, so that the memory is that of
// the largest block's lists, as when they were copied. Returns the number of chunks.
unsigned VrmlBackend::format_lists(Context& cx, const MeshBlock& b) {
  const unsigned n = b.count;
  const VertexRow* rows = b.placed;
  const unsigned chunks = n == 0 ? 1 : chunk_count(n);
  ListSet& set = lists_;
  cx.out.wait_returned(set.lent);
  set.lent = 0;
  if (set.chunks.size() < chunks) set.chunks.resize(chunks);
  cx.pool.for_each(chunks, [&](unsigned c) {
    const Chunk k = chunk_of(c, n);
    const auto begin = static_cast<unsigned>(k.begin), stop = static_cast<unsigned>(k.end);
    ListChunk& lists = set.chunks[c];
    ListWriter points(lists.points, stop - begin), normals(lists.normals, stop - begin),
        texcoords(lists.texcoords, stop - begin);
    using fast::fixed6_sep;
    for (unsigned i = begin; i < stop; ++i) {
      const bool last = i + 1 == n;
      const VertexRow& r = rows[i];
      char* p = points.begin_line();
      points.end_line(fixed6_sep(fixed6_sep(fixed6_sep(p, r.x, ' '), r.y, ' '), r.z, 0) - 1, last);
      p = normals.begin_line();
      normals.end_line(fixed6_sep(fixed6_sep(fixed6_sep(p, r.nx, ' '), r.ny, ' '), r.nz, 0) - 1,
                       last);
      p = texcoords.begin_line();
      texcoords.end_line(fixed6_sep(fixed6_sep(p, r.u, ' '), -r.v, 0) - 1, last);
    }
    points.finish(n == 0);
    normals.finish(n == 0);
    texcoords.finish(n == 0);
  });
  return chunks;
}

// The Transform of triangle block d: its name, appearance, the block's three lists
// and the index list of d behind the reader's lines of the blocks before it.
void VrmlBackend::transform(Context& cx, const MeshBlock& b, unsigned d, unsigned chunks,
                            const std::string& def) {
  Out& out = cx.out;
  // A large text is lent to the output rather than copied into it; it stays as it
  // is until the next block's lists are formatted.
  ListSet& set = lists_;
  auto list = [&](TextBuf ListChunk::*text) {
    for (unsigned c = 0; c < chunks; ++c) {
      const std::string_view v = (set.chunks[c].*text).view();
      if (v.size() < kLendFrom) {
        out.lit(v);
      } else {
        set.lent = std::max(set.lent, out.lend(v));
      }
    }
  };
  const TriangleBlock& t = b.triangle_blocks[d];
  if (d == 0) {
    b.material_line(out, 0);
    b.area_line(out);
    out.print("DEF %s-lod%d Transform {\n", def.c_str(), b.lod);
  } else {
    b.area_line(out);
    b.material_line(out, d);
    out.print("DEF %s-lod%d-%d Transform {\n", def.c_str(), b.lod, d);
  }
  appearance(out, cx.materials, t.material(), d == 0);
  out.lit(
      "     geometry IndexedFaceSet {\n           ccw FALSE\n           solid TRUE\n"
      "           coord Coordinate { point [\n");
  b.vertex_count_line(out);
  list(&ListChunk::points);
  out.lit("           normal Normal { vector [\n");
  list(&ListChunk::normals);
  out.lit("           texCoord TextureCoordinate { point [\n");
  list(&ListChunk::texcoords);

  b.triangle_blocks_line(out);
  if (d == 0) {
    section_block(cx, b, 0, true);
  } else {
    out.print("# DAS_NF: %d / %d \n", d, b.blocks);
    for (unsigned f = 0; f <= d; ++f) section_block(cx, b, f, f == d);
  }
  out.lit("     }\n   }\n ]\n}\n");
}

// The world is written only for blocks the file holds whole, so that a damaged
// block never leaves a node open.
void VrmlBackend::mesh_block(Context& cx, const MeshBlock& b) {
  if (b.cut) return;
  if (b.blocks == 0) {
    b.area_line(cx.out);
    b.vertex_count_line(cx.out);
    b.triangle_blocks_line(cx.out);
    return;
  }
  const unsigned chunks = format_lists(cx, b);
  // A DEF name may not begin with a digit or a sign.
  const std::string name = vrml_def_name(b.name);
  const bool lead = name.empty() || (name[0] >= '0' && name[0] <= '9') || name[0] == '+' ||
                    name[0] == '-';
  const std::string def = lead ? "_" + name : name;
  for (unsigned d = 0; d < b.blocks; ++d) transform(cx, b, d, chunks, def);
}

}  // namespace drx
