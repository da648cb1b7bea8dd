// The floats a patch may change, from the records of two readings of the scene
// (the listing's and the placed vertices'), and the two forms of edits checked
// against them.
#include "patch.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_map>


namespace drx::patch {

const char kProgram[] = "dravexls-patch";

namespace {

// The readings a patch is checked against, writing nothing: the 0.38 reading of
// dravexls-hack, which lists every stored float of a record (a record the file
// ends inside ends at its first missing float), and the 0.37 reading of
// dravexls-obj, whose walk also reaches the level-of-detail blocks. The patcher
// places the vertices itself from each block's placement.
constexpr Build reading(double version, Revision revision, bool lists_floats) {
  return {.program = kProgram, .version = version, .date = 0, .extension = "", .closing_usage = "",
          .opening_line = "", .texture_script = false, .revision = revision, .lists_floats = lists_floats};
}
constexpr Build kListingReading = reading(0.38, Revision::kObjectLevels, true);
constexpr Build kVertexReading = reading(0.37, Revision::kWalkLevels, false);

// The floats of dravexls-hack's float lines, in the order it lists them.
class ListedFloats final : public OutputBackend {
 public:
  explicit ListedFloats(std::vector<FloatField>& to) : to_(to) {}
  void node_listing(Context&, const NodeRecord& node) override {
    // Takes the floats of the node that the reader holds, in listing order; scan_scene sorts them
    // by position afterwards.
    to_.insert(to_.end(), node.floats, node.floats + node.floats_held);
  }
  void mesh_block(Context&, const MeshBlock& b) override {
    if (!b.count_held) return;
    for (unsigned i = 0; i < b.held; ++i) {
      // A vertex record is eight floats, 32 bytes, the same size that record_at divides by.
      for (unsigned k = 0; k < 8; ++k) to_.push_back(b.record_float(i, k));
    }
    // The scene can end inside a record, and the floats before the end are listed too. With 10
    // records declared, 6 held whole and 3 floats of the next, 6 * 8 + 3 = 51 floats are added.
    if (b.held < b.count) {
      for (unsigned k = 0; k < b.partial_floats; ++k) to_.push_back(b.record_float(b.held, k));
    }
  }

 private:
  std::vector<FloatField>& to_;
};

// The records dravexls-obj places, with the placement it places them by.
class PlacedRecords final : public OutputBackend {
 public:
  explicit PlacedRecords(std::vector<VertexBlock>& to) : to_(to) {}
  void mesh_block(Context&, const MeshBlock& b) override {
    // A block without one whole record has no vertex that could be moved.
    if (b.held == 0) return;
    VertexBlock& v = to_.emplace_back();
    v.records_pos = static_cast<std::uint32_t>(b.records_pos);
    v.held = b.held;
    v.placement = b.placement;
    v.positions.reserve(3 * static_cast<std::size_t>(b.held));
    // Only the first three floats of each record are kept, packed one record after the other, so
    // those of record i start at positions[3 * i]; from_vertices indexes by that.
    for (unsigned i = 0; i < b.held; ++i) {
      for (unsigned k = 0; k < 3; ++k) v.positions.push_back(b.record_float(i, k));
    }
  }

