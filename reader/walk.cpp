// The block stream walk: frames each block by its 3-byte code, classifies it, writes
// its annotation and hands node and mesh blocks to their readers.
#include <cassert>

#include "reader.h"

namespace drx {

namespace {

enum class BlockClass { kMember, kHead, kObject, kGroup, kUnknownTf, kNothing, kDebug, kUnrecognised };

struct ClassInfo {
  BlockClass cls;
  int tail;
  const char* label;
};

ClassInfo classify(std::uint32_t code) {
  switch (code >> 16) {
    case 0x01:
      return {BlockClass::kObject, 3, "--> 10 FL, ST9(2FN)  "};
    case 0x06:
      return {BlockClass::kGroup, 0, "--> 10 FL, ST9(2FN), 6 FL  "};
    case 0x05:
      return {BlockClass::kUnknownTf, 0, "--> 10 FL, ST7d(2FN), 4 FL  "};
    default:
      break;
  }
  switch (code) {
    case 0x020000:
      return {BlockClass::kNothing, 2, "--> NOTHING  "};
    case 0x003200:
      return {BlockClass::kNothing, 12, "--> NOTHING  "};
    case 0x120000:
      return {BlockClass::kDebug, 0, "--> DEBUG "};
    case 0x120300:
    case 0x121400:
      return {BlockClass::kDebug, 2, "--> DEBUG "};
    default:
      return {BlockClass::kUnrecognised, 0, nullptr};
  }
}

void advance_blox(Run& run) {
  if (++run.walk.BLOX >= MAXBLOX) {
    table_limit(run, "MAXBLOX", "blocks");
  }
}

// The class line and the tail line after it; returns the position after the tail.
std::size_t class_and_tail(Run& run, std::uint32_t code, const ClassInfo& c, std::size_t p,
                           std::uint8_t tail[12]) {
  const std::size_t n = static_cast<std::size_t>(c.tail);
  if (n != 0) std::memcpy(tail, run.buf.bytes(p, n), n);
  Out& out = run.out;
  out.print("# %02x %02x %02x ", code >> 16, code >> 8 & 0xff, code & 0xff);
  out.lit(c.label);
  if (n == 0) {
    out.lit("[ notail ]\n");
  } else if (c.cls == BlockClass::kHead) {
    out.print("[ tail: %02x %02x %02x %02x = %f ]\n", tail[0], tail[1], tail[2], tail[3],
              run.buf.f32(p));
  } else {
    out.lit("[ tail: ");
    for (std::size_t i = 0; i < n; ++i) out.print("%02x ", tail[i]);
    out.lit("]\n");
  }
  return p + n;
}

// The code of the block at p, past any zero codes outside a level-of-detail run.
std::uint32_t block_code(Run& run, std::size_t& p) {
  std::uint32_t code = run.buf.code(p, 3);
  p += 3;
  while (run.walk.lod == 0 && code == 0) {
    run.out.lit("# 0-type -> retrying!\n");
    code = run.buf.code(p, 3);
    p += 3;
  }
  return code;
}

// The 0.37 reader: inside a level-of-detail run every block is the next level's
// mesh; a code of 1 to 9 heads a run of that many levels; a code whose class is in
// its last byte has a count in front of it, which is skipped.
ClassInfo classify_in_walk(Run& run, std::uint32_t& code, std::size_t& p) {
  Out& out = run.out;
  out.print("# lod is %d\n", run.walk.lod);
  if (run.walk.lod > 0) {
    out.print("# this is a level of detail block at level %d\n", run.walk.lod);
    --run.walk.lod;
    return {BlockClass::kMember, 1, "--> Vertex-Area "};
  }
  if (code <= 9) {
    out.print("# setting this block to level of detail %d\n", code);
    run.walk.lod = static_cast<int>(code) - 1;
    run.walk.head_lod = run.walk.lod;
    return {BlockClass::kHead, 4, "--> Vertex-Area "};
  }
  const std::uint32_t high = code >> 16;
  const std::uint32_t low = code & 0xff;
  if (high == 1 || high == 5 || high == 6) {
    out.lit("# NORMAL CASE...\n");
  } else if (low == 1 || low == 5 || low == 6) {
    // The code's last byte begins the real code; the two before it are skipped.
    const std::uint32_t skipped = code >> 8;
    const std::uint32_t fresh = run.buf.code(p - 1, 3);
    out.print("# ANZAHL CASE: %04x --> skipping to ", skipped);
    p += 2;
    code = fresh;
    out.print(" OTYPE= %06x\n", code);
  } else {
    out.lit("# UNKNOWN CASE...\n");
  }
  return classify(code);
}

// Reads the block of class c whose tail begins at p; returns the position after it.
std::size_t read_block(Run& run, const ClassInfo& c, std::uint32_t code, std::size_t p) {
  Out& out = run.out;
  std::uint8_t tail[12] = {};
  switch (c.cls) {
    case BlockClass::kDebug:
      p = class_and_tail(run, code, c, p, tail);
      out.lit("\n\n# ***** ENTERING DEBUG MODE *****\n\n");
      run.walk.stop = true;
      return p;
    case BlockClass::kHead:
    case BlockClass::kMember:
      p = class_and_tail(run, code, c, p, tail);
      if (c.cls == BlockClass::kMember) run.walk.KILL = run.settings.kill_switch ? 1 : 0;
      p = read_mesh_block(run, p);
      run.walk.KILL = 0;
      return p;
    case BlockClass::kNothing:
      advance_blox(run);
      return class_and_tail(run, code, c, p, tail);
    case BlockClass::kObject:
    case BlockClass::kGroup:
    case BlockClass::kUnknownTf: {
      advance_blox(run);
      p = class_and_tail(run, code, c, p, tail);
      const NodeKind kind = c.cls == BlockClass::kGroup    ? NodeKind::kGroup
                            : c.cls == BlockClass::kObject ? NodeKind::kObject
                                                           : NodeKind::kUnknownTransform;
      return readnode(run, kind, code, tail, run.walk.BLOX, p);
    }
    case BlockClass::kUnrecognised:
      out.lit("\n\n# **ERROR** Blocktype not found!\n\n# Unknown-Block:\n");
      for (int line = 0; line < 20 && p < run.buf.size(); ++line) {
        out.print("# [%08x] ", p);
        printrhex(run, p, p + 16);
        p += 16;
      }
      run.walk.stop = true;
      return p;
  }
  return p;
}

}  // namespace

void walk_blocks(Run& run, std::size_t p) {
  Out& out = run.out;
  run.walk.obj = 0;
  run.walk.lod = 0;
  run.walk.vertices = 0;
  reset_transforms(run);

  const int count = run.buf.u16(p);
  p += 2;
  out.print("# \n# total blocks in file = %04x ( %d )\n# \n", count, count);
  if (count > MAXBLOX) {
    table_limit(run, "MAXBLOX", "blocks");
  }
  run.walk.BLOX = 0;
  run.walk.stop = false;

  // Every pass moves p forward by at least the 3 bytes of a code, and every reader
  // returns a position at or after the one it was given: the walk cannot loop.
  while (!run.walk.stop && run.buf.has(p, 8)) {
    // Once standard output has failed, the rest of the scene would be formatted
    // for nothing: the run ends with status 1, without side files.
    if (out.broken()) throw Exit{1};
    // The batch's interruption: the conversion ends here, its output unfinished.
    if (run.stop && run.stop->load(std::memory_order_relaxed)) throw Stopped{};
    const std::size_t block_start = p;
    std::uint32_t code = block_code(run, p);
    out.print("\n# .\n# Vertex-Blocktype %06x @ %08x  BLOX %d/%d\n", code, p, run.walk.BLOX, count);
    const ClassInfo c = run.settings.object_levels() ? classify(code) : classify_in_walk(run, code, p);
    if (c.cls == BlockClass::kDebug) out.lit("# **ANIMATION-TYPE??  \n");
    p = read_block(run, c, code, p);
    // The progress the comment above the loop promises: a reader that returned a
    // position behind its block would make the walk read the same bytes again.
    assert(p > block_start);
    (void)block_start;
  }
  if (!run.walk.stop && p < run.buf.size()) {
    out.print("\n\n# this is the rest:\n# [%08x]  ", p);
    printrhex(run, p, run.buf.size());
  }
}

}  // namespace drx
