// The GLB container (12-byte header, a JSON chunk, an optional BIN chunk) and the
// parts of its JSON that describe geometry, read with every count, offset, stride
// and index checked against the chunk it points into. Buffers outside the file
// (URIs), sparse accessors and modes other than triangles are refused: a GLB this
// program takes holds its geometry in the BIN chunk.
#include "glb_in.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <nlohmann/json.hpp>

namespace drx::gltfin {

namespace {

using nlohmann::json;

// Each value is four file bytes as u32 reads them, lowest byte first: "glTF" is 67 6c 54 46 in hex
// and so becomes 0x46546c67.
constexpr std::uint32_t kMagic = 0x46546c67, kJsonChunk = 0x4e4f534a, kBinChunk = 0x004e4942;
constexpr int kUnsignedByte = 5121, kUnsignedShort = 5123, kUnsignedInt = 5125, kFloat = 5126;
// Deeper JSON than any glTF file needs is refused before it is built.
constexpr int kMaxDepth = 64;

// The reason a file is refused. It is thrown from any depth of the helpers below and caught in
// read_glb, which returns the text to its caller.
struct Bad {
  std::string why;
};

// Does not return, so code after a failed check may rely on what was checked: a pointer tested
// with bad() on null is dereferenced on the next line.
[[noreturn]] void bad(std::string why) { throw Bad{std::move(why)}; }

// Copied rather than cast, because p may have any alignment. The caller makes sure that four bytes
// are there.
std::uint32_t u32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Null both for a missing key and for an o that is no object, so lookups can be chained without a
// type check at each step. A key whose value is JSON null still gives a pointer. The result points
// into o and lives as long as it does.
const json* member(const json& o, const char* key) {
  if (!o.is_object()) return nullptr;
  const auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

// A whole number in [0, limit), however the JSON wrote it.
bool whole(const json& v, double limit, double& out) {
  if (!v.is_number()) return false;
  // Going through double lets 3 and 3.0 both pass as 3. Integers above 2^53 are rounded to the
  // nearest double.
  const double d = v.get<double>();
  // Written as !(d >= 0) so that a NaN is refused too. The limit itself is outside the range: with
  // a limit of 4, 3 passes, while 4 and 2.5 do not.
  if (!(d >= 0) || d >= limit || std::floor(d) != d) return false;
  out = d;
  return true;
}

// With a count of 0 no index passes. Callers hand in a null json for a missing member, which is no
// number and is refused here with the same message.
std::size_t index_in(const json& v, std::size_t count, const std::string& what) {
  double d;
  if (!whole(v, static_cast<double>(count), d)) bad(what + " is not one of the " + std::to_string(count) + " there are");
  return static_cast<std::size_t>(d);
}

// A missing member takes the fallback; one that is present but malformed is an error. The limit is
// 2^64 and excluded, so the cast to 64 bits stays in range.
std::uint64_t unsigned_of(const json* v, std::uint64_t fallback, const std::string& what) {
  if (!v) return fallback;
  double d;
  if (!whole(*v, 18446744073709551616.0, d)) bad(what + " is not a whole number");
  return static_cast<std::uint64_t>(d);
}

const json& array_of(const json& doc, const char* key) {
  // Static, so that a caller may keep the returned reference when the key is missing, as Reader
  // does. Otherwise the reference points into doc, which must outlive it.
  static const json kEmpty = json::array();
  const json* a = member(doc, key);
  if (!a) return kEmpty;
  if (!a->is_array()) bad(std::string("\"") + key + "\" is not an array");
  return *a;
}

template <std::size_t N>
void numbers(const json* v, std::array<double, N>& out, const std::string& what) {
  // A missing member leaves out as the caller initialised it, which is how the defaults survive.
  // When a later number is bad, the earlier ones have already been stored; the exception then
  // makes read_glb drop the whole model.
  if (!v) return;
  if (!v->is_array() || v->size() != N) bad(what + " is not " + std::to_string(N) + " numbers");
  for (std::size_t i = 0; i < N; ++i) {
    if (!(*v)[i].is_number()) bad(what + " is not " + std::to_string(N) + " numbers");
    out[i] = (*v)[i].get<double>();
    if (!std::isfinite(out[i])) bad(what + " is not finite");
  }
}

// A missing member and an empty string give the same result, so callers cannot tell them apart.
std::string text_of(const json* v, const std::string& what) {
  if (!v) return {};
  if (!v->is_string()) bad(what + " is not a string");
  return v->get<std::string>();
}

// The dravexls extras of an object, or null.
const json* dravexls(const json& o, const std::string& what) {
  // Extras of some other shape, a plain string for instance, count as having no dravexls data.
  // Only a "dravexls" member that is not an object is refused.
  const json* e = member(o, "extras");
  if (!e) return nullptr;
  const json* d = member(*e, "dravexls");
  if (!d) return nullptr;
  if (!d->is_object()) bad(what + ": extras \"dravexls\" is not an object");
  return d;
}

// "0x" and one to eight hex digits, as the extras write file positions.
std::optional<std::uint32_t> position(const json& x, const char* key, const std::string& what) {
  const json* v = member(x, key);
  if (!v) return std::nullopt;
  // Anything but a string becomes the empty string, which fails the length test below, so one
  // message covers both errors.
  const std::string s = v->is_string() ? v->get<std::string>() : std::string();
  // A length of 3 to 10 leaves one to eight digits after "0x", so the value built below fits 32
  // bits without losing its top digit.
  bool ok = s.size() > 2 && s.size() <= 10 && s[0] == '0' && s[1] == 'x';
  std::uint32_t value = 0;
  for (std::size_t i = 2; ok && i < s.size(); ++i) {
    const char c = s[i];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    ok = d >= 0;
    // Each digit moves the earlier ones up four bits: "0x1f" gives 1, then 1 * 16 + 15 = 31. A
    // character that is no digit adds 0 and ends the loop through ok.
    value = value << 4 | static_cast<std::uint32_t>(d < 0 ? 0 : d);
  }
  if (!ok) bad(what + ": extras \"" + key + "\" is not a file position \"0x...\"");
  return value;
}

std::optional<int> small(const json& x, const char* key, const std::string& what) {
  const json* v = member(x, key);
  if (!v) return std::nullopt;
  double d;
  // The limit of 1e9 keeps the result within an int.
  if (!whole(*v, 1e9, d)) bad(what + ": extras \"" + key + "\" is not a whole number");
  return static_cast<int>(d);
}

std::optional<gltf::SceneIdentity> identity(const json& x, const std::string& what) {
  const json* v = member(x, "scene");
  if (!v) return std::nullopt;
  const json* size = member(*v, "size");
  const json* hash = member(*v, "xxh3");
  double d;
  // A "scene" that is not an object has neither member, so it ends here as well. The length of 16
  // is tested before the digits are read, which makes the shifts below fill the 64 bits exactly.
  if (!size || !whole(*size, 18446744073709551616.0, d) || !hash || !hash->is_string() ||
      hash->get<std::string>().size() != 16) {
    bad(what + ": extras \"scene\" is not {\"size\": N, \"xxh3\": \"16 hex digits\"}");
  }
  gltf::SceneIdentity id;
  id.size = static_cast<std::uint64_t>(d);
  for (const char c : hash->get<std::string>()) {
    // Only lowercase digits are taken here, unlike in position, which also accepts capitals.
    const int h = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (h < 0) bad(what + ": extras \"scene\" has no hash of 16 lowercase hex digits");
    id.xxh3 = id.xxh3 << 4 | static_cast<std::uint64_t>(h);
  }
  return id;
}

// Gives 0 for a type not listed. elements calls it only after the type has matched the one its
// caller asked for, and those are all listed.
int components(const std::string& type) {
  if (type == "SCALAR") return 1;
  if (type == "VEC2") return 2;
  if (type == "VEC3") return 3;
  if (type == "VEC4") return 4;
  return 0;
}

// Bytes of one component, 0 for an unknown code. elements has by then matched the code against its
// allowed list, so it gets no 0 to divide by.
int component_size(std::uint64_t t) {
  switch (t) {
    case 5120:
    case kUnsignedByte:
      return 1;
    case 5122:
    case kUnsignedShort:
      return 2;
    case kUnsignedInt:
    case kFloat:
      return 4;
  }
  return 0;
}

// Turns accessor numbers into checked arrays of values. A request goes from the accessor to its
// buffer view and on to the BIN bytes, each step bounded by the one around it. Decoded arrays are
// kept by accessor number in one list per kind of use, so primitives that share an accessor do not
// decode it again. The JSON document and the BIN bytes must outlive the reader, which holds
// references to them.
class Reader {
 public:
  Reader(const json& doc, const std::uint8_t* bin, std::size_t bin_size)
      : bin_(bin), bin_size_(bin_size), accessors_(array_of(doc, "accessors")),
        views_(array_of(doc, "bufferViews")), buffers_(array_of(doc, "buffers")),
        floats_(accessors_.size()), normals_(accessors_.size()), doubles_(accessors_.size()), ints_(accessors_.size()) {
    buffer_size_ = 0;
    if (!buffers_.empty()) {
      if (buffers_.size() > 1) bad("more than one buffer; a GLB holds its data in the BIN chunk");
      if (member(buffers_[0], "uri")) bad("buffer 0 is a file outside the GLB");
      // This length, not the chunk's, bounds the views: the BIN chunk may be longer than the
      // buffer because of padding. A missing byteLength gives 0, and then only empty views fit.
      // With no buffer at all, view refuses each view when it looks up the buffer.
      buffer_size_ = unsigned_of(member(buffers_[0], "byteLength"), 0, "buffer 0's byteLength");
      if (buffer_size_ > bin_size_) bad("buffer 0 is longer than the BIN chunk");
    }
  }

  // The bytes of a buffer view, checked to lie in the BIN chunk.
  const std::uint8_t* view(std::size_t v, std::uint64_t& length, std::uint64_t& stride) {
    const std::string what = "buffer view " + std::to_string(v);
    const json& bv = views_[v];
    // The constructor allows one buffer at most, so 0 is the only index that can pass. A view
    // without a "buffer" member hands in null and is refused by index_in.
    if (index_in(member(bv, "buffer") ? *member(bv, "buffer") : json(), buffers_.size(), what + "'s buffer") != 0) {
      bad(what + " is in no buffer");
    }
    const std::uint64_t offset = unsigned_of(member(bv, "byteOffset"), 0, what + "'s byteOffset");
    // A missing length falls back to the largest 64-bit value, which the bounds test below then
    // refuses.
    length = unsigned_of(member(bv, "byteLength"), std::numeric_limits<std::uint64_t>::max(), what + "'s byteLength");
    stride = unsigned_of(member(bv, "byteStride"), 0, what + "'s byteStride");
    // The offset is tested first so that the subtraction cannot wrap, and the length is compared
    // with what remains because offset + length could overflow. In a buffer of 100 bytes with
    // offset 40, a length of 60 passes and 61 does not.
    if (offset > buffer_size_ || length > buffer_size_ - offset) bad(what + " runs past the end of its buffer");
    return bin_ + offset;
  }

  // Accessor a's elements as doubles, checked against the types it may have.
  template <typename T>
  Values<T> elements(std::size_t a, const char* type, std::initializer_list<int> allowed, bool finite) {
    // The order of the checks matters: type and component type are settled first, since the
    // element size, the stride and the bounds test are worked out from them. With finite false,
    // NaN and infinities are passed on to the caller.
    const std::string what = "accessor " + std::to_string(a);
    const json& acc = accessors_[a];
    if (member(acc, "sparse")) bad(what + " is sparse");
    const json* bv = member(acc, "bufferView");
    if (!bv) bad(what + " has no buffer view");
    const std::string t = text_of(member(acc, "type"), what + "'s type");
    if (t != type) bad(what + " is " + (t.empty() ? "of no type" : t) + ", not " + type);
    const std::uint64_t ct = unsigned_of(member(acc, "componentType"), 0, what + "'s componentType");
    bool ok = false;
    for (const int c : allowed) ok = ok || static_cast<std::uint64_t>(c) == ct;
    if (!ok) bad(what + " has components of type " + std::to_string(ct) + ", which this attribute cannot have");
    const bool normalized = member(acc, "normalized") && member(acc, "normalized")->is_boolean() &&
                            member(acc, "normalized")->get<bool>();
    const std::uint64_t count = unsigned_of(member(acc, "count"), 0, what + "'s count");
    const std::uint64_t offset = unsigned_of(member(acc, "byteOffset"), 0, what + "'s byteOffset");
    std::uint64_t length, stride;
    const std::uint8_t* base = view(index_in(*bv, views_.size(), what + "'s buffer view"), length, stride);
    const int n = components(t);
    const int size = component_size(ct);
    const std::uint64_t element = static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(size);
    // No stride means elements packed end to end. The least stride is one element, so the division
    // in the bounds test has no zero divisor.
    if (stride == 0) stride = element;
    if (stride < element || stride > 252) bad(what + "'s view has a byteStride that does not fit its elements");
    if (offset % static_cast<std::uint64_t>(size) != 0) bad(what + "'s byteOffset is not aligned to its components");
    // The first two tests keep the arithmetic of the third from wrapping. The last element needs
    // only its own bytes, not a full stride: three VEC3 floats at stride 16 need 2 * 16 + 12 = 44
    // bytes, so a view of 44 is enough, while a count of 4 fails as 3 > 44 / 16 = 2.
    if (count > 0 && (offset > length || (count - 1) > (length - offset) / stride ||
                      (count - 1) * stride + element > length - offset)) {
      bad(what + " runs past the end of its buffer view");
    }
    std::vector<T> out;
    if constexpr (std::is_same_v<T, float>) {
      // Tightly packed floats on their alignment, as most writers lay them out:
      // read where they lie.
      const std::uint8_t* at = base + offset;
      // The address itself is tested, because the alignment check above covers only the offset
      // within the view. Floats that fail this, or that are interleaved with other data, go
      // through the copying loop below.
      if (ct == kFloat && stride == element && reinterpret_cast<std::uintptr_t>(at) % alignof(float) == 0) {
        const std::size_t values = static_cast<std::size_t>(count) * static_cast<std::size_t>(n);
        const float* f = reinterpret_cast<const float*>(at);
        for (std::size_t i = 0; i < values; ++i) {
          if (finite && !std::isfinite(f[i])) bad(what + " holds a value that is not finite");
        }
        return Values<T>(f, values);
      }
    }
    // The count has passed the bounds test by now, so the memory asked for is in proportion to the
    // bytes really in the file.
    out.reserve(static_cast<std::size_t>(count) * static_cast<std::size_t>(n));
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint8_t* e = base + offset + i * stride;
      for (int k = 0; k < n; ++k) {
        const std::uint8_t* c = e + k * size;
        double v;
        switch (ct) {
          case kFloat: {
            float f;
            std::memcpy(&f, c, 4);
            v = f;
            break;
          }
          case kUnsignedInt:
            // A double holds every 32-bit integer exactly, so an index comes through v unchanged.
            v = u32(c);
            break;
          case kUnsignedShort:
            // Put together from single bytes, low byte first, so neither alignment nor the
            // machine's byte order matters.
            v = static_cast<unsigned>(c[0] | c[1] << 8);
            if (normalized) v /= 65535.0;
            break;
          // Unsigned bytes: the other codes in the callers' allowed lists have their own cases
          // above. A normalized 51 becomes 51 / 255 = 0.2, and 255 becomes 1.
          default:
            v = c[0];
            if (normalized) v /= 255.0;
            break;
        }
        if (finite && !std::isfinite(v)) bad(what + " holds a value that is not finite");
        out.push_back(static_cast<T>(v));
      }
    }
    return Values<T>(std::move(out));
  }

  Values<float> floats(std::size_t a, const char* type, std::initializer_list<int> allowed) {
    if (!floats_[a]) floats_[a] = elements<float>(a, type, allowed, true);
    return floats_[a];
  }
  // Normals may hold NaN: Blender writes them for vertices it gives no normal
  // (beyond about 1e19 from the origin). Read apart from the checked floats, so
  // that an accessor read as both keeps the check for its other use.
  Values<float> normals(std::size_t a) {
    if (!normals_[a]) normals_[a] = elements<float>(a, "VEC3", {kFloat}, false);
    return normals_[a];
  }
  Values<double> doubles(std::size_t a) {
    // Takes floats as well as integers, and does not test that they are finite or whole; that is
    // left to whoever uses the values.
    if (!doubles_[a]) doubles_[a] = elements<double>(a, "SCALAR", {kFloat, kUnsignedByte, kUnsignedShort, kUnsignedInt}, false);
    return doubles_[a];
  }
  Values<std::uint32_t> ints(std::size_t a) {
    if (!ints_[a]) ints_[a] = elements<std::uint32_t>(a, "SCALAR", {kUnsignedByte, kUnsignedShort, kUnsignedInt}, false);
    return ints_[a];
  }

  std::size_t accessor_count() const { return accessors_.size(); }

 private:
  // Null when the file has no BIN chunk; bin_size_ is then 0, and a buffer that claims any bytes
  // is refused.
  const std::uint8_t* bin_;
  std::size_t bin_size_;
  std::uint64_t buffer_size_ = 0;
  // These three references must stay declared before the lists below: members are initialised in
  // the order of declaration, and the lists take their size from accessors_.
  const json& accessors_;
  const json& views_;
  const json& buffers_;
  std::vector<Values<float>> floats_;
  std::vector<Values<float>> normals_;
  std::vector<Values<double>> doubles_;
  std::vector<Values<std::uint32_t>> ints_;
};

// Compares without regard to the case of a only. b must already be in capitals, since a lowercase
// letter in it can match nothing.
bool same_letters(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char c = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
    if (c != b[i]) return false;
  }
  return true;
}

// Gathers the attributes first and compares their sizes afterwards, because they may come in any
// order and the vertex count is known only once POSITION has been read. Attributes with other
// names are passed over without a look at their accessors.
Primitive primitive(Reader& r, const json& p, std::size_t materials, const std::string& what) {
  Primitive out;
  const std::uint64_t mode = unsigned_of(member(p, "mode"), 4, what + "'s mode");
  if (mode != 4) bad(what + " has mode " + std::to_string(mode) + "; only triangles (4) are read");
  const json* attributes = member(p, "attributes");
  if (!attributes || !attributes->is_object()) bad(what + " has no attributes");
  const std::size_t n = r.accessor_count();
  for (const auto& [name, a] : attributes->items()) {
    const std::string an = what + "'s " + name;
    if (name == "POSITION") {
      out.positions = r.floats(index_in(a, n, an + " accessor"), "VEC3", {kFloat});
    } else if (name == "NORMAL") {
      out.normals = r.normals(index_in(a, n, an + " accessor"));
    } else if (name == "TEXCOORD_0") {
      out.texcoords = r.floats(index_in(a, n, an + " accessor"), "VEC2", {kFloat, kUnsignedByte, kUnsignedShort});
    } else if (same_letters(name, kRecordIndexAttribute) || same_letters(name, kBlenderRecordIndexAttribute)) {
      out.record_index = r.doubles(index_in(a, n, an + " accessor"));
    }
  }
  if (!out.positions) bad(what + " has no POSITION");
  const std::size_t count = out.vertex_count();
  auto check = [&](const auto& v, std::size_t per, const char* name) {
    // per is the number of values a vertex has: 100 positions call for 300 normal values, 200
    // texture coordinates and 100 record indices. An attribute that is absent passes.
    if (v && v->size() != count * per) bad(what + "'s " + name + " has another vertex count than its POSITION");
  };
  check(out.normals, 3, "NORMAL");
  check(out.texcoords, 2, "TEXCOORD_0");
  check(out.record_index, 1, kRecordIndexAttribute);
  if (const json* ix = member(p, "indices")) {
    out.indices = r.ints(index_in(*ix, n, what + "'s indices accessor"));
    // After this loop an index can be used on the positions, and on the other attributes present,
    // without a further check.
    for (const std::uint32_t i : *out.indices) {
      if (i >= count) bad(what + " has an index " + std::to_string(i) + " past its " + std::to_string(count) + " vertices");
    }
  } else {
    // Without indices the vertices are taken in order, three to a triangle. Writing out 0, 1, 2,
    // ... means that users of the primitive find indices in both cases.
    std::vector<std::uint32_t> all(count);
    for (std::size_t i = 0; i < count; ++i) all[i] = static_cast<std::uint32_t>(i);
    out.indices = Values<std::uint32_t>(std::move(all));
  }
  // Covers both cases above: 7 indices, or 7 vertices without indices, are refused. None at all is
  // accepted as an empty primitive.
  if (out.indices->size() % 3 != 0) bad(what + " has indices that are no whole triangles");
  if (const json* m = member(p, "material")) out.material = static_cast<int>(index_in(*m, materials, what + "'s material"));
  return out;
}

// Fills the model in the order in which its parts refer to each other: images, materials, meshes,
// nodes, scenes. Each index is checked against the list already read, so moving a part ahead of
// what it points to would refuse good files. It can throw with m half filled; read_glb clears it.
void read_document(const json& doc, const std::uint8_t* bin, std::size_t bin_size, Model& m) {
  if (!doc.is_object()) bad("the JSON chunk is not an object");
  const json* asset = member(doc, "asset");
  const json* version = asset ? member(*asset, "version") : nullptr;
  // rfind from position 0 tests the beginning only: "2.0" and "2.1" pass, "2" and "12.0" do not.
  // Once past this, asset is known not to be null.
  if (!version || !version->is_string() || version->get<std::string>().rfind("2.", 0) != 0) {
    bad("asset.version is not 2.x");
  }
  if (const json* x = dravexls(*asset, "asset")) m.scene = identity(*x, "asset");
  Reader r(doc, bin, bin_size);

  const json& images = array_of(doc, "images");
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::string what = "image " + std::to_string(i);
    Image im;
    im.name = text_of(member(images[i], "name"), what + "'s name");
    im.uri = text_of(member(images[i], "uri"), what + "'s uri");
    im.mime = text_of(member(images[i], "mimeType"), what + "'s mimeType");
    if (const json* bv = member(images[i], "bufferView")) {
      std::uint64_t length, stride;
      const std::uint8_t* p = r.view(index_in(*bv, array_of(doc, "bufferViews").size(), what + "'s buffer view"), length, stride);
      // The picture's bytes are copied out as they are, without being decoded. The stride that
      // view also returns has no use here.
      im.bytes.assign(p, p + length);
    }
    m.images.push_back(std::move(im));
  }
  const json& textures = array_of(doc, "textures");
  const json& materials = array_of(doc, "materials");
  for (std::size_t i = 0; i < materials.size(); ++i) {
    const std::string what = "material " + std::to_string(i);
    const json& mj = materials[i];
    Material mat;
    mat.name = text_of(member(mj, "name"), what + "'s name");
    if (const json* x = dravexls(mj, what)) {
      if (const json* v = member(*x, "material")) {
        double d;
        // Passes 0 to 1000. Without this member the number keeps the default of Material.
        if (!whole(*v, 1001, d)) bad(what + ": extras \"material\" is not a material number");
        mat.number = static_cast<int>(d);
      }
    }
    if (const json* pbr = member(mj, "pbrMetallicRoughness")) {
      numbers(member(*pbr, "baseColorFactor"), mat.base_color, what + "'s baseColorFactor");
      if (const json* t = member(*pbr, "baseColorTexture")) {
        // A material names a texture, and the texture names the image. A texture without a
        // "source" is accepted and leaves the material's image at its default.
        const std::size_t ti = index_in(member(*t, "index") ? *member(*t, "index") : json(), textures.size(),
                                        what + "'s texture");
        if (const json* src = member(textures[ti], "source")) {
          mat.image = static_cast<int>(index_in(*src, m.images.size(), "texture " + std::to_string(ti) + "'s image"));
        }
      }
    }
    m.materials.push_back(std::move(mat));
  }
  const json& meshes = array_of(doc, "meshes");
  for (std::size_t i = 0; i < meshes.size(); ++i) {
    const std::string what = "mesh " + std::to_string(i);
    Mesh mesh;
    mesh.name = text_of(member(meshes[i], "name"), what + "'s name");
    if (const json* x = dravexls(meshes[i], what)) {
      mesh.extras.mesh_pos = position(*x, "mesh_pos", what);
      if (const json* list = member(*x, "primitive_mesh_pos")) {
        if (!list->is_array()) bad(what + ": extras \"primitive_mesh_pos\" is not an array");
        for (const json& v : *list) {
          // position looks its value up by key, so each list element is wrapped in a small object.
          // The key is then certain to be there, and the optional can be dereferenced: a malformed
          // value throws instead of coming back empty.
          const json one = {{"p", v}};
          mesh.extras.primitive_mesh_pos.push_back(*position(one, "p", what + " primitive_mesh_pos"));
        }
      }
    }
    const json& prims = array_of(meshes[i], "primitives");
    for (std::size_t k = 0; k < prims.size(); ++k) {
      mesh.primitives.push_back(primitive(r, prims[k], m.materials.size(), what + " primitive " + std::to_string(k)));
    }
    m.meshes.push_back(std::move(mesh));
  }
  const json& nodes = array_of(doc, "nodes");
  // Sized before the loop so that the reference n stays valid. A child may have a higher number
  // than its parent, so children are checked against the full count.
  m.nodes.resize(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const std::string what = "node " + std::to_string(i);
    const json& nj = nodes[i];
    Node& n = m.nodes[i];
    n.name = text_of(member(nj, "name"), what + "'s name");
    if (const json* mesh = member(nj, "mesh")) n.mesh = static_cast<int>(index_in(*mesh, m.meshes.size(), what + "'s mesh"));
    if (const json* mx = member(nj, "matrix")) {
      // Matrix and translation, rotation and scale are read side by side; this flag records that
      // the node had a matrix. Members that are missing keep the defaults of Node.
      n.has_matrix = true;
      numbers(mx, n.matrix, what + "'s matrix");
    }
    numbers(member(nj, "translation"), n.translation, what + "'s translation");
    numbers(member(nj, "rotation"), n.rotation, what + "'s rotation");
    numbers(member(nj, "scale"), n.scale, what + "'s scale");
    if (const json* ch = member(nj, "children")) {
      if (!ch->is_array()) bad(what + "'s children is not an array");
      for (const json& c : *ch) n.children.push_back(static_cast<int>(index_in(c, nodes.size(), what + "'s child")));
    }
    if (const json* x = dravexls(nj, what + " (" + n.name + ")")) {
      const std::string w = what + " (" + n.name + ")";
      n.extras.pos = position(*x, "pos", w);
      n.extras.code = position(*x, "code", w);
      n.extras.row = small(*x, "row", w);
      n.extras.mesh_pos = position(*x, "mesh_pos", w);
      n.extras.lod = small(*x, "lod", w);
      n.extras.object_pos = position(*x, "object_pos", w);
      if (const json* g = member(*x, "group")) n.extras.group = text_of(g, w + ": extras \"group\"");
      n.scene = identity(*x, w);
    }
  }
  // A tree: each node under one parent at most, none under itself.
  for (std::size_t i = 0; i < m.nodes.size(); ++i) {
    for (const int c : m.nodes[i].children) {
      Node& child = m.nodes[static_cast<std::size_t>(c)];
      // A parent already set means that an earlier children list named this node, or that the same
      // list names it twice.
      if (child.parent >= 0 || static_cast<std::size_t>(c) == i) bad("node " + std::to_string(c) + " has two parents");
      child.parent = static_cast<int>(i);
    }
  }
  for (std::size_t i = 0; i < m.nodes.size(); ++i) {
    int at = m.nodes[i].parent;
    // With one parent at most, the way up from a node either ends at a root or runs in a circle.
    // Meeting i again finds a circle through i: if 0 and 1 are each other's child, the walk from 0
    // goes to 1 and back to 0. The step limit ends the walk when i hangs below a circle that it is
    // not part of.
    for (std::size_t steps = 0; at >= 0; ++steps) {
      if (steps > m.nodes.size() || static_cast<std::size_t>(at) == i) bad("node " + std::to_string(i) + " is its own ancestor");
      at = m.nodes[static_cast<std::size_t>(at)].parent;
    }
  }
  const json& scenes = array_of(doc, "scenes");
  for (std::size_t i = 0; i < scenes.size(); ++i) {
    Scene s;
    for (const json& v : array_of(scenes[i], "nodes")) {
      const std::size_t n = index_in(v, m.nodes.size(), "scene " + std::to_string(i) + "'s node");
      // Can be tested only now that the parents are set. Nodes that no scene lists are kept in the
      // model all the same.
      if (m.nodes[n].parent >= 0) bad("scene " + std::to_string(i) + " has a root node that is another's child");
      s.nodes.push_back(static_cast<int>(n));
    }
    m.scenes.push_back(std::move(s));
  }
}

}  // namespace

