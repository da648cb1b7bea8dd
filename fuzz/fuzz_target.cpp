// libFuzzer entry point for one of the four programs, chosen by DRX_FUZZ_PROG
// (0 vrml, 1 obj, 2 hack, 3 gltf) when it is compiled. Every input is converted with the
// kill switch off and on, and a prefix of it once more, with standard output to a
// sink that keeps only what the checks need and side files in memory. Besides what
// the sanitizers and libFuzzer's time and memory limits catch, a run aborts when:
//   - the status is not 0 (memory side files cannot fail, so every end is 0);
//   - a line "# **ERROR** unexpected end of file @ ..." is not the last line, or
//     appears twice;
//   - the output does not end at a line end;
//   - a side file is missing (drxcp.bat for vrml and obj, drxls.mtl for obj),
//     unless a table limit ended the run before them;
//   - the conversion with the kill switch on holds more heap at one time than
//     2 MiB plus 16 bytes for every byte of the input (the tables, the output
//     buffer and the side files' text take the fixed part);
//   - the output of the prefix, without its truncation line and without the dump
//     lines (which show the bytes the file has), is not a prefix of the output of
//     the whole input without its dump lines. The prefix's length is the input's
//     size times its last byte / 256, so the fuzzer steers the cut.
// dravexls-gltf writes a GLB instead, and its messages to the error stream, and
// may hold 64 bytes of heap for every byte of input rather than 16; there
// a run aborts when the GLB fails the checks of tests/glb_reader.h (valid whatever
// a viewer does with it), when a message line other than the last is the
// truncation line, or when the prefix's GLB has nodes that the whole input's
// does not have in the same places (but for the visible mesh of the block the
// prefix ends in, which a prefix that holds only its collision triangles lacks). The whole input is converted once more with a
// texture folder in memory (a.bmp and A.BMP, one small picture; b.bmp, the input
// itself; c.bmp, the input as the pixels of a 24-bit BMP): there a run aborts when
// the GLB fails the same checks, when a message is neither a texture's line nor one
// of the untextured run, or when the BIN chunk does not begin with the untextured
// run's.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <sanitizer/allocator_interface.h>

#include "gltf/gltf_backend.h"
#include "hack/hack_writer.h"
#include "obj/obj_writer.h"
#include "reader/reader.h"
#include "tests/glb_reader.h"
#include "vrml/vrml_writer.h"

#ifndef DRX_FUZZ_PROG
#error "DRX_FUZZ_PROG must be 0 (vrml), 1 (obj), 2 (hack) or 3 (gltf)"
#endif

// The checks are the harness, not code under test: no coverage feedback from them.
#define DRX_HARNESS __attribute__((no_sanitize("coverage")))

namespace {

constexpr char kTruncation[] = "# **ERROR** unexpected end of file @ ";
constexpr char kTableLimit[] = "# *** ERROR *** MAX";
constexpr std::size_t kTextCap = 32u << 20;
// Heap a conversion may hold for each byte of input. A GLB's JSON takes some 230
// bytes for every primitive, and a triangle block of two triangles is 16 bytes of
// the file.
constexpr long long kHeapPerByte = DRX_FUZZ_PROG == 3 ? 64 : 16;

// Heap held by a conversion, counted through the sanitizer allocator's hooks while
// `counting` is set. Atomic, as the writer may format on helper threads.
struct HeapCount {
  std::atomic<bool> counting{false};
  std::atomic<long long> live{0};
  std::atomic<long long> peak{0};
} heap;

DRX_HARNESS void on_malloc(const volatile void*, std::size_t size) {
  if (!heap.counting.load(std::memory_order_relaxed)) return;
  const long long now = heap.live.fetch_add(static_cast<long long>(size)) + static_cast<long long>(size);
  long long seen = heap.peak.load();
  while (now > seen && !heap.peak.compare_exchange_weak(seen, now)) {
  }
}

DRX_HARNESS void on_free(const volatile void* p) {
  if (p && heap.counting.load(std::memory_order_relaxed)) {
    heap.live.fetch_sub(static_cast<long long>(__sanitizer_get_allocated_size(const_cast<const void*>(p))));
  }
}

// Looks at every line's start as it passes; keeps the text itself only on request
// and up to kTextCap.
class CheckingSink final : public drx::Sink {
 public:
  explicit CheckingSink(bool keep) : keep_(keep) {}