 private:
  std::vector<VertexBlock>& to_;
};

bool blank(char c) { return c == ' ' || c == '\t'; }

// Drops carriage returns along with blanks, so that an edits file with CR LF line ends reads like
// one with LF alone.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (blank(s.front()) || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (blank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The lines of a text, each with its number from 1 and without its line end.
template <typename F>
void for_each_line(std::string_view text, F f) {
  // f returns false to stop early, as the callers do once they have refused a line. A last line
  // without a line end is still passed on, and a final line end does not add an empty line.
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    ++number;
    if (!f(number, line)) return;
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

std::string hex8(std::uint32_t v) { return format_line("%08x", v); }

void put_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3f));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

// An edits file as the text it holds: UTF-8 with or without a byte-order mark,
// or UTF-16 of either byte order with one (as Windows editors save "Unicode"),
// whose characters are written as UTF-8. A half surrogate or a last lone byte
// becomes U+FFFD, which no line the edits are read from holds.
std::string_view decode_text(std::string_view raw, std::string& held) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(raw[i]); };
  if (raw.size() >= 3 && byte(0) == 0xef && byte(1) == 0xbb && byte(2) == 0xbf) return raw.substr(3);
  if (raw.size() < 2) return raw;
  const bool le = byte(0) == 0xff && byte(1) == 0xfe;
  if (!le && !(byte(0) == 0xfe && byte(1) == 0xff)) return raw;
  held.clear();
  held.reserve(raw.size() / 2);
  const auto unit = [&](std::size_t i) -> std::uint32_t {
    return le ? byte(i) | byte(i + 1) << 8 : byte(i) << 8 | byte(i + 1);
  };
  std::size_t i = 2;
  for (; i + 1 < raw.size(); i += 2) {
    std::uint32_t c = unit(i);
    if (c >= 0xd800 && c < 0xdc00 && i + 3 < raw.size() && unit(i + 2) >= 0xdc00 && unit(i + 2) < 0xe000) {
      c = 0x10000 + ((c - 0xd800) << 10) + (unit(i + 2) - 0xdc00);
      i += 2;
    } else if (c >= 0xd800 && c < 0xe000) {
      c = 0xfffd;
    }
    put_utf8(held, c);
  }
  if (i < raw.size()) put_utf8(held, 0xfffd);
  return held;
}

std::string show(std::string_view text) {
  // Text of the input shown in a message: cut, and without control bytes.
  std::string s;
  for (const char c : text.substr(0, 40)) s += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  if (text.size() > 40) s += "...";
  return s;
}

// This has to give the text the listing and the OBJ show, since edits are recognised by comparing
// with it. The longest such text of a finite float is 47 characters, within the 64 here.
std::string fixed6(float v) {
  char buf[64];
  return std::string(buf, fmt_fixed6(buf, v));
}

// Compares bits, not values: +0 and -0 count as different, and a NaN equals itself.
bool same_bytes(const std::uint8_t a[4], const std::uint8_t b[4]) { return std::memcmp(a, b, 4) == 0; }

// The line that gave each position so far, and the bytes it gave.
struct Given {
  int line;
  std::uint8_t to[4];
};
using GivenAt = std::unordered_map<std::uint32_t, Given>;

// Adds a change, or refuses one that another line already gave differently.
bool add_change(Outcome& o, GivenAt& given, const Change& c, int line) {
  Given g{line, {}};
  std::memcpy(g.to, c.to, 4);
  const auto [it, added] = given.emplace(c.pos, g);
  if (!added) {
    if (same_bytes(it->second.to, c.to)) return true;
    o.refusal = format_line("line %d: %s is edited again, as line %d edited it otherwise", line,
                            hex8(c.pos).c_str(), it->second.line);
    return false;
  }
  // A float given its own stored bytes is no change, and so stays out of the summary and its
  // count.
  if (!same_bytes(c.from, c.to)) o.changes.push_back(c);
  return true;
}

// A refusal drops what earlier lines had collected, so no half-read set of edits is handed on.
// Otherwise the changes are put in file order, whatever the order of the lines.
void finish(Outcome& o) {
  if (!o.refusal.empty()) {
    o.changes.clear();
    o.notes.clear();
    return;
  }
  std::sort(o.changes.begin(), o.changes.end(),
            [](const Change& a, const Change& b) { return a.pos < b.pos; });
}

}  // namespace

