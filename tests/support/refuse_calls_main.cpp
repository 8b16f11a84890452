// refuse-calls NAME=ERRNO... -- COMMAND...: runs COMMAND with each named system call failing
// with its errno (tests/support/refused_calls.h), as a runner of the built program.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/refused_calls.h"

int main(int argc, char** argv) {
  std::vector<refused_call> calls;
  int at = 1;
  for (; at < argc && std::string(argv[at]) != "--"; ++at) {
    refused_call call;
    if (!parse_refused_call(argv[at], &call)) {
      std::fprintf(stderr, "refuse-calls: not a known NAME=ERRNO: %s\n", argv[at]);
      return 125;
    }
    calls.push_back(call);
  }
  if (at + 1 >= argc) {
    std::fprintf(stderr, "usage: refuse-calls NAME=ERRNO... -- COMMAND...\n");
    return 125;
  }
  std::string why;
  if (!refuse_calls(calls, &why)) {
    std::fprintf(stderr, "refuse-calls: %s\n", why.c_str());
    return 125;
  }
  ::execvp(argv[at + 1], argv + at + 1);
  std::perror("refuse-calls: exec");
  return 127;
}
