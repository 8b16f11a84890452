# How the Linux program is linked. With BOOKDECODE_STATIC_PIE (the default) it is a static
# position-independent executable, one file that needs no shared library and is still loaded at
# a random address, wherever the toolchain links one; a toolchain that cannot (its C library has
# no static PIE start-up, rcrt1.o) gives a dynamic link instead. A plain static link is never
# chosen: it has no dynamic symbol table, where the traceback finds the decoding pass by name.
# The sanitizers need the dynamic loader, so a sanitized build links dynamically.
#
# Sets BOOKDECODE_LINK to static-pie or dynamic, and bookdecode_link_program(PROGRAM LIBRARY)
# links the program, and builds the static library of the run-time it links, that way. Nothing
# here runs a program unless it can: a check that must run one, when cross-compiling, goes
# through CMAKE_CROSSCOMPILING_EMULATOR and is left out without one.

option(BOOKDECODE_STATIC_PIE
       "Link the Linux program as a static position-independent executable where the toolchain can"
       ON)

include(CheckCSourceCompiles)
include(CheckCSourceRuns)
include(CheckCXXSourceCompiles)

# Whether the toolchain links a static PIE, with the C++ run-time in it: a link check, which
# never runs what it links.
function(bookdecode_check_static_pie result)
  set(CMAKE_REQUIRED_FLAGS -fPIE)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles("#include <string>
    int main(int argc, char**) { return static_cast<int>(std::string(argc, 'x').size()) - 1; }"
                            BOOKDECODE_LINKS_STATIC_PIE)
  set(${result} ${BOOKDECODE_LINKS_STATIC_PIE} PARENT_SCOPE)
endfunction()

# Relative relocations packed into a bitmap shrink the static program by a 32 KiB table that
# start-up would otherwise read and apply. They are used only when the C library's start-up
# applies them, which only running a program whose pointer must be relocated shows.
function(bookdecode_check_packed_relocations result)
  set(${result} OFF PARENT_SCOPE)
  if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(bookdecode_packed_why "not tried: cross-compiling with no CMAKE_CROSSCOMPILING_EMULATOR to run the check"
        PARENT_SCOPE)
    return()
  endif()
  set(CMAKE_REQUIRED_FLAGS -fPIE)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie -Wl,-z,pack-relative-relocs)
  set(CMAKE_REQUIRED_QUIET ON)
  # Only a program that links is run (a linker without the option fails the link).
  check_c_source_compiles("int main(void) { return 0; }" BOOKDECODE_LINKS_PACKED_RELOCATIONS)
  if(NOT BOOKDECODE_LINKS_PACKED_RELOCATIONS)
    set(bookdecode_packed_why "the linker does not pack them" PARENT_SCOPE)
    return()
  endif()
  check_c_source_runs("static int x; int* p = &x; int main(void) { return p == &x ? 0 : 1; }"
                      BOOKDECODE_PACKED_RELOCATIONS)
  if(BOOKDECODE_PACKED_RELOCATIONS)
    set(${result} ON PARENT_SCOPE)
    set(bookdecode_packed_why "the C library's start-up applies them" PARENT_SCOPE)
  else()
    set(bookdecode_packed_why "the C library's start-up does not apply them" PARENT_SCOPE)
  endif()
endfunction()

set(bookdecode_packed_relocations OFF)
if(WIN32)
  set(BOOKDECODE_LINK static)
elseif(BOOKDECODE_SANITIZE)
  set(BOOKDECODE_LINK dynamic)
  set(bookdecode_link_why "the sanitizers need the dynamic loader")
elseif(NOT BOOKDECODE_STATIC_PIE)
  set(BOOKDECODE_LINK dynamic)
  set(bookdecode_link_why "BOOKDECODE_STATIC_PIE is OFF")
else()
  bookdecode_check_static_pie(bookdecode_static_pie_links)
  if(bookdecode_static_pie_links)
    set(BOOKDECODE_LINK static-pie)
    bookdecode_check_packed_relocations(bookdecode_packed_relocations)
    set(bookdecode_link_why "the toolchain links one; packed relative relocations: ${bookdecode_packed_why}")
  else()
    set(BOOKDECODE_LINK dynamic)
    set(bookdecode_link_why
        "the toolchain cannot link a static PIE (a static link would lose the dynamic symbols the traceback reads)")
  endif()
endif()
if(NOT WIN32)
  message(STATUS "bookdecode is linked ${BOOKDECODE_LINK}: ${bookdecode_link_why}")
endif()

# Links PROGRAM, with the run-time LIBRARY, the way BOOKDECODE_LINK says. The traceback finds
# the decoding pass by its name in the dynamic symbol table, which every Linux link carries.
function(bookdecode_link_program target library)
  if(WIN32)
    return()
  endif()
  target_link_options(${target} PRIVATE -Wl,--export-dynamic-symbol=_qz_main)
  if(BOOKDECODE_LINK STREQUAL "static-pie")
    target_compile_options(${target} PRIVATE -fPIE)
    target_compile_options(${library} PRIVATE -fPIE)
    target_link_options(${target} PRIVATE -static-pie -Wl,--gc-sections)
    if(bookdecode_packed_relocations)
      target_link_options(${target} PRIVATE -Wl,-z,pack-relative-relocs)
    endif()
  endif()
  # Linked dynamically, the program takes the C++ run-time and libgcc from the system's shared
  # libraries, as the system's programs do, so that their security updates reach it (the
  # run-time calls into neither today: only the C library is needed).
endfunction()