// A binary search, which relies on the ascending positions scan_scene leaves in `listed`. The
// pointer returned goes into that vector and lasts until the vector changes.
const FloatField* SceneFloats::listed_at(std::uint32_t pos) const {
  auto it = std::lower_bound(listed.begin(), listed.end(), pos,
                             [](const FloatField& f, std::uint32_t p) { return f.pos < p; });
  return it != listed.end() && it->pos == pos ? &*it : nullptr;
}

const VertexBlock* SceneFloats::record_at(std::uint32_t pos, unsigned& index) const {
  // Finds the first block that begins after pos and steps back one, to the last block that begins
  // at or before it. With records_pos 100 and held 3, position 164 is 64 bytes in and gives index
  // 2; 170 is not a multiple of 32 in, and 196 would be index 3, so both give null. `index` is set
  // only on success.
  auto it = std::upper_bound(blocks.begin(), blocks.end(), pos,
                             [](std::uint32_t p, const VertexBlock& b) { return p < b.records_pos; });
  if (it == blocks.begin()) return nullptr;
  --it;
  const std::uint32_t off = pos - it->records_pos;
  if (off % 32 != 0 || off / 32 >= it->held) return nullptr;
  index = off / 32;
  return &*it;
}

bool scan_scene(const std::uint8_t* data, std::size_t size, SceneFloats& floats, int threads) {
  floats = SceneFloats{};
  ListedFloats listed(floats.listed);
  PlacedRecords placed(floats.blocks);
  if (read_scene({.build = kListingReading, .threads = threads}, {data, size}, listed) != 0) return false;
  if (read_scene({.build = kVertexReading, .threads = threads}, {data, size}, placed) != 0) return false;
  auto by_pos = [](const FloatField& a, const FloatField& b) { return a.pos < b.pos; };
  std::stable_sort(floats.listed.begin(), floats.listed.end(), by_pos);
  floats.listed.erase(std::unique(floats.listed.begin(), floats.listed.end(),
                                  [](const FloatField& a, const FloatField& b) { return a.pos == b.pos; }),
                      floats.listed.end());
  std::stable_sort(floats.blocks.begin(), floats.blocks.end(),
                   [](const VertexBlock& a, const VertexBlock& b) { return a.records_pos < b.records_pos; });
  return true;
}

Number parse_float(std::string_view text, float& value) {
  // from_chars does not accept a leading plus, so one is removed here; a second one makes the text
  // no number.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return Number::kNotANumber;
  // Neither "inf" nor "nan" is a value to be written, in any spelling.
  std::string_view word = text.front() == '-' ? text.substr(1) : text;
  // from_chars reads "inf" and "nan" as values, so such words are sorted out before the real
  // conversion. A word such as "none" merely shares the first letter, fails the conversion and
  // counts as not a number.
  if (!word.empty() && (word.front() == 'i' || word.front() == 'I' || word.front() == 'n' ||
                        word.front() == 'N')) {
    float f;
    const auto r = std::from_chars(word.data(), word.data() + word.size(), f);
    return r.ec == std::errc() || r.ec == std::errc::result_out_of_range ? Number::kNotFinite
                                                                          : Number::kNotANumber;
  }
  // Tiny values round to the nearest denormal or zero; only a value beyond the
  // largest float is refused. The double reading tells the two apart.
  float f = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), f);
  // The whole text has to be used up: "1.5x" converts to 1.5 but stops before the x, and so is
  // refused.
  if (r.ptr != text.data() + text.size()) return Number::kNotANumber;
  if (r.ec == std::errc::result_out_of_range || !std::isfinite(f)) {
    double d = 0;
    std::from_chars(text.data(), text.data() + text.size(), d);
    if (std::fabs(d) < 1) {
      value = std::signbit(d) ? -0.0f : 0.0f;
      return Number::kOk;
    }
    return Number::kTooLarge;
  }
  if (r.ec != std::errc()) return Number::kNotANumber;
  value = f;
  return Number::kOk;
}

