// dravexls-batch: the command line, the walk of the input folder, the conversions on
// worker threads (each into a temporary folder beside its final one, renamed into
// place when it has ended), the interruption, the progress line and the summary.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "../gltf/gltf_backend.h"
#include "../hack/hack_writer.h"
#include "../obj/obj_writer.h"
#include "../program/program.h"
#include "../reader/convert.h"
#include "../vrml/vrml_writer.h"
#include "batch.h"

namespace drx::batch {

namespace {

namespace fs = std::filesystem;

constexpr char kMe[] = "dravexls-batch";
// The most conversions at once: far more than the processor cores only slows them
// down; 1024 is beyond the cores of any machine this runs on.
constexpr unsigned kMaxJobs = 1024;

// The programs of the batch: the builds of the four converters, in this process.
struct Program {
  const char* name;
  const Build* build;
  std::unique_ptr<OutputBackend> (*make)();
};

template <typename B>
std::unique_ptr<OutputBackend> make() {
  return std::make_unique<B>();
}

const Program kPrograms[] = {
    {"obj", &kObjBuild, make<ObjBackend>},
    {"vrml", &kVrmlBuild, make<VrmlBackend>},
    {"hack", &kHackBuild, make<HackBackend>},
    {"gltf", &kGltfBuild, make<GltfBackend>},
};

constexpr char kUsage[] =
    "Usage: dravexls-batch [-j N] [--program obj|vrml|hack|gltf] [--textures DIR] INPUT_DIR OUTPUT_DIR\n"
    "Converts every .4ds file under INPUT_DIR (in subfolders too, and in linked folders;\n"
    "the extension in any letter case) into OUTPUT_DIR, one folder per scene:\n"
    "INPUT_DIR/a/b.4ds becomes OUTPUT_DIR/a/b/b.obj, with the scene's drxls.mtl and\n"
    "drxcp.bat beside it.\n"
    "  -j N         run N conversions at once, 1 to 1024 (default: one per processor\n"
    "               core, at most 1024)\n"
    "  --program P  convert as dravexls-P: obj (default), vrml, hack or gltf\n"
    "  --textures DIR\n"
    "               copy each texture that a scene names from DIR (letter case ignored)\n"
    "               into its folder, under the name its output uses (obj, vrml), or\n"
    "               take the textures into the GLB from DIR (gltf)\n"
    "  -q, --quiet  no progress line on a terminal\n"
    "  --help       show this text\n"
    "  --version    show the version\n"
    "Exit status: 0 when every scene converted, 1 when any scene failed or a folder\n"
    "could not be read, 2 for a wrong command line, 130, 143 or 129 when ended by\n"
    "SIGINT, SIGTERM or SIGHUP.\n";

// A name as std::filesystem takes it (not held to MAX_PATH on Windows).
fs::path sys(const std::string& name) { return platform::file_system_path(name); }

void line(const std::string& text) { platform::write_stderr(text + "\n"); }

int fail_usage(const std::string& why) {
  platform::write_stderr(std::string(kMe) + ": " + why + "\nTry \"" + kMe + " --help\".\n");
  return 2;
}

int to_stdout(std::string_view text) {
  program::TextStdout standard_output;
  Out out(standard_output.sink());
  out.lit(text);
  if (!out.flush()) {
    program::error(kMe, "error writing standard output");
    return 1;
  }
  return 0;
}

struct Options {
  unsigned jobs = 0;
  const Program* program = &kPrograms[0];
  bool textures_given = false;
  std::string textures, input, output;
  bool quiet = false;
};

bool whole_number(const std::string& s, unsigned& n) {
  if (s.empty() || s.size() > 4 || s[0] == '0' || s.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  n = static_cast<unsigned>(std::stoul(s));
  return n >= 1 && n <= kMaxJobs;
}

// -1 when the run goes on, else the exit status.
int parse(int argc, char** argv, Options& o) {
  std::string jobs, program = "obj";
  bool jobs_given = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* what, std::string& to) {
      if (i + 1 >= argc) return false;
      to = argv[++i];
      (void)what;
      return true;
    };
    if (a == "--help") return to_stdout(kUsage);
    if (a == "--version") return to_stdout(format_line("%s %s\n", kMe, DRX_VERSION));
    if (a == "-j") {
      if (!value("-j", jobs)) return fail_usage("-j needs a number");
      jobs_given = true;
    } else if (a.rfind("-j", 0) == 0) {
      jobs = a.substr(2);
      jobs_given = true;
    } else if (a == "--program") {
      if (!value("--program", program)) return fail_usage("--program needs a name");
    } else if (a.rfind("--program=", 0) == 0) {
      program = a.substr(10);
    } else if (a == "--textures") {
      if (!value("--textures", o.textures)) return fail_usage("--textures needs a folder");
      o.textures_given = true;
    } else if (a.rfind("--textures=", 0) == 0) {
      o.textures = a.substr(11);
      o.textures_given = true;
    } else if (a == "-q" || a == "--quiet") {
      o.quiet = true;
    } else if (a == "--") {
      for (++i; i < argc; ++i) args.push_back(argv[i]);
    } else if (a.size() > 1 && a[0] == '-') {
      return fail_usage("unknown option " + escaped(a));
    } else {
      args.push_back(a);
    }
  }
  if (args.size() != 2) return fail_usage("needs INPUT_DIR and OUTPUT_DIR");
  if (jobs_given) {
    if (!whole_number(jobs, o.jobs)) {
      return fail_usage("-j takes a whole number from 1 to 1024, not \"" + escaped(jobs) + "\"");
    }
  } else {
    o.jobs = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxJobs);
  }
  o.program = nullptr;
  for (const Program& p : kPrograms) {
    if (program == p.name) o.program = &p;
  }
  if (!o.program) return fail_usage("--program is obj, vrml, hack or gltf, not \"" + escaped(program) + "\"");
  if (o.textures_given) {
    if (program == "hack") return fail_usage("--textures is for obj, vrml and gltf, not hack");
    std::error_code ec;
    if (o.textures.empty() || !fs::is_directory(sys(o.textures), ec)) {
      return fail_usage("--textures: \"" + escaped(o.textures) + "\" is not a folder");
    }
    fs::directory_iterator probe(sys(o.textures), ec);
    if (ec) return fail_usage("--textures: \"" + escaped(o.textures) + "\" cannot be read");
  }
  o.input = args[0];
  o.output = args[1];
  std::error_code ec;
  if (o.input.empty() || !fs::is_directory(sys(o.input), ec)) {
    return fail_usage("\"" + escaped(o.input) + "\" is not a folder");
  }
  return -1;
}

