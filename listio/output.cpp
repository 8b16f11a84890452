// List-directed record output: laying character items out in output records.
#include "listio/output.h"

#include "pass/statements.h"

output_fmt_descriptor output_fmt = {};
std::uint8_t output_advance = 0;

void margin_check(std::int32_t) {}
void output_item(const char*, std::int32_t) {}
void a_fmt_output(const char*, std::int32_t) {}

extern "C" {
std::int32_t ontzf(std::int32_t, const char*, std::int32_t, const std::int32_t*, std::int32_t,
                   std::int32_t) {
  return 0;
}
std::int32_t otchr(const char*, std::int32_t, std::int32_t) { return 0; }
std::int32_t otdnf() { return 0; }
}
