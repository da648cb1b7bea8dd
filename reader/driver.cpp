// The program driver: command line, loading the scene file, the common header and
// the order of the run.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

#include "dravexls.h"

namespace drx {

const char kContact[] = "dravexls-dev@example.org";

namespace {

template <typename... Args>
std::string format(const char* fmt, Args... args) {
  StringSink s;
  {
    Out o(s);
    o.print(fmt, args...);
  }
  return s.text;
}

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
  const Date dt = split_date(run.build.date);
  out.print("# 4DS to OBJ/MGF converter v%4.2f (%02d.%02d.%02d), ", run.build.version, dt.day,
            dt.month, dt.year);
  out.lit(kContact);
  out.lit("\n# \n# Name of Scene-File: ");
  out.name_str(reinterpret_cast<const std::uint8_t*>(run.scene4ds.data()), run.scene4ds.size());
  out.lit("\n# \n# NOTE: all vertex coordinates will be transformed and scaled before exporting!\n");
  if (run.kill_switch) {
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
  end_message(run, format("**ERROR** unexpected end of file @ %08x: %u bytes needed @ %08x\n",
                          run.buf.size(), static_cast<unsigned>(t.need), t.pos));
}

int finish(Out& out, int status) {
  if (!out.flush()) {
    static const char msg[] = "dravexls: error writing standard output\n";
    ssize_t ignored = ::write(2, msg, sizeof msg - 1);
    (void)ignored;
    return 1;
  }
  return status;
}

// The scene buffer: one block of file size + 2 bytes. Its pages are mapped in one
// go rather than faulted in one at a time while the file is read into it, which
// for a large scene is a good part of the whole run.
class SceneMemory {
 public:
  explicit SceneMemory(std::size_t size) : size_(size) {
    void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    data_ = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
  }
  ~SceneMemory() {
    if (data_) ::munmap(data_, size_);
  }
  SceneMemory(const SceneMemory&) = delete;
  SceneMemory& operator=(const SceneMemory&) = delete;
  explicit operator bool() const { return data_ != nullptr; }
  std::uint8_t* get() const { return data_; }

 private:
  std::size_t size_;
  std::uint8_t* data_;
};

}  // namespace

void error_line(Sink* errors, const char* program, std::string_view text) {
  if (!errors) return;
  std::string line = program;
  line += ": ";
  bool at_start = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      at_start = true;
      continue;
    }
    if (at_start && line.back() != ' ') line += ' ';
    at_start = false;
    line += c;
  }
  line += '\n';
  errors->write(line.data(), line.size());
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
  error_line(run.errors, run.build.program, text);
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
            SideFiles& files, Sink* errors) {
  Out out(sink);
  auto run = std::make_unique<Run>(build, backend, out, files, SceneBuffer(data, size));
  run->errors = errors;
  run->scene4ds = scene4ds;
  run->kill_switch = kill_switch;
  int status = 0;
  try {
    out.lit(build.opening_line);
    write_header(*run);
    try {
      const std::size_t p = read_materials(*run);
      if (!run->stop) walk_blocks(*run, p);
    } catch (const Truncated& t) {
      write_truncation(*run, t);
    }
    if (build.texture_script) write_texture_script(*run);
    backend.side_files(*run);
  } catch (const Exit& e) {
    status = e.status;
  }
  return finish(out, status);
}

int run_main(const Build& build, OutputBackend& backend, int argc, char** argv) {
  FdSink sink(1);
  // Output redirected into a file would hide the messages that end the run.
  FdSink error_stream(2);
  Sink* errors = ::isatty(1) ? nullptr : &error_stream;
  if (argc <= 1) {
    Out out(sink);
    write_usage(build, out);
    return finish(out, 1);
  }
  const std::string scene4ds = argv[1];
  const bool kill_switch = argc > 2 && argv[2][0] == '1';

  auto fail = [&](const std::string& msg) {
    Out out(sink);
    out.lit(msg);
    error_line(errors, build.program, msg);
    return finish(out, 1);
  };
  const int fd = ::open(scene4ds.c_str(), O_RDONLY);
  struct stat staat;
  if (fd < 0 || ::fstat(fd, &staat) != 0) {
    if (fd >= 0) ::close(fd);
    return fail("ERROR occured opening the scene4ds-file!\n");
  }
  const std::size_t size = static_cast<std::size_t>(staat.st_size);
  SceneMemory buf(size + 2);
  if (!buf) {
    ::close(fd);
    return fail(format("ERROR allocating %d bytes of memory!\r\n", static_cast<long long>(size) + 2));
  }
  // A short read is not an error: the file length is what was read.
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, buf.get() + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return fail("ERROR reading scene4ds-file!\r\n");
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (size == 0) {
    // A directory reports its own size; reading it is what fails.
    char probe;
    if (::read(fd, &probe, 1) < 0) {
      ::close(fd);
      return fail("ERROR reading scene4ds-file!\r\n");
    }
  }
  ::close(fd);
  DirSideFiles files;
  return convert(build, backend, buf.get(), got, scene4ds, kill_switch, sink, files, errors);
}

bool DirSideFiles::create(const char* name) {
  fd_ = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  return fd_ >= 0;
}

bool DirSideFiles::write(const char* data, std::size_t size) {
  FdSink s(fd_);
  return s.write(data, size);
}

bool DirSideFiles::close() {
  const int fd = fd_;
  fd_ = -1;
  return ::close(fd) == 0;
}

void side_file_open(Run& run, const char* name) {
  if (!run.files.create(name)) {
    end_message(run, format("ERROR occured creating file %s!\n", name));
    throw Exit{1};
  }
}

void side_file_write(Run& run, const char* name, const std::string& bytes) {
  if (!run.files.write(bytes.data(), bytes.size())) {
    run.files.close();
    end_message(run, format("ERROR occured writing file %s!\n", name));
    throw Exit{1};
  }
}

void side_file_close(Run& run, const char* name) {
  if (!run.files.close()) {
    end_message(run, format("ERROR occured writing file %s!\n", name));
    throw Exit{1};
  }
}

}  // namespace drx
