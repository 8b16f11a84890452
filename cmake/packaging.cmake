# What `cmake --install` adds beside the program, its error texts and its manual page: the
# README, and on Windows README.txt, the Windows user's own, with the licence after it and CR LF
# line ends, the sample input and the stand-in book. The packages themselves are made by
# tools/make-packages.sh (make package): the Debian ones from debian/, the Windows zips from
# the Windows build folders.
if(WIN32)
  # The README of the zip, with the line ends of Windows; rewritten only when it changes.
  file(READ ${CMAKE_SOURCE_DIR}/doc/windows-readme.txt readme)
  file(READ ${CMAKE_SOURCE_DIR}/LICENSE licence)
  string(REPLACE "\n" "\r\n" readme "${readme}\n${licence}")
  file(WRITE ${CMAKE_BINARY_DIR}/README.txt.new "${readme}")
  configure_file(${CMAKE_BINARY_DIR}/README.txt.new ${CMAKE_BINARY_DIR}/README.txt COPYONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${CMAKE_SOURCE_DIR}/doc/windows-readme.txt ${CMAKE_SOURCE_DIR}/LICENSE)
  install(FILES ${CMAKE_BINARY_DIR}/README.txt ${CMAKE_SOURCE_DIR}/demo/letters.txt
                "${CMAKE_SOURCE_DIR}/demo/Book of the Law.txt"
          DESTINATION .)
else()
  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
