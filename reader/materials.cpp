// The 16-byte scene header and the material section: one record per material with
// its colours and texture file names.
#include "reader.h"

namespace drx {

namespace {

// Walks the material records behind the 16-byte header, echoing each as comment lines and filling
// one row of the material table per ordinary record. A record's leading 32-bit code is looked up
// in a fixed table that gives its size and its number of file names. Names vary in length, so a
// record's start is known only once the one before it has been read. The walk ends when the
// counter in run.walk reaches the header's count or at a code the table lacks, and returns the
// position reached.
enum Layout { k44, k48, kSpecial };

struct MaterialType {
  std::uint32_t code;
  Layout layout;
  int names;
};

constexpr MaterialType kMaterialTypes[] = {
    {0x01000000, k44, 0}, {0x01008000, k44, 0}, {0x01000010, k44, 1}, {0x01000400, k44, 1},
    {0x01000600, k44, 1}, {0x01002404, k44, 1}, {0x01008400, k44, 1}, {0x01008600, k44, 1},
    {0x0100a400, k44, 1}, {0x01800010, k44, 1}, {0x01800404, k44, 1}, {0x01800420, k44, 1},
    {0x01800430, k44, 1}, {0x01800520, k44, 1}, {0x01808400, k44, 1}, {0x01808420, k44, 1},
    {0x01808430, k44, 1}, {0x01808480, k44, 1}, {0x0180a480, k44, 1}, {0x01800440, k44, 2},
    {0x01800446, k44, 2}, {0x01808440, k44, 2}, {0x01808450, k44, 2}, {0x01848810, k48, 2},
    {0x01010c00, k48, 2}, {0x01018c00, k48, 2}, {0x0101ac04, k48, 2}, {0x01040c00, k48, 2},
    {0x01048c00, k48, 2}, {0x01058c00, k48, 2}, {0x01118c00, k48, 2}, {0x01830c80, k48, 2},
    {0x01950800, k48, 2}, {0x01848c40, k48, 3}, {0x01858c40, k48, 3}, {0x01918c40, k48, 3},
    {0x14000000, kSpecial, 0}, {0x1e010000, kSpecial, 0},
};

// A null result is how read_materials notices that the records have ended early.
const MaterialType* find_type(std::uint32_t code) {
  for (const MaterialType& t : kMaterialTypes) {
    if (t.code == code) return &t;
  }
  return nullptr;
}

// With a null dst the values are printed but not kept, as for the second spare of the 48-byte
// layout.
void colours(Run& run, const char* label, int n, std::size_t p, float* dst) {
  run.out.lit(label);
  printrfloats(run, n, p);
  for (int i = 0; i < n; ++i) {
    if (dst) dst[i] = run.buf.f32(p + 4 * static_cast<std::size_t>(i));
  }
}

// Shows a file name and returns the position after it. The comment line shows the
// name up to its first zero byte; the row keeps at most 39 bytes of it, with its
// verdict, also when a later name of the record is cut off by the end of the file.
std::size_t file_name(Run& run, int which, std::size_t p, MaterialRow& row) {
  const std::size_t len = run.buf.u8(p);
  const std::uint8_t* name = run.buf.bytes(p + 1, len);
  if (run.settings.object_levels()) {
    run.out.print("# %08x --> Filename%d[%02x] = ", p + 1, which, static_cast<unsigned>(len));
  } else {
    run.out.print("# Filename%d[%02x] = ", which, static_cast<unsigned>(len));
  }
  // A third name is only shown. Names 1 and 2 write the same row fields, so a record with two or
  // more names keeps the second.
  if (which == 3) {
    run.out.name_bytes(name, len);
  } else {
    run.out.name_str(name, len);
    const std::size_t keep = len < 39 ? len : 39;
    std::memcpy(row.texture, name, keep);
    row.texture[keep] = 0;
    std::size_t n = 0;
    for (const char* c = row.texture; *c; ++c) {
      // The copy without blanks stops at the first zero byte, so "a b" gives "ab"; it is never
      // longer than texture.
      if (*c != ' ') row.blank_free[n++] = *c;
    }
    row.blank_free[n] = 0;
    row.usable = row.texture[0] != 0 && !unsafe_texture_name(row.texture);
  }
  run.out.ch('\n');
  return p + 1 + len;
}

}  // namespace

std::size_t read_materials(Run& run) {
  Out& out = run.out;
  out.lit("# HEADER:\n");
  printhex(run, 0, 16);
  out.ch('\n');
  MaterialTable& mat = run.walk.mat;
  mat.declared = run.buf.u16(14);
  if (mat.declared > MAXMATS) {
    table_limit(run, "MAXMATS", "materials");
  }
  std::size_t p = 16;
  run.walk.obj = 0;
  for (;;) {
    const std::uint32_t code = run.buf.code(p, 4);
    const MaterialType* type = find_type(code);
    if (!type) {
      out.print("\n# Pos: %08x   type: %08x   **UNKNOWN TYPE!!**\n\n", p, code);
      for (std::size_t line = 0; line < 16; ++line) {
        const std::size_t at = p + 16 * line;
        if (at >= run.buf.size()) break;
        printhex(run, at, at + 16);
      }
      out.ch('\n');
      mat.section_end = p;
      return p;
    }
    const std::size_t record_pos = p;
    if (type->layout == kSpecial) {
      // Cancels the increment at the end of the loop, so a special record uses up no material
      // number: at 5 the counter drops to 4 and returns to 5. No row may be indexed in between.
      --run.walk.obj;
    } else if (run.walk.obj >= MAXMATS) {
      // Only a header count of 0 lets the records run past the tables.
      table_limit(run, "MAXMATS", "materials");
    }
    const std::size_t size = type->layout == k44 ? 44 : type->layout == k48 ? 48 : 17;
    // One byte more than the fixed part, because a length byte follows it even in records without
    // names.
    run.buf.need(p, size + 1);
    out.print("# Pos: %08x   type: %08x   material: %04x/%04x (%d)\n", p, code, run.walk.obj,
              mat.declared, mat.declared);
    float* row = type->layout == kSpecial ? nullptr : mat.rows[run.walk.obj].colours;
    if (type->layout == kSpecial) {
      printhex(run, p, p + 17);
    } else {
      // The row takes ten floats: three colours of three, then the first spare at index 9.
      colours(run, "# ambient: ", 3, p + 4, row);
      colours(run, "# diffuse: ", 3, p + 16, row + 3);
      colours(run, "# emissive: ", 3, p + 28, row + 6);
      if (type->layout == k44) {
        colours(run, "# spare  ", 1, p + 40, row + 9);
      } else {
        colours(run, "# spare1 ", 1, p + 40, row + 9);
        colours(run, "# spare2 ", 1, p + 44, nullptr);
      }
    }
    p += size;
    if (type->names == 0) {
      p += 1;  // the first length byte is there also without names
    } else {
      for (int which = 1; which <= type->names; ++which) {
        p = file_name(run, which, p, mat.rows[run.walk.obj]);
      }
    }
    // Filled in only after the names, since record_end is the position behind the last one.
    if (type->layout != kSpecial) {
      MaterialRow& r = mat.rows[run.walk.obj];
      r.record_pos = record_pos;
      r.record_end = p;
      r.code = code;
      r.layout = static_cast<int>(size);
      r.names = type->names;
    }
    ++run.walk.obj;
    mat.read = run.walk.obj;
    // Tested after a record, so with a count of 0 an ordinary first record moves the counter to 1
    // and past the match.
    if (run.walk.obj == mat.declared) {
      out.lit("\n\n# all objects read -- entering vertice-block mode\n");
      out.ch('\n');
      mat.section_end = p;
      return p;
    }
    out.ch('\n');
  }
}

}  // namespace drx
