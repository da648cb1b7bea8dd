// The command line of the four converters: `--help`, `--version`, `--textures DIR`
// where the build has it, the scene file and the kill switch; the scene loaded and
// converted onto standard output, the side files into the current directory.
#include <string>
#include <string_view>

#include "program.h"

namespace drx::program {

namespace {

int finish(Out& out, int status) {
  if (!out.flush()) {
    platform::write_stderr("dravexls: error writing standard output\n");
    return 1;
  }
  return status;
}

// "--help" or "--version" as the only argument; any other command line, "--help"
// with a kill switch included, is a scene file name as before (./--help reaches a
// file of that name). Returns -1 when the command line is neither.
int info_option(const Build& build, Sink& sink, int argc, char** argv) {
  if (argc != 2) return -1;
  const std::string_view arg = argv[1];
  if (arg != "--help" && arg != "--version") return -1;
  Out out(sink);
  if (arg == "--help") {
    write_usage(build, out);
  } else {
    out.print("%s %4.2f\n", build.program, build.version);
  }
  return finish(out, 0);
}

// Memory ran out before the conversion's own writer was there: the line is written
// to the sink directly, unless the sink holds a binary file and nothing else.
int out_of_memory(Sink& sink, std::size_t bytes, const Build& build, Sink* errors) {
  char line[64];
  const std::string_view msg = allocation_message(line, bytes);
  if (!build.binary_output && !sink.write(msg.data(), msg.size())) {
    platform::write_stderr("dravexls: error writing standard output\n");
  }
  error_line(errors, build.program, msg);
  return 1;
}

int run(const Build& build, OutputBackend& backend, int argc, char** argv, Sink& sink, Sink* errors) {
  if (const int status = info_option(build, sink, argc, argv); status >= 0) return status;
  int first = 1;
  DiskTextureFolder folder;
  const TextureFolder* textures = nullptr;
  if (build.textures_option && argc > 1 && std::string_view(argv[1]) == "--textures") {
    if (argc < 3) {
      error(build.program,
            std::string("--textures needs a directory: ") + build.program + " --textures DIR SCENE.4ds [KILL]");
      return 1;
    }
    const char* why = nullptr;
    switch (folder.list(argv[2])) {
      case platform::ListStatus::kOk:
        break;
      case platform::ListStatus::kMissing:
        why = ": no such directory";
        break;
      case platform::ListStatus::kNotFolder:
        why = ": not a directory";
        break;
      case platform::ListStatus::kCannotRead:
        why = ": the directory cannot be read";
        break;
    }
    if (why) {
      error(build.program, std::string("--textures ") + argv[2] + why);
      return 1;
    }
    first = 3;
    textures = &folder;
  }
  if (argc <= first) {
    Out out(sink);
    write_usage(build, out);
    return finish(out, 1);
  }
  const std::string scene4ds = argv[first];
  const bool kill_switch = argc > first + 1 && argv[first + 1][0] == '1';

  // `prog scene.4ds > drxls.mtl`: the side file would be written over the output
  // the shell has just cut to nothing.
  if (refuse_own_file(build.program, {build.texture_script ? kTextureScript : nullptr, build.side_file},
                      "a file this program writes; redirect it elsewhere")) {
    return 1;
  }
  // A binary file on a terminal is of no use to anyone.
  if (build.binary_output &&
      refuse_terminal(build.program, std::string(build.program) + " SCENE.4ds > SCENE." + build.extension)) {
    return 1;
  }
  // One pool for the whole conversion: a large scene file is read in parts on it.
  Pool pool(Pool::kAuto, build.most_helpers);
  LoadedFile scene;
  load(scene4ds.c_str(), scene, pool);
  if (!scene.ok()) {
    const std::string msg = scene_load_message(scene.loaded);
    error_line(errors, build.program, msg);
    // Standard output of a binary build holds nothing but its file.
    if (build.binary_output) return 1;
    Out out(sink);
    out.lit(msg);
    return finish(out, 1);
  }
  FolderSideFiles files;
  return convert({.build = build, .scene_name = scene4ds, .kill_switch = kill_switch, .textures = textures,
                  .pool = &pool},
                 scene.bytes(), backend, {.out = sink, .files = files, .errors = errors});
}

}  // namespace

int run_main(const Build& build, OutputBackend& backend, int argc, char** argv) {
  if (!start("dravexls")) return 1;
  TextStdout standard_output(build.binary_output);
  Sink& sink = standard_output.sink();
  // Output redirected into a file would hide the messages that end the run.
  StderrSink error_stream;
  Sink* errors = platform::stdout_is_terminal() ? nullptr : &error_stream;
  return guarded([&] { return run(build, backend, argc, argv, sink, errors); },
                 [&](std::size_t bytes) { return out_of_memory(sink, bytes, build, errors); });
}

}  // namespace drx::program
