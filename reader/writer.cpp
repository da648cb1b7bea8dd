// printf-identical formatting of the conversions the converter writes, and the
// buffered writer that all output goes through.
#include "writer.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace drx {

namespace fast {

namespace {

constexpr Tables make_tables() {
  Tables t{};
  for (int i = 0; i < 1000; ++i) {
    const char d[3] = {static_cast<char>('0' + i / 100), static_cast<char>('0' + i / 10 % 10),
                       static_cast<char>('0' + i % 10)};
    const int n = i >= 100 ? 3 : i >= 10 ? 2 : 1;
    for (int k = 0; k < 3; ++k) {
      t.dec3[4 * i + k] = d[k];
      t.dec3l[4 * i + k] = k < n ? d[3 - n + k] : '0';
    }
    t.dec3l[4 * i + 3] = static_cast<char>(n);
  }
  for (int i = 0; i < 256; ++i) {
    t.hex2[2 * i] = "0123456789abcdef"[i >> 4];
    t.hex2[2 * i + 1] = "0123456789abcdef"[i & 15];
  }
  return t;
}

char* put_nonfinite(char* dst, bool neg, bool nan) {
  if (neg) *dst++ = '-';
  std::memcpy(dst, nan ? "nan" : "inf", 3);
  return dst + 3;
}

}  // namespace

alignas(64) constinit const Tables kTables = make_tables();

// Decimal without leading zeros: the leading group of one to three digits, then
// groups of three.
char* dec_u64(char* dst, std::uint64_t v) {
  std::uint32_t groups[7];
  int n = 0;
  while (v >= 1000) {
    const std::uint64_t q = v / 1000;
    groups[n++] = static_cast<std::uint32_t>(v - q * 1000);
    v = q;
  }
  dst = dec3(dst, static_cast<std::uint32_t>(v));
  while (n > 0) dst = dec3z(dst, groups[--n]);
  return dst;
}

char* fixed6_wide(char* dst, float v) {
  // FLT_MAX under "%f" is 46 characters; to_chars may use all the room it is given.
  char tmp[64];
  char* end = fmt_fixed(tmp, static_cast<double>(v), 6, sizeof tmp);
  std::memcpy(dst, tmp, static_cast<std::size_t>(end - tmp));
  return dst + (end - tmp);
}

}  // namespace fast

char* fmt_fixed(char* dst, double v, int precision, std::size_t room) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  if ((bits >> 52 & 0x7ff) == 0x7ff) {
    return fast::put_nonfinite(dst, bits >> 63, (bits & ((1ULL << 52) - 1)) != 0);
  }
  // std::to_chars with a precision is exact (it expands the binary value in full
  // and rounds half to even), as glibc's printf does under the default rounding.
  auto res = std::to_chars(dst, dst + room, v, std::chars_format::fixed, precision);
  return res.ptr;
}

// The byte after the result is overwritten too (as a zero).
char* fmt_fixed6(char* dst, float v) { return fast::fixed6_sep(dst, v, 0) - 1; }

char* fmt_hex(char* dst, std::uint32_t v, int width) {
  const int n = v == 0 ? 1 : (std::bit_width(v) + 3) / 4;
  for (int i = n; i < width; ++i) *dst++ = '0';
  char tmp[8];
  fast::hex8(tmp, v);
  std::memcpy(dst, tmp + 8 - n, static_cast<std::size_t>(n));
  return dst + n;
}

char* fmt_dec(char* dst, long long v, int width, bool zero_pad) {
  char tmp[32];
  const bool neg = v < 0;
  const std::uint64_t mag = neg ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  const int digits = static_cast<int>(fast::dec_u64(tmp, mag) - tmp);
  const int len = digits + (neg ? 1 : 0);
  if (!zero_pad) {
    for (int i = len; i < width; ++i) *dst++ = ' ';
  }
  if (neg) *dst++ = '-';
  if (zero_pad) {
    for (int i = len; i < width; ++i) *dst++ = '0';
  }
  std::memcpy(dst, tmp, static_cast<std::size_t>(digits));
  return dst + digits;
}

char* TextBuf::reserve(std::size_t n) {
  if (cap_ - len_ < n) {
    // Only the bytes written so far are copied: the rest of the new block stays
    // untouched until it is written.
    const std::size_t cap = std::max(len_ + n, 2 * cap_);
    std::unique_ptr<char[]> grown(new (std::nothrow) char[cap]);
    if (!grown) throw NoMemory{cap};
    if (len_ != 0) std::memcpy(grown.get(), data_.get(), len_);
    data_ = std::move(grown);
    cap_ = cap;
  }
  return data_.get() + len_;
}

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

