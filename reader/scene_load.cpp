// Loading the scene file into the scene buffer: a file whose size is known is read
// by it, anything else (a pipe, a terminal, a device) to its end, the buffer growing
// as it fills. The system's part is the SceneFile of the platform layer.
#include <cstdint>

#include "platform.h"

namespace drx::platform {

namespace {

// A file whose size is known: read by it, in as many reads as it takes.
Loaded read_by_size(SceneFile& file, std::uint64_t size, std::uint64_t limit,
                    SceneMemory& memory) {
  Loaded r;
  if (size >= limit || size > SIZE_MAX - 2) {
    r.status = LoadStatus::kTooLarge;
    return r;
  }
  const std::size_t n = static_cast<std::size_t>(size);
  if (!memory.resize(n + 2)) {
    r.status = LoadStatus::kNoMemory;
    r.asked = size + 2;
    return r;
  }
  while (r.length < n) {
    const long long got = file.read_some(memory.data() + r.length, n - r.length);
    if (got < 0) {
      r.status = LoadStatus::kCannotRead;
      return r;
    }
    if (got == 0) break;
    r.length += static_cast<std::size_t>(got);
  }
  return r;
}

Loaded read_to_end(SceneFile& file, std::uint64_t limit, SceneMemory& memory) {
  Loaded r;
  std::size_t cap = std::size_t{1} << 16;
  if (!memory.resize(cap)) {
    r.status = LoadStatus::kNoMemory;
    r.asked = cap;
    return r;
  }
  for (;;) {
    if (r.length + 2 == cap) {
      // Never more than the limit + 2 bytes: a full block at the limit is refused.
      if (r.length >= limit) {
        r.status = LoadStatus::kTooLarge;
        return r;
      }
      std::uint64_t grown = 2 * std::uint64_t{cap};
      if (grown - 2 > limit) grown = limit + 2;
      if (grown > SIZE_MAX || !memory.resize(static_cast<std::size_t>(grown))) {
        r.status = LoadStatus::kNoMemory;
        r.asked = grown;
        return r;
      }
      cap = static_cast<std::size_t>(grown);
    }
    const long long got = file.read_some(memory.data() + r.length, cap - 2 - r.length);
    if (got < 0) {
      r.status = LoadStatus::kCannotRead;
      return r;
    }
    if (got == 0) break;
    r.length += static_cast<std::size_t>(got);
  }
  if (r.length >= limit) {
    r.status = LoadStatus::kTooLarge;
    return r;
  }
  memory.resize(r.length + 2);  // only ever smaller here
  return r;
}

}  // namespace

Loaded load_scene(const char* name, std::uint64_t limit, SceneMemory& memory) {
  SceneFile file;
  switch (file.open(name)) {
    case SceneFile::Opened::kOk:
      break;
    case SceneFile::Opened::kCannotOpen:
      return {LoadStatus::kCannotOpen, 0, 0};
    case SceneFile::Opened::kCannotRead:
      return {LoadStatus::kCannotRead, 0, 0};
  }
  if (file.known_size() > 0) return read_by_size(file, file.known_size(), limit, memory);
  return read_to_end(file, limit, memory);
}

}  // namespace drx::platform
