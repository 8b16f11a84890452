/* Starts a program with its standard input taken from a file, so that it can be traced or
 * measured, or timed through a pipe, without a shell in between:
 *
 *   stdin_from FILE PROGRAM [ARG...]           standard input is FILE itself
 *   stdin_from -c SIZE FILE PROGRAM [ARG...]   standard input is a pipe that a child process
 *                                              fills from FILE, SIZE bytes a write
 *
 * The program replaces this process (execvp), so a timer or a tracer of this process sees
 * the program itself. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static int fail(const char* what) {
  perror(what);
  return 127;
}

/* Copies the file on `in` into `out`, `size` bytes a write, then exits. */
static void feed(int in, int out, size_t size) {
  char chunk[4096];
  if (size > sizeof chunk) size = sizeof chunk;
  for (;;) {
    ssize_t n = read(in, chunk, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(n < 0);
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, chunk + done, (size_t)(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) _exit(0); /* the program has stopped reading */
      done += w;
    }
  }
}

int main(int argc, char** argv) {
  size_t chunk = 0;
  int first = 1;
  if (argc > 3 && argv[1][0] == '-' && argv[1][1] == 'c' && argv[1][2] == '\0') {
    chunk = (size_t)strtoul(argv[2], NULL, 10);
    first = 3;
  }
  if (argc - first < 2 || (first == 3 && chunk == 0)) {
    fprintf(stderr, "usage: stdin_from [-c SIZE] FILE PROGRAM [ARG...]\n");
    return 2;
  }
  const int file = open(argv[first], O_RDONLY);
  if (file < 0) return fail(argv[first]);
  if (chunk == 0) {
    if (dup2(file, 0) < 0) return fail("dup2");
  } else {
    int ends[2];
    if (pipe(ends) < 0) return fail("pipe");
    const pid_t writer = fork();
    if (writer < 0) return fail("fork");
    if (writer == 0) {
      close(ends[0]);
      signal(SIGPIPE, SIG_IGN);
      feed(file, ends[1], chunk);
    }
    if (dup2(ends[0], 0) < 0) return fail("dup2");
    close(ends[0]);
    close(ends[1]);
  }
  close(file);
  execvp(argv[first + 1], argv + first + 1);
  return fail(argv[first + 1]);
}
