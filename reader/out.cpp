// The buffered writer that all output goes through, and its background delivery.
#include "out.h"

#include <algorithm>
#include <atomic>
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

namespace {

// A sink that throws has failed to write: the exception must neither end the
// delivery thread (and with it the process) nor leave a run half done.
bool write_to(Sink& sink, const char* data, std::size_t size) noexcept {
  try {
    return sink.write(data, size);
  } catch (...) {
    return false;
  }
}

}  // namespace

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

// The background delivery: one thread that writes the queued pieces in order, the
// writer's own buffers and bytes the caller keeps for it.
struct Out::Delivery {
  struct Job {
    const char* data;
    std::size_t size;
    char* own;  // the buffer to reuse afterwards, or null for the caller's bytes
  };
  static constexpr int kBuffers = 4;  // the one being filled included

  // The room for every buffer that comes back is taken here, where memory running
  // out means writing in place: the delivery thread itself never allocates.
  explicit Delivery(Sink& sink) : sink(sink) {
    spare.reserve(kBuffers);
    thread = std::thread([this] { loop(); });
  }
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
      // A buffer whose bytes were all queued before comes back as an empty piece.
      const bool ok = skip || job.size == 0 || write_to(sink, job.data, job.size);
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
  // whether any write failed so far.
  bool wait_done(std::uint64_t ticket) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done >= ticket; });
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

// The delivery ends before the chunk texts it may still be writing are freed.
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
    if (!failed_ && !write_to(sink_, buf_, len_)) failed_ = true;
    len_ = 0;
    return;
  }
  delivery_->push(buf_ + queued_, len_ - queued_, buf_);
  buf_ = delivery_->take_buffer();
  len_ = 0;
  queued_ = 0;
}

// The text before the lent bytes is queued from the buffer where it lies, and the
// buffer is filled on behind it: handing the buffer over for every lent piece would
// leave the writer waiting for a free buffer after a few pieces.
std::uint64_t Out::lend(std::string_view data) {
  if (data.empty()) return 0;
  if (delivery_ == nullptr) {
    raw(data.data(), data.size());
    return 0;
  }
  if (len_ > queued_) {
    delivery_->push(buf_ + queued_, len_ - queued_, nullptr);
    queued_ = len_;
  }
  last_ = data.back();
  return delivery_->push(data.data(), data.size(), nullptr);
}

void Out::wait_returned(std::uint64_t ticket) {
  if (delivery_ != nullptr && ticket != 0 && delivery_->wait_done(ticket)) failed_ = true;
}

TextBuf* Out::chunk_texts(unsigned n) {
  ChunkSet& set = chunk_sets_[next_set_];
  open_set_ = next_set_;
  next_set_ = (next_set_ + 1) % kChunkSets;
  wait_returned(set.lent);
  set.lent = 0;
  if (set.texts.size() < n) set.texts.resize(n);
  for (unsigned i = 0; i < n; ++i) set.texts[i].clear();
  open_count_ = n;
  return set.texts.data();
}

void Out::lend_chunks() {
  ChunkSet& set = chunk_sets_[open_set_];
  for (unsigned i = 0; i < open_count_; ++i) {
    set.lent = std::max(set.lent, lend(set.texts[i].view()));
  }
  open_count_ = 0;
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
    if (!failed_ && !write_to(sink_, data, size)) failed_ = true;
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

namespace {

// Room for any one conversion the format check lets through, and the byte past it
// that the conversions may overwrite: a double under "%.Nf" has up to 309 integer
// digits, a sign and a point; the fast "%f" stores up to 8 bytes past its end.
constexpr std::size_t kConversionRoom = 400;
static_assert(309 + 2 + kMaxWidth + 1 <= kConversionRoom);

// put_fixed and put_conversion are built into the writer's loop: as calls, they
// cost print some 7% more instructions.

// "%f" and "%N.Mf": floats without a precision take the exact 32-bit path; the
// result is right-aligned in the width.
[[gnu::always_inline]] inline char* put_fixed(char* dst, const FormatSpec& conv,
                                              const FmtArg& a) {
  char* p;
  if (a.kind == FmtArg::kFloat && conv.precision < 0) {
    p = fmt_fixed6(dst, a.f);
  } else {
    const double d = a.kind == FmtArg::kFloat ? a.f : a.d;
    p = fmt_fixed(dst, d, conv.precision < 0 ? 6 : conv.precision);
  }
  if (p - dst < conv.width) {
    const std::size_t n = static_cast<std::size_t>(p - dst);
    const std::size_t pad = static_cast<std::size_t>(conv.width) - n;
    std::memmove(dst + pad, dst, n);
    std::memset(dst, ' ', pad);
    p += pad;
  }
  return p;
}

// One conversion of `a` into `to`. Room is set aside before every conversion, "%s"
// too, so that the writer hands its buffer on where it always has.
template <typename To>
[[gnu::always_inline]] inline void put_conversion(To& to, const FormatSpec& conv,
                                                  const FmtArg& a) {
  char* p = to.reserve(kConversionRoom);
  switch (conv.letter) {
    case 'd':
      to.commit(fmt_dec(p, a.i, conv.width, conv.zero_pad));
      return;
    case 'u':  // a 32-bit unsigned int, as the program's int is 32 bits
      to.commit(fmt_dec(p, static_cast<std::uint32_t>(a.i), conv.width, conv.zero_pad));
      return;
    case 'x':
      to.commit(fmt_hex(p, static_cast<std::uint32_t>(a.i), conv.width));
      return;
    case 'f':
      to.commit(put_fixed(p, conv, a));
      return;
    case 's': {
      to.commit(p);
      const char* s = a.kind == FmtArg::kStr && a.s ? a.s : "";
      to.raw(s, std::strlen(s));
      return;
    }
    default:
      to.commit(p);
  }
}

// Formats into `to`, the writer or a line: literal text goes to to.raw(), each
// conversion takes the next argument.
template <typename To>
void format_into(To& to, const char* fmt, const FmtArg* args, std::size_t count) {
  std::size_t next = 0;
  for (const char* c = fmt;;) {
    // The literal text in a loop of its own, which compilers keep to a few
    // instructions a byte.
    const char* run = c;
    while (*c != '%' && *c != 0) ++c;
    to.raw(run, static_cast<std::size_t>(c - run));
    if (*c == 0) return;
    if (*++c == '%') {
      to.ch('%');
      ++c;
      continue;
    }
    const FormatSpec conv = parse_conversion(c);
    ++c;
    put_conversion(to, conv, args[next < count ? next++ : count]);
  }
}

// A line built in a string, each conversion formatted in a room of its own first.
class Line {
 public:
  void raw(const char* data, std::size_t size) { text.append(data, size); }
  void ch(char c) { text += c; }
  char* reserve(std::size_t) { return room_; }
  void commit(char* end) { text.append(room_, static_cast<std::size_t>(end - room_)); }
  std::string text;

 private:
  char room_[kConversionRoom];
};

}  // namespace

void Out::vprint(const char* fmt, const FmtArg* args, std::size_t count) {
  format_into(*this, fmt, args, count);
}

std::string vformat_line(const char* fmt, const FmtArg* args, std::size_t count) {
  Line line;
  format_into(line, fmt, args, count);
  return std::move(line.text);
}

}  // namespace drx