namespace {

std::string number_refusal(Number n, int line, std::string_view text) {
  switch (n) {
    case Number::kNotFinite:
      return format_line("line %d: %s is not a value a float of the scene may be given", line,
                         show(text).c_str());
    case Number::kTooLarge:
      return format_line("line %d: %s is beyond the largest float", line, show(text).c_str());
    default:
      return format_line("line %d: %s is not a number", line, show(text).c_str());
  }
}

// A float line: '#', blanks, the position, blanks, "-->", and up to the '=' nothing
// but hex digits and blanks. Others (such as "# 000001a0 --> Filename1[0c] = ")
// are not float lines.
struct FloatLine {
  // The three parts are views into the line, so they last only as long as the text of the edits.
  // They are set together with `is`.
  bool is = false;
  std::string_view pos, bytes, value;
};

// Any mismatch returns with `is` false, and from_listing then passes over the line as other text
// of the listing. "# 000001a0 --> 00 00 80 3f = 1.000000" gives the position 000001a0, the bytes
// between arrow and '=', and the value 1.000000.
FloatLine float_line(std::string_view line) {
  FloatLine f;
  if (line.empty() || line.front() != '#') return f;
  std::string_view s = line.substr(1);
  std::size_t i = 0;
  while (i < s.size() && blank(s[i])) ++i;
  if (i == 0) return f;
  const std::size_t pos_start = i;
  while (i < s.size() && hex_digit(s[i]) >= 0) ++i;
  if (i == pos_start) return f;
  const std::string_view pos = s.substr(pos_start, i - pos_start);
  const std::size_t before_arrow = i;
  while (i < s.size() && blank(s[i])) ++i;
  if (i == before_arrow || s.substr(i, 3) != "-->") return f;
  i += 3;
  const std::size_t eq = s.find('=', i);
  if (eq == std::string_view::npos) return f;
  const std::string_view bytes = s.substr(i, eq - i);
  // An empty byte column passes as well. A line whose bytes were deleted is therefore still a
  // float line, which parse_bytes refuses, instead of an edit that is silently skipped.
  for (const char c : bytes) {
    if (!blank(c) && hex_digit(c) < 0) return f;
  }
  f.is = true;
  f.pos = pos;
  f.bytes = bytes;
  f.value = trim(s.substr(eq + 1));
  return f;
}

bool parse_hex(std::string_view s, std::uint32_t& v) {
  // Eight digits fill the 32 bits exactly; a ninth would push the first out at the top.
  if (s.empty() || s.size() > 8) return false;
  v = 0;
  for (const char c : s) {
    const int d = hex_digit(c);
    if (d < 0) return false;
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  return true;
}

// Four bytes of one or two hex digits each, between blanks.
bool parse_bytes(std::string_view s, std::uint8_t out[4]) {
  unsigned n = 0;
  std::size_t i = 0;
  while (true) {
    while (i < s.size() && blank(s[i])) ++i;
    if (i == s.size()) break;
    std::size_t j = i;
    while (j < s.size() && !blank(s[j])) ++j;
    std::uint32_t v;
    // The count is tested before the byte is stored, so a fifth group is refused and cannot write
    // past out[3]. Single digits are accepted: "0 0 80 3f" is the same as "00 00 80 3f".
    if (n == 4 || j - i > 2 || !parse_hex(s.substr(i, j - i), v)) return false;
    out[n++] = static_cast<std::uint8_t>(v);
    i = j;
  }
  return n == 4;
}

}  // namespace

Outcome from_listing(const SceneFloats& floats, std::string_view raw_text) {
  Outcome o;
  GivenAt lines;
  std::string held;
  const std::string_view text = decode_text(raw_text, held);
  // Every line of a listing is a comment line or empty: a file with text but no
  // comment line is no listing at all (and its edits would be lost in silence).
  // No line of text holds a zero byte, as every line of UTF-16 without its mark
  // does. An empty file is an empty set of edits.
  bool listing = false, written = false;
  for_each_line(text, [&](int number, std::string_view raw) {
    const std::string_view line = trim(raw);
    written = written || !line.empty();
    if (!line.empty() && line.front() == '#' && line.find('\0') == std::string_view::npos) listing = true;
    const FloatLine fl = float_line(line);
    if (!fl.is) return true;
    std::uint32_t pos;
    if (!parse_hex(fl.pos, pos)) {
      o.refusal = format_line("line %d: %s is not a position", number, show(fl.pos).c_str());
      return false;
    }
    std::uint8_t bytes[4];
    if (!parse_bytes(fl.bytes, bytes)) {
      o.refusal = format_line("line %d: a float line holds four bytes of two hex digits", number);
      return false;
    }
    const FloatField* f = floats.listed_at(pos);
    if (!f) {
      o.refusal = format_line("line %d: the listing of this scene has no float at %s", number,
                              hex8(pos).c_str());
      return false;
    }
    const bool bytes_stored = same_bytes(bytes, f->bytes);
    const bool value_stored = fl.value == fixed6(f->value());
    if (!bytes_stored && !value_stored) {
      o.refusal = format_line(
          "line %d: neither the bytes nor the value is what the scene holds at %s (a listing of "
          "another scene, or both columns edited)",
          number, hex8(pos).c_str());
      return false;
    }
    Change c;
    c.pos = pos;
    std::memcpy(c.from, f->bytes, 4);
    if (!bytes_stored) {
      std::memcpy(c.to, bytes, 4);
    } else if (!value_stored) {
      float v;
      if (const Number n = parse_float(fl.value, v); n != Number::kOk) {
        o.refusal = number_refusal(n, number, fl.value);
        return false;
      }
      std::memcpy(c.to, &v, 4);
    } else {
      std::memcpy(c.to, c.from, 4);
    }
    return add_change(o, lines, c, number);
  });
  if (written && !listing && o.refusal.empty()) o.refusal = "not a dravexls-hack listing";
  finish(o);
  return o;
}

namespace {

// "0x" and hex digits, exactly eight hex digits as the listings write positions,
// or decimal digits.
bool parse_position(std::string_view s, std::uint32_t& v) {
  // The order of the tests settles what a text means. "416" is decimal 416, but "00000416" has
  // eight hex digits and is hex, 1046. A decimal position of eight digits is therefore read as hex
  // too.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) return parse_hex(s.substr(2), v);
  if (s.size() == 8 && parse_hex(s, v)) return true;
  // The largest position, 4294967295, has ten digits. Ten nines still fit the 64-bit sum, so the
  // range can be tested after the loop.
  if (s.empty() || s.size() > 10) return false;
  std::uint64_t d = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
    d = d * 10 + static_cast<unsigned>(c - '0');
  }
  if (d > 0xffffffffu) return false;
  v = static_cast<std::uint32_t>(d);
  return true;
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  // Stops at the fifth field, enough for the caller to see that a line does not have four, however
  // long it is.
  while (i < line.size() && out.size() <= 4) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i == line.size()) break;
    std::size_t j = i;
    while (j < line.size() && !blank(line[j])) ++j;
    out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// The coordinate as the OBJ shows it, "%f" of the placed float.
bool shown_as(float placed, std::string_view text) {
  // Compares the numbers and not the texts, so that "1.5" matches a coordinate shown as
  // "1.500000".
  const std::string shown = fixed6(placed);
  double a = 0, b = 0;
  const auto ra = std::from_chars(shown.data(), shown.data() + shown.size(), a);
  const auto rb = std::from_chars(text.data(), text.data() + text.size(), b);
  return ra.ec == std::errc() && rb.ec == std::errc() && a == b;
}

}  // namespace