// A folder's absolute name, as given (links not resolved), without a trailing
// separator, in the system's form.
std::string absolute(const std::string& name) {
  fs::path p = fs::absolute(fs::path(name)).lexically_normal();
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p.make_preferred().string();
}

// `rel` ("/" between its folders) inside the folder `dir`, in the system's form.
std::string join(const std::string& dir, const std::string& rel) {
  return (fs::path(dir) / fs::path(rel)).make_preferred().string();
}

bool ends_in_4ds(const std::string& name) {
  if (name.size() < 4) return false;
  std::string e = name.substr(name.size() - 4);
  for (char& c : e) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return e == ".4ds";
}

// Every name ending in .4ds under the input folder, links to files and folders
// followed; a folder that leads back to one it is inside is not followed round
// again.
struct Walk {
  std::vector<Scene> scenes;
  bool unreadable = false;

  // `dir` the folder's name, `rel` its path below the input folder ("" or ending in
  // "/"), `above` the folders it is inside, with their shown names.
  void folder(const std::string& dir, const std::string& rel, std::vector<std::pair<std::string, std::string>>& above) {
    const std::string shown = rel.empty() ? "." : "./" + rel.substr(0, rel.size() - 1);
    std::vector<platform::Entry> entries;
    std::string why;
    if (!platform::list_entries(dir, entries, why)) {
      line(std::string(kMe) + ": " + escaped(shown) + ": " + why + "; what it holds is left out");
      unreadable = true;
    }
    for (const platform::Entry& e : entries) {
      const std::string path = join(dir, e.name);
      if (e.kind == platform::EntryKind::kFolder) {
        bool loop = false;
        for (const auto& [a, a_shown] : above) {
          if (platform::same_file(a, path)) {
            line(std::string(kMe) + ": File system loop detected; ./" + escaped(rel + e.name) + " is the folder " +
                 escaped(a_shown) + " again, not followed");
            loop = true;
            break;
          }
        }
        if (loop) continue;
        above.emplace_back(path, "./" + rel + e.name);
        folder(path, rel + e.name + "/", above);
        above.pop_back();
        continue;
      }
      if (!ends_in_4ds(e.name)) continue;
      Scene s;
      s.rel = rel + e.name;
      switch (e.kind) {
        case platform::EntryKind::kFile:
          s.kind = Kind::kFile;
          break;
        case platform::EntryKind::kFifo:
          s.kind = Kind::kFifo;
          break;
        case platform::EntryKind::kNowhere:
          s.kind = Kind::kNowhere;
          break;
        case platform::EntryKind::kLinkLoop:
          s.kind = Kind::kLinkLoop;
          break;
        case platform::EntryKind::kCharDevice:
          s.kind = Kind::kCharDevice;
          break;
        case platform::EntryKind::kBlockDevice:
          s.kind = Kind::kBlockDevice;
          break;
        case platform::EntryKind::kSocket:
          s.kind = Kind::kSocket;
          break;
        case platform::EntryKind::kUnknown:
          s.kind = Kind::kUnknown;
          break;
        case platform::EntryKind::kFolder:
        case platform::EntryKind::kOther:
          s.kind = Kind::kOther;
          break;
      }
      scenes.push_back(std::move(s));
    }
  }
};

