// The helper threads of one conversion: the parts of a large scene file, and the
// chunks of large mesh blocks and of the binary output.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <type_traits>

namespace drx {

// Large runs of vertices, triangles or normals are placed and formatted in chunks of
// this many, a chunk a task of the pool, so that a chunk of one program is a chunk
// of every other.
constexpr unsigned kChunkItems = 4096;

// Items [begin, end) of chunk `index` of a run.
struct Chunk {
  unsigned index;
  std::size_t begin, end;
};

inline unsigned chunk_count(std::size_t items) {
  return static_cast<unsigned>((items + kChunkItems - 1) / kChunkItems);
}

inline Chunk chunk_of(unsigned c, std::size_t items) {
  const std::size_t begin = std::size_t{c} * kChunkItems;
  return {c, begin, std::min(items, begin + kChunkItems)};
}

// Helper threads of one conversion, for one caller at a time: the parts of a large
// scene file, and the chunks of large mesh blocks and of the binary output. task(i)
// runs for every i below count, on the calling thread and the helpers, which start
// on first use; the tasks must be independent, and the first exception one throws
// is thrown from for_each once all have ended. With no helpers every task runs on
// the calling thread and the back ends take their one-item-at-a-time paths.
class Pool {
 public:
  // By the cores the process may run on: none on one or two, one core left to the
  // delivery of output, and at most `most` helpers.
  static constexpr int kAuto = -1;
  static constexpr unsigned kMostHelpers = 3;
  explicit Pool(int helpers = kAuto, unsigned most = kMostHelpers);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  unsigned helpers() const { return helpers_; }
  // How many tasks run at once: the calling thread and its helpers.
  unsigned width() const { return helpers_ + 1; }

  template <typename Task>
  void for_each(unsigned count, Task&& task) {
    run(count, [](void* c, unsigned i) { (*static_cast<std::remove_reference_t<Task>*>(c))(i); },
        static_cast<void*>(&task));
  }

  // task(Chunk) for every chunk of a run of `items`.
  template <typename Task>
  void for_each_chunk(std::size_t items, Task&& task) {
    for_each(chunk_count(items), [&](unsigned c) { task(chunk_of(c, items)); });
  }

 private:
  class Threads;
  void run(unsigned count, void (*task)(void*, unsigned), void* ctx);

  unsigned helpers_;
  std::unique_ptr<Threads> threads_;
  std::atomic<bool> busy_{false};
};

}  // namespace drx
