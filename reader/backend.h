// What the reader hands a program's back end: the settings of the conversion, plain
// records of what it read (node records, the material table, decoded mesh blocks),
// and the interface through which each arrives. A back end includes this header
// alone; the reader's own state stays behind it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "out.h"
#include "parallel.h"
#include "platform.h"

namespace drx {

// The format's table sizes.
constexpr int MAXMATS = 1000;
constexpr int MAXBLOX = 4096;
constexpr int MAXVERTS = 65536;

// The reader revisions: 0.37 reads meshes as level-of-detail runs of the block
// stream, 0.38 reads each object's level list from its object record.
enum class Revision { kWalkLevels, kObjectLevels };

// The copy script of the textures, written into the current directory.
inline constexpr char kTextureScript[] = "drxcp.bat";

// Everything that differs between the programs is data of the build.
struct Build {
  const char* program;
  double version;
  int date;  // DDMMYY as a decimal number
  const char* extension;
  const char* closing_usage;
  const char* opening_line;
  bool texture_script;  // writes kTextureScript after the walk
  Revision revision;
  // The back end's own side file in the current directory (drxls.mtl), if any.
  const char* side_file = nullptr;
  // Mesh blocks: whether the reader places their vertices for the back end, and
  // whether the file must hold a block's vertex list, or a triangle block, whole
  // before any line of it is written.
  bool places_vertices = false;
  bool checks_blocks_whole = false;
  // The back end lists every stored float of a record one by one, so a record the
  // file ends inside ends the run at its first missing float.
  bool lists_floats = false;
  // Standard output carries the back end's binary file: the reader's comment lines
  // are not written, and the messages that end the run reach the error stream
  // alone (a terminal as standard output is refused).
  bool binary_output = false;
  // `--textures DIR` before the scene file name is this build's option; elsewhere
  // it is a scene file name like any other.
  bool textures_option = false;
  // The most helpers the pool takes when the machine decides. The text builds
  // format as their output is delivered and gain little past a few; a binary
  // build's work is all computation before its file is written.
  unsigned most_helpers = Pool::kMostHelpers;
};

struct AxisSettings {
  int twist = 5;
  int mirror = 6;
  int twist2 = 5;
  int mirror2 = 4;
};

// A byte array whose elements are left as they are allocated, for a buffer that is
// read or written into whole: no zeros written only to be written over.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <typename U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};

// The folder `--textures DIR` names, listed once before the conversion begins.
// Its files are read while the back end writes its output, several at once.
class TextureFolder {
 public:
  enum class Read { kOk, kCannotRead, kNotRegular, kTooLarge, kRefused };
  using Bytes = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;
  // Sees a file's first bytes, all of it when it is shorter; false: read no more.
  using HeadCheck = std::function<bool(const std::uint8_t* head, std::size_t size)>;

  // DIR as the command line gave it, for messages.
  std::string shown;
  // The folder's entries, in byte order.
  std::vector<std::string> names;

  // The entry a material's texture is, by the name as stored or by its blank-free
  // name, letter case ignored (the game's files come from a file system that
  // ignores it): an entry equal to one of the names first, else the first in byte
  // order of those equal to one of them but for case. Null when there is none.
  const std::string* find(const char* stored, const char* blank_free) const;
  // Entry `name` into `bytes`, in steps that each may refuse it before the next
  // is read: kNotRegular for anything but a regular file (which may have become a
  // FIFO or a device since the folder was listed), kTooLarge for a file of more
  // than `limit` bytes by its size; then its first `head` bytes, kRefused unless
  // `check` accepts them; then the rest (kTooLarge once more than `limit`).
  virtual Read read(const std::string& name, std::size_t limit, std::size_t head, const HeadCheck& check,
                    Bytes& bytes) const = 0;

 protected:
  ~TextureFolder() = default;
};

// The settings of one conversion, fixed before it begins.
struct Settings {
  explicit Settings(const Build& b) : build(b) {}

