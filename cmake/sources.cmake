# The source files of every build, named once: the run-time, its backends, the test backend and
# the tests. Paths are relative to the top of the repository, which BOOKDECODE_ROOT names.

# The decoding pass and the run-time, without a system backend.
set(bookdecode_runtime_sources
  pass/decode.cpp
  pass/status.cpp
  listio/fmtflag.cpp
  listio/input.cpp
  listio/output.cpp
  units/buffer.cpp
  units/closing.cpp
  units/connect.cpp
  units/console.cpp
  units/heap.cpp
  units/interruption.cpp
  units/reading.cpp
  units/record_runs.cpp
  units/unit_table.cpp
  units/vector_scans.cpp
  units/writing.cpp
  diag/command_line.cpp
  diag/error_file.cpp
  diag/message.cpp
  diag/report.cpp
  diag/startup.cpp
  diag/stop.cpp
  diag/traceback.cpp
  platform/cpu.cpp
  platform/os.cpp)
set(bookdecode_posix_sources platform/posix_table.cpp platform/posix_console.cpp platform/posix_files.cpp platform/posix_delete.cpp
  platform/posix_io.cpp platform/posix_process.cpp platform/posix_signals.cpp
  platform/posix_symbols.cpp)
set(bookdecode_win32_sources platform/win32.cpp)
set(bookdecode_main_source diag/main.cpp)

# The in-memory test backend and the helpers that run the run-time in-process on it.
set(bookdecode_test_backend_sources platform/test_os_table.cpp platform/test_os_faults.cpp
  platform/test_os_files.cpp platform/test_os_input.cpp platform/test_os_process.cpp
  tests/support/runtime.cpp)

# Where the installed program keeps its error texts, and looks for them after the current
# folder and PATH (on Linux; the Windows program looks in the folder of its own .exe): the one
# place that names it, for every build of the run-time.
include(GNUInstallDirs)
set(BOOKDECODE_DATA_DIR "" CACHE PATH
    "Folder the program looks in last for quelb.eer (empty: the installed data folder)")
if(BOOKDECODE_DATA_DIR)
  set(bookdecode_data_dir ${BOOKDECODE_DATA_DIR})
else()
  set(bookdecode_data_dir ${CMAKE_INSTALL_FULL_DATADIR}/bookdecode)
endif()
set_property(SOURCE ${BOOKDECODE_ROOT}/diag/error_file.cpp APPEND PROPERTY COMPILE_DEFINITIONS
             BOOKDECODE_DATA_DIR="${bookdecode_data_dir}")

# Prefixes each relative path in the list named VAR with BOOKDECODE_ROOT.
function(bookdecode_rooted var)
  set(paths)
  foreach(path ${${var}})
    list(APPEND paths ${BOOKDECODE_ROOT}/${path})
  endforeach()
  set(${var} ${paths} PARENT_SCOPE)
endfunction()
foreach(list bookdecode_runtime_sources bookdecode_posix_sources bookdecode_win32_sources
        bookdecode_main_source bookdecode_test_backend_sources)
  bookdecode_rooted(${list})
endforeach()

# The test backend as a library over the run-time target RUNTIME, for the tests, the
# benchmarks and the fuzz targets alike.
function(bookdecode_add_test_backend name runtime)
  add_library(${name} STATIC ${bookdecode_test_backend_sources})
  target_link_libraries(${name} PUBLIC ${runtime})
endfunction()
