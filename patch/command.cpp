// The command line of dravexls-patch: the scene and its edits loaded, checked and
// written to standard output or over the scene, the summary to the error stream.
#include "command.h"

#include <string>
#include <vector>

#include "../program/program.h"
#include "gltf_patch.h"
#include "patch.h"

namespace drx::patch {

namespace {

// Printed as it stands by --help on standard output, while refusals and summaries go through
// message. parse holds the option names a second time, so an option changed there must be changed
// here too. parse also takes the --vertices=FILE, --gltf=FILE and --textures-out=DIR spellings,
// which this text leaves out.
constexpr char kUsage[] =
    "Usage: dravexls-patch SCENE.4ds EDITED.txt > NEW.4ds\n"
    "       dravexls-patch SCENE.4ds --vertices EDITS.tsv > NEW.4ds\n"
    "       dravexls-patch --in-place SCENE.4ds EDITED.txt\n"
    "       dravexls-patch --in-place SCENE.4ds --vertices EDITS.tsv\n"
    "       dravexls-patch SCENE.4ds --gltf EDITED.glb > NEW.4ds\n"
    "       dravexls-patch --in-place SCENE.4ds --gltf EDITED.glb\n"
    "Writes SCENE.4ds with the floats changed that EDITED.txt, a listing of\n"
    "dravexls-hack edited after its '=', gives, or that EDITS.tsv gives: lines\n"
    "RECORD_POS X Y Z of vertices moved to X Y Z in the coordinates of dravexls-obj.\n"
    "  --vertices EDITS.tsv  take the vertices of EDITS.tsv\n"
    "  --gltf EDITED.glb     rebuild the mesh blocks that EDITED.glb, a GLB of\n"
    "                        dravexls-gltf edited in another tool, changes\n"
    "  --textures-out DIR    with --gltf: write the new materials' images into DIR\n"
    "                        as BMP files\n"
    "  --in-place            write over SCENE.4ds once the whole new file is written\n"
    "  --help, --version     this text, the version\n"
    "Every other byte stays as it is. What changed goes to the error stream.\n";

void message(const std::string& text) { program::message(kProgram, text); }

// Returns the exit status 1 so that a caller can end with "return refuse(...)" and the message and
// the status cannot come apart.
int refuse(const std::string& text) {
  message(text);
  return 1;
}

// Output collects in Out, so a failed write may show only at the flush; without checking it, a
// full disk would still give status 0.
int text_to_stdout(std::string_view text) {
  program::TextStdout standard_output;
  Out out(standard_output.sink());
  out.lit(text);
  if (!out.flush()) return refuse("error writing standard output");
  return 0;
}

using program::LoadedFile;

// The file, or the line of why not.
std::string load(const std::string& name, LoadedFile& file, Pool& pool) {
  program::load(name.c_str(), file, pool);
  return program::file_load_message(name, file.loaded);
}

// Handed to target.open as its callback, so that a run held up by another one's lock says why it
// stands still.
void say_waiting(const char* name) {
  message(std::string("waiting for ") + name + ", which another run is patching");
}

// The scene of --in-place opened and locked, or the line of why not.
std::string lock(const std::string& name, platform::InPlaceFile& target) {
  using S = platform::InPlaceFile::Status;
  // An empty string means success here, as in load, write_over and parse; callers test it with
  // !why.empty(). Statuses without a line of their own share the general "cannot write" text at
  // the end.
  switch (target.open(name.c_str(), say_waiting)) {
    case S::kOk:
      return "";
    case S::kCannotOpen:
      return "cannot open " + name;
    case S::kNotFile:
      return "cannot read " + name;
    case S::kReadOnly:
      return name + " is read-only";
    case S::kLinked:
      return format_line("%s has %d hard links, which --in-place would split; nothing written",
                         name.c_str(), static_cast<long long>(target.links()));
    default:
      break;
  }
  return "cannot write " + name + "; it is left as it was";
}

// The new bytes over the locked scene, or the line of why not.
std::string write_over(const std::string& name, platform::InPlaceFile& target, const LoadedFile& read,
                       const std::vector<std::uint8_t>& bytes) {
  using S = platform::InPlaceFile::Status;
  // Takes the bytes as they were read beside the new ones: kChanged reports a scene that is no
  // longer what the patch was worked out from, and then nothing is written.
  switch (target.replace(read.memory.data(), read.loaded.length, bytes.data(), bytes.size())) {
    case S::kOk:
      return "";
    case S::kChanged:
      return name + " changed while it was patched; nothing written";
    case S::kCannotKeep:
      return "cannot give the new " + name + " its extended attribute " + target.kept() +
             "; it is left as it was";
    default:
      break;
  }
  return "cannot write " + name + "; it is left as it was";
}

// What parse makes of the arguments. edits names the file of whichever kind of edits was chosen;
// with vertices and gltf both false it is the listing, the second plain name.
struct Command {
  bool help = false, version = false, in_place = false;
  std::string scene, edits;
  bool vertices = false;
  bool gltf = false;
  std::string textures_out;
};

// The line of what is wrong with the command line, or nothing.
std::string parse(int argc, char** argv, Command& c) {
  std::vector<std::string> names;
  // Cleared by a bare "--", after which every argument is a name, so a scene called "--in-place"
  // can still be given.
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options && arg == "--") {
      options = false;
    } else if (options && arg == "--help") {
      c.help = true;
    } else if (options && arg == "--version") {
      c.version = true;
    } else if (options && arg == "--in-place") {
      c.in_place = true;
    } else if (options && (arg == "--vertices" || arg.rfind("--vertices=", 0) == 0)) {
      if (c.vertices) return "--vertices is given twice";
      c.vertices = true;
      if (arg != "--vertices") {
        // 11 is the length of "--vertices=": "--vertices=a.tsv" leaves "a.tsv". The 15 and 7
        // further down count "--textures-out=" and "--gltf=" in the same way, so a renamed option
        // needs its number changed too.
        c.edits = arg.substr(11);
      } else if (i + 1 < argc) {
        // The next argument is taken whatever it looks like, and ++i keeps the loop from reading
        // it again as an option or a name.
        c.edits = argv[++i];
      } else {
        return "--vertices needs the file of the vertices: --vertices EDITS.tsv";
      }
      // Catches "--vertices=" with nothing behind it, and an empty argument after "--vertices".
      if (c.edits.empty()) return "--vertices needs the file of the vertices: --vertices EDITS.tsv";
    } else if (options && (arg == "--textures-out" || arg.rfind("--textures-out=", 0) == 0)) {
      if (arg != "--textures-out") {
        c.textures_out = arg.substr(15);
      } else if (i + 1 < argc) {
        c.textures_out = argv[++i];
      }
      if (c.textures_out.empty()) return "--textures-out needs a folder: --textures-out DIR";
    } else if (options && (arg == "--gltf" || arg.rfind("--gltf=", 0) == 0)) {
      if (c.gltf) return "--gltf is given twice";
      c.gltf = true;
      if (arg != "--gltf") {
        c.edits = arg.substr(7);
      } else if (i + 1 < argc) {
        c.edits = argv[++i];
      }
      if (c.edits.empty()) return "--gltf needs the GLB file: --gltf EDITED.glb";
    } else if (options && arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
      return "unknown option " + arg + "; see dravexls-patch --help";
    } else {
      names.push_back(arg);
    }
  }
  // Help and version need no files, so the checks on names are passed over. Errors found inside
  // the loop still come first: "--help --bogus" is refused.
  if (c.help || c.version) return "";
  // With --vertices or --gltf the edits came with the option and only the scene is left, one name;
  // the listing form needs two. Both counts are exact, so a surplus name is refused as well.
  const std::size_t want = c.vertices || c.gltf ? 1 : 2;
  if (c.gltf && c.vertices) return "--gltf and --vertices are two kinds of edits; give one of them";
  if (!c.textures_out.empty() && !c.gltf) return "--textures-out goes with --gltf";
  if (c.gltf && names.size() != want) {
    return "--gltf takes the scene alone besides: dravexls-patch SCENE.4ds --gltf EDITED.glb > NEW.4ds";
  }
  if (names.size() != want) {
    return c.vertices ? "--vertices takes the scene alone besides: dravexls-patch SCENE.4ds "
                        "--vertices EDITS.tsv > NEW.4ds"
                      : "a scene and the edited listing are needed: dravexls-patch SCENE.4ds "
                        "EDITED.txt > NEW.4ds (see --help)";
  }
  c.scene = names[0];
  if (!c.vertices && !c.gltf) c.edits = names[1];
  return "";
}

