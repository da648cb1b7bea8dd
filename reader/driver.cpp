// The program driver: command line, loading the scene file, the common header and
// the order of the run.
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include "reader.h"
#include "line_ends.h"
#include "platform.h"

namespace drx {

const char kContact[] = "dravexls-dev@example.org";

namespace {

struct Date {
  int day, month, year;
};

Date split_date(int d) {
  Date r;
  r.day = d / 10000;
  r.month = (d - r.day * 10000) / 100;
  r.year = d - r.month * 100 - r.day * 10000;
  return r;
}

void write_header(Run& run) {
  Out& out = run.out;
  const Date dt = split_date(run.settings.build.date);
  out.print("# 4DS to OBJ/MGF converter v%4.2f (%02d.%02d.%02d), ", run.settings.build.version, dt.day,
            dt.month, dt.year);
  out.lit(kContact);
  out.lit("\n# \n# Name of Scene-File: ");
  out.name_str(reinterpret_cast<const std::uint8_t*>(run.settings.scene4ds.data()), run.settings.scene4ds.size());
  out.lit("\n# \n# NOTE: all vertex coordinates will be transformed and scaled before exporting!\n");
  if (run.settings.kill_switch) {
    out.lit("# \n# NOTE: All levels of detail below \"high\"-level will not be exported!\n# \n");
  } else {
    out.lit(
        "# \n# NOTE: All levels of detail will be exported,\n# so several objects might be at "
        "the same position.\n# \n");
  }
}

// A record that runs past the end of the file ends the reading as the stop flag
// does; this line says where.
void write_truncation(Run& run, const Truncated& t) {
  if (!run.out.at_line_start()) run.out.ch('\n');
  end_message(run, format_line("**ERROR** unexpected end of file @ %08x: %u bytes needed @ %08x\n",
                               run.buf.size(), static_cast<unsigned>(t.need), t.pos));
}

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

// The allocation message, formatted without the heap.
std::string_view allocation_message(char (&line)[64], std::size_t bytes) {
  static const char start[] = "ERROR allocating ";
  static const char rest[] = " bytes of memory!\r\n";
  std::memcpy(line, start, sizeof start - 1);
  char* p = fmt_dec(line + sizeof start - 1, static_cast<long long>(bytes), 0, false);
  std::memcpy(p, rest, sizeof rest - 1);
  p += sizeof rest - 1;
  return {line, static_cast<std::size_t>(p - line)};
}

// Memory ran out during the conversion: what was written stays, and the run ends
// with the allocation message on a line of its own, behind the comment prefix once
// the conversion output has begun (`run` is there).
int out_of_memory(Out& out, std::size_t bytes, Run* run, const char* program, Sink* errors) {
  char line[64];
  const std::string_view msg = allocation_message(line, bytes);
  if (!out.at_line_start()) out.ch('\n');
  if (run) out.lit("# ");
  out.lit(msg);
  error_line(errors, program, msg);
  return finish(out, 1);
}

// The same when not even the writer's buffer could be had: the line is written to
// the sink directly.
int out_of_memory(Sink& sink, std::size_t bytes, const char* program, Sink* errors) {
  char line[64];
  const std::string_view msg = allocation_message(line, bytes);
  if (!sink.write(msg.data(), msg.size())) {
    platform::write_stderr("dravexls: error writing standard output\n");
  }
  error_line(errors, program, msg);
  return 1;
}

// The back end's side files, written as the texture script is.
class RunSideFiles final : public SideFileWriter {
 public:
  explicit RunSideFiles(Run& run) : run_(run) {}
  void write(const char* name, std::string_view bytes) override { write_side_file(run_, name, bytes); }

