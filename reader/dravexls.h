// The shared 4DS scene reader: run state, the scene's tables and records, and the
// operations through which the reader hands its output to a program's back end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"
#include "scene_buffer.h"
#include "out.h"
#include "parallel.h"

namespace drx {

constexpr int MAXMATS = 1000;
constexpr int MAXBLOX = 4096;
constexpr int MAXVERTS = 65536;
// Large mesh blocks are placed and formatted in chunks of this many vertices or
// triangles, a chunk a task of the pool.
constexpr unsigned kChunkItems = 4096;

// A table limit or a failed side file ends the run at once with this status.
struct Exit {
  int status;
};

struct Run;
// The message of a table (MAXMATS, MAXBLOX) too small for what the file counts,
// and the end of the run with status 0.
[[noreturn]] void table_limit(Run& run, const char* table, const char* counted);

// The reader revisions: 0.37 reads meshes as level-of-detail runs of the block
// stream, 0.38 reads each object's level list from its object record.
enum class Revision { kWalkLevels, kObjectLevels };

// Everything that differs between the three programs is data of the build.
// The copy script of the textures, written into the current directory.
inline constexpr char kTextureScript[] = "drxcp.bat";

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
  // Standard output carries the back end's binary file: the reader's comment lines
  // are not written, and the messages that end the run reach the error stream
  // alone (a terminal as standard output is refused).
  bool binary_output = false;
  // The most helpers the pool takes when the machine decides. The text builds
  // format as their output is delivered and gain little past a few; a binary
  // build's work is all computation before its file is written.
  unsigned most_helpers = Pool::kMostHelpers;
};

extern const char kContact[];

// One row of the material tables.
struct MaterialTables {
  float cmats[MAXMATS][10];
  char mats[MAXMATS][40];
  char splmats[MAXMATS][40];
};

// ObjectTransform (tx ... rw) and GroupTransform (mtx ... mrw): ten floats in the
// order of the node record.
struct Transform {
  float tx, ty, tz, sx, sy, sz, rx, ry, rz, rw;
  void load(const float v[10]) { std::memcpy(this, v, sizeof *this); }
  void store(float v[10]) const { std::memcpy(v, this, sizeof *this); }
};
static_assert(sizeof(Transform) == 40);

struct TransformTables {
  float trafo[MAXBLOX][10];
  std::int32_t trafref[MAXBLOX];
  std::int32_t traftype[MAXBLOX];
};

// A placed vertex as the OBJ writer stages it: position, normal, u, v.
struct VertexRow {
  float x, y, z, nx, ny, nz, u, v;
};

struct AxisSettings {
  int twist = 5;
  int mirror = 6;
  int twist2 = 5;
  int mirror2 = 4;
};

// Where the side files go: the current directory for the programs, memory for tests.
class SideFiles {
 public:
  virtual ~SideFiles() = default;
  virtual bool create(const char* name) = 0;  // create or truncate, mode 0644
  virtual bool write(const char* data, std::size_t size) = 0;
  virtual bool close() = 0;
};

class DirSideFiles final : public SideFiles {
 public:
  bool create(const char* name) override;
  bool write(const char* data, std::size_t size) override;
  bool close() override;

 private:
  platform::SideFile file_;
};

// The program's standard output.
class StdoutSink final : public Sink {
 public:
  bool write(const char* data, std::size_t size) override;
  bool background() const override { return true; }
};

// The program's error stream: each write one whole line.
class StderrSink final : public Sink {
 public:
  bool write(const char* data, std::size_t size) override;
};

struct Run;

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

// A vertex limit no 16-bit corner reaches.
constexpr unsigned kNoCornerLimit = 0x10000;

// A mesh block as the reader hands it to a back end: checked against the file and
// decoded once, its vertices placed once where the build places them. A block the
// file ends inside holds the fields read before the end; `cut` says where.
struct MeshBlock {
  std::size_t pos = 0;       // p0, its vertex count
  std::size_t area_pos = 0;  // the area line's position: p0, or the level's float
  int obj = 0;               // mesh blocks before it in the walk
  int lod = 0;
  bool dropped = false;      // a lower level of detail the kill switch drops (KILL)
  const char* name = "";     // this_mat

  // The level of the 0.38 reader's level list that holds the block: its index is
  // lod, its first byte (the float) area_pos.
  bool in_level = false;
  bool level_float_held = false;
  float level_float = 0;
  std::uint32_t level_bits = 0;

  bool count_held = false;
  unsigned count = 0;  // N
  // The records the file holds, at most N, 32 bytes each from records_pos, and
  // their placed rows where the build places vertices.
  std::size_t records_pos = 0;
  unsigned held = 0;
  const std::uint8_t* records = nullptr;
  const VertexRow* placed = nullptr;

  bool blocks_held = false;
  std::size_t blocks_pos = 0;
  unsigned blocks = 0;  // B
  // The triangle blocks read; with a cut, the last may not be whole.
  std::vector<TriangleBlock> triangle_blocks;

  std::optional<Truncated> cut;         // the first field the file lacks
  std::optional<Truncated> whole_cut;   // the same where a build checks blocks whole
  std::size_t end = 0;                  // the position after the block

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

  int maxobj = 0;
  Revision revision = Revision::kWalkLevels;
};

