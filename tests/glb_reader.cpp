/*
 * Reads a binary glTF file held in a string, parses its JSON with a small strict parser and checks
 * containers, buffers, meshes and the node tree against each other. Problems travel as text: an
 * empty string means success, and otherwise the message names what stopped the reading. read_glb
 * must run first, since it fills the Glb whose JSON tree and binary bytes the accessor functions
 * then decode. Lookups in the tree answer a missing key or index with one shared empty value, so
 * the checks can chain them without testing each step. A separate comparison matches the node list
 * of a cut scene's file with that of the whole scene.
 */
#include "glb_reader.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace drxtest {

namespace {

// The lookups return references, so a miss needs an object that outlives the call.
const Json kNothing;

// Recursive descent over one text. i_ is the next unread byte, and each reading method leaves it
// just behind what it accepted. The text is held by reference and must outlive the parser.
class Parser {
 public:
  explicit Parser(const std::string& s) : s_(s) {}

  std::string run(Json& out) {
    // The text must be exactly one value: blanks may follow it, anything else is an error.
    if (!value(out, 0)) return err_;
    ws();
    if (i_ != s_.size()) return "text after the value at " + std::to_string(i_);
    return "";
  }

 private:
  // Returns false so that callers can fail and leave in one statement. The offset in the message
  // is where reading stood at that moment.
  bool fail(const std::string& what) {
    if (err_.empty()) err_ = what + " at " + std::to_string(i_);
    return false;
  }
  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
  }
  bool lit(const char* w) {
    const std::size_t n = std::strlen(w);
    // compare clips at the end of the text, so a cut word such as "tru" is unequal and nothing is
    // read past the end.
    if (s_.compare(i_, n, w) != 0) return fail("bad literal");
    i_ += n;
    return true;
  }
  // Expects i_ on the opening quote and appends to out, so callers pass an empty string. Only
  // plain ASCII is accepted, whether written directly or as an escape.
  bool string(std::string& out) {
    ++i_;
    while (i_ < s_.size() && s_[i_] != '"') {
      const unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c < 0x20) return fail("control byte in a string");
      if (c >= 0x80) return fail("byte above 0x7f in a string");
      if (c == '\\') {
        if (++i_ >= s_.size()) return fail("end in an escape");
        const char e = s_[i_];
        if (e == 'u') {
          // The last of the four digits sits at i_ + 4 and must exist: with i_ at 10, a text of 14
          // bytes is too short.
          if (i_ + 4 >= s_.size()) return fail("short \\u escape");
          const unsigned v = static_cast<unsigned>(std::strtoul(s_.substr(i_ + 1, 4).c_str(), nullptr, 16));
          if (v >= 0x80) return fail("\\u escape above 0x7f");
          out += static_cast<char>(v);
          // Stops on the last digit; the step shared by all characters at the end of the loop
          // moves past it.
          i_ += 4;
        } else {
          const char* from = "\"\\/bfnrt";
          const char* to = "\"\\/\b\f\n\r\t";
          // The two strings run in parallel: 'n' is at index 5 of the first, and index 5 of the
          // second is the line feed.
          const char* at = std::strchr(from, e);
          // strchr also finds the terminating zero, so a zero byte after the backslash has to be
          // refused separately.
          if (!at || !e) return fail("bad escape");
          out += to[at - from];
        }
      } else {
        out += static_cast<char>(c);
      }
      ++i_;
    }
    if (i_ >= s_.size()) return fail("unterminated string");
    ++i_;
    return true;
  }
  // Fills v, which must be a fresh Json, because only the fields that belong to the value found
  // are set.
  bool value(Json& v, int depth) {
    // Bounds the recursion. The outermost value has depth 0, so 65 nested arrays are the deepest
    // accepted.
    if (depth > 64) return fail("too deep");
    ws();
    if (i_ >= s_.size()) return fail("end of text");
    const char c = s_[i_];
    if (c == '{') {
      v.kind = Json::kObject;
      ++i_;
      ws();
      if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
      for (;;) {
        ws();
        // Also refuses a trailing comma: after the comma in {"a":1,} the loop comes back here and
        // finds the brace.
        if (i_ >= s_.size() || s_[i_] != '"') return fail("expected a key");
        std::string k;
        if (!string(k)) return false;
        for (const std::string& key : v.keys) {
          if (key == k) return fail("duplicate key " + k);
        }
        ws();
        if (i_ >= s_.size() || s_[i_] != ':') return fail("expected ':'");
        ++i_;
        Json member;
        if (!value(member, depth + 1)) return false;
        // keys and items grow together, so keys[i] names items[i]; the lookup by key depends on
        // that.
        v.keys.push_back(std::move(k));
        v.items.push_back(std::move(member));
        ws();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
        return fail("expected ',' or '}'");
      }
    }
    if (c == '[') {
      v.kind = Json::kArray;
      ++i_;
      ws();
      if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
      for (;;) {
        Json item;
        // In [1,] the closing bracket is read as the start of a value and ends as "bad number".
        if (!value(item, depth + 1)) return false;
        v.items.push_back(std::move(item));
        ws();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
        return fail("expected ',' or ']'");
      }
    }
    if (c == '"') {
      v.kind = Json::kString;
      return string(v.text);
    }
    if (c == 't') return v.kind = Json::kBool, v.boolean = true, lit("true");
    if (c == 'f') return v.kind = Json::kBool, lit("false");
    // Leaves v as it was constructed, so a null member looks like an absent one to operator[];
    // only has() tells them apart.
    if (c == 'n') return lit("null");
    // A number in JSON's grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    const std::size_t start = i_;
    if (s_[i_] == '-') ++i_;
    // Returns how many digits it passed, so that 0 means a required digit is missing.
    auto digits = [&] {
      const std::size_t d = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      return i_ - d;
    };
    const std::size_t lead = i_;
    if (digits() == 0) return fail("bad number");
    // "0" and "0.5" pass, "01" does not; lead lies behind the sign, so "-01" fails too.
    if (s_[lead] == '0' && i_ - lead > 1) return fail("leading zero");
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (digits() == 0) return fail("bad fraction");
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (digits() == 0) return fail("bad exponent");
    }
    v.kind = Json::kNumber;
    // strtod gets only the span the grammar accepted, so its own extras such as hexadecimal or
    // "inf" cannot slip in.
    v.number = std::strtod(s_.substr(start, i_ - start).c_str(), nullptr);
    return true;
  }

  const std::string& s_;
  std::size_t i_ = 0;
  std::string err_;
};