 private:
  Run& run_;
};

class DiscardSink final : public Sink {
 public:
  bool write(const char*, std::size_t) override { return true; }
};

class DiscardSideFiles final : public SideFiles {
 public:
  bool create(const char*) override { return true; }
  bool write(const char*, std::size_t) override { return true; }
  bool close() override { return true; }
};

// Positions in the format and in the comment lines are 32-bit.
constexpr std::uint64_t kSceneLimit = std::uint64_t{1} << 32;

int run(const Build& build, OutputBackend& backend, int argc, char** argv, Sink& sink,
        Sink* errors) {
  if (const int status = info_option(build, sink, argc, argv); status >= 0) return status;
  // `--textures DIR` before the scene file name, in a build that has the option;
  // "./--textures" reaches a scene file of that name. The folder is listed once,
  // here, so that a wrong name ends the run before anything is written.
  int first = 1;
  DiskTextureFolder folder;
  const TextureFolder* textures = nullptr;
  if (build.textures_option && argc > 1 && std::string_view(argv[1]) == "--textures") {
    StderrSink error_stream;
    if (argc < 3) {
      error_line(&error_stream, build.program,
                 std::string("--textures needs a directory: ") + build.program +
                     " --textures DIR SCENE.4ds [KILL]");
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
      error_line(&error_stream, build.program, std::string("--textures ") + argv[2] + why);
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
  for (const char* side : {build.texture_script ? kTextureScript : nullptr, build.side_file}) {
    if (side && platform::stdout_is_file(side)) {
      StderrSink error_stream;
      error_line(&error_stream, build.program,
                 std::string("standard output is ") + side +
                     ", a file this program writes; redirect it elsewhere");
      return 1;
    }
  }

  // A binary file on a terminal is of no use to anyone.
  if (build.binary_output && !errors) {
    StderrSink error_stream;
    error_line(&error_stream, build.program,
               std::string("standard output is a terminal; redirect it into a file: ") +
                   build.program + " SCENE.4ds > SCENE." + build.extension);
    return 1;
  }
  auto fail = [&](const std::string& msg) {
    error_line(errors, build.program, msg);
    // Standard output of a binary build holds nothing but its file.
    if (build.binary_output) return 1;
    Out out(sink);
    out.lit(msg);
    return finish(out, 1);
  };
  // One pool for the whole conversion: a large scene file is read in parts on it.
  Pool pool(Pool::kAuto, build.most_helpers);
  platform::SceneMemory memory;
  const platform::Loaded scene = platform::load_scene(scene4ds.c_str(), kSceneLimit, memory, pool);
  switch (scene.status) {
    case platform::LoadStatus::kOk:
      break;
    case platform::LoadStatus::kCannotOpen:
      return fail("ERROR occured opening the scene4ds-file!\n");
    case platform::LoadStatus::kCannotRead:
      return fail("ERROR reading scene4ds-file!\r\n");
    case platform::LoadStatus::kTooLarge:
      return fail("ERROR scene4ds-file too large (4 GiB or more)!\n");
    case platform::LoadStatus::kNoMemory:
      return fail(format_line("ERROR allocating %d bytes of memory!\r\n",
                              static_cast<long long>(scene.asked)));
  }
  DirSideFiles files;
  return convert(build, backend, memory.data(), scene.length, scene4ds, kill_switch, sink, files,
                 pool, errors, textures);
}

}  // namespace

// Built without the heap, as it also reports that memory ran out. The messages are
// short; a longer one is cut to the line.
void error_line(Sink* errors, const char* program, std::string_view text) {
  if (!errors) return;
  char line[512];
  std::size_t n = 0;
  auto put = [&](char c) {
    if (n < sizeof line - 1) line[n++] = c;
  };
  for (const char* c = program; *c; ++c) put(*c);
  put(':');
  put(' ');
  bool at_start = true;
  for (const char c : text) {
    if (c == '\r' || c == '\n') {
      at_start = true;
      continue;
    }
    if (at_start && line[n - 1] != ' ') put(' ');
    at_start = false;
    put(c);
  }
  line[n++] = '\n';
  errors->write(line, n);
}

void end_message(Run& run, std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    end = end == std::string_view::npos ? text.size() : end + 1;
    run.out.lit("# ");
    run.out.lit(text.substr(at, end - at));
    at = end;
  }
  error_line(run.errors, run.settings.build.program, text);
}

void write_usage(const Build& build, Out& out) {
  const Date dt = split_date(build.date);
  out.print("Dravex-ls V%4.2f", build.version);
  out.lit("                                ");
  out.lit(kContact);
  out.print(", %02d.%02d.%02d\n", dt.day, dt.month, dt.year);
  out.lit("Call: dravexls <filename> [<kill lod objects>]\n");
  out.print("Example1:    dravexls.exe fordtTud00.4ds 1 > Ford00.%s\n", build.extension);
  out.print("Example2:    dravexls.exe FMVcad_road00.4ds 0 > FMCr00.%s\n", build.extension);
  out.print("Example3:    dravexls.exe 00menu/scene.4ds > 00menu.%s\n", build.extension);
  out.lit("Usage:  If <kill lod objects> is set (like in example1),\n");
  out.lit("        only the highest level of detail will be exported.\n");
  out.lit(build.closing_usage);
}

int convert(const Build& build, OutputBackend& backend, const std::uint8_t* data,
            std::size_t size, const std::string& scene4ds, bool kill_switch, Sink& sink,
            SideFiles& files, int threads, Sink* errors, const TextureFolder* textures) {
  Pool pool(threads, build.most_helpers);
  return convert(build, backend, data, size, scene4ds, kill_switch, sink, files, pool, errors,
                 textures);
}

int convert(const Build& build, OutputBackend& backend, const std::uint8_t* data,
            std::size_t size, const std::string& scene4ds, bool kill_switch, Sink& sink,
            SideFiles& files, Pool& pool, Sink* errors, const TextureFolder* textures) {
  // A binary build's standard output holds its file alone; the reader's lines go
  // nowhere and its messages to `errors` only.
  DiscardSink discard;
  Out out(build.binary_output ? static_cast<Sink&>(discard) : sink);
  Settings settings{build};
  settings.scene4ds = scene4ds;
  settings.kill_switch = kill_switch;
  settings.textures = textures;
  settings.scene_data = data;
  settings.scene_size = size;
  std::unique_ptr<Run> run;
  try {
    run = std::make_unique<Run>(settings, backend, out, files, SceneBuffer(data, size), pool);
  } catch (const std::bad_alloc&) {
    return out_of_memory(out, sizeof(Run), nullptr, build.program, errors);
  }
  run->errors = errors;
  run->context.errors = errors;
  int status = 0;
  try {
    bool ended = false;  // a message ended the run: no side files follow
    try {
      out.lit(build.opening_line);
      write_header(*run);
      try {
        const std::size_t p = read_materials(*run);
        if (!run->walk.stop) walk_blocks(*run, p);
      } catch (const Truncated& t) {
        write_truncation(*run, t);
      }
      if (!out.flush()) throw Exit{1};
    } catch (const Exit& e) {
      status = e.status;
      ended = true;
    }
    // Side files only once everything before them has reached standard output: a
    // binary build's file (what was read, even when a message ended the run) first.
    if (build.binary_output) {
      out.flush();
      if (!backend.write_binary(run->context, sink)) {
        platform::write_stderr("dravexls: error writing standard output\n");
        return 1;
      }
    }
    if (!ended) {
      if (build.texture_script) write_texture_script(*run);
      RunSideFiles writer(*run);
      backend.side_files(run->context, writer);
    }
  } catch (const Exit& e) {
    status = e.status;
  } catch (const NoMemory& e) {
    return out_of_memory(out, e.bytes, run.get(), build.program, errors);
  } catch (const std::bad_alloc&) {
    // One of the small allocations, whose size the reader does not see.
    return out_of_memory(out, 0, run.get(), build.program, errors);
  }
  return build.binary_output ? status : finish(out, status);
}

int run_main(const Build& build, OutputBackend& backend, int argc, char** argv) {
  if (!platform::open_standard_streams()) {
    platform::write_stderr("dravexls: standard output is not open\n");
    return 1;
  }
  platform::ignore_write_signals();
  StdoutSink stdout_sink;
  CrLfSink dos_sink(stdout_sink);
  // A binary file passes as it is.
  Sink& sink = platform::kDosLineEnds && !build.binary_output ? static_cast<Sink&>(dos_sink)
                                                               : stdout_sink;
  // Output redirected into a file would hide the messages that end the run.
  StderrSink error_stream;
  Sink* errors = platform::stdout_is_terminal() ? nullptr : &error_stream;
  try {
    return run(build, backend, argc, argv, sink, errors);
  } catch (const NoMemory& e) {
    return out_of_memory(sink, e.bytes, build.program, errors);
  } catch (const std::bad_alloc&) {
    return out_of_memory(sink, 0, build.program, errors);
  }
}

bool StdoutSink::write(const char* data, std::size_t size) {
  return platform::write_stdout(data, size);
}

bool StderrSink::write(const char* data, std::size_t size) {
  platform::write_stderr(std::string_view(data, size));
  return true;
}

bool DirSideFiles::create(const char* name) { return file_.create(name); }

bool DirSideFiles::write(const char* data, std::size_t size) { return file_.write(data, size); }

bool DirSideFiles::close() { return file_.close(); }

void table_limit(Run& run, const char* table, const char* counted) {
  end_message(run, std::string("*** ERROR *** ") + table + " lower then number of " + counted +
                       " in this file!\nplease increment the #define and recompile!\n");
  throw Exit{0};
}

void write_side_file(Run& run, const char* name, std::string_view bytes) {
  if (!run.files.create(name)) {
    end_message(run, format_line("ERROR occured creating file %s!\n", name));
    throw Exit{1};
  }
  const bool written = run.files.write(bytes.data(), bytes.size());
  if (!run.files.close() || !written) {
    end_message(run, format_line("ERROR occured writing file %s!\n", name));
    throw Exit{1};
  }
}

// A build's reading of a scene for a program that is no conversion: the back end
// sees the records, nothing is written.
int read_scene(const Build& build, OutputBackend& backend, const std::uint8_t* data,
               std::size_t size, int threads) {
  DiscardSink sink;
  DiscardSideFiles files;
  return convert(build, backend, data, size, "scene.4ds", false, sink, files, threads, nullptr);
}

}  // namespace drx
