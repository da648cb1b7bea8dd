// Annotation lines: hex-and-character dumps, float lines and the two-name field of
// node records.
#include "reader.h"

namespace drx {

// Prints scene bytes found at offsets the caller passes in; no read position is kept here. The
// dump and float-line functions that return a value give the offset just after their range, so
// calls can be chained. print2names returns a length instead, and also leaves the object name in
// run.walk.this_mat.
char showchar(std::uint8_t c) { return c >= 0x20 && c <= 0x7e ? static_cast<char>(c) : '.'; }

// A dump that reaches past the end of the file shows the bytes the file has.
void printrhex(Run& run, std::size_t start, std::size_t end) {
  Out& out = run.out;
  if (end > run.buf.size()) end = run.buf.size();
  // A start at or past the clamped end gives n = 0, so the unsigned subtraction cannot wrap; p is
  // then null and no loop reads it.
  const std::size_t n = end > start ? end - start : 0;
  const std::uint8_t* p = n ? run.buf.bytes(start, n) : nullptr;
  for (std::size_t i = 0; i < n; ++i) out.print("%02x ", p[i]);
  out.lit("   ");
  if (n <= 15) {
    for (std::size_t i = 0; i < n; ++i) out.ch(' ');
  }
  for (std::size_t i = 0; i < n; ++i) out.ch(showchar(p[i]));
  out.ch('\n');
}

std::size_t printhex(Run& run, std::size_t start, std::size_t end) {
  run.out.lit("# ");
  printrhex(run, start, end);
  // The caller's end comes back unclamped, even when the dump was cut short.
  return end;
}

// Writes no "# " prefix, so a caller that needs a comment line must print it first.
void printrfloats(Run& run, int n, std::size_t start) {
  for (int i = 0; i < n; ++i) {
    run.out.f(run.buf.f32(start + 4 * static_cast<std::size_t>(i)));
    run.out.ch(' ');
  }
  run.out.ch('\n');
}

std::size_t printfloats(Run& run, int n, std::size_t start) {
  for (int i = 0; i < n; ++i) {
    const std::size_t p = start + 4 * static_cast<std::size_t>(i);
    const std::uint8_t* b = run.buf.bytes(p, 4);
    run.out.print("# [%2d] %02x %02x %02x %02x --> %f\n", i, b[0], b[1], b[2], b[3],
                  run.buf.f32(p));
  }
  return start + 4 * static_cast<std::size_t>(n);
}

std::size_t print2names(Run& run, std::size_t start) {
  Out& out = run.out;
  const std::size_t l1 = run.buf.u8(start);
  const std::uint8_t* name1 = run.buf.bytes(start + 1, l1);
  if (l1 > 0) {
    // The object name keeps the bytes above 0x20, at most 39 of them.
    std::size_t n = 0;
    for (std::size_t i = 0; i < l1 && n < sizeof run.walk.this_mat - 1; ++i) {
      if (name1[i] > 0x20) run.walk.this_mat[n++] = static_cast<char>(name1[i]);
    }
    // A nonzero length whose bytes are all 0x20 or below leaves an empty string, not "ROBJ".
    run.walk.this_mat[n] = 0;
  } else {
    std::strcpy(run.walk.this_mat, "ROBJ");
  }
  out.print("# Name1 [%02x]:  ", static_cast<unsigned>(l1));
  out.name_bytes(name1, l1);
  out.ch('\n');

  const std::size_t l2 = run.buf.u8(start + 1 + l1);
  const std::uint8_t* name2 = run.buf.bytes(start + 2 + l1, l2);
  out.print("# Name2 [%02x]:  ", static_cast<unsigned>(l2));
  out.name_bytes(name2, l2);
  out.ch('\n');
  // Counts both length bytes: l1 = 3 and l2 = 5 put the second length at start + 4 and return 10.
  return l1 + l2 + 2;
}

}  // namespace drx