unsigned helpers_for(int asked) {
  if (asked >= 0) return static_cast<unsigned>(asked);
  const unsigned cores = std::thread::hardware_concurrency();
  // One core is left to the delivery of standard output.
  return cores >= 4 ? std::min(cores - 2, 3u) : 0;
}

}  // namespace

Pool::Pool(int helpers) : helpers_(helpers_for(helpers)) {}

Pool::~Pool() = default;

void Pool::run(unsigned count, void (*task)(void*, unsigned), void* ctx) {
  if (count == 0) return;
  if (count == 1 || helpers_ == 0) {
    for (unsigned i = 0; i < count; ++i) task(ctx, i);
    return;
  }
  if (!threads_) threads_ = std::make_unique<Threads>(helpers_);
  threads_->run(count, task, ctx);
}

// The background delivery: one thread that writes the queued pieces in order, the
// writer's own buffers and bytes the caller keeps for it.
struct Out::Delivery {
  struct Job {
    const char* data;
    std::size_t size;
    char* own;  // the buffer to reuse afterwards, or null for the caller's bytes
  };
  static constexpr int kBuffers = 4;  // the one being filled included

  explicit Delivery(Sink& sink) : sink(sink) { thread = std::thread([this] { loop(); }); }
  ~Delivery() {
    {
      std::lock_guard<std::mutex> lock(m);
      stop = true;
    }
    cv.notify_all();
    thread.join();
    for (char* b : spare) delete[] b;
  }

  void loop() {
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
      cv.wait(lock, [this] { return !queue.empty() || stop; });
      if (queue.empty()) return;
      const Job job = queue.front();
      const bool skip = failed;  // after a failed write the rest is dropped
      lock.unlock();
      const bool ok = skip || sink.write(job.data, job.size);
      lock.lock();
      queue.pop_front();
      if (!ok) failed = true;
      if (job.own != nullptr) spare.push_back(job.own);
      ++done;
      cv.notify_all();
    }
  }
  // Queues a piece; returns its ticket.
  std::uint64_t push(const char* data, std::size_t n, char* own) {
    std::uint64_t ticket;
    {
      std::lock_guard<std::mutex> lock(m);
      queue.push_back({data, n, own});
      ticket = ++queued;
    }
    cv.notify_all();
    return ticket;
  }
  // A buffer to fill: a delivered one, a new one while fewer than kBuffers exist,
  // or the next one delivered.
  char* take_buffer() {
    std::unique_lock<std::mutex> lock(m);
    if (spare.empty() && made < kBuffers) {
      lock.unlock();
      // Without memory for one more, the next one delivered is taken instead.
      if (char* b = new (std::nothrow) char[kBackgroundCap]) {
        lock.lock();
        ++made;
        return b;
      }
      lock.lock();
    }
    cv.wait(lock, [this] { return !spare.empty(); });
    char* b = spare.back();
    spare.pop_back();
    return b;
  }
  // Waits until the piece with this ticket and all before it are written; returns
  // whether any write failed so far. A ticket beyond those given out here is one
  // of an earlier writer, whose pieces were all written before it ended.
  bool wait_done(std::uint64_t ticket) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done >= std::min(ticket, queued); });
    return failed;
  }
  bool wait_idle() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [this] { return done == queued; });
    return failed;
  }

  Sink& sink;
  std::mutex m;
  std::condition_variable cv;
  std::deque<Job> queue;
  std::vector<char*> spare;  // delivered buffers
  int made = 1;              // buffers in existence
  std::uint64_t queued = 0;
  std::uint64_t done = 0;
  std::atomic<bool> failed{false};  // also read without the lock, by Out::broken
  bool stop = false;
  std::thread thread;
};

namespace {

char* new_buffer(std::size_t n) {
  char* b = new (std::nothrow) char[n];
  if (b == nullptr) throw NoMemory{n};
  return b;
}

}  // namespace

Out::Out(Sink& sink) : sink_(sink), buf_(new_buffer(kCap)) {}

Out::~Out() {
  flush();
  delete delivery_;
  delete[] buf_;
}