// Returns an empty string on success, else the reason for the refusal, with the model left empty.
// The header and chunk bounds are settled first, and only then is the JSON parsed and handed to
// read_document.
std::string read_glb(const std::uint8_t* data, std::size_t size, Model& model) {
  model = Model{};
  if (size < 12 || u32(data) != kMagic) return "not a GLB (it does not begin with \"glTF\")";
  if (u32(data + 4) != 2) return "a GLB of version " + std::to_string(u32(data + 4)) + ", not 2";
  const std::size_t length = u32(data + 8);
  // From here on the header's length is the bound, not size, so bytes after it are ignored.
  if (length > size) return "cut short: the header gives " + std::to_string(length) + " bytes, the file has " + std::to_string(size);
  if (length < 20) return "no JSON chunk";
  const std::size_t json_length = u32(data + 12);
  if (u32(data + 16) != kJsonChunk) return "the first chunk is not the JSON chunk";
  // The subtraction cannot wrap, as length is at least 20 here. It also keeps the start of the
  // next chunk within length.
  if (json_length > length - 20) return "the JSON chunk runs past the end of the file";
  const std::uint8_t* bin = nullptr;
  std::size_t bin_length = 0;
  std::size_t at = 20 + json_length;
  // Eight bytes are the next chunk's length and type. With a length of 1000 and 480 bytes of JSON,
  // at is 500, the data begins at 508 and may hold 492 bytes at most.
  if (length - at >= 8) {
    bin_length = u32(data + at);
    if (u32(data + at + 4) == kBinChunk) {
      if (bin_length > length - at - 8) return "the BIN chunk runs past the end of the file";
      bin = data + at + 8;
    } else {
      // A second chunk of another type is skipped. Its length must not stay behind, or the reader
      // would take it for the size of BIN data while bin is null.
      bin_length = 0;
    }
  } else if (length != at) {
    return "a chunk is cut short";
  }
  try {
    const json doc = json::parse(
        data + 20, data + 20 + json_length,
        [&](int depth, json::parse_event_t, json&) {
          // Thrown from within the parser's callback, which stops the parse at once, before deeper
          // values are built.
          if (depth > kMaxDepth) throw Bad{"the JSON is nested more than " + std::to_string(kMaxDepth) + " deep"};
          return true;
        },
        true);
    // doc lives only inside this try block, and so do the references that the reader takes into
    // it.
    read_document(doc, bin, bin_length, model);
  } catch (const Bad& b) {
    // Drops what was read before the error, so that a caller does not see part of a scene.
    model = Model{};
    return b.why;
  } catch (const json::exception& e) {
    model = Model{};
    // nlohmann's message names the byte; the first line of it is enough.
    std::string why = e.what();
    if (why.size() > 160) why.resize(160);
    return "the JSON chunk cannot be read: " + why;
  }
  return "";
}

}  // namespace drx::gltfin