  const Build& build;
  std::string scene4ds;
  bool kill_switch = false;  // KILL for lower levels; do_a_kill in the 0.38 reader
  AxisSettings axes;
  // With `--textures DIR`: the folder; null without it.
  const TextureFolder* textures = nullptr;
  // The scene file's bytes, whole, for a back end that names the file it read.
  const std::uint8_t* scene_data = nullptr;
  std::size_t scene_size = 0;

  // The 0.38 reader, which reads each object's level list from its object record.
  bool object_levels() const { return build.revision == Revision::kObjectLevels; }
};

// Where a record runs past the end of the file: the read that began at pos needed
// `need` bytes.
struct Truncated {
  std::size_t pos;
  std::size_t need;
};

// ObjectTransform (tx ... rw) and GroupTransform (mtx ... mrw): ten floats in the
// order of the node record.
struct Transform {
  float tx, ty, tz, sx, sy, sz, rx, ry, rz, rw;
  void load(const float v[10]) { std::memcpy(this, v, sizeof *this); }
  void store(float v[10]) const { std::memcpy(v, this, sizeof *this); }
};
static_assert(sizeof(Transform) == 40);

// t <- the parent row composed with t, as a group or object record's row is made:
// translations add, scales multiply, rotations by the Hamilton product parent (x) t
// with the first component as the real part.
void compose(Transform& t, const float parent[10]);

// One stored float: its position in the file and its four bytes as stored.
struct FloatField {
  std::uint32_t pos = 0;
  std::uint8_t bytes[4] = {};
  float value() const {
    float f;
    std::memcpy(&f, bytes, 4);
    return f;
  }
};

// How the vertices of a mesh block are placed into the output's space: rotation by
// the object's quaternion, the axis settings, then scale and translation.
class Placement {
 public:
  Placement() = default;
  Placement(const Transform& object, const AxisSettings& axes);
  void vertex(const float in[3], float out[3]) const;
  void normal(const float in[3], float out[3]) const;
  // The stored position whose exact placement is `out`, in 80-bit arithmetic and
  // without the roundings to float of vertex(): the start of a search for the
  // stored floats that place at `out`. False where the transform cannot be
  // undone (a scale of 0, a rotation of no length, values that are not finite).
  bool unplace(const float out[3], long double in[3]) const;
  // The stored normal direction that normal() turns into `out`: the rotation and
  // the axes' mirrors undone, not scaled to unit length.
  bool unplace_normal(const float out[3], long double in[3]) const;
  // The rotation matrix of the quaternion, not normalised.
  const double (&matrix() const)[3][3] { return m_; }
  // The transform it places by.
  const Transform& transform() const { return t_; }
  // The axis settings as signed permutation matrices: `before` takes a stored
  // triple to the matrix's input, `after` the matrix's output to the axes that
  // are scaled and moved.
  void axis_matrices(double before[3][3], double after[3][3]) const;
  // vertex() in two steps, for a search over many stored triples that share
  // components: the three 80-bit products stored component k holding v adds to
  // the rotation's sums, then the vertex those products of the three components
  // place at, summed in vertex()'s order, so it places exactly as vertex() does.
  void terms(int k, float v, long double out[3]) const;
  void vertex_from_terms(const long double* const by_component[3], float out[3]) const;
  // Whether each placed component rises or falls with its sum of terms alone, the
  // scales finite and not 0 and the moves finite: a search may then bound the
  // placements of a range of terms by those of its smallest and largest.
  bool monotone() const;

 private:
  void rotate(const float in[3], float abc[3]) const;
  // The rotated position scaled and moved by the transform, as dravexls-obj's axes
  // have it.
  void scale_and_move(const float abc[3], float out[3]) const;

