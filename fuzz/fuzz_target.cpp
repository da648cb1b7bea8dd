// libFuzzer entry point for one of the three programs, chosen by DRX_FUZZ_PROG
// (0 vrml, 1 obj, 2 hack) when it is compiled. Every input is converted twice, with
// the kill switch off and on, with standard output to a sink that keeps only what
// the checks below need and side files in memory. Besides what the sanitizers and
// libFuzzer's time and memory limits catch, a run aborts when:
//   - the status is not 0 (memory side files cannot fail, so every end is 0);
//   - a line "# **ERROR** unexpected end of file @ ..." is not the last line, or
//     appears twice;
//   - the output does not end at a line end;
//   - a side file is missing (drxcp.bat for vrml and obj, drxls.mtl for obj),
//     unless a table limit ended the run before them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "hack/hack_writer.h"
#include "obj/obj_writer.h"
#include "reader/dravexls.h"
#include "vrml/vrml_writer.h"

#ifndef DRX_FUZZ_PROG
#error "DRX_FUZZ_PROG must be 0 (vrml), 1 (obj) or 2 (hack)"
#endif

namespace {

constexpr char kTruncation[] = "# **ERROR** unexpected end of file @ ";
constexpr char kTableLimit[] = "*** ERROR *** MAX";

// Discards the text but looks at every line's start as it passes.
class CheckingSink final : public drx::Sink {
 public:
  // Not instrumented: the sink is the harness, not code under test.
  __attribute__((no_sanitize("coverage"))) bool write(const char* data,
                                                      std::size_t size) override {
    if (size == 0) return true;
    any_ = true;
    last_ = data[size - 1];
    const char* p = data;
    const char* const end = data + size;
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      const char* stop = nl ? nl : end;
      const std::size_t room = sizeof head_ - head_len_;
      const std::size_t take = static_cast<std::size_t>(stop - p) < room ? static_cast<std::size_t>(stop - p) : room;
      std::memcpy(head_ + head_len_, p, take);
      head_len_ += take;
      if (!nl) break;
      end_line();
      p = nl + 1;
    }
    return true;
  }
  __attribute__((no_sanitize("coverage"))) void end_line() {
    if (lines_after_truncation_ >= 0) ++lines_after_truncation_;
    if (starts_with(kTruncation)) {
      ++truncations_;
      lines_after_truncation_ = 0;
    }
    if (starts_with(kTableLimit)) table_limit_ = true;
    head_len_ = 0;
  }
  bool starts_with(const char* s) const {
    const std::size_t n = std::strlen(s);
    return head_len_ >= n && std::memcmp(head_, s, n) == 0;
  }

  char head_[64];
  std::size_t head_len_ = 0;
  char last_ = 0;
  bool any_ = false;
  int truncations_ = 0;
  int lines_after_truncation_ = -1;
  bool table_limit_ = false;
};

class MemFiles final : public drx::SideFiles {
 public:
  bool create(const char* name) override {
    current_ = name;
    files[current_].clear();
    return true;
  }
  bool write(const char* data, std::size_t size) override {
    files[current_].append(data, size);
    return true;
  }
  bool close() override { return true; }
  std::map<std::string, std::string> files;

 private:
  std::string current_;
};

[[noreturn]] void fail(const char* what, bool kill) {
  std::fprintf(stderr, "dravexls fuzz check failed (kill switch %s): %s\n", kill ? "on" : "off",
               what);
  std::abort();
}

void run_once(const std::uint8_t* data, std::size_t size, bool kill) {
  CheckingSink sink;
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
  const int status = drx::convert(build, be, data, size, "fuzz.4ds", kill, sink, files);
  if (status != 0) fail("status is not 0", kill);
  if (sink.head_len_ != 0 || (sink.any_ && sink.last_ != '\n')) fail("output ends inside a line", kill);
  if (sink.truncations_ > 1) fail("more than one truncation line", kill);
  if (sink.truncations_ == 1 && sink.lines_after_truncation_ != 0) {
    fail("lines after the truncation line", kill);
  }
  if (!sink.table_limit_) {
    if (build.texture_script && files.files.count("drxcp.bat") == 0) fail("no drxcp.bat", kill);
    if (DRX_FUZZ_PROG == 1 && files.files.count("drxls.mtl") == 0) fail("no drxls.mtl", kill);
  }
  if (DRX_FUZZ_PROG == 2 && !files.files.empty()) fail("dravexls-hack wrote a side file", kill);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exactly sized copy, so that any read past the end is a heap overflow.
  std::uint8_t* copy = size ? static_cast<std::uint8_t*>(std::malloc(size)) : nullptr;
  if (size) std::memcpy(copy, data, size);
  run_once(copy, size, false);
  run_once(copy, size, true);
  std::free(copy);
  return 0;
}
