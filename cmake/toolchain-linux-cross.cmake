# Cross-building the Linux program with one of Debian's cross compilers (g++-TRIPLET):
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-linux-cross.cmake \
#     -DBOOKDECODE_CROSS_TRIPLET=s390x-linux-gnu
# Compilers and the target's find root only: running what is built needs qemu-user, named by
# -DCMAKE_CROSSCOMPILING_EMULATOR when wanted (make test-cross does).
if(NOT BOOKDECODE_CROSS_TRIPLET)
  message(FATAL_ERROR "Name the target with -DBOOKDECODE_CROSS_TRIPLET=TRIPLET (e.g. s390x-linux-gnu)")
endif()
# The checks' own small projects read this file again and need the name too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BOOKDECODE_CROSS_TRIPLET)

set(CMAKE_SYSTEM_NAME Linux)
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR ${BOOKDECODE_CROSS_TRIPLET})
set(CMAKE_C_COMPILER ${BOOKDECODE_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${BOOKDECODE_CROSS_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${BOOKDECODE_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
