/* The Windows floor: the job of floor.c as a minimal kernel32 program, for comparing the
 * Windows program under Wine with the least a Windows program can do there.
 *
 * No C run-time: the entry point takes the standard handles, reads standard input with
 * ReadFile into one 8192-byte buffer, takes the first byte of each CR-ended record that is
 * not empty (the byte after a quote at the start of a record instead; the byte after each CR
 * is dropped), passes the rest of a record byte by byte, and writes the 440 bytes in one
 * WriteFile to standard output. Exit code 0 after 400 values, 4 when the input ends first.
 *
 * Built by bench/run.sh with the 32-bit Windows build's MinGW-w64 C compiler: -O2 -nostdlib
 * -e _entry floor_win32.c -lkernel32 (the 32-bit entry symbol carries a leading underscore).
 *
 * Built with -DFILE_WORK it is the kernel32 file floor: it also opens the book file, deletes
 * the decoded file and creates it anew, writes the 440 bytes there rather than to standard
 * output, closes both and writes the closing lines to standard output. */
#include <windows.h>

enum { buffer_size = 8192, per_line = 20, lines = 20, values = per_line * lines };

static unsigned char buffer[buffer_size];
static DWORD fill;
static DWORD pos;
static HANDLE input;

/* Refills the buffer when it is used up; returns 0 at the end of the input. */
static int more(void) {
  if (pos < fill) return 1;
  DWORD n = 0;
  if (!ReadFile(input, buffer, buffer_size, &n, NULL) || n == 0) return 0;
  fill = n;
  pos = 0;
  return 1;
}

void __stdcall entry(void) {
  static char out[lines * (per_line + 2)];
  input = GetStdHandle(STD_INPUT_HANDLE);
#ifdef FILE_WORK
  static const char decoded_name[] = "Book of the Law Decoded.txt";
  const HANDLE book = CreateFileA("Book of the Law.txt", GENERIC_READ | GENERIC_WRITE, 0, NULL,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (book == INVALID_HANDLE_VALUE) ExitProcess(4);
  DeleteFileA(decoded_name);
  const HANDLE decoded = CreateFileA(decoded_name, GENERIC_READ | GENERIC_WRITE, 0, NULL,
                                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (decoded == INVALID_HANDLE_VALUE) ExitProcess(4);
#endif
  DWORD taken = 0;
  unsigned char c;
  int drop_next = 0; /* the byte after a CR is part of the record end */
  int in_record = 0; /* the current record's first byte has been taken */
  int quoted = 0;    /* the record began with a quote: its value is the next byte */
  while (taken < values || in_record || drop_next || quoted) {
    if (!more()) {
      if (taken < values) ExitProcess(4);
      break;
    }
    if (drop_next) {
      drop_next = 0;
      pos++;
      continue;
    }
    if (in_record) {
      while (pos < fill && buffer[pos] != '\r')
        pos++;
      if (pos < fill) {
        pos++;
        in_record = 0;
        drop_next = 1;
      }
      continue;
    }
    if (quoted) {
      quoted = 0;
      c = buffer[pos++];
    } else {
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
    const DWORD line = taken / per_line;
    out[line * (per_line + 2) + taken % per_line] = (char)c;
    if (taken % per_line == per_line - 1) {
      out[line * (per_line + 2) + per_line] = '\r';
      out[line * (per_line + 2) + per_line + 1] = '\n';
    }
    taken++;
    in_record = 1;
  }
  DWORD written = 0;
#ifdef FILE_WORK
  static const char closing_text[] = "\nProgram completed\nPress Enter to Continue.";
  CloseHandle(book);
  BOOL ok = WriteFile(decoded, out, sizeof out, &written, NULL) && written == sizeof out;
  ok = CloseHandle(decoded) && ok;
  ok = ok && WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), closing_text, sizeof closing_text - 1,
                       &written, NULL);
  ExitProcess(ok ? 0 : 4);
#else
  const BOOL ok = WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out, sizeof out, &written, NULL);
  ExitProcess(ok && written == sizeof out ? 0 : 4);
#endif
}
