// The reader's own state and routines: the run of one conversion, the walk over
// the block stream, and the readers of its records. Only the reader and its
// white-box tests include this header; a back end sees backend.h alone.
#pragma once

#if !defined(DRX_READER_INTERNALS)
#error "reader internals: a back end includes backend.h"
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend.h"
#include "convert.h"
#include "out.h"
#include "parallel.h"
#include "platform.h"
#include "scene_buffer.h"

namespace drx {

// A table limit or a failed side file ends the run at once with this status.
struct Exit {
  int status;
};

// The stop flag of the conversion was seen: the run ends at once, nothing more is
// written.
struct Stopped {};

struct Run;
// The message of a table (MAXMATS, MAXBLOX) too small for what the file counts,
// and the end of the run with status 0.
[[noreturn]] void table_limit(Run& run, const char* table, const char* counted);

extern const char kContact[];

struct TransformTables {
  float trafo[MAXBLOX][10];
  std::int32_t trafref[MAXBLOX];
  std::int32_t traftype[MAXBLOX];
};

// The reader's state as it walks the file: the tables, the current transforms and
// object name, and where the walk stands. Field names are the format's own.
struct WalkState {
  int obj = 0;
  MaterialTable mat{};
  TransformTables tab{};
  Transform object_tf{};  // ObjectTransform
  Transform group_tf{};   // GroupTransform
  char this_mat[40] = {};

  int BLOX = 0;
  int lod = 0;
  int head_lod = 0;  // the lod of the head of the current level-of-detail run
  int KILL = 0;
  bool stop = false;
  std::int64_t vertices = 0;  // vertices of the walk's mesh blocks so far
};

// One conversion: its settings, the reader's walk state, and what the reader
// writes and reads through.
struct Run {
  Run(const Settings& s, OutputBackend& be, Out& o, SideFiles& f, SceneBuffer sb, Pool& p)
      : settings(s), backend(be), out(o), files(f), buf(sb), pool(p),
        context{out, pool, settings, walk.mat} {
    context.run = this;
  }

  const Settings& settings;
  OutputBackend& backend;
  Out& out;
  SideFiles& files;
  SceneBuffer buf;
  Pool& pool;  // the conversion's helpers: loading, large mesh blocks, binary output
  // Where the messages that end the run are also written, as one line each; none
  // when standard output is a terminal.
  Sink* errors = nullptr;
  // Once set, the walk ends at its next block (Stopped).
  const std::atomic<bool>* stop = nullptr;
  WalkState walk;
  // What the back end is handed with each record.
  Context context;

  // The current mesh block and its placed rows (at most MAXVERTS, grown as blocks
  // need), reused from block to block.
  MeshBlock block;
  std::vector<VertexRow> vertices;
};

// A message that ends the run, or says where the reading ended: each of its lines
// (text ends in a line end) goes to standard output behind the comment prefix, so
// the output stays readable; and, when run.errors is set, the whole message as one
// line behind the program's name, so that a user who redirected standard output
// still sees it.
void end_message(Run& run, std::string_view text);

// Material section; returns the position where the block stream begins.
std::size_t read_materials(Run& run);

// Block stream walk and node records.
void walk_blocks(Run& run, std::size_t p);
std::size_t readnode(Run& run, NodeKind kind, std::uint32_t code, const std::uint8_t tail[3],
                     int BLOX, std::size_t p);
void reset_transforms(Run& run);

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

// Texture names that may reach a command script or a path.
bool unsafe_texture_name(const char* name);
bool texture_name_needs_quotes(const char* name);
void write_texture_script(Run& run);

// Side files: written whole, a failure ends the run with its message.
void write_side_file(Run& run, const char* name, std::string_view bytes);

}  // namespace drx
