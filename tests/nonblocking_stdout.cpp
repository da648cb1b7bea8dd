// Runs a command with its standard output on a pipe whose writing end does not
// block (O_NONBLOCK), as some parents leave it, and copies what comes through the
// pipe to this program's standard output. The pipe is read late and in small
// pieces, so that it is full for much of the run and the command's writes meet
// EAGAIN. The exit status is the command's (128 + the signal when one ended it).
//
//   drx_nonblocking_stdout COMMAND [ARGS...]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: drx_nonblocking_stdout COMMAND [ARGS...]\n");
    return 2;
  }
  int fds[2];
  if (pipe(fds) != 0) return 2;
  const int flags = fcntl(fds[1], F_GETFL);
  if (flags == -1 || fcntl(fds[1], F_SETFL, flags | O_NONBLOCK) != 0) return 2;
  const pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  close(fds[1]);
  const timespec pause{0, 1000000};  // 1 ms
  for (int i = 0; i < 100; ++i) nanosleep(&pause, nullptr);
  char buf[4096];
  unsigned pieces = 0;
  for (;;) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0) return 2;
    if (n == 0) break;
    if (fwrite(buf, 1, static_cast<size_t>(n), stdout) != static_cast<size_t>(n)) return 2;
    // The first pieces slowly: the writer keeps finding the pipe full.
    if (++pieces < 200) nanosleep(&pause, nullptr);
  }
  int st = 0;
  if (waitpid(pid, &st, 0) != pid) return 2;
  if (fflush(stdout) != 0) return 2;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}
