// One conversion of a loaded scene: the opening line and common header, the
// material section, the walk, the side files, in the order of the run.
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

constexpr char kWriteFailed[] = "dravexls: error writing standard output\n";

void write_failed(Sink* failures) {
  if (failures) {
    failures->write(kWriteFailed, sizeof kWriteFailed - 1);
  } else {
    platform::write_stderr(kWriteFailed);
  }
}

int finish(Out& out, int status, Sink* failures) {
  if (!out.flush()) {
    write_failed(failures);
    return 1;
  }
  return status;
}

// Memory ran out during the conversion: what was written stays, and the run ends
// with the allocation message on a line of its own, behind the comment prefix once
// the conversion output has begun (`run` is there).
int out_of_memory(Out& out, std::size_t bytes, Run* run, const char* program, Sink* errors,
                  Sink* failures) {
  char line[64];
  const std::string_view msg = allocation_message(line, bytes);
  if (!out.at_line_start()) out.ch('\n');
  if (run) out.lit("# ");
  out.lit(msg);
  error_line(errors, program, msg);
  return finish(out, 1, failures);
}

class DiscardSink final : public Sink {
 public:
  bool write(const char*, std::size_t) override { return true; }
};

class DiscardSideFiles final : public SideFiles {
 public:
  Written write(const char*, std::string_view) override { return Written::kOk; }
};

int convert_on(const Conversion& c, std::span<const std::uint8_t> bytes, OutputBackend& backend,
               const Outputs& o, Pool& pool) {
  const Build& build = c.build;
  Sink* const errors = o.errors;
  // A binary build's standard output holds its file alone; the reader's lines go
  // nowhere and its messages to `errors` only.
  DiscardSink discard;
  Out out(build.binary_output ? static_cast<Sink&>(discard) : o.out);
  Settings settings{build};
  settings.scene4ds = std::string(c.scene_name);
  settings.kill_switch = c.kill_switch;
  settings.textures = c.textures;
  settings.scene_data = bytes.data();
  settings.scene_size = bytes.size();
  std::unique_ptr<Run> run;
  try {
    run = std::make_unique<Run>(settings, backend, out, o.files, SceneBuffer(bytes.data(), bytes.size()), pool);
  } catch (const std::bad_alloc&) {
    return out_of_memory(out, sizeof(Run), nullptr, build.program, errors, o.failures);
  }
  run->errors = errors;
  run->context.errors = errors;
  run->stop = c.stop;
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
      if (!backend.write_binary(run->context, o.out)) {
        write_failed(o.failures);
        return 1;
      }
    }
    if (!ended) {
      if (build.texture_script) write_texture_script(*run);
      backend.side_files(run->context);
    }
  } catch (const Stopped&) {
    return kStopped;
  } catch (const Exit& e) {
    status = e.status;
  } catch (const NoMemory& e) {
    return out_of_memory(out, e.bytes, run.get(), build.program, errors, o.failures);
  } catch (const std::bad_alloc&) {
    // One of the small allocations, whose size the reader does not see.
    return out_of_memory(out, 0, run.get(), build.program, errors, o.failures);
  }
  return build.binary_output ? status : finish(out, status, o.failures);
}

}  // namespace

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

int convert(const Conversion& conversion, std::span<const std::uint8_t> bytes, OutputBackend& backend,
            Outputs outputs) {
  if (conversion.pool) return convert_on(conversion, bytes, backend, outputs, *conversion.pool);
  Pool pool(conversion.threads, conversion.build.most_helpers);
  return convert_on(conversion, bytes, backend, outputs, pool);
}

// A build's reading of a scene for a program that is no conversion: the back end
// sees the records, nothing is written.
int read_scene(const Conversion& conversion, std::span<const std::uint8_t> bytes, OutputBackend& backend) {
  DiscardSink sink;
  DiscardSideFiles files;
  return convert(conversion, bytes, backend, {.out = sink, .files = files});
}

}  // namespace drx