  DRX_HARNESS bool write(const char* data, std::size_t size) override {
    if (size == 0) return true;
    if (keep_) {
      if (text.size() + size <= kTextCap) {
        text.append(data, size);
      } else {
        overflow = true;
      }
    }
    any = true;
    last = data[size - 1];
    const char* p = data;
    const char* const end = data + size;
    while (p < end) {
      const char* nl =
          static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      const std::size_t len = static_cast<std::size_t>((nl ? nl : end) - p);
      const std::size_t take = len < sizeof head_ - head_len ? len : sizeof head_ - head_len;
      std::memcpy(head_ + head_len, p, take);
      head_len += take;
      if (!nl) break;
      end_line();
      p = nl + 1;
    }
    return true;
  }

  std::string text;
  bool overflow = false;
  std::size_t head_len = 0;  // of the line not yet ended
  char last = 0;
  bool any = false;
  int truncations = 0;
  int lines_after_truncation = -1;
  bool table_limit = false;

 private:
  DRX_HARNESS void end_line() {
    if (lines_after_truncation >= 0) ++lines_after_truncation;
    if (starts_with(kTruncation)) {
      ++truncations;
      lines_after_truncation = 0;
    }
    if (starts_with(kTableLimit)) table_limit = true;
    head_len = 0;
  }
  DRX_HARNESS bool starts_with(const char* s) const {
    const std::size_t n = std::strlen(s);
    return head_len >= n && std::memcmp(head_, s, n) == 0;
  }

  bool keep_;
  char head_[64];
};

class MemFiles final : public drx::SideFiles {
 public:
  Written write(const char* name, std::string_view bytes) override {
    files[name] = bytes;
    return Written::kOk;
  }
  std::map<std::string, std::string> files;
};

[[noreturn]] DRX_HARNESS void fail(const char* what, const char* run) {
  std::fprintf(stderr, "dravexls fuzz check failed (%s): %s\n", run, what);
  std::abort();
}

#if DRX_FUZZ_PROG == 3
// One conversion of dravexls-gltf and the checks of its GLB and messages; the GLB.
DRX_HARNESS std::string run_once(const std::uint8_t* data, std::size_t size, bool kill,
                                 bool, const char* label, bool* complete) {
  drx::StringSink glb, messages;
  MemFiles files;
  drx::GltfBackend be;
  const int status =
      drx::convert({.build = drx::kGltfBuild, .scene_name = "fuzz.4ds", .kill_switch = kill}, {data, size}, be, {.out = glb, .files = files, .errors = &messages});
  if (status != 0) fail("status is not 0", label);
  drxtest::Glb g;
  const std::string e = drxtest::read_glb(glb.text, g);
  if (!e.empty()) {
    std::fprintf(stderr, "%s\n", e.c_str());
    fail("the GLB is not valid", label);
  }
  const std::string& m = messages.text;
  const std::size_t t = m.find("dravexls-gltf: **ERROR** unexpected end of file @ ");
  if (t != std::string::npos && m.find('\n', t) + 1 != m.size()) fail("messages after the truncation line", label);
  const bool limit = m.find("*** ERROR *** MAX") != std::string::npos;
  if (!m.empty() && !limit && t == std::string::npos) fail("an unexpected message", label);
  if (!limit && files.files.count("drxcp.bat") == 0) fail("no drxcp.bat", label);
  if (complete) *complete = !limit;
  return glb.text;
}

// The texture folder of the textured run.
class MemFolder final : public drx::TextureFolder {
 public:
  explicit MemFolder(const std::uint8_t* data, std::size_t size) {
    shown = "fuzz";
    names = {"A.BMP", "a.bmp", "b.bmp", "c.bmp"};
    small_ = bmp(2, 2, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0, 0, 0x70, 0x80, 0x90, 0xa0, 0xb0, 0xc0, 0, 0});
    input_.assign(data, data + size);
    const std::uint32_t rows = static_cast<std::uint32_t>(std::min<std::size_t>(64, size / 24 + 1));
    pixels_ = bmp(8, rows, input_);
  }
  Read read(const std::string& name, std::size_t limit, std::size_t head, const HeadCheck& check,
            Bytes& bytes) const override {
    const std::vector<std::uint8_t>& file = name == "b.bmp" ? input_ : name == "c.bmp" ? pixels_ : small_;
    if (file.size() > limit) return Read::kTooLarge;
    if (!check(file.data(), std::min(head, file.size()))) return Read::kRefused;
    bytes.assign(file.begin(), file.end());
    return Read::kOk;
  }

