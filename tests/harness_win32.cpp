// The test harness on Windows (the cross build, run under Wine): scratch
// directories, file modes, and running the built programs.
#include <windows.h>

#include <sys/stat.h>

#include <filesystem>
#include <random>

#include "harness.h"

namespace drxtest {

const bool kWindows = true;
// 0644 has no meaning here. The C runtime reports the write bits for a file without
// the read-only attribute (and the execute bits by the name's extension: .bat).
const unsigned kNewFileMode = 0222;
const unsigned kModeMask = 0222;

std::string make_temp_dir() {
  std::random_device rd;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int tries = 0; tries < 100; ++tries) {
    const std::filesystem::path p = base / ("drxtest" + std::to_string(rd()));
    std::error_code ec;
    if (std::filesystem::create_directory(p, ec)) return p.string();
  }
  return std::string();
}

unsigned file_mode(const std::string& path) {
  struct _stat st {};
  if (_stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

std::string native_name(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                    static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return std::string();
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  BOOL lossy = FALSE;
  const int m = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), n, nullptr, 0,
                                    nullptr, &lossy);
  if (m <= 0 || lossy) return std::string();
  std::string ansi(static_cast<std::size_t>(m), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), n, ansi.data(), m, nullptr, &lossy);
  return lossy ? std::string() : ansi;
}

// The read-only attribute stops every user of Windows, but not the root user that
// Wine may be run as: tried on a file of its own.
bool is_superuser() {
  const std::string dir = make_temp_dir();
  if (dir.empty()) return false;
  const std::string file = dir + "\\ro.txt";
  HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_READONLY,
                         nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  const bool writes = h != INVALID_HANDLE_VALUE;
  if (writes) CloseHandle(h);
  SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileA(file.c_str());
  RemoveDirectoryA(dir.c_str());
  return writes;
}

namespace {

// One argument as the C runtime's command-line parser takes it back: quoted when
// it holds blanks or quotes or is empty, with backslashes doubled before a quote.
void append_argument(std::string& cmd, const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    cmd += arg;
    return;
  }
  cmd += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    cmd.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    cmd += c;
  }
  cmd.append(2 * backslashes, '\\');
  cmd += '"';
}

}  // namespace

int spawn(const std::string& program, const std::vector<std::string>& args,
          const std::string& dir, std::string& out, std::string& err) {
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.bInheritHandle = TRUE;
  HANDLE rd = nullptr, wr = nullptr, erd = nullptr, ewr = nullptr;
  if (!CreatePipe(&rd, &wr, &sa, 0)) return -1;
  if (!CreatePipe(&erd, &ewr, &sa, 0)) {
    CloseHandle(rd);
    CloseHandle(wr);
    return -1;
  }
  SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(erd, HANDLE_FLAG_INHERIT, 0);

  std::string cmd;
  append_argument(cmd, program);
  for (const std::string& a : args) {
    cmd += ' ';
    append_argument(cmd, a);
  }
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = wr;
  si.hStdError = ewr;
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessA(program.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, dir.c_str(), &si, &pi);
  CloseHandle(wr);
  CloseHandle(ewr);
  if (!started) {
    CloseHandle(rd);
    CloseHandle(erd);
    return -1;
  }
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(rd, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  CloseHandle(rd);
  while (ReadFile(erd, buf, sizeof buf, &n, nullptr) && n > 0) err.append(buf, n);
  CloseHandle(erd);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

int shell(const std::string&, std::string*) { return -1; }

}  // namespace drxtest