  bool unrotate(const long double abc[3], long double in[3]) const;
  double m_[3][3] = {};
  Transform t_{};
  AxisSettings axes_;
  // The axis settings as the rotation applies them: the stored component and the
  // sign of each input of the matrix, its rows in output order and their signs.
  std::uint8_t src_[3] = {0, 1, 2};
  std::uint32_t in_sign_[3] = {};
  double rows_[3][3] = {};
  std::uint32_t out_sign_[3] = {};
  // Where stored component k enters the rotation's sums.
  std::uint8_t slot_[3] = {0, 1, 2};
  // The matrix's determinant as unrotate() takes it, once per placement.
  long double det_ = 0;
};

// Steps 1 to 5 of the pipeline: (A, B, C) on the output axes. Each product and sum
// in 80 bits, each result rounded to double, then to float. Inline, as it runs for
// every vertex and normal of the scene.
inline void Placement::rotate(const float in[3], float abc[3]) const {
  // Negated where the sign is set, the sign bit of NaN too, as a mirror negates.
  auto flip = [](float v, std::uint32_t sign) {
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(v) ^ sign);
  };
  using ld = long double;
  const float t[3] = {flip(in[src_[0]], in_sign_[0]), flip(in[src_[1]], in_sign_[1]),
                      flip(in[src_[2]], in_sign_[2])};
  for (int i = 0; i < 3; ++i) {
    const ld sum = static_cast<ld>(t[0]) * rows_[i][0] + static_cast<ld>(t[1]) * rows_[i][1] +
                   static_cast<ld>(t[2]) * rows_[i][2];
    abc[i] = flip(static_cast<float>(static_cast<double>(sum)), out_sign_[i]);
  }
}

inline void Placement::scale_and_move(const float abc[3], float out[3]) const {
  using ld = long double;
  const Transform& t = t_;
  const float X = static_cast<float>(static_cast<ld>(t.sx) * abc[0] + t.tx);
  const float Y = static_cast<float>(static_cast<ld>(t.sy) * abc[1] + t.ty);
  const float Z = static_cast<float>(static_cast<ld>(t.sz) * abc[2] + t.tz);
  out[0] = -X;
  out[1] = Y;
  out[2] = Z;
}

inline void Placement::vertex(const float in[3], float out[3]) const {
  float abc[3];
  rotate(in, abc);
  scale_and_move(abc, out);
}

inline void Placement::terms(int k, float v, long double out[3]) const {
  using ld = long double;
  const int j = slot_[k];
  const float t = std::bit_cast<float>(std::bit_cast<std::uint32_t>(v) ^ in_sign_[j]);
  for (int i = 0; i < 3; ++i) out[i] = static_cast<ld>(t) * rows_[i][j];
}

inline void Placement::vertex_from_terms(const long double* const by_component[3], float out[3]) const {
  using ld = long double;
  const ld* a = by_component[src_[0]];
  const ld* b = by_component[src_[1]];
  const ld* c = by_component[src_[2]];
  float abc[3];
  for (int i = 0; i < 3; ++i) {
    const ld sum = a[i] + b[i] + c[i];
    abc[i] = std::bit_cast<float>(
        std::bit_cast<std::uint32_t>(static_cast<float>(static_cast<double>(sum))) ^ out_sign_[i]);
  }
  scale_and_move(abc, out);
}

inline void Placement::normal(const float in[3], float out[3]) const {
  float abc[3];
  rotate(in, abc);
  out[0] = -abc[0];
  out[1] = abc[1];
  out[2] = abc[2];
}

// A placed vertex as the text back ends write it: position, normal, u, v.
struct VertexRow {
  float x, y, z, nx, ny, nz, u, v;
};

// The node kinds of the block stream.
enum class NodeKind { kGroup = 2, kObject = 3, kUnknownTransform = 4 };

// A node record. At the listing event (0.38 reader), before its lines: kind, code,
// position, row and the transform's floats the file holds. At the read event,
// once it was read through its names, all of it.
struct NodeRecord {
  NodeKind kind = NodeKind::kGroup;
  std::uint32_t code = 0;
  std::size_t pos = 0;  // the record's first byte
  int row = 0;          // its row of the transform table (BLOX)
  // The ten transform floats as stored (translation, scale, rotation), the first
  // `floats_held` of them in the file.
  FloatField floats[10];
  unsigned floats_held = 0;

  int parent_row = 0;   // trafref: the row it names as its parent
  const char* name = "";  // this_mat: blank-free, at most 39 bytes
  Transform stored{};     // the transform as stored
  Transform composed{};   // composed with its parent's row: the table's row
};

