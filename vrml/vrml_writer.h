// The VRML 2.0 back end of dravexls-vrml: one Transform per triangle block.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "../reader/dravexls.h"

namespace drx {

extern const Build kVrmlBuild;

// Text built in place: room is reserved by an upper bound and only what is written
// is touched, so a run holds the memory of its largest text, not of the bound.
class TextBuf {
 public:
  char* reserve(std::size_t n);  // room for n more bytes at the end
  void commit(char* end) { len_ = static_cast<std::size_t>(end - data_.get()); }
  void clear() { len_ = 0; }
  std::string_view view() const { return {data_.get(), len_}; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t cap_ = 0;
  std::size_t len_ = 0;
};

class VrmlBackend final : public OutputBackend {
 public:
  std::size_t vertex_area(Run& run, std::size_t p) override;

 private:
  // The three vertex lists of the current mesh block, formatted once and repeated
  // in every Transform of the block.
  TextBuf points_, normals_, texcoords_;
};

// this_mat as a VRML97 identifier for DEF.
std::string vrml_def_name(const char* this_mat);

}  // namespace drx
