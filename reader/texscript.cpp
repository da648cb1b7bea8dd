// drxcp.bat: a DOS batch script that copies each material's texture from the game's
// map directory into the current directory under its blank-free name.
#include "reader.h"

namespace drx {

// Texture names come from the scene file and end up in a command script, in file
// paths and in urls. A name that could change what the command does or where the
// path points is left out.
bool unsafe_texture_name(const char* name) {
  bool only_dots_and_blanks = true;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c; ++c) {
    if (*c < 0x20 || *c == 0x7f) return true;
    if (std::strchr("\"\\/:*?<>|", *c)) return true;
    if (*c != '.' && *c != ' ') only_dots_and_blanks = false;
  }
  return only_dots_and_blanks;
}

// Characters that cmd.exe splits or interprets unless the argument is quoted.
bool texture_name_needs_quotes(const char* name) {
  for (const char* c = name; *c; ++c) {
    if (std::strchr(" %&^(),;=!", *c)) return true;
  }
  return false;
}

namespace {

void append_doubling_percent(std::string& s, const char* name) {
  for (const char* c = name; *c; ++c) {
    s += *c;
    if (*c == '%') s += '%';
  }
}

}  // namespace

void write_texture_script(Run& run) {
  std::string text = "REM batch-script to copy the textures...\r\nREM scene-file: ";
  for (unsigned char c : run.settings.scene4ds) {
    if (c == 0) break;
    text += c <= 0x1f ? ' ' : static_cast<char>(c);
  }
  text += "\r\n";
  for (int i = 0; i < run.walk.mat.declared; ++i) {
    const MaterialRow& row = run.walk.mat.rows[i];
    const char* name = row.texture;
    if (name[0] == 0) continue;
    if (!row.usable) {
      text += "REM skipped unsafe texture name\n";
    } else if (texture_name_needs_quotes(name)) {
      text += "copy \"E:\\Games\\Dravex\\maps\\";
      append_doubling_percent(text, name);
      text += "\" \"";
      append_doubling_percent(text, row.blank_free);
      text += "\"\n";
    } else {
      text += "copy E:\\Games\\Dravex\\maps\\";
      text += name;
      text += ' ';
      text += row.blank_free;
      text += '\n';
    }
  }
  write_side_file(run, kTextureScript, text);
}

}  // namespace drx
