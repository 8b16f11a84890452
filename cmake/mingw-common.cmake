# Settings shared by the MinGW-w64 toolchain files; BOOKDECODE_MINGW_TRIPLE names the target.
set(CMAKE_C_COMPILER ${BOOKDECODE_MINGW_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${BOOKDECODE_MINGW_TRIPLE}-g++)
find_program(CMAKE_RC_COMPILER NAMES ${BOOKDECODE_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${BOOKDECODE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Frame pointers keep the call chain walkable for the traceback.
set(CMAKE_C_FLAGS_INIT "-fno-omit-frame-pointer")
set(CMAKE_CXX_FLAGS_INIT "-fno-omit-frame-pointer")
# Everything linked in, so the .exe needs no DLL from the compiler beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