// The names of the files in `dir`.
std::vector<std::string> files_of(const std::string& dir) {
  std::vector<platform::Entry> entries;
  std::string why;
  platform::list_entries(dir, entries, why);
  std::vector<std::string> names;
  for (const platform::Entry& e : entries) names.push_back(e.name);
  return names;
}

// Removes the temporary folder `dir` of a conversion: files alone.
void remove_folder(const std::string& dir) {
  std::error_code ec;
  for (const std::string& f : files_of(dir)) fs::remove(sys(join(dir, f)), ec);
  fs::remove(sys(dir), ec);
}

// Whether names in the output folder are found in another letter case: a Windows
// or macOS disk. Tried with a file of the batch's own.
bool folds_case(const std::string& output) {
  std::random_device rd;
  char name[32];
  std::snprintf(name, sizeof name, ".drxcase.%08x", static_cast<unsigned>(rd()));
  const fs::path lower = sys(output) / name;
  std::string upper_name = name;
  for (char& c : upper_name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  platform::SideFile f;
  if (!f.create((output + "/" + name).c_str())) return platform::kDosLineEnds;
  f.close();
  std::error_code ec;
  const bool folds = fs::exists(sys(output) / upper_name, ec);
  fs::remove(lower, ec);
  return folds;
}

// The output file of a conversion: what a program writes to its standard output.
class FileSink final : public Sink {
 public:
  bool open(const std::string& name) { return file_.create(name.c_str()); }
  bool write(const char* data, std::size_t size) override { return ok_ = file_.write(data, size) && ok_; }
  bool background() const override { return true; }
  bool close() { return file_.close() && ok_; }

 private:
  platform::SideFile file_;
  bool ok_ = true;
};

// The back end of a conversion, and the texture names of its drxcp.bat once the
// side files are written: (as stored, blank-free) of each row it copies.
class Collecting final : public OutputBackend {
 public:
  explicit Collecting(OutputBackend& inner) : inner_(inner) {}
  void node_listing(Context& cx, const NodeRecord& r) override { inner_.node_listing(cx, r); }
  void node_read(Context& cx, const NodeRecord& r) override { inner_.node_read(cx, r); }
  void levels_begin(Context& cx, int count) override { inner_.levels_begin(cx, count); }
  void mesh_block(Context& cx, const MeshBlock& b) override { inner_.mesh_block(cx, b); }
  bool write_binary(Context& cx, Sink& s) override { return inner_.write_binary(cx, s); }
  void side_files(Context& cx) override {
    for (int i = 0; i < cx.materials.declared; ++i) {
      const MaterialRow& row = cx.materials.rows[i];
      if (row.texture[0] != 0 && row.usable) textures.emplace_back(row.texture, row.blank_free);
    }
    inner_.side_files(cx);
  }
  std::vector<std::pair<std::string, std::string>> textures;

 private:
  OutputBackend& inner_;
};

// What became of a scene.
struct Outcome {
  bool counted = false;  // finished: converted or failed (not cut short by the end)
  bool refused = false;  // failed without a conversion
  std::string reason;    // of a refusal, or "not moved into place"
  int status = 0;
  std::uint64_t in_bytes = 0, out_bytes = 0;
  bool placed = false;
  std::string err;  // its message lines, each with its line end
};

class Batch {
 public:
  Batch(const Options& o, std::vector<Scene> scenes, std::string input, std::string output, std::string textures)
      : o_(o), scenes_(std::move(scenes)), input_(std::move(input)), output_(std::move(output)),
        textures_abs_(std::move(textures)), outcomes_(scenes_.size()) {
    if (o_.textures_given) folder_.list(textures_abs_.c_str());
    progress_ = !o_.quiet && platform::stderr_is_terminal();
  }

  int run(std::atomic<int>& interrupt);

 private:
  enum class State { kIdle, kLoading, kConverting };

  void worker(std::size_t w);
  void convert_one(std::size_t i, std::size_t w, std::mt19937& random);
  void refuse(std::size_t i, const std::string& reason, const std::string& message);
  void finish(std::size_t i, Outcome o);
  void copy_textures(const std::string& tmp, const Collecting& c, std::string& err);
  void place(std::size_t i, const std::string& tmp, Outcome& o);
  void draw(bool force);
  void clear();
  std::string summary(double seconds) const;

  const Options& o_;
  std::vector<Scene> scenes_;
  std::string input_, output_, textures_abs_;
  DiskTextureFolder folder_;
  // The helpers of a conversion starting now (they start only for a large scene).
  unsigned helpers(unsigned most);
  bool progress_ = false;

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Outcome> outcomes_;
  std::vector<State> states_;
  std::size_t next_ = 0;
  std::size_t finished_ = 0, failures_ = 0;
  std::uint64_t bytes_read_ = 0;
  std::deque<std::size_t> to_report_;
  bool stopping_ = false;
  std::atomic<bool> stop_{false};

  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point drawn_{};
  std::size_t drawn_finished_ = static_cast<std::size_t>(-1);
  bool shown_ = false;
};

// The processor cores are shared out between the workers at work: a conversion
// takes its helpers as a single run would on its share of them. One scene alone
// (or the last ones of a batch) gets a single run's helpers; many large scenes at
// once get none, as their conversions already fill the cores, and more threads
// than cores only make them wait for each other.
unsigned Batch::helpers(unsigned most) {
  std::size_t at_work = 0;
  {
    std::lock_guard lock(mu_);
    for (const State s : states_) at_work += s != State::kIdle;
  }
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned share = std::max<unsigned>(1, cores / static_cast<unsigned>(std::max<std::size_t>(1, at_work)));
  // Pool::kAuto's rule on the share: none below four cores, one left to the
  // delivery of the output, at most `most`.
  return share >= 4 ? std::min(share - 2, most) : 0;
}

void Batch::refuse(std::size_t i, const std::string& reason, const std::string& message) {
  Outcome o;
  o.refused = true;
  o.reason = reason;
  if (!message.empty()) o.err = std::string(kMe) + ": " + message + "\n";
  finish(i, std::move(o));
}

void Batch::finish(std::size_t i, Outcome o) {
  std::lock_guard lock(mu_);
  o.counted = true;
  ++finished_;
  bytes_read_ += o.in_bytes;
  if (o.refused || !o.placed || o.status != 0) ++failures_;
  outcomes_[i] = std::move(o);
  to_report_.push_back(i);
  cv_.notify_all();
}

void Batch::copy_textures(const std::string& tmp, const Collecting& c, std::string& err) {
  std::set<std::string> own;
  for (const std::string& f : files_of(tmp)) own.insert(f);
  std::set<std::pair<std::string, std::string>> copied;
  for (const auto& [src, dst] : c.textures) {
    if (!copied.insert({src, dst}).second) continue;
    // A path must not lead out of the folder.
    auto unsafe = [](const std::string& n) {
      return n.empty() || n == "." || n == ".." || n.find('/') != std::string::npos ||
             n.find('\\') != std::string::npos;
    };
    if (unsafe(src) || unsafe(dst)) continue;
    if (own.count(dst)) {
      err += std::string(kMe) + ": texture " + src + " not copied: " + dst + " is a file of the conversion\n";
      continue;
    }
    const std::string* found = folder_.find(src.c_str(), dst.c_str());
    if (!found) {
      err += std::string(kMe) + ": texture " + src + " not found in " + textures_abs_ + "\n";
      continue;
    }
    std::error_code cec;
    fs::copy_file(sys(textures_abs_) / *found, sys(tmp) / dst, fs::copy_options::overwrite_existing, cec);
    if (cec) err += std::string(kMe) + ": texture " + src + " not copied: " + cec.message() + "\n";
  }
}

// The temporary folder becomes the scene's folder; where that is there already (an
// earlier run's, or one holding other scenes' folders), its files replace those of
// the earlier run there, whose side files it no longer has are removed.
void Batch::place(std::size_t i, const std::string& tmp, Outcome& o) {
  const std::string dir = join(output_, scenes_[i].folder);
  const std::vector<std::string> files = files_of(tmp);
  std::uint64_t bytes = 0;
  for (const std::string& f : files) {
    std::error_code sec;
    const auto n = fs::file_size(sys(join(tmp, f)), sec);
    if (!sec) bytes += n;
  }
  o.placed = true;
  std::error_code xec;
  if (!fs::exists(fs::symlink_status(sys(dir), xec))) {
    std::error_code rec;
    fs::rename(sys(tmp), sys(dir), rec);
    if (!rec) {
      o.out_bytes = bytes;
      return;
    }
  }
  std::error_code dec;
  if (fs::is_directory(sys(dir), dec)) {
    const Build& b = *o_.program->build;
    for (const char* side : {b.texture_script ? kTextureScript : nullptr, b.side_file}) {
      if (!side) continue;
      std::error_code sec;
      if (!fs::exists(sys(tmp) / side, sec) && fs::is_regular_file(sys(dir) / side, sec)) {
        fs::remove(sys(dir) / side, sec);
      }
    }
    for (const std::string& f : files) {
      std::error_code mec;
      fs::rename(sys(join(tmp, f)), sys(join(dir, f)), mec);
      if (mec) {
        o.err += std::string(kMe) + ": cannot move " + f + " into " + dir + ": " + mec.message() + "\n";
        o.placed = false;
      }
    }
  } else {
    o.err += std::string(kMe) + ": " + dir + " is there and not a folder\n";
    o.placed = false;
  }
  remove_folder(tmp);
  if (o.placed) {
    o.out_bytes = bytes;
  } else {
    o.reason = "not moved into place";
  }
}

void Batch::convert_one(std::size_t i, std::size_t w, std::mt19937& random) {
  const Scene& s = scenes_[i];
  switch (s.kind) {
    case Kind::kFile:
    case Kind::kFifo:
    case Kind::kNowhere:
    case Kind::kUnknown:
      break;
    case Kind::kLinkLoop:
      return refuse(i, "symbolic link loop", "a symbolic link loop, not a scene file");
    case Kind::kCharDevice:
      return refuse(i, "character device", "a character device, not a scene file");
    case Kind::kBlockDevice:
      return refuse(i, "block device", "a block device, not a scene file");
    case Kind::kSocket:
      return refuse(i, "socket", "a socket, not a scene file");
    case Kind::kOther:
      return refuse(i, "not a file", "not a scene file");
  }
  if (s.clash >= 0) {
    return refuse(i, "folder taken",
                  "output folder of " + s.rel + " is also " + scenes_[static_cast<std::size_t>(s.clash)].rel + "'s");
  }
  const Build& build = *o_.program->build;
  const std::string scene = join(input_, s.rel);

  // The scene first: a FIFO without a writer holds its worker here, before any
  // folder is made, and the end of the batch does not wait for it.
  Pool pool(static_cast<int>(helpers(build.most_helpers)), build.most_helpers);
  program::LoadedFile file;
  program::load(scene.c_str(), file, pool);
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    states_[w] = State::kConverting;
  }
  Outcome o;
  std::error_code ec;
  if (fs::is_regular_file(sys(scene), ec)) o.in_bytes = fs::file_size(sys(scene), ec);
  if (ec) o.in_bytes = 0;

  const fs::path dir = join(output_, s.folder);
  const std::string parent = dir.parent_path().string();
  const std::string base = dir.filename().string();
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
  const std::string tmp = join(parent, "." + base + ".partial." + suffix);
  std::error_code mec;
  if (!fs::is_directory(sys(parent), mec)) fs::create_directories(sys(parent), mec);
  if (!mec) fs::create_directory(sys(tmp), mec);
  if (mec) {
    Outcome r;
    r.refused = true;
    r.reason = "no folder";
    r.err = "mkdir: cannot create directory " + (fs::is_directory(sys(parent), ec) ? tmp : parent) + ": " + mec.message() + "\n";
    return finish(i, std::move(r));
  }

  StringSink errors;
  FileSink out;
  const std::string out_name = join(tmp, stem(s.rel) + "." + build.extension);
  int status = 1;
  std::unique_ptr<OutputBackend> inner = o_.program->make();
  Collecting backend(*inner);
  if (!out.open(out_name)) {
    errors.text += std::string(kMe) + ": cannot create " + out_name + "\n";
  } else {
    CrLfSink dos(out);
    Sink& sink = platform::kDosLineEnds && !build.binary_output ? static_cast<Sink&>(dos) : out;
    FolderSideFiles side(tmp);
    status = program::guarded(
        [&] {
          if (!file.ok()) {
            const std::string msg = program::scene_load_message(file.loaded);
            error_line(&errors, build.program, msg);
            if (build.binary_output) return 1;
            Out text(sink);
            text.lit(msg);
            if (!text.flush()) {
              errors.text += "dravexls: error writing standard output\n";
              return 1;
            }
            return 1;
          }
          return convert({.build = build,
                          .scene_name = scene,
                          .textures = o_.textures_given ? &folder_ : nullptr,
                          .pool = &pool,
                          .stop = &stop_},
                         file.bytes(), backend,
                         {.out = sink, .files = side, .errors = &errors, .failures = &errors});
        },
        [&](std::size_t bytes) {
          char text[64];
          error_line(&errors, build.program, allocation_message(text, bytes));
          return 1;
        });
    if (!out.close() && status == 0) {
      errors.text += "dravexls: error writing standard output\n";
      status = 1;
    }
  }
  if (status == kStopped) {
    remove_folder(tmp);
    return;
  }
  o.status = status;
  o.err = errors.text;
  if (status == 0 && o_.textures_given && !build.binary_output) copy_textures(tmp, backend, o.err);
  place(i, tmp, o);
  finish(i, std::move(o));
}

