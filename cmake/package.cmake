# The Debian packages: `cpack -G DEB` in a build tree (or `cmake --build <tree> --target
# package`) makes talvorix_<version>-<release>_<arch>.deb and miralto_<version>-<release>_<arch>.deb
# from the two components of cmake/install.cmake, installed under /usr. The station and the
# viewer are packaged apart so that a PC without a display takes no SDL2. Dependencies come from
# the shared libraries each program links (dpkg-shlibdeps), so they follow whatever the build
# machine links.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL talvorix miralto)
set(CPACK_PACKAGE_NAME talvorix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "TALVORIX developers")
set(CPACK_PACKAGE_CONTACT "${TALVORIX_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TALVORIX_DEBIAN_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Files 0644 and directories 0755 in the archive, whatever the umask of the build.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The first line of a description is the package's synopsis.
set(CPACK_DEBIAN_TALVORIX_PACKAGE_NAME talvorix)
set(CPACK_DEBIAN_TALVORIX_PACKAGE_SUGGESTS miralto)
set(CPACK_DEBIAN_TALVORIX_DESCRIPTION
    "network drive read throughput test for many PCs at once
talvorix runs on every PC of a LAN, each in the same directory of a shared
network drive (NFS, SMB, sshfs). The stations meet through a sync file in
that directory and read a test file in transfers of falling sizes, all at
the same time, past the local page cache. The first station sums their
throughput and writes a report, a per-station CSV and a graph file, which
the viewer in the package miralto draws as a chart.")
set(CPACK_DEBIAN_MIRALTO_PACKAGE_NAME miralto)
set(CPACK_DEBIAN_MIRALTO_PACKAGE_SUGGESTS talvorix)
set(CPACK_DEBIAN_MIRALTO_DESCRIPTION
    "chart viewer for the results of the talvorix network drive test
miralto draws the graph file that a talvorix run writes (the summed read
throughput of all stations at each transfer size) as a 640 x 480 chart,
in a window or into a PNG.")

set(CPACK_SOURCE_GENERATOR "")
include(CPack)
