# The Debian package: `cpack -G DEB` in a build tree (or `cmake --build <tree> --target
# package`) makes talvorix_<version>-<release>_<arch>.deb from the install rules of
# cmake/install.cmake, installed under /usr. Dependencies come from the shared libraries the
# programs link (dpkg-shlibdeps), so they follow whatever the build machine links.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talvorix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "TALVORIX developers")
set(TALVORIX_MAINTAINER "TALVORIX developers <talvorix@example.org>")
set(CPACK_PACKAGE_CONTACT "${TALVORIX_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "network drive read throughput test for many PCs at once, with chart viewer")
set(CPACK_PACKAGE_DESCRIPTION
    "talvorix runs on every PC of a LAN, each in the same directory of a shared
network drive (NFS, SMB, sshfs). The stations meet through a sync file in
that directory and read a test file in transfers of falling sizes, all at
the same time, past the local page cache. The first station sums their
throughput and writes a report, a per-station CSV and a graph file; miralto
draws the graph file as a 640 x 480 chart in a window or into a PNG.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Files 0644 and directories 0755 in the archive, whatever the umask of the build.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Debian wants a change log beside the copyright file; one entry per package release.
set(changelog ${CMAKE_BINARY_DIR}/package/changelog.Debian)
file(WRITE ${changelog}
"talvorix (${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}) unstable; urgency=medium

  * talvorix and miralto ${CPACK_PACKAGE_VERSION}: station program, chart viewer, manual
    pages, per-station CSV results.

 -- ${TALVORIX_MAINTAINER}  Mon, 21 Dec 2026 12:00:00 +0000
")
add_custom_command(OUTPUT ${changelog}.gz
  COMMAND ${TALVORIX_GZIP} -9 -n -c ${changelog} > ${changelog}.gz
  DEPENDS ${changelog} VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${changelog}.gz)
install(FILES ${changelog}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_SOURCE_GENERATOR "")
include(CPack)