void Out::spill(bool full) {
  if (len_ == 0) return;
  if (full && delivery_ == nullptr && sink_.background() && !failed_ && !in_place_) {
    // The first full buffer: from here on the sink is written in the background,
    // from buffers of the larger size. Without a thread or the memory for it, the
    // sink is written in place as before, the same bytes only later.
    char* big = new (std::nothrow) char[kBackgroundCap];
    try {
      if (big) delivery_ = new Delivery(sink_);
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    if (delivery_ == nullptr) {
      delete[] big;
      in_place_ = true;
    } else {
      std::memcpy(big, buf_, len_);
      delete[] buf_;
      buf_ = big;
      cap_ = kBackgroundCap;
    }
  }
  if (delivery_ == nullptr) {
    if (!failed_ && !sink_.write(buf_, len_)) failed_ = true;
    len_ = 0;
    return;
  }
  delivery_->push(buf_, len_, buf_);
  buf_ = delivery_->take_buffer();
  len_ = 0;
}

std::uint64_t Out::lend(std::string_view data) {
  if (data.empty()) return 0;
  if (delivery_ == nullptr) {
    raw(data.data(), data.size());
    return 0;
  }
  spill(false);
  last_ = data.back();
  return delivery_->push(data.data(), data.size(), nullptr);
}

void Out::wait_returned(std::uint64_t ticket) {
  if (delivery_ != nullptr && ticket != 0 && delivery_->wait_done(ticket)) failed_ = true;
}

bool Out::flush() {
  spill(false);
  if (delivery_ != nullptr && delivery_->wait_idle()) failed_ = true;
  return !failed_;
}

bool Out::broken() const { return failed_ || (delivery_ != nullptr && delivery_->failed); }

bool Out::failed() const {
  if (delivery_ != nullptr && delivery_->wait_idle()) return true;
  return failed_;
}

void Out::raw(const char* data, std::size_t size) {
  if (size == 0) return;
  last_ = data[size - 1];
  if (cap_ - len_ >= size) {
    std::memcpy(buf_ + len_, data, size);
    len_ += size;
    return;
  }
  if (delivery_ != nullptr) {
    // In the background the caller's bytes cannot be written in place, as the call
    // returns before they are delivered: they go through the buffers.
    while (size > 0) {
      if (len_ == cap_) spill();
      const std::size_t n = std::min(size, cap_ - len_);
      std::memcpy(buf_ + len_, data, n);
      len_ += n;
      data += n;
      size -= n;
    }
    return;
  }
  spill();
  if (delivery_ == nullptr && size >= cap_) {
    if (!failed_ && !sink_.write(data, size)) failed_ = true;
    return;
  }
  raw(data, size);
}

void Out::f(float v) {
  char* p = reserve(64);
  commit(fmt_fixed6(p, v));
}

void Out::name_bytes(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) ch(p[i] <= 0x1f ? ' ' : static_cast<char>(p[i]));
}

void Out::name_str(const std::uint8_t* p, std::size_t n) {
  const void* zero = std::memchr(p, 0, n);
  if (zero) n = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - p);
  name_bytes(p, n);
}

void Out::vprint(const char* fmt, const FmtArg* args, std::size_t count) {
  std::size_t next = 0;
  const char* run = fmt;
  for (const char* c = fmt;; ++c) {
    if (*c != '%' && *c != 0) continue;
    raw(run, static_cast<std::size_t>(c - run));
    if (*c == 0) return;
    ++c;
    if (*c == '%') {
      ch('%');
      run = c + 1;
      continue;
    }
    bool zero_pad = false;
    int width = 0;
    int precision = -1;
    if (*c == '0') {
      zero_pad = true;
      ++c;
    }
    while (*c >= '0' && *c <= '9') width = width * 10 + (*c++ - '0');
    if (*c == '.') {
      precision = 0;
      ++c;
      while (*c >= '0' && *c <= '9') precision = precision * 10 + (*c++ - '0');
    }
    const FmtArg& a = args[next < count ? next++ : count];
    char* p = reserve(400);
    char* start = p;
    switch (*c) {
      case 'd':
        p = fmt_dec(p, a.i, width, zero_pad);
        break;
      case 'u':  // a 32-bit unsigned int, as the program's int is 32 bits
        p = fmt_dec(p, static_cast<std::uint32_t>(a.i), width, zero_pad);
        break;
      case 'x':
        p = fmt_hex(p, static_cast<std::uint32_t>(a.i), width);
        break;
      case 'f':
        if (a.kind == FmtArg::kFloat && precision < 0) {
          p = fmt_fixed6(p, a.f);
        } else {
          const double d = a.kind == FmtArg::kFloat ? a.f : a.d;
          p = fmt_fixed(p, d, precision < 0 ? 6 : precision);
        }
        if (p - start < width) {
          const std::size_t n = static_cast<std::size_t>(p - start);
          const std::size_t pad = static_cast<std::size_t>(width) - n;
          std::memmove(start + pad, start, n);
          std::memset(start, ' ', pad);
          p += pad;
        }
        break;
      case 's': {
        commit(p);
        const char* s = a.kind == FmtArg::kStr && a.s ? a.s : "";
        raw(s, std::strlen(s));
        run = c + 1;
        continue;
      }
      default:
        break;
    }
    commit(p);
    run = c + 1;
  }
}

}  // namespace drx
