// Connection and disconnection (stub).
#include "units/connect.h"

#include "pass/statements.h"

void sure_the_file(const open_flags&) {}
void finish_open(const std::int32_t*, const open_flags&) {}
void check_device_names() {}

extern "C" {
std::int32_t open_statement(std::int32_t, const char*, std::int32_t, const char*, std::int32_t,
                            const char*, std::int32_t, const char*, std::int32_t,
                            const std::int32_t*, const char*, std::int32_t, const char*,
                            std::int32_t, const char*, std::int32_t, const char*, std::int32_t,
                            const char*, std::int32_t, const char*, std::int32_t,
                            const std::int32_t*) {
  return 0;
}
std::int32_t close_statement(std::int32_t, const char*, std::int32_t) { return 0; }
}