// Reads the host's byte order, which has to be little-endian as in the file. The caller ensures
// that four bytes exist at that offset.
std::uint32_t u32_at(const std::string& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Describes the elements of one accessor; width is the bytes of one component. data points into
// the Glb's bin and is valid only while that string stays unchanged.
struct AccessorSpan {
  const char* data;
  std::size_t count, components, width;
  std::uint32_t type;
};

// Fills s and returns an empty string, or returns what is wrong, in which case s may be partly
// filled.
std::string span_of(const Glb& g, int a, AccessorSpan& s) {
  // A negative index turns into a huge size_t, which the lookup answers with the empty value.
  const Json& acc = g.json["accessors"][static_cast<std::size_t>(a)];
  if (acc.kind != Json::kObject) return "accessor " + std::to_string(a) + " missing";
  const Json& view = g.json["bufferViews"][static_cast<std::size_t>(acc["bufferView"].integer())];
  if (view.kind != Json::kObject) return "accessor " + std::to_string(a) + ": no buffer view";
  const std::string type = acc["type"].text;
  // Zero marks a type that is not handled, here and for width below; both are refused together.
  s.components = type == "SCALAR" ? 1 : type == "VEC2" ? 2 : type == "VEC3" ? 3 : 0;
  s.type = static_cast<std::uint32_t>(acc["componentType"].integer());
  s.width = s.type == 5126 || s.type == 5125 ? 4 : s.type == 5123 ? 2 : 0;
  s.count = static_cast<std::size_t>(acc["count"].number);
  if (!s.components || !s.width) return "accessor " + std::to_string(a) + ": unexpected format";
  if (s.count == 0) return "accessor " + std::to_string(a) + ": count 0";
  const std::size_t off = static_cast<std::size_t>(view["byteOffset"].number) +
                          static_cast<std::size_t>(acc["byteOffset"].number);
  // Elements are taken as tightly packed: 24 VEC3 floats need 24 * 3 * 4 = 288 bytes.
  const std::size_t len = s.count * s.components * s.width;
  if (len > static_cast<std::size_t>(view["byteLength"].number)) {
    return "accessor " + std::to_string(a) + " longer than its view";
  }
  if (off % 4 != 0) return "accessor " + std::to_string(a) + " not 4-byte aligned";
  s.data = g.bin.data() + off;
  return "";
}

}  // namespace

