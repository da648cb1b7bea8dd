/*
 * Supports the converter tests in two ways: by calling the conversion directly with a chosen back
 * end, and by spawning the built programs. Both give a Result, so one set of expected texts serves
 * either route. The in-process functions funnel into one template whose sink type decides the line
 * ends and whether delivery may leave the calling thread. Other helpers rebuild fragments of the
 * expected text independently of the writers. TempDir supplies scratch files, and ReaderState
 * wires up a single reader run whose output can be drained between calls.
 */
#include "harness.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "gltf/gltf_backend.h"
#include "hack/hack_writer.h"
#include "obj/obj_writer.h"
#include "reader/line_ends.h"
#include "vrml/vrml_writer.h"

namespace drxtest {

namespace {

// Holds a reference to the caller's map, so that map must outlive this object. Writing a name
// again replaces its earlier bytes.
class MemFiles final : public drx::SideFiles {
 public:
  explicit MemFiles(std::map<std::string, std::string>& f) : files_(f) {}
  Written write(const char* name, std::string_view bytes) override {
    files_[name] = bytes;
    return Written::kOk;
  }

 private:
  std::map<std::string, std::string>& files_;
};

// A string that claims to be writable from the writer's delivery thread.
class BackgroundSink final : public drx::Sink {
 public:
  bool write(const char* data, std::size_t size) override {
    text.append(data, size);
    return true;
  }
  bool background() const override { return true; }
  std::string text;
};

// Standard output as a DOS text stream, delivered from the writer's thread.
class DosSink final : public drx::Sink {
 public:
  bool write(const char* data, std::size_t size) override { return dos_.write(data, size); }
  bool background() const override { return true; }

 private:
  BackgroundSink inner_;
  // Declaration order matters here: inner_ must be constructed before dos_ wraps it and before
  // text binds to its string.
  drx::CrLfSink dos_{inner_};