// One row of the material table.
struct MaterialRow {
  float colours[10] = {};    // ambient, diffuse, emissive, spare
  char texture[40] = {};     // the texture file name, at most 39 bytes
  char blank_free[40] = {};  // the same without blanks: the name the copy script stores
  // The name may reach a command script, a path or a url: it is not empty and
  // holds nothing that could change what those do.
  bool usable = false;
  // The record in the file: its first byte, the byte after its names, its type
  // code, the length of its layout (44 or 48 bytes) and how many names it has.
  std::size_t record_pos = 0, record_end = 0;
  std::uint32_t code = 0;
  int layout = 0;
  int names = 0;
};

// The material table as the material section fills it: `declared` rows counted by
// the header (maxobj), the first `read` of them filled from records.
struct MaterialTable {
  int declared = 0;
  int read = 0;
  std::size_t section_end = 0;  // where the block stream begins
  MaterialRow rows[MAXMATS];
};

// A vertex limit no 16-bit corner reaches.
constexpr unsigned kNoCornerLimit = 0x10000;

// A triangle block of a mesh block: its triangles and their material.
struct TriangleBlock {
  std::size_t pos = 0;  // its triangle count
  unsigned count = 0;   // T
  bool whole = false;   // the file holds its triangles and material field
  const std::uint8_t* corners = nullptr;  // T triangles of three 16-bit corners
  std::size_t field_pos = 0;              // its material field, behind the triangles
  std::uint8_t field[2] = {};

  // The triangles with a corner at or past the mesh block's vertex count N: that
  // corner names another block's vertex or none, so the back ends write the face
  // behind the comment prefix.
  unsigned outside_count = 0;

  std::size_t first_triangle() const { return pos + 2; }
  unsigned material() const { return field[0]; }
  // Corner k (0 to 2) of triangle j, as stored.
  unsigned corner(unsigned j, int k) const {
    const std::uint8_t* c = corners + 6 * static_cast<std::size_t>(j) + 2 * k;
    return static_cast<unsigned>(c[0] | c[1] << 8);
  }
  // Whether a corner of triangle j is at or past `vertices`.
  bool outside(unsigned j, unsigned vertices) const {
    return corner(j, 0) >= vertices || corner(j, 1) >= vertices || corner(j, 2) >= vertices;
  }
};

// A stored vertex record: position, normal, u, v.
struct VertexRecord {
  float position[3], normal[3], u, v;
};
static_assert(sizeof(VertexRecord) == 32);

// A mesh block as the reader hands it to a back end: checked against the file and
// decoded once, its vertices placed once where the build places them. A block the
// file ends inside holds the fields read before the end; `cut` says where. The
// pointers are valid during the call that hands the block over.
struct MeshBlock {
  std::size_t pos = 0;       // p0, its vertex count
  std::size_t area_pos = 0;  // the area line's position: p0, or the level's float
  int obj = 0;               // mesh blocks before it in the walk
  int lod = 0;
  // Its level within its level-of-detail run: 0 for the highest.
  int level = 0;
  bool dropped = false;      // a lower level of detail the kill switch drops (KILL)
  const char* name = "";     // this_mat
  // The number, from 0, of its first vertex among all the walk's vertices.
  std::int64_t first_vertex = 0;

  // The level of the 0.38 reader's level list that holds the block: its index is
  // lod, its first byte (the float) area_pos.
  bool in_level = false;
  bool level_float_held = false;
  float level_float = 0;
  std::uint32_t level_bits = 0;

  bool count_held = false;
  unsigned count = 0;  // N
  // The records the file holds whole, at most N, 32 bytes each from records_pos,
  // and their placed rows where the build places vertices. With a cut inside
  // record `held`, the first `partial_floats` floats of it.
  std::size_t records_pos = 0;
  unsigned held = 0;
  unsigned partial_floats = 0;
  const std::uint8_t* records = nullptr;  // held + 1 records where partial_floats
  const VertexRow* placed = nullptr;
  Placement placement;

  bool blocks_held = false;
  std::size_t blocks_pos = 0;
  unsigned blocks = 0;  // B
  // The triangle blocks read; with a cut, the last may not be whole.
  std::vector<TriangleBlock> triangle_blocks;

  std::optional<Truncated> cut;  // where the reading of the block ends the run
  std::size_t end = 0;           // the position after the block