// Does not throw: a value that is no object, or lacks the key, gives kNothing, on which further
// lookups work as well.
const Json& Json::operator[](const std::string& key) const {
  for (std::size_t i = 0; kind == kObject && i < keys.size(); ++i) {
    if (keys[i] == key) return items[i];
  }
  return kNothing;
}

const Json& Json::operator[](std::size_t i) const {
  return kind == kArray && i < items.size() ? items[i] : kNothing;
}

bool Json::has(const std::string& key) const {
  for (std::size_t i = 0; kind == kObject && i < keys.size(); ++i) {
    if (keys[i] == key) return true;
  }
  return false;
}

// Clears out first, since the parser only adds to it. After an error out may hold the part read so
// far.
std::string parse_json(const std::string& text, Json& out) {
  out = Json();
  return Parser(text).run(out);
}

// Returns the components in one flat list, x y z x y z for VEC3. An accessor that is broken or not
// of floats gives an empty list, which read_glb then reports as a wrong count.
std::vector<float> accessor_floats(const Glb& g, int a) {
  AccessorSpan s{};
  if (!span_of(g, a, s).empty() || s.type != 5126) return {};
  std::vector<float> v(s.count * s.components);
  std::memcpy(v.data(), s.data, v.size() * 4);
  return v;
}

// Widens 16-bit indices to 32 bits so that callers handle one type. An empty list means the
// accessor could not be used.
std::vector<std::uint32_t> accessor_indices(const Glb& g, int a) {
  AccessorSpan s{};
  if (!span_of(g, a, s).empty() || s.components != 1) return {};
  std::vector<std::uint32_t> v(s.count);
  for (std::size_t i = 0; i < s.count; ++i) {
    if (s.width == 2) {
      std::uint16_t x;
      std::memcpy(&x, s.data + 2 * i, 2);
      v[i] = x;
    } else {
      std::memcpy(&v[i], s.data + 4 * i, 4);
    }
  }
  return v;
}