// The scene rebuilt from a GLB: written whole, or over the locked scene with
// --in-place when a block changed.
int write_gltf(const Command& c, platform::InPlaceFile& target, const LoadedFile& scene, const LoadedFile& glb) {
  // The caller has already loaded both files and, with --in-place, locked the scene in target.
  // Without --in-place, target is not used here.
  GltfRun run;
  run.scene_name = c.scene;
  run.glb_name = c.edits;
  run.threads = Pool::kAuto;
  run.textures_out = c.textures_out;
  const GltfOutcome o = from_gltf(run, scene.memory.data(), scene.loaded.length, glb.memory.data(), glb.loaded.length);
  if (!o.refusal.empty()) return refuse(o.refusal);
  // The new materials' pictures first: a scene that names them is written only
  // once they are there.
  for (const auto& [name, bytes] : o.textures) {
    const std::string path = c.textures_out + "/" + name;
    platform::SideFile file;
    const bool written = file.create(path.c_str()) &&
                         file.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // close stands first in the condition so that it runs even when create or write failed; with
    // the operands swapped, a failed write would skip it.
    if (!file.close() || !written) return refuse("cannot write " + path + "; the scene is not written");
  }
  if (c.in_place) {
    // An unchanged scene is not touched in place. Standard output must still receive a whole file,
    // so there the bytes as read are written instead of o.bytes.
    if (o.changed) {
      if (std::string why = write_over(c.scene, target, scene, o.bytes); !why.empty()) return refuse(why);
    }
  } else if (!platform::write_stdout(reinterpret_cast<const char*>(o.changed ? o.bytes.data() : scene.memory.data()),
                                     o.changed ? o.bytes.size() : scene.loaded.length)) {
    return refuse("error writing standard output");
  }
  // The summary comes only after the write has succeeded, so a failed run does not report changes
  // that were not made.
  for (const std::string& line : o.lines) message(line);
  return 0;
}

