# Checks of the sources themselves, run by ctest with the other tests (label "lint"). They look
# at no program, so the sanitizer tree leaves them out ("no-asan").
add_test(NAME shellcheck COMMAND ${CMAKE_SOURCE_DIR}/scripts/shellcheck-all ${CMAKE_SOURCE_DIR})
set_tests_properties(shellcheck PROPERTIES TIMEOUT 120 LABELS "lint;no-asan" SKIP_RETURN_CODE 77)

# The C++ sources follow .clang-format, and clang-tidy finds nothing with the checks of
# .clang-tidy (it reads the compile commands of this build tree).
add_test(NAME clang_format COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-format ${CMAKE_SOURCE_DIR})
set_tests_properties(clang_format PROPERTIES TIMEOUT 120 LABELS "lint;no-asan" SKIP_RETURN_CODE 77)
add_test(NAME clang_tidy
         COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-tidy ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
set_tests_properties(clang_tidy PROPERTIES TIMEOUT 900 LABELS "lint;no-asan" SKIP_RETURN_CODE 77
                     PROCESSORS 4)
