// "\n" to "\r\n" on the way to a DOS text stream.
#include "line_ends.h"

#include <cstring>

namespace drx {

bool CrLfSink::write(const char* data, std::size_t size) {
  if (!buf_) buf_.reset(new char[2 * kChunk]);
  while (size > 0) {
    // At most kChunk input bytes per piece: the translation of each is at most
    // twice as long.
    const std::size_t take = size < kChunk ? size : kChunk;
    const char* in = data;
    const char* const end = data + take;
    char* out = buf_.get();
    while (in < end) {
      const void* nl = std::memchr(in, '\n', static_cast<std::size_t>(end - in));
      const char* stop = nl ? static_cast<const char*>(nl) : end;
      const std::size_t n = static_cast<std::size_t>(stop - in);
      std::memcpy(out, in, n);
      out += n;
      in = stop;
      if (nl) {
        out[0] = '\r';
        out[1] = '\n';
        out += 2;
        ++in;
      }
    }
    if (!next_.write(buf_.get(), static_cast<std::size_t>(out - buf_.get()))) return false;
    data += take;
    size -= take;
  }
  return true;
}

}  // namespace drx
