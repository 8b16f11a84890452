# Packages, made with cpack (make package): a Debian package of the Linux program, and a zip of
# each Windows program. Both hold what `cmake --install` installs: the program, quelb.eer beside
# it, the README and, on Linux, the manual page.
set(CPACK_PACKAGE_NAME bookdecode)
set(CPACK_PACKAGE_VENDOR "bookdecode developers")
set(CPACK_PACKAGE_CONTACT "bookdecode maintainers <maintainers@users.noreply.c-seed-56f88fea.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "bookdecode reads 400 one-letter values from standard input, one per CR LF line,\n\
and writes them as 20 lines of 20 letters to the file Book of the Law Decoded.txt\n\
in the current folder, which must hold Book of the Law.txt. A failure ends the\n\
run with exit code 4 and a numbered report whose texts come from quelb.eer.")
# The traceback reads the program's exported names, which stripping keeps.
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # The README of the zip, with the line ends of Windows; rewritten only when it changes.
  file(READ ${CMAKE_SOURCE_DIR}/README.md readme)
  string(REPLACE "\n" "\r\n" readme "${readme}")
  file(WRITE ${CMAKE_BINARY_DIR}/README.txt.new "${readme}")
  configure_file(${CMAKE_BINARY_DIR}/README.txt.new ${CMAKE_BINARY_DIR}/README.txt COPYONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/README.md)
  install(FILES ${CMAKE_BINARY_DIR}/README.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
else()
  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION share/doc/bookdecode)
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # The libraries the program needs (only the C library: the C++ run-time is linked in), from
  # dpkg-shlibdeps where it is installed.
  find_program(BOOKDECODE_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(BOOKDECODE_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
  endif()
endif()

include(CPack)