 public:
  // Exposes the inner string under the name the other sinks use, so convert_into can read
  // sink.text whatever the sink type.
  std::string& text = inner_.text;
};

// SinkT must be default constructible and have a text member. Side files land in r.files during
// the run, while both texts are copied only after drx::convert has returned.
template <typename SinkT>
Result convert_into(Prog prog, const std::vector<std::uint8_t>& scene, bool kill,
                    const std::string& name, int threads) {
  Result r;
  SinkT sink;
  drx::StringSink errors;
  MemFiles files(r.files);
  // An exactly sized copy, so that AddressSanitizer catches a read past the end.
  std::vector<std::uint8_t> copy(scene);
  // An empty scene is passed as a null pointer with size 0, because data() of an empty vector may
  // or may not be null.
  const std::uint8_t* data = copy.empty() ? nullptr : copy.data();
  switch (prog) {
    case Prog::kVrml: {
      drx::VrmlBackend be;
      r.status =
          drx::convert({.build = drx::kVrmlBuild, .scene_name = name, .kill_switch = kill, .threads = threads}, {data, copy.size()}, be, {.out = sink, .files = files, .errors = &errors});
      break;
    }
    case Prog::kObj: {
      drx::ObjBackend be;
      r.status =
          drx::convert({.build = drx::kObjBuild, .scene_name = name, .kill_switch = kill, .threads = threads}, {data, copy.size()}, be, {.out = sink, .files = files, .errors = &errors});
      break;
    }
    case Prog::kHack: {
      drx::HackBackend be;
      r.status =
          drx::convert({.build = drx::kHackBuild, .scene_name = name, .kill_switch = kill, .threads = threads}, {data, copy.size()}, be, {.out = sink, .files = files, .errors = &errors});
      break;
    }
    case Prog::kGltf: {
      drx::GltfBackend be;
      r.status =
          drx::convert({.build = drx::kGltfBuild, .scene_name = name, .kill_switch = kill, .threads = threads}, {data, copy.size()}, be, {.out = sink, .files = files, .errors = &errors});
      break;
    }
  }
  r.out = sink.text;
  r.err = errors.text;
  return r;
}

}  // namespace

Result convert(Prog prog, const std::vector<std::uint8_t>& scene, bool kill,
               const std::string& name) {
  return convert_into<drx::StringSink>(prog, scene, kill, name, drx::Pool::kAuto);
}

Result convert_dos(Prog prog, const std::vector<std::uint8_t>& scene) {
  return convert_into<DosSink>(prog, scene, false, "scene.4ds", drx::Pool::kAuto);
}

Result convert_threaded(Prog prog, const std::vector<std::uint8_t>& scene, bool kill, int threads,
                        bool background) {
  return background ? convert_into<BackgroundSink>(prog, scene, kill, "scene.4ds", threads)
                    : convert_into<drx::StringSink>(prog, scene, kill, "scene.4ds", threads);
}

// Only the VRML and OBJ outputs have a line before the shared banner. The hack program differs in
// its version text, and kill selects the closing note on levels of detail.
std::string preamble(Prog prog, bool kill, const std::string& name) {
  std::string s;
  if (prog == Prog::kVrml) s += "#VRML V2.0 utf8\n\n\n";
  if (prog == Prog::kObj) s += "mtllib drxls.mtl\n\n\n";
  s += prog == Prog::kHack ? "# 4DS to OBJ/MGF converter v0.38 (07.12.02), "
                           : "# 4DS to OBJ/MGF converter v0.37 (26.11.02), ";
  s += "dravexls-dev@example.org\n# \n# Name of Scene-File: " + name + "\n# \n";
  s += "# NOTE: all vertex coordinates will be transformed and scaled before exporting!\n";
  s += kill ? "# \n# NOTE: All levels of detail below \"high\"-level will not be exported!\n# \n"
            : "# \n# NOTE: All levels of detail will be exported,\n# so several objects might be at the same position.\n# \n";
  return s;
}

// The longest result, with 8 and 16 hex digits and two 11-character integers, takes 83 bytes with
// its terminator, so the buffer holds it.
std::string header_line(std::uint32_t code, std::size_t after, int blox, int count) {
  char b[96];
  std::snprintf(b, sizeof b, "\n# .\n# Vertex-Blocktype %06x @ %08zx  BLOX %d/%d\n", code, after, blox,
                count);
  return b;
}

// Eight digits is a minimum: 300 gives "0000012c", and larger values grow to at most 16 digits,
// which still fit.
std::string hex8(std::size_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "%08zx", v);
  return b;
}

std::string trunc_line(std::size_t file_size, std::size_t need, std::size_t at) {
  return "# **ERROR** unexpected end of file @ " + hex8(file_size) + ": " + std::to_string(need) +
         " bytes needed @ " + hex8(at) + "\n";
}

// The marker text stands in for a missing walk, so a failed comparison shows the cause.
std::string walk_of(const Result& r) {
  const std::size_t at = r.out.find("# \n# total blocks in file = ");
  return at == std::string::npos ? "(no walk)" : r.out.substr(at);
}

// Requires to <= f.size(), as the bytes are read unchecked. For the bytes 41 00 the line is "41 00
// ", then three blanks, two more for the two bytes, then "A.".
std::string dump_line(const std::vector<std::uint8_t>& f, std::size_t from, std::size_t to) {
  std::string s;
  char b[4];
  for (std::size_t i = from; i < to; ++i) {
    std::snprintf(b, sizeof b, "%02x ", f[i]);
    s += b;
  }
  s += "   ";
  if (to - from <= 15) s.append(to - from, ' ');
  for (std::size_t i = from; i < to; ++i) {
    s += f[i] >= 0x20 && f[i] <= 0x7e ? static_cast<char>(f[i]) : '.';
  }
  return s + "\n";
}

void expect_side_files(Prog p, const Result& r) {
  if (p == Prog::kHack) {
    EXPECT_TRUE(r.files.empty());
  } else {
    EXPECT_EQ(r.files.count("drxcp.bat"), 1u);
    EXPECT_EQ(r.files.count("drxls.mtl"), p == Prog::kObj ? 1u : 0u);
  }
}

