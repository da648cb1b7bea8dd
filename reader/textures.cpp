// The texture folder of `--textures DIR`: finding a material's texture among its
// entries, and the folder on disk.
#include <algorithm>
#include <cstring>

#include "reader.h"

namespace drx {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only ASCII letters are folded: the scene's names are in the game's code page,
// the folder's in the system's, and the two agree on nothing else for certain.
bool same_but_case(const std::string& entry, const char* name) {
  const std::size_t n = std::strlen(name);
  if (entry.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (lower(entry[i]) != lower(name[i])) return false;
  }
  return true;
}

}  // namespace

const std::string* TextureFolder::find(const char* stored, const char* blank_free) const {
  for (const char* name : {stored, blank_free}) {
    for (const std::string& e : names) {
      if (e == name) return &e;
    }
  }
  // `names` is in byte order, so the first that matches is the first in that order.
  for (const std::string& e : names) {
    if (same_but_case(e, stored) || same_but_case(e, blank_free)) return &e;
  }
  return nullptr;
}

platform::ListStatus DiskTextureFolder::list(const char* dir) {
  shown = dir;
  names.clear();
  const platform::ListStatus status = platform::list_folder(dir, names);
  std::sort(names.begin(), names.end());
  return status;
}

TextureFolder::Read DiskTextureFolder::read(const std::string& name, std::size_t limit, std::size_t head,
                                            const HeadCheck& check, Bytes& bytes) const {
  std::string path = shown;
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  path += name;
  platform::SceneFile file;
  switch (file.open_regular(path.c_str())) {
    case platform::SceneFile::Regular::kOk:
      break;
    case platform::SceneFile::Regular::kCannotOpen:
      return Read::kCannotRead;
    case platform::SceneFile::Regular::kNotRegular:
      return Read::kNotRegular;
  }
  if (file.known_size() > limit) return Read::kTooLarge;
  // The head alone first; then one byte past the known size, so that the read
  // which finds the end needs no larger block. A file without a known size (one
  // of /proc) grows the block as it is read, up to the limit.
  bytes.clear();
  bytes.resize(head);
  std::size_t at = 0;
  bool checked = false;
  for (;;) {
    if (!checked && at == head) {
      if (!check(bytes.data(), at)) return Read::kRefused;
      checked = true;
      bytes.resize(std::max(head, static_cast<std::size_t>(file.known_size())) + 1);
    }
    if (at == bytes.size()) {
      if (at > limit) return Read::kTooLarge;
      bytes.resize(at + std::max<std::size_t>(at, std::size_t{1} << 16));
    }
    const long long got = file.read_some(bytes.data() + at, bytes.size() - at);
    if (got < 0) return Read::kCannotRead;
    if (got == 0) break;
    at += static_cast<std::size_t>(got);
  }
  if (!checked && !check(bytes.data(), at)) return Read::kRefused;
  if (at > limit) return Read::kTooLarge;
  bytes.resize(at);
  return Read::kOk;
}

}  // namespace drx
