// Scene names as the batch shows and places them: escaped for one line, their
// output folders, and the progress line's figures.
#include <cstdio>
#include <map>

#include "batch.h"

namespace drx::batch {

std::string escaped(std::string_view name) {
  static const char hex[] = "0123456789abcdef";
  std::string s;
  s.reserve(name.size());
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      s += "\\n";
    } else if (c == '\t') {
      s += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      s += "\\x";
      s += hex[c >> 4];
      s += hex[c & 15];
    } else {
      s += ch;
    }
  }
  return s;
}

namespace {

// The path without the extension of its last part; the whole path where that
// leaves nothing of the part (".4ds").
std::string without_extension(const std::string& rel) {
  const std::size_t slash = rel.rfind('/');
  const std::size_t part = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = rel.rfind('.');
  if (dot == std::string::npos || dot <= part) return rel;
  return rel.substr(0, dot);
}

// Letter case of A to Z alone, whatever the locale, as the disks that ignore it fold.
std::string folded(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

std::string stem(std::string_view rel) {
  const std::size_t slash = rel.rfind('/');
  const std::string base(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  return without_extension(base);
}

void assign_folders(std::vector<Scene>& scenes, bool fold_case) {
  std::map<std::string, int> claims;
  for (const Scene& s : scenes) ++claims[without_extension(s.rel)];
  std::map<std::string, int> taken;  // folder (folded where the disk folds) -> scene
  for (std::size_t i = 0; i < scenes.size(); ++i) {
    Scene& s = scenes[i];
    const std::string bare = without_extension(s.rel);
    s.folder = claims[bare] > 1 ? s.rel : bare;
    s.clash = -1;
    const std::string key = fold_case ? folded(s.folder) : s.folder;
    const auto [at, fresh] = taken.emplace(key, static_cast<int>(i));
    if (!fresh) s.clash = at->second;
  }
}

std::string progress_line(std::size_t done, std::size_t all, std::uint64_t bytes, double seconds,
                          std::size_t failures) {
  char line[160];
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  char left[32] = "--:--";
  if (done > 0 && rate > 0) {
    const auto s = static_cast<unsigned long long>(static_cast<double>(all - done) / rate + 0.5);
    std::snprintf(left, sizeof left, "%llu:%02llu", s / 60, s % 60);
  }
  std::snprintf(line, sizeof line, "%zu/%zu scenes, %.1f MB read, %.1f scenes/s, %s left, %zu failed", done, all,
                static_cast<double>(bytes) / 1e6, rate, left, failures);
  return line;
}

}  // namespace drx::batch