TempDir::TempDir() : path_(make_temp_dir()) {}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor. The path
  // is empty when no directory could be made.
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

void TempDir::put(const std::string& name, const std::string& bytes) const {
  // Binary mode keeps "\n" from becoming "\r\n" on Windows, so the file holds exactly the given
  // bytes.
  std::ofstream f(at(name), std::ios::binary);
  f << bytes;
}

void TempDir::put(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
  put(name, std::string(bytes.begin(), bytes.end()));
}

// A missing file also reads as an empty string; use exists() to tell the two apart.
std::string TempDir::get(const std::string& name) const {
  std::ifstream f(at(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<std::string> TempDir::entries() const {
  std::vector<std::string> v;
  for (const auto& e : std::filesystem::directory_iterator(path_)) {
    v.push_back(e.path().filename().string());
  }
  // Directory iteration has no specified order, so sorting makes comparisons repeatable.
  std::sort(v.begin(), v.end());
  return v;
}

bool TempDir::exists(const std::string& name) const { return std::filesystem::exists(at(name)); }

unsigned TempDir::mode(const std::string& name) const { return file_mode(at(name)); }

// Members are initialised in the order the class declares them, so run_, declared last, is built
// after everything it is handed and destroyed first. The scene buffer points into data_, which
// must therefore not be resized.
ReaderState::ReaderState(const drx::Build& build, std::vector<std::uint8_t> bytes)
    : data_(std::move(bytes)),
      out_(sink_),
      settings_{build},
      run_(std::make_unique<drx::Run>(settings_, backend_, out_, files_,
                                      drx::SceneBuffer(data_.data(), data_.size()), pool_)) {}

std::string ReaderState::text() {
  // Text still buffered in out_ must reach the sink before the string is taken.
  out_.flush();
  std::string t = std::move(sink_.text);
  // A moved-from string has an unspecified value, so it is cleared explicitly.
  sink_.text.clear();
  return t;
}

std::string binary_path(Prog prog) {
  // Indexed by the enum's value, so the order must match that of Prog.
  const char* names[] = {"dravexls-vrml", "dravexls-obj", "dravexls-hack", "dravexls-gltf"};
  return std::string(DRX_BIN_DIR) + "/" + names[static_cast<int>(prog)] + DRX_EXE_SUFFIX;
}

// The text is filled in even when the result is false: "a\r\nb\nc" gives "a\nb\nc" and false. A
// "\r" not followed by "\n" is kept.
bool from_dos_text(const std::string& dos, std::string& text) {
  text.clear();
  text.reserve(dos.size());
  bool ok = true;
  for (std::size_t i = 0; i < dos.size(); ++i) {
    if (dos[i] == '\r' && i + 1 < dos.size() && dos[i + 1] == '\n') continue;
    // Looks back in dos rather than text, since the "\r" has already been left out of text.
    if (dos[i] == '\n' && (i == 0 || dos[i - 1] != '\r')) ok = false;
    text += dos[i];
  }
  return ok;
}

Result run_binary(Prog prog, const std::vector<std::string>& args, const std::string& dir) {
  Result r;
  std::string err;
  r.status = spawn(binary_path(prog), args, dir, r.raw, err);
  if (!kWindows) {
    r.out = r.raw;
    r.err = err;
    return r;
  }
  // The GLB is binary on every system.
  if (prog == Prog::kGltf) {
    r.out = r.raw;
  } else if (!from_dos_text(r.raw, r.out)) {
    // ADD_FAILURE marks the test as failed without leaving the function, so the caller still gets
    // the full result.
    ADD_FAILURE() << "a line end of standard output is not \"\\r\\n\"";
  }
  if (!from_dos_text(err, r.err)) ADD_FAILURE() << "a line end of the error stream is not \"\\r\\n\"";
  return r;
}

}  // namespace drxtest
