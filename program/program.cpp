// The edges of every program: standard streams, messages, refusals, loading and the
// out-of-memory guard, written once for the converters, the batch and the patcher.
#include "program.h"

#include <new>

namespace drx::program {

bool StdoutSink::write(const char* data, std::size_t size) { return platform::write_stdout(data, size); }

bool StdoutSink::write_kept(const char* data, std::size_t size) {
  return platform::write_stdout_kept(data, size);
}

// Reports success whatever happens: the result of platform::write_stderr is not passed on, so a
// caller can't learn of a lost message from here.
bool StderrSink::write(const char* data, std::size_t size) {
  platform::write_stderr(std::string_view(data, size));
  return true;
}

// sink_ points at a member of this same object, so a copy would still point into the original.
// dos_ passes its output on to plain_, so both choices end at the same stream. The cast gives the
// two arms one pointer type.
TextStdout::TextStdout(bool binary)
    : sink_(platform::kDosLineEnds && !binary ? static_cast<Sink*>(&dos_) : &plain_) {}

bool start(const char* program) {
  if (!platform::open_standard_streams()) {
    platform::write_stderr(std::string(program) + ": standard output is not open\n");
    return false;
  }
  // From here on a write to a closed pipe comes back as false, which finish() in the converters
  // turns into a message and status 1.
  platform::ignore_write_signals();
  return true;
}

void error(const char* program, std::string_view text) {
  StderrSink stream;
  error_line(&stream, program, text);
}

void message(const char* program, std::string_view text) {
  platform::write_stderr(std::string(program) + ": " + std::string(text) + "\n");
}

bool refuse_terminal(const char* program, std::string_view redirect) {
  if (!platform::stdout_is_terminal()) return false;
  message(program, std::string("standard output is a terminal; redirect it into a file: ") + std::string(redirect));
  return true;
}

bool refuse_own_file(const char* program, std::initializer_list<const char*> names, std::string_view what) {
  for (const char* name : names) {
    // Null stands for a side file the build does not write; it is skipped before the platform call
    // sees it.
    if (name && platform::stdout_is_file(name)) {
      message(program, std::string("standard output is ") + name + ", " + std::string(what));
      return true;
    }
  }
  return false;
}

void load(const char* name, LoadedFile& file, Pool& pool) {
  // Failure is not returned but left in file.loaded, so callers check ok() before they use
  // bytes().
  file.loaded = platform::load_scene(name, kFileLimit, file.memory, pool);
}

std::string scene_load_message(const platform::Loaded& loaded) {
  switch (loaded.status) {
    case platform::LoadStatus::kOk:
      return "";
    case platform::LoadStatus::kCannotOpen:
      return "ERROR occured opening the scene4ds-file!\n";
    case platform::LoadStatus::kCannotRead:
      return "ERROR reading scene4ds-file!\r\n";
    case platform::LoadStatus::kTooLarge:
      return "ERROR scene4ds-file too large (4 GiB or more)!\n";
    // Leaves the switch for the return below it, the one message that needs the size asked for.
    case platform::LoadStatus::kNoMemory:
      break;
  }
  return format_line("ERROR allocating %d bytes of memory!\r\n", static_cast<long long>(loaded.asked));
}

std::string file_load_message(const std::string& name, const platform::Loaded& loaded) {
  switch (loaded.status) {
    case platform::LoadStatus::kOk:
      return "";
    case platform::LoadStatus::kCannotOpen:
      return "cannot open " + name;
    case platform::LoadStatus::kCannotRead:
      return "cannot read " + name;
    case platform::LoadStatus::kTooLarge:
      return name + " is 4 GiB or more";
    case platform::LoadStatus::kNoMemory:
      break;
  }
  return format_line("out of memory: %d bytes for %s", static_cast<long long>(loaded.asked), name.c_str());
}

// The body's locals are already destroyed when out_of_memory runs, so whatever the handler uses,
// such as run_main's sink, must be created outside the body. Other exceptions, and those the
// handler itself throws, pass through to the caller.
int guarded(const std::function<int()>& body, const std::function<int(std::size_t)>& out_of_memory) {
  try {
    return body();
  } catch (const NoMemory& e) {
    return out_of_memory(e.bytes);
  } catch (const std::bad_alloc&) {
    // A standard bad_alloc carries no size, hence 0.
    return out_of_memory(0);
  }
}

}  // namespace drx::program
