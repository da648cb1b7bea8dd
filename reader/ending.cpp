// The messages that end a run: a table of the format too small for what the file
// counts, a side file that cannot be written, memory that ran out, a failed write
// of standard output; each in the output behind the comment prefix and on the
// error stream as one line.
#include <cstring>
#include <string>

#include "reader.h"

namespace drx {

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

void table_limit(Run& run, const char* table, const char* counted) {
  end_message(run, std::string("*** ERROR *** ") + table + " lower then number of " + counted +
                       " in this file!\nplease increment the #define and recompile!\n");
  throw Exit{0};
}

void write_side_file(Run& run, const char* name, std::string_view bytes) {
  switch (run.files.write(name, bytes)) {
    case SideFiles::Written::kOk:
      return;
    case SideFiles::Written::kCannotCreate:
      end_message(run, format_line("ERROR occured creating file %s!\n", name));
      throw Exit{1};
    case SideFiles::Written::kCannotWrite:
      end_message(run, format_line("ERROR occured writing file %s!\n", name));
      throw Exit{1};
  }
}

void Context::side_file(const char* name, std::string_view bytes) const { write_side_file(*run, name, bytes); }

SideFiles::Written FolderSideFiles::write(const char* name, std::string_view bytes) {
  platform::SideFile file;
  const std::string path = folder_.empty() ? std::string(name) : folder_ + "/" + name;
  if (!file.create(path.c_str())) return Written::kCannotCreate;
  const bool written = file.write(bytes.data(), bytes.size());
  return file.close() && written ? Written::kOk : Written::kCannotWrite;
}

std::string_view allocation_message(char (&line)[64], std::size_t bytes) {
  static const char start[] = "ERROR allocating ";
  static const char rest[] = " bytes of memory!\r\n";
  std::memcpy(line, start, sizeof start - 1);
  char* p = fmt_dec(line + sizeof start - 1, static_cast<long long>(bytes), 0, false);
  std::memcpy(p, rest, sizeof rest - 1);
  p += sizeof rest - 1;
  return {line, static_cast<std::size_t>(p - line)};
}

}  // namespace drx