// Checks from the outside in: header, JSON chunk, BIN chunk, views, accessors, meshes, nodes.
// Later steps rely on the earlier ones, so their order matters. g is reset at the start and may be
// partly filled when a message is returned.
std::string read_glb(const std::string& b, Glb& g) {
  g = Glb();
  // 12 bytes of header and 8 of the first chunk's header; this also keeps the subtraction of 20
  // below from wrapping.
  if (b.size() < 20) return "shorter than a header and a chunk header";
  if (u32_at(b, 0) != 0x46546c67 || u32_at(b, 4) != 2) return "bad magic or version";
  if (u32_at(b, 8) != b.size()) return "declared length differs from the file's";
  const std::size_t jlen = u32_at(b, 12);
  if (u32_at(b, 16) != 0x4e4f534a) return "first chunk is not JSON";
  if (jlen % 4 || jlen == 0 || jlen > b.size() - 20) return "bad JSON chunk length";
  std::string text = b.substr(20, jlen);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // Blanks fill the chunk to a multiple of 4, so 61 bytes of text get three and a fourth would be
  // superfluous.
  if (jlen - text.size() > 3) return "more than 3 padding blanks";
  if (std::string e = parse_json(text, g.json); !e.empty()) return "JSON: " + e;
  const std::size_t at = 20 + jlen;
  const Json& buffers = g.json["buffers"];
  if (at == b.size()) {
    if (buffers.kind != Json::kNull) return "buffers without a BIN chunk";
  } else {
    if (b.size() - at < 8) return "short BIN chunk header";
    const std::size_t blen = u32_at(b, at);
    if (u32_at(b, at + 4) != 0x004e4942) return "second chunk is not BIN";
    // The chunk has to reach exactly to the end of the file, so nothing may follow it.
    if (blen % 4 || blen == 0 || blen != b.size() - at - 8) return "bad BIN chunk length";
    g.bin = b.substr(at + 8, blen);
    if (buffers.size() != 1) return "not one buffer";
    const std::size_t used = static_cast<std::size_t>(buffers[0]["byteLength"].number);
    // The declared length excludes the padding: 70 bytes of data lie in a chunk of 72.
    if (used > blen || blen - used > 3) return "buffer length does not fit the BIN chunk";
    for (std::size_t i = used; i < blen; ++i) {
      if (g.bin[i] != 0) return "BIN padding is not zero";
    }
    // Drops the padding, so the view checks below measure against the declared length.
    g.bin.resize(used);
  }
  const Json& views = g.json["bufferViews"];
  for (std::size_t i = 0; i < views.size(); ++i) {
    const std::size_t off = static_cast<std::size_t>(views[i]["byteOffset"].number);
    const std::size_t len = static_cast<std::size_t>(views[i]["byteLength"].number);
    // Testing off first keeps the subtraction from wrapping, and no sum of off and len can
    // overflow. This runs before the accessors because span_of compares them with the view's
    // length, not with bin.
    if (len == 0 || off > g.bin.size() || len > g.bin.size() - off) return "buffer view outside the buffer";
  }
  const Json& accessors = g.json["accessors"];
  for (std::size_t a = 0; a < accessors.size(); ++a) {
    AccessorSpan s{};
    if (std::string e = span_of(g, static_cast<int>(a), s); !e.empty()) return e;
    if (s.type == 5126) {
      const std::vector<float> v = accessor_floats(g, static_cast<int>(a));
      for (float f : v) {
        if (!std::isfinite(f)) return "non-finite float in accessor " + std::to_string(a);
      }
    }
  }
  const Json& meshes = g.json["meshes"];
  for (std::size_t m = 0; m < meshes.size(); ++m) {
    const Json& prims = meshes[m]["primitives"];
    if (prims.size() == 0) return "mesh without primitives";
    for (std::size_t p = 0; p < prims.size(); ++p) {
      const Json& attr = prims[p]["attributes"];
      const int pos = attr["POSITION"].integer();
      const std::vector<float> positions = accessor_floats(g, pos);
      const std::vector<float> normals = accessor_floats(g, attr["NORMAL"].integer());
      const std::vector<float> uv = accessor_floats(g, attr["TEXCOORD_0"].integer());
      const std::size_t n = positions.size() / 3;
      // For 24 vertices this wants 72 normal and 48 texture components. It also catches attributes
      // that could not be decoded, and ensures that the bounds below have a first vertex to start
      // from.
      if (n == 0 || normals.size() != 3 * n || uv.size() != 2 * n) return "attributes of unequal counts";
      for (std::size_t i = 0; i < n; ++i) {
        const double x = normals[3 * i], y = normals[3 * i + 1], z = normals[3 * i + 2];
        if (std::fabs(std::sqrt(x * x + y * y + z * z) - 1) > 1e-5) return "normal not of unit length";
      }
      const Json& acc = accessors[static_cast<std::size_t>(pos)];
      for (int c = 0; c < 3; ++c) {
        float lo = positions[c], hi = positions[c];
        for (std::size_t i = 0; i < n; ++i) {
          lo = std::min(lo, positions[3 * i + c]);
          hi = std::max(hi, positions[3 * i + c]);
        }
        // Compared exactly, without the tolerance the normals get.
        if (acc["min"][static_cast<std::size_t>(c)].number != lo ||
            acc["max"][static_cast<std::size_t>(c)].number != hi) {
          return "POSITION min/max differ from the data";
        }
      }
      if (prims[p]["mode"].integer() != 4) return "not triangles";
      const Json& ia = accessors[static_cast<std::size_t>(prims[p]["indices"].integer())];
      const std::vector<std::uint32_t> idx = accessor_indices(g, prims[p]["indices"].integer());
      if (idx.empty() || idx.size() % 3) return "index count not a multiple of 3";
      // The highest value of the index type is reserved for primitive restart. With 65536 vertices
      // the 16-bit index 65535 would be in range, yet it is refused.
      const std::uint32_t restart = ia["componentType"].integer() == 5123 ? 0xffff : 0xffffffff;
      for (std::uint32_t i : idx) {
        if (i >= n || i == restart) return "index outside the vertices";
      }
      if (prims[p].has("material") &&
          static_cast<std::size_t>(prims[p]["material"].integer()) >= g.json["materials"].size()) {
        return "material out of range";
      }
    }
  }
  const Json& nodes = g.json["nodes"];
  // Holds the parent of each node, -1 for none.
  std::vector<int> parents(nodes.size(), -1);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].has("mesh") && static_cast<std::size_t>(nodes[i]["mesh"].integer()) >= meshes.size()) {
      return "node mesh out of range";
    }
    const Json& ch = nodes[i]["children"];
    for (std::size_t k = 0; k < ch.size(); ++k) {
      const std::size_t c = static_cast<std::size_t>(ch[k].integer());
      // A second claim on a node is refused: if node 2 already lists node 5, node 3 may not.
      if (c >= nodes.size() || parents[c] >= 0) return "bad child reference";
      parents[c] = static_cast<int>(i);
    }
  }
  // Every node is the root of a scene or the child of one node.
  std::vector<char> root(nodes.size(), 0);
  for (const Json& scene : g.json["scenes"].items) {
    for (const Json& r : scene["nodes"].items) {
      const std::size_t k = static_cast<std::size_t>(r.integer());
      // Needs the complete parent table from the loop above, as a scene root may not be another
      // node's child.
      if (k >= nodes.size() || parents[k] >= 0) return "bad scene root";
      root[k] = 1;
    }
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (parents[i] < 0 && !root[i]) return "node outside the hierarchy";
  }
  return "";
}

