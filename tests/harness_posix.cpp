// The test harness on Linux and other POSIX systems: scratch directories, file
// modes, and running the built programs and shell commands.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "harness.h"

namespace drxtest {

const bool kWindows = false;
const unsigned kNewFileMode = 0644;
const unsigned kModeMask = 07777;

std::string make_temp_dir() {
  // mkdtemp replaces the six X's in place, so the template is a writable string that then holds
  // the real path; on failure the result is empty.
  std::string tmpl = (std::filesystem::temp_directory_path() / "drxtestXXXXXX").string();
  return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

unsigned file_mode(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::string native_name(const std::string& utf8) { return utf8; }

bool is_superuser() { return geteuid() == 0; }

int spawn(const std::string& program, const std::vector<std::string>& args,
          const std::string& dir, std::string& out, std::string& err) {
  // The children inherit the pipes, so what a program prints comes back through memory, with no
  // files added to its directory.
  int pipefd[2], errfd[2];
  if (pipe(pipefd) != 0) return -1;
  if (pipe(errfd) != 0) {
    close(pipefd[0]);
    close(pipefd[1]);
    return -1;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], 1);
    dup2(errfd[1], 2);
    close(pipefd[0]);
    close(pipefd[1]);
    close(errfd[0]);
    close(errfd[1]);
    // _exit rather than exit, so that the child doesn't flush stdio buffers copied from the test
    // process. 127 is also what a shell returns for a command it can't run.
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent has to drop its own write ends: while one stays open, read never reports the end of
  // the stream and the loops below would hang.
  close(pipefd[1]);
  close(errfd[1]);
  char buf[65536];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(pipefd[0]);
  while ((n = read(errfd[0], buf, sizeof buf)) > 0) err.append(buf, static_cast<std::size_t>(n));
  close(errfd[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  // A program ended by a signal gives 128 plus its number, as in a shell: SIGSEGV (11) gives 139.
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

int shell(const std::string& command, std::string* out) {
  if (out == nullptr) {
    const int st = std::system(command.c_str());
    // Unlike spawn, a death by signal is reported here as a plain -1.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  std::FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out->append(buf.data(), n);
  const int st = pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace drxtest
