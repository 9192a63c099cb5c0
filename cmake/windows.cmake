# The Windows build's own parts, included from the root CMakeLists.txt in place of the Debian
# package: the check that the programs need no DLL beyond those that come with Windows, and the
# zip that hands them on (target windows_zip).

# DLLs that every Windows 10 has. Anything else (libstdc++-6.dll, libwinpthread-1.dll, SDL2.dll,
# zlib1.dll, ...) would have to travel beside the programs, so a program importing it is a
# broken static link.
set(TALVORIX_WINDOWS_DLLS
    kernel32 user32 gdi32 advapi32 shell32 ole32 oleaut32 winmm imm32 version setupapi
    msvcrt ucrtbase bcrypt ntdll cfgmgr32 comdlg32 dinput8 dxgi hid rpcrt4 shlwapi uuid)
if(BUILD_TESTING)
  foreach(program talvorix miralto)
    add_test(NAME windows.system_dlls_only.${program}
             COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DPROGRAM=$<TARGET_FILE:${program}>
                     "-DALLOWED=${TALVORIX_WINDOWS_DLLS}" -P ${CMAKE_SOURCE_DIR}/cmake/check-dlls.cmake)
    set_tests_properties(windows.system_dlls_only.${program} PROPERTIES TIMEOUT 60)
  endforeach()
endif()

# Each program's version block and manifest (cmake/windows-program.rc.in, cmake/windows.manifest),
# compiled by the toolchain's windres. Both stay console programs (no -mwindows), so that their
# messages reach the console they were started from; a test checks the subsystem.
enable_language(RC)
set(RC_MANIFEST ${CMAKE_SOURCE_DIR}/cmake/windows.manifest)
foreach(spec "talvorix|TALVORIX|TALVORIX station: measures how fast PCs read a file from a shared network drive"
             "miralto|MIRALTO|MIRALTO viewer: draws the chart of a TALVORIX run")
  string(REPLACE "|" ";" spec "${spec}")
  list(GET spec 0 RC_NAME)
  list(GET spec 1 RC_PRODUCT)
  list(GET spec 2 RC_DESCRIPTION)
  set(RC_FILE ${RC_NAME}.exe)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/windows-program.rc.in ${CMAKE_BINARY_DIR}/${RC_NAME}.rc @ONLY)
  target_sources(${RC_NAME} PRIVATE ${CMAKE_BINARY_DIR}/${RC_NAME}.rc)
  set_source_files_properties(${CMAKE_BINARY_DIR}/${RC_NAME}.rc TARGET_DIRECTORY ${RC_NAME}
                              PROPERTIES OBJECT_DEPENDS ${RC_MANIFEST})
endforeach()

# The zip: both programs, the README, the licences, the manual pages as text and the source of
# the commit they were built from, as the GPL asks of binaries handed on.
find_program(TALVORIX_ZIP zip)
find_program(TALVORIX_GROFF groff)
find_program(TALVORIX_GIT git)
set(TALVORIX_ZIP_NAME talvorix-${PROJECT_VERSION}-win64)
add_custom_target(windows_zip
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR} -DOUT=${CMAKE_BINARY_DIR}
          -DNAME=${TALVORIX_ZIP_NAME} -DVERSION=${PROJECT_VERSION} -DZIP=${TALVORIX_ZIP}
          -DGROFF=${TALVORIX_GROFF} -DGIT=${TALVORIX_GIT}
          -DSTATION=$<TARGET_FILE:talvorix> -DVIEWER=$<TARGET_FILE:miralto> -DSTRIP=${CMAKE_STRIP}
          -P ${CMAKE_SOURCE_DIR}/cmake/make-zip.cmake
  DEPENDS talvorix miralto
  COMMENT "Making ${TALVORIX_ZIP_NAME}.zip"
  VERBATIM)

# The zip as it is handed on (tests/windows/check_zip.py): its layout, the Windows README's line
# ends and links, each program's subsystem, version block and manifest. The zip is made first,
# so that the check never reads one left from an older build.
if(BUILD_TESTING)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME windows.zip_made COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target windows_zip)
  add_test(NAME windows.zip_contents
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/windows/check_zip.py)
  set_tests_properties(windows.zip_made PROPERTIES TIMEOUT 120 LABELS "windows;package"
                       FIXTURES_SETUP windows_zip RESOURCE_LOCK windows_zip)
  set_tests_properties(windows.zip_contents PROPERTIES TIMEOUT 60 LABELS "windows;package"
                       FIXTURES_REQUIRED windows_zip RESOURCE_LOCK windows_zip
                       ENVIRONMENT "TALVORIX_ZIP=${CMAKE_BINARY_DIR}/${TALVORIX_ZIP_NAME}.zip;TALVORIX_VERSION=${PROJECT_VERSION}")
endif()
