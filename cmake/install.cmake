# Install layout: the two programs in bin, their manual pages (gzip-compressed, as Debian ships
# them) in share/man/man1, and the licence texts, the Hershey acknowledgement among them, in
# share/doc/talvorix. Included from the root CMakeLists.txt after the program targets exist.
include(GNUInstallDirs)

# Installing (and CPack) builds only what it installs, not every test: tests/package/make-deb.sh
# builds the programs and the pages first, so that a package never waits for unrelated targets.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# Directories made by the install are world-readable whatever the umask of the person
# building, so that a package built from this tree installs cleanly.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS talvorix miralto RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# gzip -n leaves out the name and time stamp, so the same page always gives the same bytes.
find_program(TALVORIX_GZIP gzip REQUIRED)
set(talvorix_man_pages)
foreach(page talvorix.1 miralto.1)
  set(src ${CMAKE_SOURCE_DIR}/man/${page})
  set(out ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${TALVORIX_GZIP} -9 -n -c ${src} > ${out}
    DEPENDS ${src} VERBATIM)
  list(APPEND talvorix_man_pages ${out})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${talvorix_man_pages})
install(FILES ${talvorix_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${CMAKE_SOURCE_DIR}/LICENSE
              ${CMAKE_SOURCE_DIR}/LICENSES/Hershey-fonts.txt
              ${CMAKE_SOURCE_DIR}/LICENSES/console-fonts.txt
              ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Debian looks for a package's licence in /usr/share/doc/<package>/copyright.
install(FILES ${CMAKE_SOURCE_DIR}/LICENSES/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The documents the README links to, so that the installed pages can point to them.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
