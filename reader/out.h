// The one writer of all text output: a buffer with a small printf whose
// conversions are those of format.h, the sink it writes to, and the delivery of
// the buffer from a thread of its own while the next one is filled.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "format.h"
#include "print_format.h"

namespace drx {

// Where formatted bytes end up. write() returns false when the bytes could not be
// delivered; the writer remembers that and the run ends with status 1.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool write(const char* data, std::size_t size) = 0;
  // Whether write() may be called from a thread of the writer's own, one call at a
  // time, so that formatting goes on while earlier bytes are delivered.
  virtual bool background() const { return false; }
  // Bytes that are never written to again while the process runs (arrays of
  // address space of their own, not heap memory that may be handed out again): a
  // sink may hand them on by reference rather than copy them.
  virtual bool write_kept(const char* data, std::size_t size) { return write(data, size); }
};

class StringSink final : public Sink {
 public:
  bool write(const char* data, std::size_t size) override {
    text.append(data, size);
    return true;
  }
  std::string text;
};

// Thrown when a block of memory the output needs cannot be had.
struct NoMemory {
  std::size_t bytes;
};

// Text built in place: room is reserved by an upper bound and only what is written
// is touched, so a run holds the memory of its largest text, not of the bound.
class TextBuf {
 public:
  char* reserve(std::size_t n);  // room for n more bytes at the end
  void commit(char* end) {
    // As in Out: up to 8 bytes past the end may have been stored.
    assert(end + 8 <= data_.get() + cap_);
    len_ = static_cast<std::size_t>(end - data_.get());
  }
  void clear() { len_ = 0; }
  std::string_view view() const { return {data_.get(), len_}; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t cap_ = 0;
  std::size_t len_ = 0;
};

class Out {
 public:
  explicit Out(Sink& sink);
  ~Out();
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  // A small printf: %s %d %Nd %0Nd %u %Nu %0Nu %x %0Nx %f %Nf %N.Mf %.Mf %%, the
  // format a literal checked against the arguments when the call is compiled (see
  // print_format.h). Literals pass through byte for byte, so the format strings can
  // be written exactly as the format needs.
  template <typename... Args>
  void print(Fmt<Args...> fmt, Args... args) {
    const FmtArg list[] = {FmtArg(args)..., FmtArg(0)};
    vprint(fmt.text(), list, sizeof...(Args));
  }

  void lit(std::string_view s) { raw(s.data(), s.size()); }
  void ch(char c) {
    if (len_ == cap_) spill();
    buf_[len_++] = c;
    last_ = c;
  }
  void f(float v);  // "%f"
  void raw(const char* data, std::size_t size);

  // Comment lines that show name bytes write every byte of value 0x1f or lower as
  // a blank, so no name can end a comment line early.
  void name_bytes(const std::uint8_t* p, std::size_t n);
  // The same up to the first zero byte, as "%s" shows a name.
  void name_str(const std::uint8_t* p, std::size_t n);

  bool at_line_start() const { return last_ == '\n' || last_ == 0; }
  // Both wait for the bytes handed to a background delivery.
  bool failed() const;
  // Whether a write has failed so far, without waiting.
  bool broken() const;
  bool flush();

  // Texts formatted apart from the buffer (on the pool's helpers) and written from
  // where they are: chunk_texts(n) gives n empty texts of the next of kChunkSets
  // sets, once what was lent from that set before has been written, so that one
  // set is formatted while the others are delivered; lend_chunks() hands the n
  // texts on in order, behind what the buffer holds. The writer owns the texts and
  // their tickets, so no lent byte outlives it.
  static constexpr unsigned kChunkSets = 4;
  TextBuf* chunk_texts(unsigned n);
  void lend_chunks();

  // Bytes the caller keeps unchanged until wait_returned(ticket) returns (or the
  // writer ends): in the background they are written from where they are, in order
  // with the rest; otherwise they are copied at once and the ticket is 0. The same
  // bytes may be lent more than once.
  std::uint64_t lend(std::string_view data);
  void wait_returned(std::uint64_t ticket);

  // Direct formatting for the hot lines: reserve(n) returns room for n bytes (at
  // most 4096) in the buffer, the line is built there with the fast:: conversions,
  // and commit() takes the end of what was written.
  char* reserve(std::size_t n) {
    if (cap_ - len_ < n) spill();
#ifndef NDEBUG
    reserved_end_ = buf_ + len_ + n;
#endif
    return buf_ + len_;
  }
  void commit(char* end) {
    // The fast:: conversions may have stored up to 8 bytes past the end.
    assert(end + 8 <= reserved_end_);
    len_ = static_cast<std::size_t>(end - buf_);
    if (len_ != 0) last_ = buf_[len_ - 1];
  }

 private:
  // The buffer holds 64 KiB while the sink is written in place; a sink that can be
  // written in the background gets a few larger buffers once the first one fills,
  // one filled while the others are delivered. Since a buffer is handed on only
  // when full, every one of them is resident once the text between lent chunks has
  // filled it: at 512 KiB they keep the peak below that of 1 MiB buffers handed on
  // at every lent chunk, and the writes are as fast.
  static constexpr std::size_t kCap = 1 << 16;
  static constexpr std::size_t kBackgroundCap = 1 << 19;
  struct Delivery;

  void vprint(const char* fmt, const FmtArg* args, std::size_t count);
  // Hands the buffer on, without waiting for a background delivery. `full` when
  // the buffer has no room left for what comes next.
  void spill(bool full = true);

  Sink& sink_;
  char* buf_;
  std::size_t cap_ = kCap;
  std::size_t len_ = 0;
  // In the background: the bytes of the buffer before this offset are queued
  // already, ahead of bytes lent since; the buffer goes back once it is full.
  std::size_t queued_ = 0;
  char last_ = 0;
  bool failed_ = false;
  bool in_place_ = false;  // no background delivery could be started
  Delivery* delivery_ = nullptr;
  struct ChunkSet {
    std::vector<TextBuf> texts;
    std::uint64_t lent = 0;  // the ticket of the last text lent from the set
  };
  ChunkSet chunk_sets_[kChunkSets];
  unsigned next_set_ = 0;
  unsigned open_set_ = 0;
  unsigned open_count_ = 0;
#ifndef NDEBUG
  char* reserved_end_ = nullptr;
#endif
};

}  // namespace drx