// Walks both node lists by name, i in cut and j in full, starting behind node 0. The cut list may
// simply end early, or lack one visible mesh node, with its group if it has one, provided that
// only collision nodes follow. With a, b, b-colonly in full, the list a, b-colonly passes.
std::string prefix_nodes_problem(const Glb& full, const Glb& cut) {
  const Json& fn = full.json["nodes"];
  const Json& cn = cut.json["nodes"];
  auto name = [](const Json& n) { return n["name"].text; };
  // A node without a mesh counts as well, not only names that end in "-colonly".
  auto collision = [&](const Json& n) {
    const std::string s = name(n);
    return !n.has("mesh") || (s.size() >= 8 && s.compare(s.size() - 8, 8, "-colonly") == 0);
  };
  bool skipped = false;
  std::size_t j = 1;
  for (std::size_t i = 1; i < cn.size(); ++i, ++j) {
    if (skipped && !collision(cn[i])) return "the prefix has a node other than a collision one behind its missing nodes";
    if (j < fn.size() && name(cn[i]) == name(fn[j])) continue;
    if (skipped) return "the prefix's nodes differ";
    // Only one gap is allowed; a second mismatch ends above.
    skipped = true;
    std::size_t k = j;
    // The group of lower levels, made for the one node under it.
    if (k + 1 < fn.size() && !fn[k].has("mesh") && fn[k]["children"].size() == 1 &&
        fn[k]["children"][0].integer() == static_cast<int>(k + 1)) {
      ++k;
    }
    // What is missing has to be a visible mesh node, not a collision one.
    if (k >= fn.size() || !fn[k].has("mesh") || collision(fn[k])) return "the prefix's nodes differ";
    // Moves j behind the gap, where the name must match again; the loop then advances both lists
    // in step.
    j = k + 1;
    if (j >= fn.size() || name(cn[i]) != name(fn[j]) || !collision(cn[i])) return "the prefix's nodes differ";
  }
  return "";
}

}  // namespace drxtest
