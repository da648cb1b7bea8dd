// VRML 2.0 world: each triangle block of a mesh block becomes a Transform whose
// IndexedFaceSet repeats the whole vertex list of the block and indexes its faces.
#include "vrml_writer.h"

#include <algorithm>

namespace drx {

const Build kVrmlBuild = {
    "dravexls-vrml",
    0.37,
    261102,
    "wrl",
    "This binary has been compiled to output VRML2 files!\n"
    "\"drxcp.bat\" for copying the textures will be created in the current directory.\n",
    "#VRML V2.0 utf8\n\n\n",
    true,
    Revision::kWalkLevels,
};

namespace {

struct TriangleBlockInfo {
  std::size_t count_pos;  // where its triangle count lies
  unsigned t;
  std::size_t field_pos;
  const std::uint8_t* field;
};

TriangleBlockInfo triangle_block(const Run& run, std::size_t count_pos) {
  TriangleBlockInfo b;
  b.count_pos = count_pos;
  b.t = run.buf.u16(b.count_pos);
  b.field_pos = b.count_pos + 2 + 6 * static_cast<std::size_t>(b.t);
  b.field = run.buf.bytes(b.field_pos, 2);
  return b;
}

// The material line of a triangle section, with the same values as the reader's.
void section_material_line(Run& run, const TriangleBlockInfo& b) {
  run.out.print("# pre-read [COR]: tri-material: %02x/%02x (%d)  [ %02x %02x @ %08x ]\n\n",
                b.field[0], run.maxobj, b.field[0], b.field[0], b.field[1], b.field_pos);
}

void appearance(Run& run, unsigned m, bool first) {
  Out& out = run.out;
  out.lit("   children [\n   Shape {\n     appearance Appearance {\n");
  const char* name = m != 0 ? run.mat.mats[m - 1] : "";
  if (name[0] != 0 && !unsafe_texture_name(name)) {
    // The copy script stores each texture under its blank-free name.
    out.print("         texture ImageTexture { url \"%s\" }\n", run.mat.splmats[m - 1]);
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

// "%s           %d %d %d -1,\n" a triangle, "-1]\n" closing the last.
void index_list(Run& run, const TriangleBlockInfo& b) {
  Out& out = run.out;
  const bool kill = run.KILL == 1;
  const bool comment = kill || b.t == 1;
  if (kill) out.lit("# ");
  out.lit("           coordIndex [\n");
  const std::uint8_t* tri = run.buf.bytes(b.count_pos + 2, 6 * static_cast<std::size_t>(b.t));
  for (unsigned j = 0; j < b.t; ++j, tri += 6) {
    char* p = out.reserve(64);
    p[0] = '#';
    p[1] = ' ';
    p += comment ? 2 : 0;
    std::memcpy(p, "                ", 16);
    p = fast::dec_u32(p + 11, static_cast<std::uint32_t>(tri[0] | tri[1] << 8));
    *p++ = ' ';
    p = fast::dec_u32(p, static_cast<std::uint32_t>(tri[2] | tri[3] << 8));
    *p++ = ' ';
    p = fast::dec_u32(p, static_cast<std::uint32_t>(tri[4] | tri[5] << 8));
    std::memcpy(p, j + 1 < b.t ? " -1,\n" : " -1]\n", 5);
    out.commit(p + 5);
  }
  // An empty list still closes, so that the world stays valid.
  if (b.t == 0) out.print("%s           ]\n", comment ? "# " : "");
}

// The reader's lines of one triangle block inside a triangle section.
void section_block(Run& run, const TriangleBlockInfo& b, int f, bool with_indices) {
  Out& out = run.out;
  write_triangle_count_line(run, static_cast<unsigned>(f), b.t, b.count_pos + 2);
  section_material_line(run, b);
  if (b.t == 1) out.lit(kCollisionNote);
  if (run.KILL == 1) out.lit(kLodNote);
  if (with_indices) index_list(run, b);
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

std::size_t VrmlBackend::vertex_area(Run& run, std::size_t p0) {
  Out& out = run.out;
  // The whole block is checked against the file before any of it is written, so a
  // damaged block never leaves a node open.
  const std::size_t end = mesh_block_end(run, p0);
  const unsigned n = run.buf.u16(p0);
  const std::size_t tb_pos = p0 + 2 + 32 * static_cast<std::size_t>(n);
  const unsigned blocks = run.buf.u8(tb_pos);

  if (blocks == 0) {
    write_area_line(run, p0);
    write_vertex_count_line(run, n);
    write_triangle_blocks_line(run, blocks, tb_pos);
    ++run.obj;
    run.KILL = 0;
    return end;
  }

  // The three lists in one pass over the records, each vertex placed once; large
  // blocks in chunks of vertices on several threads, each chunk into texts of its
  // own that follow one another in the lists.
  const Placement pm = placement_matrix(run.object_tf);
  const std::uint8_t* recs = run.buf.bytes(p0 + 2, 32 * static_cast<std::size_t>(n));
  // Without helpers the lists are one chunk, written one vertex after the other.
  const unsigned chunk = run.pool.helpers() == 0 ? std::max(n, 1u) : 4096;
  const unsigned chunks = n == 0 ? 1 : (n + chunk - 1) / chunk;
  if (chunks_.size() < chunks) chunks_.resize(chunks);
  run.pool.for_each(chunks, [&](unsigned c) {
    const unsigned begin = c * chunk;
    const unsigned stop = std::min(n, begin + chunk);
    ListChunk& lists = chunks_[c];
    ListWriter points(lists.points, stop - begin), normals(lists.normals, stop - begin),
        texcoords(lists.texcoords, stop - begin);
    using fast::fixed6_sep;
    for (unsigned i = begin; i < stop; ++i) {
      const bool last = i + 1 == n;
      float f[8];
      std::memcpy(f, recs + 32 * static_cast<std::size_t>(i), sizeof f);
      float v[3];
      placevertex(run, pm, f, v);
      char* p = points.begin_line();
      points.end_line(fixed6_sep(fixed6_sep(fixed6_sep(p, v[0], ' '), v[1], ' '), v[2], 0) - 1,
                      last);
      placenormal(run, pm, f + 3, v);
      p = normals.begin_line();
      normals.end_line(fixed6_sep(fixed6_sep(fixed6_sep(p, v[0], ' '), v[1], ' '), v[2], 0) - 1,
                       last);
      p = texcoords.begin_line();
      texcoords.end_line(fixed6_sep(fixed6_sep(p, f[6], ' '), -f[7], 0) - 1, last);
    }
    points.finish(n == 0);
    normals.finish(n == 0);
    texcoords.finish(n == 0);
  });
  auto list = [&](TextBuf ListChunk::*text) {
    for (unsigned c = 0; c < chunks; ++c) out.lit((chunks_[c].*text).view());
  };

  const std::string def = vrml_def_name(run.this_mat);
  const bool needs_lead = def.empty() || (def[0] >= '0' && def[0] <= '9') || def[0] == '+' ||
                          def[0] == '-';
  const char* lead = needs_lead ? "_" : "";

  std::vector<TriangleBlockInfo> info;
  std::size_t at = find_triangle_block(run, p0, 0);
  while (info.size() < blocks) {
    info.push_back(triangle_block(run, at));
    at = info.back().field_pos + 2;
  }

  for (int d = 0; d < static_cast<int>(blocks); ++d) {
    const TriangleBlockInfo& b = info[static_cast<std::size_t>(d)];
    if (d == 0) {
      write_material_line(run, b.field, b.field_pos);
      write_area_line(run, p0);
      out.print("DEF %s%s-lod%d Transform {\n", lead, def.c_str(), run.lod);
    } else {
      write_area_line(run, p0);
      write_material_line(run, b.field, b.field_pos);
      out.print("DEF %s%s-lod%d-%d Transform {\n", lead, def.c_str(), run.lod, d);
    }
    appearance(run, b.field[0], d == 0);
    out.lit(
        "     geometry IndexedFaceSet {\n           ccw FALSE\n           solid TRUE\n"
        "           coord Coordinate { point [\n");
    write_vertex_count_line(run, n);
    list(&ListChunk::points);
    out.lit("           normal Normal { vector [\n");
    list(&ListChunk::normals);
    out.lit("           texCoord TextureCoordinate { point [\n");
    list(&ListChunk::texcoords);

    write_triangle_blocks_line(run, blocks, tb_pos);
    if (d == 0) {
      section_block(run, b, 0, true);
    } else {
      out.print("# DAS_NF: %d / %d \n", d, static_cast<int>(blocks));
      for (int f = 0; f <= d; ++f) section_block(run, info[static_cast<std::size_t>(f)], f, f == d);
    }
    out.lit("     }\n   }\n ]\n}\n");
  }
  ++run.obj;
  run.KILL = 0;
  return end;
}

}  // namespace drx
