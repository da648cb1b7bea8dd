// Line ends of standard output. The converter's text is built with "\n" line ends;
// where standard output is a DOS text stream, each "\n" is written as "\r\n" (so a
// literal that ends in "\r\n" gives "\r\r\n"), as a text-mode stream of the C
// runtime would write it, but by the writer itself into a binary stream.
#pragma once

#include <cstddef>
#include <memory>

#include "out.h"

namespace drx {

// Passes bytes on to `next` with every "\n" written as "\r\n".
class CrLfSink final : public Sink {
 public:
  explicit CrLfSink(Sink& next) : next_(next) {}
  bool write(const char* data, std::size_t size) override;
  bool background() const override { return next_.background(); }

 private:
  // Text is translated through this many bytes at a time.
  static constexpr std::size_t kChunk = 1 << 16;
  Sink& next_;
  std::unique_ptr<char[]> buf_;
};

}  // namespace drx