 private:
  // A bottom-up 24-bit BMP with a 40-byte header before `pixels`, however many.
  static std::vector<std::uint8_t> bmp(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& pixels) {
    std::vector<std::uint8_t> b = {'B', 'M'};
    auto u32 = [&](std::uint32_t v) {
      for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    u32(54 + static_cast<std::uint32_t>(pixels.size()));
    u32(0);
    u32(54);
    u32(40);
    u32(w);
    u32(h);
    u32(1 | 24 << 16);  // planes, bits
    for (int i = 0; i < 6; ++i) u32(0);
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
  }
  std::vector<std::uint8_t> small_, input_, pixels_;
};

// The whole input with the texture folder, against its untextured GLB `plain`.
DRX_HARNESS void check_textured(const std::uint8_t* data, std::size_t size, const std::string& plain) {
  const MemFolder folder(data, size);
  drx::StringSink glb, messages, plain_messages;
  MemFiles files;
  drx::GltfBackend be;
  const int status = drx::convert({.build = drx::kGltfBuild, .scene_name = "fuzz.4ds", .textures = &folder}, {data, size}, be, {.out = glb, .files = files, .errors = &messages});
  if (status != 0) fail("status is not 0", "textures");
  drxtest::Glb g, p;
  const std::string e = drxtest::read_glb(glb.text, g);
  if (!e.empty()) {
    std::fprintf(stderr, "%s\n", e.c_str());
    fail("the GLB is not valid", "textures");
  }
  drxtest::read_glb(plain, p);
  if (g.bin.compare(0, p.bin.size(), p.bin) != 0) fail("the geometry moved", "textures");
  const std::string& m = messages.text;
  for (std::size_t b = 0; b < m.size();) {
    const std::size_t end = m.find('\n', b) + 1;
    const std::string line = m.substr(b, end - b);
    if (line.rfind("dravexls-gltf: texture ", 0) != 0 && line.rfind("dravexls-gltf: **ERROR** ", 0) != 0 &&
        line.rfind("dravexls-gltf: *** ERROR *** MAX", 0) != 0) {
      fail("an unexpected message", "textures");
    }
    b = end;
  }
}

// The prefix's nodes are the whole input's first nodes, but for the visible mesh of
// the block the prefix ends in (see prefix_nodes_problem).
DRX_HARNESS void check_prefix(const std::string& full, const std::string& cut) {
  drxtest::Glb f, c;
  drxtest::read_glb(full, f);
  drxtest::read_glb(cut, c);
  if (c.json["nodes"].size() > f.json["nodes"].size()) fail("the prefix has more nodes than the whole input", "cut");
  const std::string problem = drxtest::prefix_nodes_problem(f, c);
  if (!problem.empty()) fail(problem.c_str(), "cut");
}
#else
// One conversion and the checks that need no other run; the text when `keep`.
DRX_HARNESS std::string run_once(const std::uint8_t* data, std::size_t size, bool kill,
                                 bool keep, const char* label, bool* complete) {
  CheckingSink sink(keep);
  MemFiles files;
#if DRX_FUZZ_PROG == 0
  drx::VrmlBackend be;
  const drx::Build& build = drx::kVrmlBuild;
#elif DRX_FUZZ_PROG == 1
  drx::ObjBackend be;
  const drx::Build& build = drx::kObjBuild;
#else
  drx::HackBackend be;
  const drx::Build& build = drx::kHackBuild;
#endif
  const int status = drx::convert({.build = build, .scene_name = "fuzz.4ds", .kill_switch = kill}, {data, size}, be, {.out = sink, .files = files});
  if (status != 0) fail("status is not 0", label);
  if (sink.head_len != 0 || (sink.any && sink.last != '\n')) fail("output ends inside a line", label);
  if (sink.truncations > 1) fail("more than one truncation line", label);
  if (sink.truncations == 1 && sink.lines_after_truncation != 0) {
    fail("lines after the truncation line", label);
  }
  if (!sink.table_limit) {
    if (build.texture_script && files.files.count("drxcp.bat") == 0) fail("no drxcp.bat", label);
    if (DRX_FUZZ_PROG == 1 && files.files.count("drxls.mtl") == 0) fail("no drxls.mtl", label);
  }
  if (DRX_FUZZ_PROG == 2 && !files.files.empty()) fail("dravexls-hack wrote a side file", label);
  if (complete) *complete = !sink.overflow && !sink.table_limit;
  return sink.text;
}
#endif

#if DRX_FUZZ_PROG != 3
DRX_HARNESS bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Lines whose bytes depend on how much of the file there is: the dump lines of the
// header, of an unknown material type, of an unrecognised block and of the rest,
// the rest's heading, and blank lines.
DRX_HARNESS bool is_dump_line(const std::string& s, std::size_t b, std::size_t e) {
  const std::size_t n = e - b;
  const char* l = s.data() + b;
  if (n == 0) return true;
  if (n == 19 && std::memcmp(l, "# this is the rest:", 19) == 0) return true;
  if (n >= 12 && std::memcmp(l, "# [", 3) == 0 && l[11] == ']') {
    bool hex = true;
    for (int i = 3; i < 11; ++i) hex = hex && is_hex(l[i]);
    if (hex) return true;
  }
  // "# ", k hex pairs each with a blank, three blanks, k filler blanks when k < 16,
  // k characters.
  if (n < 5 || l[0] != '#' || l[1] != ' ') return false;
  std::size_t k = 0, i = 2;
  while (i + 3 <= n && is_hex(l[i]) && is_hex(l[i + 1]) && l[i + 2] == ' ') {
    ++k;
    i += 3;
  }
  if (i + 3 > n || std::memcmp(l + i, "   ", 3) != 0) return false;
  return n == 2 + 3 * k + 3 + (k <= 15 ? k : 0) + k;
}

DRX_HARNESS std::vector<std::pair<std::size_t, std::size_t>> kept_lines(const std::string& s) {
  std::vector<std::pair<std::size_t, std::size_t>> lines;
  std::size_t b = 0;
  while (b < s.size()) {
    std::size_t e = s.find('\n', b);
    if (e == std::string::npos) e = s.size();
    if (!is_dump_line(s, b, e)) lines.emplace_back(b, e);
    b = e + 1;
  }
  return lines;
}

DRX_HARNESS void check_prefix(const std::string& full, std::string cut) {
  const std::size_t t = cut.rfind(kTruncation);
  if (t != std::string::npos) cut.resize(t);
  const auto f = kept_lines(full);
  const auto c = kept_lines(cut);
  if (c.size() > f.size()) fail("the prefix writes more lines than the whole input", "cut");
  for (std::size_t i = 0; i < c.size(); ++i) {
    const std::size_t cn = c[i].second - c[i].first, fn = f[i].second - f[i].first;
    // The last line of the prefix may be one that its truncation interrupted.
    const bool last = i + 1 == c.size();
    if ((last ? cn > fn : cn != fn) ||
        full.compare(f[i].first, cn, cut, c[i].first, cn) != 0) {
      std::fprintf(stderr, "line %zu of the prefix's output:\n%s\nof the whole input's:\n%s\n", i,
                   cut.substr(c[i].first, cn).c_str(), full.substr(f[i].first, fn).c_str());
      fail("the prefix's output is not a prefix of the whole input's", "cut");
    }
  }
}

#endif

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exactly sized copy, so that any read past the end is a heap overflow.
  std::uint8_t* copy = size ? static_cast<std::uint8_t*>(std::malloc(size)) : nullptr;
  if (size) std::memcpy(copy, data, size);
  bool complete = false;
  const std::string full = run_once(copy, size, false, true, "kill switch off", &complete);
#if DRX_FUZZ_PROG == 3
  check_textured(copy, size, full);
#endif
  heap.live = 0;
  heap.peak = 0;
  heap.counting = true;
  run_once(copy, size, true, false, "kill switch on", nullptr);
  heap.counting = false;
  if (heap.peak > (2LL << 20) + kHeapPerByte * static_cast<long long>(size)) {
    std::fprintf(stderr, "peak heap %lld bytes for %zu bytes of input\n", heap.peak.load(), size);
    fail("heap beyond the bound for the input's size", "kill switch on");
  }
  std::free(copy);
  if (size != 0) {
    const std::size_t len = size * data[size - 1] / 256;
    std::uint8_t* part = len ? static_cast<std::uint8_t*>(std::malloc(len)) : nullptr;
    if (len) std::memcpy(part, data, len);
    const std::string cut = run_once(part, len, false, complete, "cut", nullptr);
    std::free(part);
    if (complete) check_prefix(full, cut);
  }
  return 0;
}
