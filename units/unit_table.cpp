// The unit table (stub).
#include "units/unit_table.h"

fcb* fcb_list = nullptr;
fcb* curfcb = nullptr;
fcb* err_fcb = nullptr;
std::int32_t err_position = 0;
std::int32_t default_buffer_size = 0;
std::int32_t open_buffer_size = 0;

std::int32_t check_for_io() { return 0; }
void unit_check(std::int32_t) {}
fcb* fndunit(std::int32_t) { return nullptr; }
fcb* alocfcb(std::int32_t, std::int32_t) { return nullptr; }
void set_name(const char*, std::int32_t) {}
void alloc_buffer() {}
void release_fcb() {}
void delfcb() {}
void tag_fcb() {}
void reallocate_fcb(std::int32_t) {}
void close_connection() {}
std::int32_t close_all_units() { return 0; }
void conflsh() {}
bool strcmpr(const char*, std::int32_t, const char*, std::int32_t) { return false; }
bool cmp_name(const char*, std::int32_t) { return false; }
int os_close() { return 0; }
int os_unlink() { return 0; }
std::int32_t os_seek(std::int32_t, plat::DWORD) { return 0; }
std::int32_t os_size() { return 0; }
void chopfil(std::int32_t) {}
std::int32_t write_buffer() { return 0; }
int raw_write(std::int32_t) { return 0; }
int os_open_existing(bool) { return 1; }
void* heap_alloc(std::size_t) { return nullptr; }
void heap_free(void*) {}