Outcome from_vertices(const SceneFloats& floats, std::string_view raw_text) {
  Outcome o;
  GivenAt lines;
  std::unordered_map<std::uint32_t, int> records;
  std::string held;
  const std::string_view text = decode_text(raw_text, held);
  // As for a listing, a file of text without a vertex line is refused, and an
  // empty one (what the Blender add-on writes when no vertex moved) moves none.
  bool vertex_line = false, written = false;
  for_each_line(text, [&](int number, std::string_view raw) {
    const std::string_view line = trim(raw);
    written = written || !line.empty();
    if (line.empty() || line.front() == '#') return true;
    vertex_line = true;
    const std::vector<std::string_view> f = fields(line);
    std::uint32_t pos;
    if (f.size() != 4 || !parse_position(f[0], pos)) {
      o.refusal = format_line("line %d: not a line RECORD_POS X Y Z", number);
      return false;
    }
    unsigned index;
    const VertexBlock* b = floats.record_at(pos, index);
    if (!b) {
      o.refusal = format_line("line %d: %s is not the start of a vertex record dravexls-obj places",
                              number, hex8(pos).c_str());
      return false;
    }
    if (const auto [it, added] = records.emplace(pos, number); !added) {
      o.refusal = format_line("line %d: the vertex at %s is moved again, after line %d", number,
                              hex8(pos).c_str(), it->second);
      return false;
    }
    const FloatField* stored = &b->positions[3 * static_cast<std::size_t>(index)];
    const float in[3] = {stored[0].value(), stored[1].value(), stored[2].value()};
    float now[3];
    b->placement.vertex(in, now);
    // A coordinate that is the placed one, as the OBJ shows it (also "nan") or as
    // a float, stays.
    float target[3];
    bool moved = false;
    for (int k = 0; k < 3; ++k) {
      if (f[1 + k] == fixed6(now[k])) {
        target[k] = now[k];
        continue;
      }
      float given;
      if (const Number n = parse_float(f[1 + k], given); n != Number::kOk) {
        o.refusal = number_refusal(n, number, f[1 + k]);
        return false;
      }
      const bool same = given == now[k] || shown_as(now[k], f[1 + k]);
      target[k] = same ? now[k] : given;
      moved = moved || !same;
    }
    if (!moved) return true;
    const Fit fit = fit_vertex(b->placement, in, target);
    if (!fit.exact) {
      o.notes.push_back(format_line(
          "line %d: no stored vertex at %s places at exactly %s %s %s; the nearest places at %f "
          "%f %f, %.9f away",
          number, hex8(pos).c_str(), show(f[1]).c_str(), show(f[2]).c_str(), show(f[3]).c_str(),
          fit.placed[0], fit.placed[1], fit.placed[2], static_cast<double>(fit.distance)));
    }
    for (int k = 0; k < 3; ++k) {
      Change c;
      c.pos = stored[k].pos;
      std::memcpy(c.from, stored[k].bytes, 4);
      std::memcpy(c.to, &fit.in[k], 4);
      if (!add_change(o, lines, c, number)) return false;
    }
    return true;
  });
  if (written && !vertex_line && o.refusal.empty()) o.refusal = "not a list of vertices RECORD_POS X Y Z";
  finish(o);
  return o;
}

