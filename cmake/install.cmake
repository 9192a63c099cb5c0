# Install layout, in two components that become the two Debian packages: talvorix (the station,
# its manual page, the README and docs/) and miralto (the viewer, its manual page and the font
# acknowledgements). Each has its copyright and change log in share/doc/<package>. Included from
# the root CMakeLists.txt after the program targets exist.
include(GNUInstallDirs)

# Installing (and CPack) builds only what it installs, not every test: tests/package/make-deb.sh
# builds the programs and the target install_files first, so that a package never waits for
# unrelated targets.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# Directories made by the install are world-readable whatever the umask of the person
# building, so that a package built from this tree installs cleanly.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(TALVORIX_MAINTAINER "TALVORIX developers <talvorix@example.org>")
set(TALVORIX_DEBIAN_RELEASE 1)

# Installed programs are stripped, as Debian ships them, by a plain `cmake --install` too; the
# build tree keeps its debug information.
install(CODE "set(CMAKE_INSTALL_DO_STRIP TRUE)" ALL_COMPONENTS)
install(TARGETS talvorix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT talvorix)
install(TARGETS miralto RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT miralto)

# Files that are compressed at build time; the target install_files builds them all.
find_program(TALVORIX_GZIP gzip REQUIRED)
set(talvorix_gzipped)

# Installs SRC for COMPONENT into DIR as NAME.gz, compressed with gzip -9n as Debian wants:
# -n leaves out the name and time stamp, so the same file always gives the same bytes.
function(talvorix_install_gzipped component dir src name)
  set(out ${CMAKE_BINARY_DIR}/install/${component}/${name}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/install/${component}
    COMMAND ${TALVORIX_GZIP} -9 -n -c ${src} > ${out}
    DEPENDS ${src} VERBATIM)
  install(FILES ${out} DESTINATION ${dir} COMPONENT ${component})
  set(talvorix_gzipped ${talvorix_gzipped} ${out} PARENT_SCOPE)
endfunction()

# Installs documents for COMPONENT into DIR. Debian compresses every document larger than 4 KB
# and leaves smaller ones, and images, which are compressed already, as they are. The size is
# looked at when CMake configures, so a document that changes makes CMake configure again.
function(talvorix_install_docs component dir)
  foreach(src ${ARGN})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
    file(SIZE ${src} size)
    get_filename_component(name ${src} NAME)
    if(size GREATER 4096 AND NOT name MATCHES "\\.png$")
      talvorix_install_gzipped(${component} ${dir} ${src} ${name})
    else()
      install(FILES ${src} DESTINATION ${dir} COMPONENT ${component})
    endif()
  endforeach()
  set(talvorix_gzipped ${talvorix_gzipped} PARENT_SCOPE)
endfunction()

set(talvorix_changelog_entry "station program, manual page, per-station CSV results")
set(miralto_changelog_entry "chart viewer, manual page")
foreach(package talvorix miralto)
  set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
  talvorix_install_gzipped(${package} ${CMAKE_INSTALL_MANDIR}/man1
                           ${CMAKE_SOURCE_DIR}/man/${package}.1 ${package}.1)
  # Debian looks for a package's licence in /usr/share/doc/<package>/copyright; it refers to
  # the system's copy of the GPL instead of shipping another.
  install(FILES ${CMAKE_SOURCE_DIR}/LICENSES/copyright DESTINATION ${docdir} COMPONENT ${package})

  # Debian wants a change log beside the copyright file; one entry per package release.
  set(changelog ${CMAKE_BINARY_DIR}/install/${package}/changelog.Debian)
  file(CONFIGURE OUTPUT ${changelog} CONTENT
"${package} (${PROJECT_VERSION}-${TALVORIX_DEBIAN_RELEASE}) unstable; urgency=medium

  * ${package} ${PROJECT_VERSION}: ${${package}_changelog_entry}.

 -- ${TALVORIX_MAINTAINER}  Mon, 21 Dec 2026 12:00:00 +0000
")
  talvorix_install_gzipped(${package} ${docdir} ${changelog} changelog.Debian)
endforeach()

set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/talvorix)
file(GLOB docs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
file(GLOB images CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/images/*.png)
talvorix_install_docs(talvorix ${docdir} ${CMAKE_SOURCE_DIR}/README.md)
# The documents the README links to, so that the installed pages can point to them.
talvorix_install_docs(talvorix ${docdir}/docs ${docs})
talvorix_install_docs(talvorix ${docdir}/docs/images ${images})
# The licences of the font data compiled into the viewer ask for these texts to go with it.
talvorix_install_docs(miralto ${CMAKE_INSTALL_DATAROOTDIR}/doc/miralto
                      ${CMAKE_SOURCE_DIR}/LICENSES/Hershey-fonts.txt
                      ${CMAKE_SOURCE_DIR}/LICENSES/console-fonts.txt)

add_custom_target(install_files ALL DEPENDS ${talvorix_gzipped})