void Batch::worker(std::size_t w) {
  std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(w * 2654435761u));
  for (;;) {
    std::size_t i;
    {
      std::lock_guard lock(mu_);
      if (stopping_ || next_ >= scenes_.size()) {
        states_[w] = State::kIdle;
        cv_.notify_all();
        return;
      }
      i = next_++;
      states_[w] = State::kLoading;
    }
    convert_one(i, w, random);
    std::lock_guard lock(mu_);
    states_[w] = State::kLoading;  // between scenes: nothing to wait for
    cv_.notify_all();
  }
}

void Batch::clear() {
  if (shown_) platform::write_stderr("\r\033[K");
  shown_ = false;
}

// At most ten redraws a second, and none while nothing changed.
void Batch::draw(bool force) {
  if (!progress_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && (now - drawn_ < std::chrono::milliseconds(100) || finished_ == drawn_finished_)) return;
  drawn_ = now;
  drawn_finished_ = finished_;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  platform::write_stderr("\r\033[K" + progress_line(finished_, scenes_.size(), bytes_read_, seconds, failures_));
  shown_ = true;
}

std::string Batch::summary(double seconds) const {
  std::size_t converted = 0, failed = 0, messages = 0;
  std::uint64_t in = 0, out = 0;
  std::string failed_lines, message_lines;
  for (std::size_t i = 0; i < scenes_.size(); ++i) {
    const Outcome& o = outcomes_[i];
    if (!o.counted) continue;
    in += o.in_bytes;
    out += o.out_bytes;
    const std::string name = escaped(scenes_[i].rel);
    if (o.refused || !o.placed) {
      ++failed;
      failed_lines += "failed (" + o.reason + "): " + name + "\n";
    } else if (o.status != 0) {
      ++failed;
      failed_lines += "failed (status " + std::to_string(o.status) + "): " + name + "\n";
    } else {
      ++converted;
      if (!o.err.empty()) {
        ++messages;
        message_lines += "with message: " + name + ": " + escaped(o.err.substr(0, o.err.find('\n'))) + "\n";
      }
    }
  }
  const auto ms = static_cast<unsigned long long>(seconds * 1000);
  char time[64];
  std::snprintf(time, sizeof time, "time: %llu.%03llu s\n", ms / 1000, ms % 1000);
  return "converted: " + std::to_string(converted) + "\nfailed: " + std::to_string(failed) + "\n" + failed_lines +
         "with messages: " + std::to_string(messages) + "\n" + message_lines + "input bytes: " + std::to_string(in) +
         "\noutput bytes: " + std::to_string(out) + "\n" + time;
}