// The output variant of a program. The reader calls these at fixed points of the
// material section, the walk, node records and mesh blocks.
class OutputBackend {
 public:
  virtual ~OutputBackend() = default;
  // kind 2 group, 3 object, 4 unknown transform; p is the record's first byte.
  virtual void node_listing(Run&, int /*kind*/, std::size_t /*p*/) {}
  // A node record read through its names, in every revision: its row is BLOX, its
  // parent reference trafref[BLOX], its name this_mat; p is the record's first byte.
  virtual void node_read(Run&, int /*kind*/, std::uint32_t /*code*/, std::size_t /*p*/) {}
  virtual void levels_begin(Run&, int /*count*/) {}
  // The whole output of one mesh block, the reader's lines of it placed where the
  // format wants them. With a cut, what the file holds of the block; the reader
  // ends the run at the cut afterwards.
  virtual void mesh_block(Run&, const MeshBlock&) {}
  // Side files after the texture script.
  virtual void side_files(Run&) {}
  // Builds with binary output: the whole file, written once the run has ended
  // (also when a table limit or a side file ended it). False when a write failed.
  virtual bool write_binary(Run&, Sink&) { return true; }
};

// The settings of one conversion, fixed before it begins.
struct Settings {
  explicit Settings(const Build& b) : build(b) {}

  const Build& build;
  std::string scene4ds;
  bool kill_switch = false;  // KILL for lower levels; do_a_kill in the 0.38 reader
  AxisSettings axes;
  int threads = Pool::kAuto;  // helpers of the pool; 0 for one item at a time

  // The 0.38 reader, which reads each object's level list from its object record.
  bool object_levels() const { return build.revision == Revision::kObjectLevels; }
};

// The reader's state as it walks the file: the tables, the current transforms and
// object name, and where the walk stands. Field names are the format's own.
struct WalkState {
  int maxobj = 0;
  int mats_read = 0;  // material records read into the tables
  int obj = 0;
  MaterialTables mat{};
  TransformTables tab{};
  Transform object_tf{};  // ObjectTransform
  Transform group_tf{};   // GroupTransform
  char this_mat[40] = {};

  int BLOX = 0;
  int lod = 0;
  int KILL = 0;
  bool stop = false;
};

// One conversion: its settings, the reader's walk state, and what the reader
// writes and reads through.
struct Run {
  Run(const Settings& s, OutputBackend& be, Out& o, SideFiles& f, SceneBuffer sb)
      : settings(s), backend(be), out(o), files(f), buf(sb), pool(s.threads, s.build.most_helpers) {}

  const Settings& settings;
  OutputBackend& backend;
  Out& out;
  SideFiles& files;
  SceneBuffer buf;
  Pool pool;  // helpers for the large mesh blocks of this conversion
  // Where the messages that end the run are also written, as one line each; none
  // when standard output is a terminal.
  Sink* errors = nullptr;
  WalkState walk;

  // The current mesh block and its placed rows (at most MAXVERTS, grown as blocks
  // need), reused from block to block.
  MeshBlock block;
  std::vector<VertexRow> vertices;
};

// Driver.
int run_main(const Build& build, OutputBackend& backend, int argc, char** argv);
// One conversion of a loaded scene: opening line, header, material section, walk,
// side files. Returns the exit status. `threads` is the helper count of the pool;
// 0 writes every item on the calling thread, one at a time. `errors`, when given,
// also receives each message that ends the run (see end_message).
int convert(const Build& build, OutputBackend& backend, const std::uint8_t* data,
            std::size_t size, const std::string& scene4ds, bool kill_switch, Sink& out,
            SideFiles& files, int threads = Pool::kAuto, Sink* errors = nullptr);
void write_usage(const Build& build, Out& out);
// A message that ends the run, or says where the reading ended: each of its lines
// (text ends in a line end) goes to standard output behind the comment prefix, so
// the output stays readable; and, when run.errors is set, the whole message as one
// line behind the program's name, so that a user who redirected standard output
// still sees it.
void end_message(Run& run, std::string_view text);
// The same for a failure before the conversion output has begun: `text` as it
// stands to standard output, and the line for the error stream.
void error_line(Sink* errors, const char* program, std::string_view text);

// Material section; returns the position where the block stream begins.
std::size_t read_materials(Run& run);

// Block stream walk and node records.
void walk_blocks(Run& run, std::size_t p);
std::size_t readnode(Run& run, int kind, std::uint32_t code, const std::uint8_t tail[3],
                     int BLOX, std::size_t p);
void compose(Transform& t, const float parent[10]);
void reset_transforms(Run& run);

// Vertex placement.
struct Placement {
  double m[3][3];
};
Placement placement_matrix(const Transform& t);
void placevertex(const Run& run, const Placement& pm, const float in[3], float out[3]);
void placenormal(const Run& run, const Placement& pm, const float in[3], float out[3]);

// Mesh blocks: the block at p decoded and handed to the back end; returns the
// position after it. The 0.38 reader's level list of such blocks.
std::size_t read_mesh_block(Run& run, std::size_t p);
std::size_t read_level_list(Run& run, std::size_t p);

// Dump helpers.
char showchar(std::uint8_t c);
void printrhex(Run& run, std::size_t start, std::size_t end);
std::size_t printhex(Run& run, std::size_t start, std::size_t end);
void printrfloats(Run& run, int n, std::size_t start);
std::size_t printfloats(Run& run, int n, std::size_t start);
std::size_t print2names(Run& run, std::size_t start);
void Hprint(Run& run, std::size_t start, int n);

// Texture names that may reach a command script or a path.
bool unsafe_texture_name(const char* name);
bool texture_name_needs_quotes(const char* name);
void write_texture_script(Run& run);

// Side file helpers shared by the script and the material library.
void side_file_open(Run& run, const char* name);
void side_file_write(Run& run, const char* name, const std::string& bytes);
void side_file_close(Run& run, const char* name);

}  // namespace drx