namespace {

using ld = long double;

bool same(const float a[3], const float b[3]) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// The floats from `reach` floats below v to `reach` above it, one after another.
void steps_around(float v, int reach, float* out) {
  out[reach] = v;
  for (int i = 1; i <= reach; ++i) {
    out[reach + i] = std::nextafter(out[reach + i - 1], std::numeric_limits<float>::infinity());
    out[reach - i] = std::nextafter(out[reach - i + 1], -std::numeric_limits<float>::infinity());
  }
}

constexpr int kMostReach = 4;

}  // namespace

Fit fit_vertex(const Placement& placement, const float stored[3], const float target[3]) {
  Fit best{};
  // The squared distance of the best so far: a triple no nearer in it is no
  // nearer after the square root either, which then is only taken for a nearer one.
  ld best_square = std::numeric_limits<ld>::infinity();
  auto consider_placed = [&](const float in[3], const float placed[3]) {
    ld square = 0;
    for (int k = 0; k < 3; ++k) {
      const ld d = static_cast<ld>(placed[k]) - target[k];
      square += d * d;
    }
    if (!(square < best_square)) return;  // NaN as well: no distance at all
    const ld d = std::sqrt(square);
    if (!(d < best.distance)) return;
    std::memcpy(best.in, in, sizeof best.in);
    std::memcpy(best.placed, placed, sizeof best.placed);
    best.distance = d;
    best_square = square;
    best.exact = same(placed, target);
  };
  auto consider = [&](const float in[3]) {
    float placed[3];
    placement.vertex(in, placed);
    consider_placed(in, placed);
  };
  best.distance = std::numeric_limits<ld>::infinity();
  best.exact = false;
  std::memcpy(best.in, stored, sizeof best.in);
  placement.vertex(stored, best.placed);
  consider(stored);
  if (best.exact) return best;
  ld start[3];
  if (placement.unplace(target, start)) {
    const float guess[3] = {static_cast<float>(start[0]), static_cast<float>(start[1]),
                            static_cast<float>(start[2])};
    if (std::isfinite(guess[0]) && std::isfinite(guess[1]) && std::isfinite(guess[2])) {
      consider(guess);
    }
  }
  // The neighbouring floats of the best so far, `reach` steps each way in each
  // component, until one places exactly or none comes nearer: first near steps,
  // which follow the slope, then wider ones, as the roundings to float leave
  // exact triples among worse ones. Each component's floats and their products
  // with the matrix are taken once a round; a triple only sums them.
  float value[3][2 * kMostReach + 1];
  ld term[3][2 * kMostReach + 1][3];
  // The smallest and largest of each component's terms in a round.
  ld low[3][3], high[3][3];
  const bool bounded = placement.monotone() && std::isfinite(target[0]) && std::isfinite(target[1]) &&
                       std::isfinite(target[2]);
  // Whether no placement with each component between those of a and b can come
  // nearer than the best so far: its squared distance, rounded as consider_placed
  // rounds it, is no smaller than that of the nearest point of that box.
  auto beyond = [&](const float a[3], const float b[3]) {
    ld square = 0;
    for (int k = 0; k < 3; ++k) {
      const float lo = std::min(a[k], b[k]), hi = std::max(a[k], b[k]);
      if (target[k] < lo || target[k] > hi) {
        const ld d = static_cast<ld>(target[k] < lo ? lo : hi) - target[k];
        square += d * d;
      }
    }
    return square >= best_square;
  };
  // The same for every triple of x's terms x0, y's between y0 and y1 and any of
  // z's: each placed component lies between the placements of the smallest and of
  // the largest terms.
  auto beyond_terms = [&](const ld* x0, const ld* y0, const ld* y1) {
    const ld* const smallest[3] = {x0, y0, low[2]};
    const ld* const largest[3] = {x0, y1, high[2]};
    float a[3], b[3];
    placement.vertex_from_terms(smallest, a);
    placement.vertex_from_terms(largest, b);
    return beyond(a, b);
  };
  // `again`: the round of reach 1 about the same centre found nothing nearer, so
  // that its triples are not tried again.
  auto around = [&](int reach, bool again) {
    const Fit centre = best;
    const int n = 2 * reach + 1;
    bool prune = bounded && reach > 1;  // a box is dearer than few triples
    for (int k = 0; k < 3; ++k) {
      steps_around(centre.in[k], reach, value[k]);
      for (int i = 0; i < n; ++i) placement.terms(k, value[k][i], term[k][i]);
      for (int c = 0; c < 3; ++c) {
        low[k][c] = high[k][c] = term[k][0][c];
        for (int i = 0; i < n; ++i) {
          prune = prune && std::isfinite(term[k][i][c]);
          low[k][c] = std::min(low[k][c], term[k][i][c]);
          high[k][c] = std::max(high[k][c], term[k][i][c]);
        }
      }
    }
    for (int x = 0; x < n && !best.exact; ++x) {
      if (prune && beyond_terms(term[0][x], low[1], high[1])) continue;
      for (int y = 0; y < n && !best.exact; ++y) {
        // A row's terms rise or fall with z, and so does each placed component:
        // the row lies between its first and last triples, which are kept.
        float first[3], last[3];
        if (prune) {
          const ld* const at_first[3] = {term[0][x], term[1][y], term[2][0]};
          const ld* const at_last[3] = {term[0][x], term[1][y], term[2][n - 1]};
          placement.vertex_from_terms(at_first, first);
          placement.vertex_from_terms(at_last, last);
          if (beyond(first, last)) continue;
        }
        const bool inner = again && std::abs(x - reach) <= 1 && std::abs(y - reach) <= 1;
        for (int z = 0; z < n && !best.exact; ++z) {
          if (inner && std::abs(z - reach) <= 1) continue;
          float placed[3];
          if (prune && z == 0) {
            std::memcpy(placed, first, sizeof placed);
          } else if (prune && z == n - 1) {
            std::memcpy(placed, last, sizeof placed);
          } else {
            const ld* const by[3] = {term[0][x], term[1][y], term[2][z]};
            placement.vertex_from_terms(by, placed);
          }
          const float in[3] = {value[0][x], value[1][y], value[2][z]};
          consider_placed(in, placed);
        }
      }
    }
    return best.distance < centre.distance;
  };
  for (int round = 0; round < 64 && !best.exact; ++round) {
    if (!around(1, false) && !best.exact && !around(kMostReach, true)) break;
  }
  // A zero is stored as +0 where that places the same: the -0 the inverse may give
  // is no value a person typed.
  for (int k = 0; k < 3; ++k) {
    if (best.in[k] != 0 || !std::signbit(best.in[k])) continue;
    float in[3] = {best.in[0], best.in[1], best.in[2]}, placed[3];
    in[k] = 0.0f;
    placement.vertex(in, placed);
    if (std::memcmp(placed, best.placed, sizeof placed) == 0) best.in[k] = 0.0f;
  }
  return best;
}