int Batch::run(std::atomic<int>& interrupt) {
  start_ = std::chrono::steady_clock::now();
  const std::size_t workers = std::min<std::size_t>(o_.jobs, scenes_.size());
  states_.assign(workers, State::kLoading);
  std::vector<std::thread> threads;
  threads.reserve(workers);
  {
    std::lock_guard lock(mu_);
    draw(true);
  }
  for (std::size_t w = 0; w < workers; ++w) threads.emplace_back(&Batch::worker, this, w);
  int sig = 0;
  {
    std::unique_lock lock(mu_);
    for (;;) {
      while (!to_report_.empty()) {
        const std::size_t i = to_report_.front();
        to_report_.pop_front();
        const std::string& err = outcomes_[i].err;
        if (err.empty()) continue;
        clear();
        std::size_t at = 0;
        while (at < err.size()) {
          const std::size_t end = err.find('\n', at);
          line(escaped(scenes_[i].rel) + ": " + escaped(err.substr(at, end - at)));
          at = end == std::string::npos ? err.size() : end + 1;
        }
      }
      draw(false);
      if (!stopping_ && (sig = interrupt.load()) != 0) {
        stopping_ = true;
        stop_ = true;
      }
      bool busy = false, all_idle = true;
      for (const State s : states_) {
        busy = busy || s == State::kConverting;
        all_idle = all_idle && s == State::kIdle;
      }
      // Ended: every worker idle, or, once stopping, none converting or placing
      // (one loading waits for a FIFO's writer, and is left).
      if (to_report_.empty() && (all_idle || (stopping_ && !busy))) break;
      cv_.wait_for(lock, std::chrono::milliseconds(progress_ ? 100 : 250));
    }
    draw(true);
    clear();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const std::string text = summary(seconds);
  if (stopping_) {
    to_stdout(text);
    const char* name = sig == 2 ? "INT" : sig == 15 ? "TERM" : "HUP";
    line(std::string(kMe) + ": ended by SIG" + name + ": " + std::to_string(scenes_.size() - finished_) + " of " +
         std::to_string(scenes_.size()) + " scenes not converted");
    // A worker that waits for a FIFO's writer is not waited for.
    std::_Exit(128 + sig);
  }
  for (std::thread& t : threads) t.join();
  if (to_stdout(text) != 0) return 1;
  return failures_ > 0 ? 1 : 0;
}

}  // namespace

