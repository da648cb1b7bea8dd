// The pool's helper threads: started on the first task list of a conversion that
// has more than one task, and joined when the conversion ends.
#include "parallel.h"

#include "platform.h"

#include <algorithm>
#include <cassert>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace drx {

// The helpers of a Pool. Tasks are taken by index from a shared counter, by the
// helpers and the calling thread alike.
class Pool::Threads {
 public:
  explicit Threads(unsigned helpers) {
    threads_.reserve(helpers);
    for (unsigned i = 0; i < helpers; ++i) {
      // Under a limit on processes or memory a thread may not start: the tasks are
      // then shared by those that did, the calling thread at least.
      try {
        threads_.emplace_back([this] { loop(); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  ~Threads() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    start_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  void run(unsigned count, void (*task)(void*, unsigned), void* ctx) {
    std::unique_lock<std::mutex> lock(m_);
    task_ = task;
    ctx_ = ctx;
    count_ = count;
    next_.store(0);
    done_ = 0;
    error_ = nullptr;
    ++generation_;
    lock.unlock();
    start_.notify_all();
    work();
    lock.lock();
    finished_.wait(lock, [this] { return done_ == count_ && busy_ == 0; });
    task_ = nullptr;
    if (error_) std::rethrow_exception(error_);
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> lock(m_);
    std::uint64_t seen = 0;
    for (;;) {
      start_.wait(lock, [&] { return stop_ || (generation_ != seen && task_ != nullptr); });
      if (stop_) return;
      seen = generation_;
      ++busy_;
      lock.unlock();
      work();
      lock.lock();
      --busy_;
      finished_.notify_all();
    }
  }
  // Takes tasks until none is left; counts those it ran.
  void work() {
    unsigned ran = 0;
    std::exception_ptr error;
    for (unsigned i; (i = next_.fetch_add(1)) < count_;) {
      try {
        task_(ctx_, i);
      } catch (...) {
        if (!error) error = std::current_exception();
      }
      ++ran;
    }
    std::lock_guard<std::mutex> lock(m_);
    done_ += ran;
    if (error && !error_) error_ = error;
    if (done_ == count_) finished_.notify_all();
  }

  std::vector<std::thread> threads_;
  std::mutex m_;
  std::condition_variable start_, finished_;
  void (*task_)(void*, unsigned) = nullptr;
  void* ctx_ = nullptr;
  unsigned count_ = 0;
  std::atomic<unsigned> next_{0};
  unsigned done_ = 0;
  unsigned busy_ = 0;
  std::uint64_t generation_ = 0;
  std::exception_ptr error_;
  bool stop_ = false;
};

namespace {

unsigned helpers_for(int asked, unsigned most) {
  if (asked >= 0) return static_cast<unsigned>(asked);
  // The cores this process may run on, not the machine's: under taskset, helpers
  // beyond them take tasks and then wait for a core while the others wait for
  // their tasks (the GLB's walk on three cores took half as long again with seven
  // helpers as with one or two). One core is left to the delivery of standard
  // output.
  const unsigned cores = platform::usable_cores();
  return cores >= 3 ? std::min(cores - 2, most) : 0;
}

}  // namespace

Pool::Pool(int helpers, unsigned most) : helpers_(helpers_for(helpers, most)) {}

Pool::~Pool() = default;

void Pool::run(unsigned count, void (*task)(void*, unsigned), void* ctx) {
  // One caller at a time: the helpers share one task list.
  [[maybe_unused]] const bool taken = busy_.exchange(true);
  assert(!taken);
  struct Release {
    std::atomic<bool>& busy;
    ~Release() { busy.store(false); }
  } release{busy_};
  if (count == 0) return;
  if (count == 1 || helpers_ == 0) {
    for (unsigned i = 0; i < count; ++i) task(ctx, i);
    return;
  }
  if (!threads_) threads_ = std::make_unique<Threads>(helpers_);
  threads_->run(count, task, ctx);
}

}  // namespace drx