std::vector<std::uint8_t> apply(const std::uint8_t* data, std::size_t size,
                                const std::vector<Change>& changes) {
  std::vector<std::uint8_t> out(data, data + size);
  for (const Change& c : changes) {
    // Tested by subtraction so that the sum of position and 4 cannot wrap around. In a scene of
    // 100 bytes a change at 96 is written, while one at 97 is skipped.
    if (c.pos <= size && size - c.pos >= 4) std::memcpy(out.data() + c.pos, c.to, 4);
  }
  return out;
}

// Changes come first, then the notes on inexact fits, then the count. The bytes are printed beside
// the values because two floats that differ can show the same six decimals.
std::vector<std::string> summary(const Outcome& o) {
  std::vector<std::string> lines;
  for (const Change& c : o.changes) {
    float from, to;
    std::memcpy(&from, c.from, 4);
    std::memcpy(&to, c.to, 4);
    lines.push_back(format_line("%08x: %f -> %f [ %02x %02x %02x %02x -> %02x %02x %02x %02x ]\n",
                                c.pos, from, to, c.from[0], c.from[1], c.from[2], c.from[3],
                                c.to[0], c.to[1], c.to[2], c.to[3]));
  }
  for (const std::string& n : o.notes) lines.push_back(n + "\n");
  if (o.changes.empty()) {
    lines.push_back("no float changed\n");
  } else if (o.changes.size() == 1) {
    lines.push_back("1 float changed\n");
  } else {
    lines.push_back(format_line("%d floats changed\n", static_cast<unsigned long>(o.changes.size())));
  }
  return lines;
}

}  // namespace drx::patch
