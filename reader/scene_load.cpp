// Loading the scene file into the scene buffer: a file whose size is known is read
// by it (a large one in parts at once, where the system reads so), anything else
// (a pipe, a terminal, a device) to its end, the buffer growing as it fills. The
// system's part is the SceneFile of the platform layer.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "parallel.h"
#include "platform.h"

namespace drx::platform {

namespace {

// Bytes [from, to) of the file into mem + from, in as many reads as it takes; the
// count read before the file ended, or -1 on an error.
long long read_part(SceneFile& file, std::uint8_t* mem, std::size_t from, std::size_t to) {
  std::size_t at = from;
  while (at < to) {
    const long long got = file.read_at(mem + at, to - at, at);
    if (got < 0) return -1;
    if (got == 0) break;
    at += static_cast<std::size_t>(got);
  }
  return static_cast<long long>(at - from);
}

// The file in parts, a task each on the conversion's pool (see kPartedLoad).
// Returns the bytes read before the first part the file ended in, or -1 on an
// error; the block past them is left zero.
long long read_in_parts(SceneFile& file, std::uint8_t* mem, std::size_t n, Pool& pool) {
  constexpr std::size_t kAlign = std::size_t{2} << 20;  // a huge page
  const unsigned parts = std::min(4u, pool.width());
  const std::size_t per = ((n + parts - 1) / parts + kAlign - 1) & ~(kAlign - 1);
  auto part_end = [&](unsigned i) { return std::min(n, (i + 1) * per); };
  std::vector<long long> got(parts, 0);
  unsigned used = 0;
  while (used < parts && used * per < n) ++used;
  pool.for_each(used, [&](unsigned i) { got[i] = read_part(file, mem, i * per, part_end(i)); });
  std::size_t length = 0;
  for (unsigned i = 0; i < parts && i * per < n; ++i) {
    if (got[i] < 0) return -1;
    length += static_cast<std::size_t>(got[i]);
    if (static_cast<std::size_t>(got[i]) < part_end(i) - i * per) {
      // The file ended early (it shrank since its size was taken): what the later
      // parts read does not follow on.
      std::memset(mem + length, 0, n - length);
      break;
    }
  }
  return static_cast<long long>(length);
}

// A file whose size is known: read by it, in as many reads as it takes.
Loaded read_by_size(SceneFile& file, std::uint64_t size, std::uint64_t limit,
                    SceneMemory& memory, Pool& pool) {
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
  if (kPartedReads && n >= kPartedLoad) {
    const long long got = read_in_parts(file, memory.data(), n, pool);
    if (got < 0) {
      r.status = LoadStatus::kCannotRead;
      return r;
    }
    r.length = static_cast<std::size_t>(got);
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

Loaded load_scene(const char* name, std::uint64_t limit, SceneMemory& memory, Pool& pool) {
  SceneFile file;
  switch (file.open(name)) {
    case SceneFile::Opened::kOk:
      break;
    case SceneFile::Opened::kCannotOpen:
      return {LoadStatus::kCannotOpen, 0, 0};
    case SceneFile::Opened::kCannotRead:
      return {LoadStatus::kCannotRead, 0, 0};
  }
  if (file.known_size() > 0) return read_by_size(file, file.known_size(), limit, memory, pool);
  return read_to_end(file, limit, memory);
}

}  // namespace drx::platform
