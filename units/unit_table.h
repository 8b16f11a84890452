// The unit table: the list of unit records, the statement steps every statement uses, and
// the operating-system steps on the current record's file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "units/fcb.h"

extern fcb* fcb_list;              // newest record first
extern fcb* curfcb;                // record of the statement in progress, or null
extern fcb* err_fcb;               // record of the statement that failed, kept for the report
extern std::int32_t err_position;  // column of the failing transfer, for the report
extern std::int32_t default_buffer_size;  // from the settings record: 8192
extern std::int32_t open_buffer_size;     // buffer size of the connection being made

// Statement steps.
std::int32_t check_for_io();  // clears iostat; 115 while a statement is in progress
void unit_check(std::int32_t unit);
fcb* fndunit(std::int32_t unit);
fcb* alocfcb(std::int32_t unit, std::int32_t name_length);
void set_name(const char* text, std::int32_t length);
void alloc_buffer();
void release_fcb();
void delfcb();
void tag_fcb();
void reallocate_fcb(std::int32_t name_length);
void close_connection();
std::int32_t close_all_units();  // closing every unit (STOP, and before a report)
void conflsh();                  // flush the default output record before a STOP text

// Comparison helpers.
bool strcmpr(const char* keyword, std::int32_t keyword_length, const char* text,
             std::int32_t text_length);
bool cmp_name(const char* text, std::int32_t length);

// Operating-system steps on curfcb.
int os_close();
int os_unlink();
std::int32_t os_seek(std::int32_t offset, plat::DWORD method);
std::int32_t os_size();
void chopfil(std::int32_t offset);
std::int32_t write_buffer();
int raw_write(std::int32_t count);
int os_open_existing(bool writable);

// Heap blocks for records and buffers, from the process heap; null on failure.
void* heap_alloc(std::size_t bytes);
void heap_free(void* block);
