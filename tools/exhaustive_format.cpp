// Checks drx::fmt_fixed6 against the C library's snprintf("%f") for every one of
// the 2^32 float bit patterns, on all hardware threads. Prints the number of
// mismatches and the first few; exits 1 on any mismatch.
//
//   cmake -DDRX_EXHAUSTIVE=ON -DCMAKE_BUILD_TYPE=Release ... && ./exhaustive_format [threads]
#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "format.h"

namespace {

// Formats every 32-bit pattern twice and compares the two texts byte for byte. The range is cut
// into 4096 chunks (2^32 / 2^20), and each thread takes the next chunk number from a shared atomic
// counter until none is left, so faster threads do more chunks. Totals collect in atomics and
// sample lines under a mutex; main joins the threads before it reads them.
constexpr std::uint64_t kPatterns = 1ULL << 32;
constexpr std::uint64_t kChunk = 1ULL << 20;
constexpr std::size_t kShown = 10;

std::atomic<std::uint64_t> next_chunk{0};
std::atomic<std::uint64_t> mismatches{0};
std::atomic<std::uint64_t> chunks_done{0};
std::mutex shown_mutex;
std::vector<std::string> shown;  // the lowest mismatching patterns seen

void check_range(std::uint64_t begin, std::uint64_t end) {
  char ours[64];
  char ref[400];
  std::uint64_t bad = 0;
  // The counter is 64 bits wide because the last chunk's end is 2^32; a 32-bit one would wrap to 0
  // and never reach it.
  for (std::uint64_t b = begin; b < end; ++b) {
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(b));
    const char* e = drx::fmt_fixed6(ours, f);
    const std::size_t n = static_cast<std::size_t>(e - ours);
    const int m = std::snprintf(ref, sizeof ref, "%f", static_cast<double>(f));
    if (m >= 0 && static_cast<std::size_t>(m) == n && std::memcmp(ours, ref, n) == 0) continue;
    ++bad;
    char line[600];
    std::snprintf(line, sizeof line, "%08llx: got \"%.*s\", snprintf \"%s\"",
                  static_cast<unsigned long long>(b), static_cast<int>(n), ours, ref);
    std::lock_guard<std::mutex> lock(shown_mutex);
    shown.emplace_back(line);
    // Lines start with eight zero-padded hex digits, so text order is pattern order; dropping the
    // last keeps the ten lowest, whichever thread finds them first.
    std::sort(shown.begin(), shown.end());
    if (shown.size() > kShown) shown.pop_back();
  }
  mismatches += bad;
}

void worker() {
  for (;;) {
    // Each thread's final fetch lies past the end: chunk 4096 starts at 2^32, which ends the loop.
    const std::uint64_t c = next_chunk++;
    const std::uint64_t begin = c * kChunk;
    if (begin >= kPatterns) return;
    check_range(begin, std::min(begin + kChunk, kPatterns));
    ++chunks_done;
  }
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = std::thread::hardware_concurrency();
  if (argc > 1) threads = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
  // Covers an unknown hardware count and an argument that is not a number, which both give 0.
  if (threads == 0) threads = 1;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) pool.emplace_back(worker);
  for (std::thread& t : pool) t.join();
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::printf("checked %llu float bit patterns on %u threads in %.1f s\n",
              static_cast<unsigned long long>(chunks_done.load() * kChunk), threads, secs);
  std::printf("mismatches: %llu\n", static_cast<unsigned long long>(mismatches.load()));
  for (const std::string& s : shown) std::printf("  %s\n", s.c_str());
  return mismatches.load() == 0 ? 0 : 1;
}