// Both checks on standard output come before any file is loaded, and do not apply to --in-place,
// which writes no scene there.
int patch(const Command& c) {
  if (!c.in_place) {
    // A binary file on a terminal is of no use to anyone.
    if (program::refuse_terminal(kProgram, "dravexls-patch " + c.scene + " " +
                                               (c.vertices ? "--vertices " : c.gltf ? "--gltf " : "") +
                                               c.edits + " > NEW.4ds")) {
      return 1;
    }
    if (program::refuse_own_file(kProgram, {c.scene.c_str(), c.edits.c_str()},
                                 "a file this run reads; write elsewhere, or use --in-place")) {
      return 1;
    }
  }
  // The scene is locked before it is read, so that another run patching it waits
  // until this one has written it.
  platform::InPlaceFile target;
  // target is declared at function level so that the one object locked here is still there for
  // write_over at the end.
  if (c.in_place) {
    if (std::string why = lock(c.scene, target); !why.empty()) return refuse(why);
  }
  Pool pool(Pool::kAuto);
  LoadedFile scene, edits;
  if (std::string why = load(c.scene, scene, pool); !why.empty()) return refuse(why);
  if (std::string why = load(c.edits, edits, pool); !why.empty()) return refuse(why);

  // The GLB path works on the raw bytes of both files; the list of the scene's floats below serves
  // only the listing and the vertices.
  if (c.gltf) return write_gltf(c, target, scene, edits);
  SceneFloats floats;
  if (!scan_scene(scene.memory.data(), scene.loaded.length, floats, Pool::kAuto)) {
    return refuse("out of memory reading " + c.scene);
  }
  // A view into edits.memory, not a copy, so edits must outlive its use.
  const std::string_view text(reinterpret_cast<const char*>(edits.memory.data()), edits.loaded.length);
  // Both readers give the same Outcome, so everything from here on is shared by the two kinds of
  // edits.
  const Outcome o = c.vertices ? from_vertices(floats, text) : from_listing(floats, text);
  if (!o.refusal.empty()) return refuse(c.edits + ": " + o.refusal);

  if (c.in_place) {
    // Without changes the locked scene is left alone, while the other branch still runs apply and
    // writes the whole scene to standard output.
    if (!o.changes.empty()) {
      const std::vector<std::uint8_t> bytes = apply(scene.memory.data(), scene.loaded.length, o.changes);
      if (std::string why = write_over(c.scene, target, scene, bytes); !why.empty()) return refuse(why);
    }
  } else {
    const std::vector<std::uint8_t> bytes = apply(scene.memory.data(), scene.loaded.length, o.changes);
    if (!platform::write_stdout(reinterpret_cast<const char*>(bytes.data()), bytes.size())) {
      return refuse("error writing standard output");
    }
  }
  // Each summary line has its line end.
  for (const std::string& line : summary(o)) message(line.substr(0, line.size() - 1));
  return 0;
}

}  // namespace

// The whole run, parsing included, lies inside guarded, so running out of memory ends in a message
// and status 1 like other refusals. parse's complaint is looked at before help and version.
int run_command(int argc, char** argv) {
  if (!program::start(kProgram)) return 1;
  return program::guarded(
      [&] {
        Command c;
        if (const std::string why = parse(argc, argv, c); !why.empty()) return refuse(why);
        if (c.help) return text_to_stdout(kUsage);
        if (c.version) return text_to_stdout(format_line("%s %4.2f\n", kProgram, kVersion));
        return patch(c);
      },
      [](std::size_t) { return refuse("out of memory"); });
}

}  // namespace drx::patch
