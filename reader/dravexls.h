// The shared 4DS scene reader: run state, the scene's tables and records, and the
// operations through which the reader hands its output to a program's back end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform.h"
#include "scene_buffer.h"
#include "writer.h"

namespace drx {

constexpr int MAXMATS = 1000;
constexpr int MAXBLOX = 4096;
constexpr int MAXVERTS = 65536;

// A table limit or a failed side file ends the run at once with this status.
struct Exit {
  int status;
};

// The reader revisions: 0.37 reads meshes as level-of-detail runs of the block
// stream, 0.38 reads each object's level list from its object record.
enum class Revision { kWalkLevels, kObjectLevels };

// Everything that differs between the three programs is data of the build.
struct Build {
  const char* program;
  double version;
  int date;  // DDMMYY as a decimal number
  const char* extension;
  const char* closing_usage;
  const char* opening_line;
  bool texture_script;  // writes drxcp.bat after the walk
  Revision revision;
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

struct Run;

// The output variant of a program. The reader calls these at fixed points of the
// material section, the walk, node records and mesh blocks.
class OutputBackend {
 public:
  virtual ~OutputBackend() = default;
  // kind 2 group, 3 object, 4 unknown transform; p is the record's first byte.
  virtual void node_listing(Run&, int /*kind*/, std::size_t /*p*/) {}
  virtual void levels_begin(Run&, int /*count*/) {}
  virtual void level_begin(Run&, int /*level*/, std::size_t /*p*/) {}
  virtual void level_float(Run&, std::size_t /*p*/) {}
  virtual void area_begin(Run&) {}
  // `placed` is the vertex's row of `vertices` where the build places vertices.
  virtual void area_vertex(Run&, int /*index*/, std::size_t /*q*/, const VertexRow* /*placed*/) {}
  // The placed vertices of a mesh block, all the records the file holds, in one
  // call: `placed` holds their rows and q is the first record's position. The
  // default is area_vertex for each.
  virtual void area_vertices(Run& run, unsigned count, std::size_t q, const VertexRow* placed);
  virtual void area_material(Run&, const std::uint8_t* /*field*/) {}
  virtual void area_facelist(Run&) {}
  virtual void area_triangle(Run&, unsigned /*a*/, unsigned /*b*/, unsigned /*c*/) {}
  // The count triangles of a triangle block, three 16-bit corners each at tri, in
  // one call; `commented` puts the comment prefix before each. The default is the
  // prefix and area_triangle for each.
  virtual void area_triangles(Run& run, const std::uint8_t* tri, unsigned count, bool commented);
  virtual void area_end(Run&, int /*count*/) {}
  // The mesh block at p in the walk's form; returns the position after it. The
  // default is the one-pass decoder with the area_* calls above.
  virtual std::size_t vertex_area(Run& run, std::size_t p);
  // Whether area_vertex wants placed rows.
  virtual bool places_vertices() const { return false; }
  // Side files after the texture script.
  virtual void side_files(Run&) {}
};

// The state of one conversion. Field names are the format's own.
struct Run {
  Run(const Build& b, OutputBackend& be, Out& o, SideFiles& f, SceneBuffer sb,
      int threads = Pool::kAuto)
      : build(b), backend(be), out(o), files(f), buf(sb), pool(threads) {}

  const Build& build;
  OutputBackend& backend;
  Out& out;
  SideFiles& files;
  SceneBuffer buf;
  Pool pool;  // helpers for the large mesh blocks of this conversion

  std::string scene4ds;
  bool kill_switch = false;  // KILL for lower levels; do_a_kill in the 0.38 reader
  AxisSettings axes;

  int maxobj = 0;
  int obj = 0;
  MaterialTables mat{};
  TransformTables tab{};
  Transform object_tf{};  // ObjectTransform
  Transform group_tf{};   // GroupTransform
  char this_mat[40] = {};

  int BLOX = 0;
  int lod = 0;
  int KILL = 0;
  std::int32_t globvert = 0;
  bool stop = false;
  std::vector<VertexRow> vertices;  // staged rows, at most MAXVERTS, grown as blocks need

  bool hack() const { return build.revision == Revision::kObjectLevels; }
};

// Driver.
int run_main(const Build& build, OutputBackend& backend, int argc, char** argv);
// One conversion of a loaded scene: opening line, header, material section, walk,
// side files. Returns the exit status. `threads` is the helper count of the pool;
// 0 writes every item on the calling thread, one at a time.
int convert(const Build& build, OutputBackend& backend, const std::uint8_t* data,
            std::size_t size, const std::string& scene4ds, bool kill_switch, Sink& out,
            SideFiles& files, int threads = Pool::kAuto);
void write_usage(const Build& build, Out& out);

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

// Mesh blocks, and the reader's comment lines of them that the VRML writer places
// in an order of its own.
extern const char kCollisionNote[];  // ends in the comment prefix, without a line end
extern const char kLodNote[];
void write_area_line(Run& run, std::size_t pos);
void write_vertex_count_line(Run& run, unsigned n);
void write_triangle_blocks_line(Run& run, unsigned count, std::size_t pos);
void write_triangle_count_line(Run& run, unsigned k, unsigned t, std::size_t first_triangle);
void write_material_line(Run& run, const std::uint8_t* field, std::size_t pos);
std::size_t decode_mesh_body(Run& run, std::size_t p);  // from the vertex count on
std::size_t read_level_list(Run& run, std::size_t p);   // 0.38 reader
std::size_t find_triangle_block(const Run& run, std::size_t p0, int k);
// The end of the mesh block at p0, checked against the file: throws Truncated.
std::size_t mesh_block_end(const Run& run, std::size_t p0);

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
