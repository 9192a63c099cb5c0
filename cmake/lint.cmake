# Checks of the sources themselves, run by ctest with the other tests (label "lint"). They look
# at no program, so the sanitizer tree leaves them out ("no-asan").
add_test(NAME shellcheck COMMAND ${CMAKE_SOURCE_DIR}/scripts/shellcheck-all ${CMAKE_SOURCE_DIR})
set_tests_properties(shellcheck PROPERTIES TIMEOUT 120 LABELS "lint;no-asan" SKIP_RETURN_CODE 77)
