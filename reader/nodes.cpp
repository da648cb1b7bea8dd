// Node records: group, object and unknown-transform blocks, each with a transform
// that groups and objects compose with their parent's row of the transform table.
#include "dravexls.h"

namespace drx {

namespace {

using ld = long double;

void read_transform(const Run& run, std::size_t p, Transform& t) {
  float v[10];
  for (int i = 0; i < 10; ++i) v[i] = run.buf.f32(p + 4 * static_cast<std::size_t>(i));
  t.load(v);
}

void transform_lines(Out& out, const char* prefix, const char* kind, const float v[10]) {
  out.print("# %s %s translation:  %f, %f, %f\n", prefix, kind, v[0], v[1], v[2]);
  out.print("# %s %s scale:        %f, %f, %f\n", prefix, kind, v[3], v[4], v[5]);
  out.print("# %s %s quaternion:   %f, %f, %f, %f\n", prefix, kind, v[6], v[7], v[8], v[9]);
}

void transform_lines(Out& out, const char* prefix, const char* kind, const Transform& t) {
  float v[10];
  t.store(v);
  transform_lines(out, prefix, kind, v);
}

// Group and object records: PRE lines, composition with the parent row unless the
// node names itself, the resulting lines, and the row.
void compose_with_parent(Run& run, Transform& t, int p, bool lines, const char* kind) {
  Out& out = run.out;
  if (lines) transform_lines(out, "PRE", kind, t);
  if (p != run.walk.BLOX) {
    if (lines) {
      out.lit("# ...\n");
      transform_lines(out, "RED", kind, run.walk.tab.trafo[p]);
    }
    compose(t, run.walk.tab.trafo[p]);
  }
  if (lines) {
    out.lit("# ...\n");
    transform_lines(out, "[T]", kind, t);
  }
  t.store(run.walk.tab.trafo[run.walk.BLOX]);
}

bool object_subtype_ok(unsigned s) {
  switch (s) {
    case 0x08: case 0x09: case 0x10: case 0x11: case 0x1c: case 0x1d: case 0x3d:
      return true;
    default:
      return false;
  }
}

std::size_t read_group(Run& run, int p_ref, std::size_t p) {
  Out& out = run.out;
  if (run.settings.object_levels()) run.backend.node_listing(run, 2, p);
  read_transform(run, p, run.walk.group_tf);
  compose_with_parent(run, run.walk.group_tf, p_ref, true, "Group");
  const unsigned subtype = run.buf.u8(p + 40);
  out.print("# subtype: %02x\n", subtype);
  std::size_t q = p + 41;
  if (subtype == 0x09) {
    q += print2names(run, q);
  } else {
    out.lit("# **error2** subtype not found!\n");
    run.walk.stop = true;
  }
  return printfloats(run, 6, q);
}

std::size_t read_object(Run& run, std::uint32_t code, int p_ref, std::size_t p) {
  Out& out = run.out;
  const bool object_levels = run.settings.object_levels();
  if (object_levels) run.backend.node_listing(run, 3, p);
  read_transform(run, p, run.walk.object_tf);
  compose_with_parent(run, run.walk.object_tf, p_ref, !object_levels, "Object");
  const unsigned subtype = run.buf.u8(p + 40);
  std::size_t q = p + 41;
  if (!object_levels) {
    out.print("# subtype: %02x\n", subtype);
    if (object_subtype_ok(subtype)) {
      q += print2names(run, q);
    } else {
      out.lit("# **error3** subtype not found!\n");
      run.walk.stop = true;
    }
    return q;
  }
  // The 0.38 reader: a mesh reference behind the names, and the object's level
  // list behind a reference of 0.
  out.print("# unknown char: %02x\n", subtype);
  q += print2names(run, q);
  const unsigned middle = code >> 8 & 0xff;
  if (middle == 0x00 || middle == 0x03) {
    const int ref = run.buf.i16(q);
    q += 2;
    out.print("# MeshReference %d\n", ref);
    if (ref == 0) return read_level_list(run, q);
    out.lit("# what to do??\n");
  }
  out.lit("# ERROR. HERE'S SOMETHING I DONT UNDERSTAND\n");
  return q;
}

std::size_t read_unknown_transform(Run& run, std::size_t p) {
  Out& out = run.out;
  if (run.settings.object_levels()) run.backend.node_listing(run, 4, p);
  read_transform(run, p, run.walk.object_tf);
  out.lit("# [T] ...\n");
  transform_lines(out, "[T]", "???", run.walk.object_tf);
  run.walk.object_tf.store(run.walk.tab.trafo[run.walk.BLOX]);

  const unsigned subtype = run.buf.u8(p + 40);
  std::size_t q = p + 41;
  if (run.settings.object_levels()) {
    out.print("# unknown char: %02x\n", subtype);
    q += print2names(run, q);
  } else {
    out.print("# subtype: %02x\n", subtype);
    if (subtype == 0x7d) {
      q += print2names(run, q);
    } else {
      out.lit("# **error** subtype not found!\n");
      run.walk.stop = true;
    }
  }
  q = printfloats(run, 2, q);
  const std::int32_t v = run.buf.i32(q);
  out.print("# anz. vert= %d = %08x\n", v, v);
  const std::int32_t t = run.buf.i32(q + 4);
  out.print("# anz. tris= %d = %08x\n", t, t);
  q += 8;
  // 12 bytes a vertex and 6 a triangle, in 32-bit wrapping arithmetic. A length
  // that is negative as a signed value is far beyond any file: it can only be
  // stepped over as a truncation, never backwards.
  const std::uint32_t len =
      12u * static_cast<std::uint32_t>(v) + 6u * static_cast<std::uint32_t>(t);
  out.print("# skipping vertices and tris @ %08x len=%08x\n", q, len);
  run.buf.need(q, len);
  q += len;
  out.lit("# this skipping is _not_ necessary!!!!\n# it's simply because I'm too lazy to fix it...\n");
  out.lit("# bounding box?:\n");
  q = printfloats(run, 6, q);
  const unsigned s = run.buf.u8(q);
  out.print("# Anzahl Seltsame Bloecke: %d [%02x] @ %08x\n", s, s, q);
  q += 1;
  for (unsigned i = 0; i < s; ++i) {
    const unsigned k = run.buf.u8(q);
    const std::int32_t something = run.buf.i32(q + 1);
    out.print("# something (int): %d ( %08x ) @ %08x\n", something, something, q + 1);
    out.lit("# bounding box?:\n");
    printfloats(run, 6, q + 5);
    out.print("# Triple-Floats = %d [%02x] @ %08x\n", k, k, q);
    std::size_t r = q + 29;
    for (unsigned j = 0; j < k; ++j) {
      const float a = run.buf.f32(r), b = run.buf.f32(r + 4), c = run.buf.f32(r + 8);
      out.print("# [%02x]  %f %f %f \n", j, a, b, c);
      r += 12;
    }
    q = r;
  }
  return q;
}

}  // namespace

void reset_transforms(Run& run) {
  run.walk.object_tf = Transform{0, 0, 0, 1, 1, 1, 0, 0, 0, 0};
  run.walk.group_tf = Transform{0, 0, 0, 1, 1, 1, 1, 0, 0, 0};
  Transform{0, 0, 0, 1, 1, 1, 1, 0, 0, 0}.store(run.walk.tab.trafo[0]);
  run.walk.tab.trafref[0] = -1;
  run.walk.tab.traftype[0] = -1;
}

// t <- parent composed with t: translations add, scales multiply, rotations by the
// Hamilton product parent (x) t with the first component as the real part. Each
// result is evaluated in extended precision and rounded once to float.
void compose(Transform& t, const float parent[10]) {
  t.tx = static_cast<float>(static_cast<ld>(t.tx) + parent[0]);
  t.ty = static_cast<float>(static_cast<ld>(t.ty) + parent[1]);
  t.tz = static_cast<float>(static_cast<ld>(t.tz) + parent[2]);
  t.sx = static_cast<float>(static_cast<ld>(t.sx) * parent[3]);
  t.sy = static_cast<float>(static_cast<ld>(t.sy) * parent[4]);
  t.sz = static_cast<float>(static_cast<ld>(t.sz) * parent[5]);
  const ld a1 = parent[6], a2 = parent[7], a3 = parent[8], a4 = parent[9];
  const ld b1 = t.rx, b2 = t.ry, b3 = t.rz, b4 = t.rw;
  t.rx = static_cast<float>(a1 * b1 - a2 * b2 - a3 * b3 - a4 * b4);
  t.ry = static_cast<float>(a1 * b2 + a2 * b1 + a3 * b4 - a4 * b3);
  t.rz = static_cast<float>(a1 * b3 + a3 * b1 + a4 * b2 - a2 * b4);
  t.rw = static_cast<float>(a1 * b4 + a4 * b1 + a2 * b3 - a3 * b2);
}

std::size_t readnode(Run& run, int kind, std::uint32_t code, const std::uint8_t tail[3],
                     int BLOX, std::size_t p) {
  const int p_ref = kind == 3 ? tail[1] : static_cast<int>(code >> 8 & 0xff);
  run.walk.tab.traftype[BLOX] = kind;
  run.walk.tab.trafref[BLOX] = p_ref;
  if (kind == 2 || kind == 3) {
    run.out.print("# [%s] BLOX = %02x -- transBLOX = %02x [ref-type=%d]\n",
                  kind == 2 ? "2.Grp" : "3.Obj", BLOX, p_ref, run.walk.tab.traftype[p_ref]);
  }
  std::size_t q;
  switch (kind) {
    case 2:
      q = read_group(run, p_ref, p);
      break;
    case 3:
      q = read_object(run, code, p_ref, p);
      break;
    default:
      q = read_unknown_transform(run, p);
      break;
  }
  // A record whose subtype is not accepted has no name of its own.
  if (!run.walk.stop) run.backend.node_read(run, kind, code, p);
  return q;
}

}  // namespace drx
