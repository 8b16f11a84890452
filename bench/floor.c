/* The floor: the least a program can do to turn the benchmark inputs into the decoded lines.
 *
 * Reads standard input with read() into one 8192-byte buffer, takes the first byte of each
 * CR-ended record that is not empty (the byte after each CR is dropped, as the program drops
 * the LF), stops after 400 values and writes the 20 lines of 20 values with CR LF in one
 * write() to standard output. A record that begins with an apostrophe or quotation mark
 * gives the byte after it instead (the benchmark's quoted values are closed on their record
 * and hold no doubled quote). The rest of a record is passed with memchr, so the floor
 * scans every byte the program must scan and no more; like the program, it finishes the
 * record of the last value. Exit code 0 after 400 values, 4 when the input ends first
 * (nothing is written then).
 *
 * Built with -DFILE_WORK it is the file floor: it also does the file work the program's job
 * holds, with the fewest calls that do it. It opens the book file for reading and writing,
 * deletes the decoded file and creates it anew, writes the 440 bytes there rather than to
 * standard output, closes both files and writes the closing lines to standard output.
 *
 * Built with -DFILE_WORK -DSAFE_WORK it is the safe file floor: the file floor with the system
 * calls of the safeties the program keeps, and nothing of its run-time: the signals ignored and
 * the interruption handler installed, the closed standard descriptors asked after, the opens
 * that never wait, the locks that stand for the share modes, the old decoded file probed, locked
 * and taken away to a private name before it is removed, the kinds of the files, the check
 * after the write that the decoded name still leads to the file written, its cut to its end
 * before the close, and the closing lines in the three writes of the pause. What the program costs
 * beyond it is its own work. */
#define _GNU_SOURCE /* renameat2 */
#include <errno.h>
#include <string.h>
#include <unistd.h>
#ifdef FILE_WORK
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>

static const char decoded_name[] = "Book of the Law Decoded.txt";
static const char closing_text[] = "\nProgram completed\nPress Enter to Continue.";
#endif
#ifdef SAFE_WORK
static const char private_name[] = ".bookdecode-floor";

static void on_interruption(int signal_number) {
  _exit(128 + signal_number);
}

/* The set-up of the safeties before the files are opened. */
static void ready_safeties(void) {
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  struct pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  poll(standard, 3, 0);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_interruption;
  const int signals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGXCPU};
  for (size_t i = 0; i < sizeof signals / sizeof signals[0]; ++i)
    sigaction(signals[i], &action, NULL);
}

/* Removes the old decoded file as the program does: probed and locked, taken away to a
 * private name, checked and removed there. */
static void remove_safely(void) {
  struct stat st;
  const int probe = open(decoded_name, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (probe < 0) return;
  fstat(probe, &st);
  flock(probe, LOCK_EX | LOCK_NB);
  struct flock query;
  memset(&query, 0, sizeof query);
  query.l_type = F_WRLCK;
  fcntl(probe, F_OFD_GETLK, &query);
  if (renameat2(AT_FDCWD, decoded_name, AT_FDCWD, private_name, RENAME_NOREPLACE) == 0) {
    fstatat(AT_FDCWD, private_name, &st, AT_SYMLINK_NOFOLLOW);
    unlink(private_name);
  }
  close(probe);
}
#endif

enum { buffer_size = 8192, per_line = 20, lines = 20, values = per_line * lines };

static unsigned char buffer[buffer_size];
static size_t fill;
static size_t pos;

/* Refills the buffer when it is used up; returns 0 at the end of the input. */
static int more(void) {
  if (pos < fill) return 1;
  ssize_t n;
  do
    n = read(0, buffer, buffer_size);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return 0;
  fill = (size_t)n;
  pos = 0;
  return 1;
}

int main(void) {
  char out[lines * (per_line + 2)];
#ifdef FILE_WORK
#ifdef SAFE_WORK
  struct stat st;
  ready_safeties();
  const int how = O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  const int book = open("Book of the Law.txt", how);
  if (book < 0) return 4;
  fstat(book, &st);
  flock(book, LOCK_EX | LOCK_NB);
  remove_safely();
  const int decoded = open(decoded_name, how | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (decoded < 0) return 4;
  fstat(decoded, &st);
  flock(decoded, LOCK_EX | LOCK_NB);
  fstat(0, &st);
#else
  const int book = open("Book of the Law.txt", O_RDWR | O_CLOEXEC);
  if (book < 0) return 4;
  unlink(decoded_name);
  const int decoded = open(decoded_name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (decoded < 0) return 4;
#endif
#endif
  size_t taken = 0;
  unsigned char c;
  int drop_next = 0; /* the byte after a CR is part of the record end */
  int in_record = 0; /* the current record's first byte has been taken */
  int quoted = 0;    /* the record began with a quote: its value is the next byte */
  while (taken < values || in_record || drop_next || quoted) {
    if (!more()) {
      if (taken < values) return 4;
      break;
    }
    if (drop_next) {
      drop_next = 0;
      pos++;
      continue;
    }
    if (in_record) {
      const unsigned char* cr = memchr(buffer + pos, '\r', fill - pos);
      if (cr == NULL) {
        pos = fill;
        continue;
      }
      pos = (size_t)(cr - buffer) + 1;
      in_record = 0;
      drop_next = 1;
      continue;
    }
    if (quoted) {
      quoted = 0;
      c = buffer[pos++];
    } else {
      while (pos + 1 < fill && buffer[pos] == '\r')
        pos += 2; /* empty records */
      if (pos == fill) continue;
      c = buffer[pos++];
      if (c == '\r') {
        drop_next = 1; /* an empty record gives no value */
        continue;
      }
      if (c == '\'' || c == '"') {
        quoted = 1;
        continue;
      }
    }
    const size_t line = taken / per_line;
    out[line * (per_line + 2) + taken % per_line] = (char)c;
    if (taken % per_line == per_line - 1) {
      out[line * (per_line + 2) + per_line] = '\r';
      out[line * (per_line + 2) + per_line + 1] = '\n';
    }
    taken++;
    in_record = 1;
  }
#ifdef FILE_WORK
  close(book);
  const int written = write(decoded, out, sizeof out) == (ssize_t)sizeof out;
#ifdef SAFE_WORK
  if (fstatat(AT_FDCWD, decoded_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 4;
  if (ftruncate(decoded, (off_t)sizeof out) != 0) return 4;
#endif
  if (close(decoded) != 0 || !written) return 4;
#ifdef SAFE_WORK
  /* The pause's three writes: its line end, its text and its prompt. */
  const size_t first = 1, second = 17;
  return write(1, closing_text, first) == (ssize_t)first &&
                 write(1, closing_text + first, second) == (ssize_t)second &&
                 write(1, closing_text + first + second,
                       sizeof closing_text - 1 - first - second) ==
                     (ssize_t)(sizeof closing_text - 1 - first - second)
             ? 0
             : 4;
#else
  return write(1, closing_text, sizeof closing_text - 1) == (ssize_t)(sizeof closing_text - 1) ? 0
                                                                                               : 4;
#endif
#else
  return write(1, out, sizeof out) == (ssize_t)sizeof out ? 0 : 4;
#endif
}
