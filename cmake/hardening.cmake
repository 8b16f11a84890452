# Hardening of the Linux builds that are optimised (Release, RelWithDebInfo and MinSizeRel), as
# the distributions harden their programs: the stack protector on every function with an
# array or an address taken, the C library's checked functions (FORTIFY, at level 3 where the
# compiler can size objects at run time), probes that keep a large stack frame from jumping
# over the guard page, control-flow protection marks on x86, and full RELRO: every relocation
# made at start-up, then made read-only. The tests, the tools and the benchmarks are built with
# the same flags. A Debug build gets none of them (FORTIFY needs the optimiser), nor does a
# sanitized build (AddressSanitizer checks those calls itself) or a Windows one.
#
# A packager's build type (None, or any other) gets none of them either: the packager's own
# flags decide, and debian/rules asks for the same set.
option(BOOKDECODE_HARDENING
       "Compile and link the optimised Linux builds with the stack protector, FORTIFY, stack-clash and control-flow protection and full RELRO"
       ON)

if(BOOKDECODE_HARDENING AND NOT WIN32 AND NOT BOOKDECODE_SANITIZE
   AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  include(CheckCXXCompilerFlag)
  include(CheckCXXSourceCompiles)

  set(hardening_compile_options -fstack-protector-strong)
  check_cxx_compiler_flag(-fstack-clash-protection BOOKDECODE_HAS_STACK_CLASH_PROTECTION)
  if(BOOKDECODE_HAS_STACK_CLASH_PROTECTION)
    list(APPEND hardening_compile_options -fstack-clash-protection)
  endif()
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86|x86)$")
    check_cxx_compiler_flag(-fcf-protection BOOKDECODE_HAS_CF_PROTECTION)
    if(BOOKDECODE_HAS_CF_PROTECTION)
      list(APPEND hardening_compile_options -fcf-protection)
    endif()
  endif()
  # Level 3 checks the sizes the compiler can only know at run time; an older compiler has
  # level 2 alone. A level set before (the packager's flags) is replaced, not redefined.
  check_cxx_source_compiles([[
#if !defined(__has_builtin) || !__has_builtin(__builtin_dynamic_object_size)
#error no run-time object sizes
#endif
int main() { return 0; }]] BOOKDECODE_HAS_FORTIFY_3)
  if(BOOKDECODE_HAS_FORTIFY_3)
    set(fortify_level 3)
  else()
    set(fortify_level 2)
  endif()
  list(APPEND hardening_compile_options -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=${fortify_level})

  set(optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
  add_compile_options("$<${optimised}:${hardening_compile_options}>")
  add_link_options("$<${optimised}:LINKER:-z,relro;LINKER:-z,now>")
  # What tests/hardening_test.cpp expects of a hardened build.
  set(bookdecode_hardening_definitions
      "$<${optimised}:BOOKDECODE_HARDENED=1;BOOKDECODE_FORTIFY_LEVEL=${fortify_level};BOOKDECODE_CF_PROTECTION=$<BOOL:${BOOKDECODE_HAS_CF_PROTECTION}>>")
  unset(optimised)
  unset(fortify_level)
  unset(hardening_compile_options)
endif()
