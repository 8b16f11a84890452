// The decoding pass and its settings record.
#include "pass/settings.h"
#include "pass/statements.h"

const std::int32_t FLG2RT_ARRAY[settings_words] = {0, 8192, 1, 4, 8, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0};
const char main_source_name[] = "bookdecode.for";

extern "C" {
void check_stack(std::int32_t) {}
void fcheqs(const char*, std::int32_t, char*, std::int32_t) {}
void _qz_main() { exitdos(0); }
}