int run(int argc, char** argv) {
  if (!program::start(kMe)) return 1;
  std::atomic<int> interrupt{0};
  platform::catch_interrupts(interrupt);
  return program::guarded(
      [&] {
        Options o;
        if (const int status = parse(argc, argv, o); status >= 0) return status;
        const std::string input = absolute(o.input);
        std::error_code ec;
        fs::create_directories(sys(o.output), ec);
        if (ec || !fs::is_directory(sys(o.output), ec)) {
          program::error(kMe, "cannot make the folder " + escaped(o.output) + ": " + ec.message());
          return 2;
        }
        const std::string output = absolute(o.output);
        const std::string textures = o.textures_given ? absolute(o.textures) : "";
        Walk walk;
        std::vector<std::pair<std::string, std::string>> above{{input, "."}};
        walk.folder(input, "", above);
        std::sort(walk.scenes.begin(), walk.scenes.end(),
                  [](const Scene& a, const Scene& b) { return a.rel < b.rel; });
        assign_folders(walk.scenes, folds_case(output));
        Batch batch(o, std::move(walk.scenes), input, output, textures);
        const int status = batch.run(interrupt);
        return status == 0 && walk.unreadable ? 1 : status;
      },
      [](std::size_t) {
        program::error(kMe, "out of memory");
        return 1;
      });
}

}  // namespace drx::batch
