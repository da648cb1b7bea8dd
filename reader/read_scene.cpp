// A build's reading of a scene for a program that is no conversion: the back end
// sees the records, nothing is written.
#include "reader.h"

namespace drx {

namespace {

class NullSink final : public Sink {
 public:
  bool write(const char*, std::size_t) override { return true; }
};

class NullFiles final : public SideFiles {
 public:
  bool create(const char*) override { return true; }
  bool write(const char*, std::size_t) override { return true; }
  bool close() override { return true; }
};

}  // namespace

int read_scene(const Build& build, OutputBackend& backend, const std::uint8_t* data,
                std::size_t size, int threads) {
  NullSink sink;
  NullFiles files;
  return convert(build, backend, data, size, "scene.4ds", false, sink, files, threads, nullptr);
}

}  // namespace drx
