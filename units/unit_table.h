// The unit table: the list of unit records, the statement steps every statement uses, and
// the operating-system steps on a record's file.
#pragma once

#include <cstdint>

#include "units/fcb.h"

extern fcb* fcb_list;              // newest record first
extern fcb* curfcb;                // record of the statement in progress, or null
extern fcb* err_fcb;               // record of the statement that failed, kept for the report
extern std::int32_t err_position;  // column of the failing transfer, for the report
extern std::int32_t default_buffer_size;  // from the settings record: 8192
extern std::int32_t open_buffer_size;     // buffer size of the connection being made

// The buffer size of every connection that names none; start-up takes it from the settings.
void set_default_buffer_size(std::int32_t size);

// Statement steps: they set, read or release curfcb, the record of the statement in progress.
std::int32_t check_for_io();  // clears iostat; 115 while a statement is in progress
void unit_check(std::int32_t unit);
fcb* fndunit(std::int32_t unit);
fcb* alocfcb(std::int32_t unit, std::int32_t name_length);
void release_fcb();
std::int32_t close_all_units();  // closing every unit (STOP, and before a report)
void conflsh();                  // flush the default output record before a STOP text

// Steps on a record of fcb_list. A record that moves to a larger block for its name is
// returned; curfcb and err_fcb follow it.
fcb& set_name(fcb& f, const char* text, std::int32_t length);
fcb& reallocate_fcb(fcb& f, std::int32_t name_length);
void alloc_buffer(fcb& f);
void delfcb(fcb& f);  // unlinks and frees; curfcb and err_fcb no longer name it
void tag_fcb(fcb& f);
void close_connection(fcb& f);

// Comparison helpers.
bool strcmpr(const char* keyword, std::int32_t keyword_length, const char* text,
             std::int32_t text_length);
bool cmp_name(const fcb& f, const char* text, std::int32_t length);

// Operating-system steps on a record's file. The record need not be in fcb_list.
int os_close(const fcb& f);
int os_unlink(const fcb& f);
std::int32_t os_seek(fcb& f, std::int32_t offset, plat::DWORD method);
std::int32_t os_size(const fcb& f);
void chopfil(const fcb& f, std::int32_t offset);
std::int32_t write_buffer(fcb& f);
// One write of the buffer's first `count` bytes: 0, or -1 when it failed or came up short;
// `reached` (when given) takes the number of bytes the file did take.
int raw_write(const fcb& f, std::int32_t count, plat::DWORD* reached = nullptr);
int os_open_existing(fcb& f, bool writable);