  int maxobj = 0;
  Revision revision = Revision::kWalkLevels;

  // Record i as stored.
  VertexRecord record(unsigned i) const {
    VertexRecord r;
    std::memcpy(&r, records + 32 * static_cast<std::size_t>(i), sizeof r);
    return r;
  }
  // Float k (0 to 7) of record i as stored, with its position.
  FloatField record_float(unsigned i, unsigned k) const {
    FloatField f;
    const std::size_t at = 32 * static_cast<std::size_t>(i) + 4 * k;
    f.pos = static_cast<std::uint32_t>(records_pos + at);
    std::memcpy(f.bytes, records + at, 4);
    return f;
  }

  // The reader's comment lines of the block, for a back end to place.
  void area_line(Out& out) const;
  void vertex_count_line(Out& out) const;
  void triangle_blocks_line(Out& out) const;
  void triangle_count_line(Out& out, unsigned k) const;
  void material_line(Out& out, unsigned k) const;
  // The collision note of a one-triangle block and the note of a dropped level.
  void notes(Out& out, unsigned k) const;
  // "# N of T faces commented out: a corner outside the block's V vertices\n" of
  // triangle block k.
  void outside_line(Out& out, unsigned k) const;
};

struct Run;

// What a back end writes through during one conversion.
struct Context {
  Out& out;
  Pool& pool;  // the conversion's helpers, for one task list at a time
  const Settings& settings;
  // The scene's material table, complete once the material section is read.
  const MaterialTable& materials;
  // Where the back end's messages go, as one line each (error_line); none when
  // standard output is a terminal.
  Sink* errors = nullptr;
  // The reader's run, for the side files.
  Run* run = nullptr;

  // Writes one side file of the conversion whole; a failure ends the run with its
  // message.
  void side_file(const char* name, std::string_view bytes) const;
};

// Lines of `count` items formatted in chunks on the pool, a chunk a thread each
// round, into the writer's chunk texts, and lent to the output in order: one round
// is formatted while those before it are delivered. format(p, i) writes the lines
// of item i at p, at most `bound` bytes, and returns their end.
template <typename Format>
void format_in_chunks(Out& out, Pool& pool, std::size_t count, std::size_t bound, Format format) {
  const unsigned chunks = chunk_count(count);
  const unsigned round = pool.width();
  for (unsigned first = 0; first < chunks; first += round) {
    const unsigned n = std::min(round, chunks - first);
    TextBuf* set = out.chunk_texts(n);
    pool.for_each(n, [&](unsigned c) {
      const Chunk k = chunk_of(first + c, count);
      TextBuf& text = set[c];
      char* p = text.reserve((k.end - k.begin) * bound);
      for (std::size_t i = k.begin; i < k.end; ++i) p = format(p, static_cast<unsigned>(i));
      text.commit(p);
    });
    out.lend_chunks();
  }
}

// `text` as one line on the error stream behind the program's name ("PROGRAM: text"),
// its line ends dropped; nothing when `errors` is null.
void error_line(Sink* errors, const char* program, std::string_view text);

// The output variant of a program. The reader calls these at fixed points of the
// walk, node records and mesh blocks.
class OutputBackend {
 public:
  virtual ~OutputBackend() = default;
  // A node record about to be read (0.38 reader), before its lines.
  virtual void node_listing(Context&, const NodeRecord&) {}
  // A node record read through its names, in every revision.
  virtual void node_read(Context&, const NodeRecord&) {}
  // The 0.38 reader's level list of an object: its level count.
  virtual void levels_begin(Context&, int /*count*/) {}
  // The whole output of one mesh block, the reader's lines of it placed where the
  // format wants them. With a cut, what the file holds of the block; the reader
  // ends the run at the cut afterwards.
  virtual void mesh_block(Context&, const MeshBlock&) {}
  // Side files after the texture script, each through Context::side_file.
  virtual void side_files(Context&) {}
  // Builds with binary output: the whole file, written once the walk has ended
  // (also when a table limit ended it). False when a write failed.
  virtual bool write_binary(Context&, Sink&) { return true; }
};

}  // namespace drx
