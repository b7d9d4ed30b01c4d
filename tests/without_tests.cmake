# A configuration without the tests (QUILLOK_TESTS=OFF, as plain make has
# it) in a build directory where an earlier one built them: the programs
# and ctest's lists of that build would pass on code they never saw. So the
# test programs go (the next build with the tests links them again from
# the objects that stay), as do the benchmark and the corpus replays; ctest
# finds one test, which fails and says why; and the target of each test
# program says why it builds nothing.

# The test programs: one per folder of tests/ that holds tests, named as
# tests/CMakeLists.txt names them (tests/kit/terminal: kit_terminal_tests);
# tests/support holds the helpers (its screen_test.cpp among them).
file(GLOB_RECURSE test_sources RELATIVE ${PROJECT_SOURCE_DIR}/tests CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/tests/*_test.cpp)
set(test_programs "")
foreach(source ${test_sources})
  get_filename_component(area ${source} DIRECTORY)
  string(REPLACE "/" "_" area ${area})
  list(APPEND test_programs ${area}_tests)
endforeach()
list(REMOVE_DUPLICATES test_programs)
list(REMOVE_ITEM test_programs support_tests)

set(stale ${CMAKE_BINARY_DIR}/bench/quillok_bench)
foreach(program ${test_programs})
  list(APPEND stale ${QUILLOK_BIN_DIR}/${program})
endforeach()
# In a fuzz build the fuzz_* programs are the fuzz targets themselves.
if(NOT QUILLOK_FUZZ)
  file(GLOB replays ${CMAKE_BINARY_DIR}/fuzz/fuzz_*)
  list(APPEND stale ${replays})
endif()
file(GLOB_RECURSE ctest_lists ${CMAKE_BINARY_DIR}/CTestTestfile.cmake)
file(REMOVE ${stale} ${ctest_lists})

set(tests_off_why "the tests are off in this build (QUILLOK_TESTS=OFF, as plain make configures it): make build (or cmake -DQUILLOK_TESTS=ON) builds them")
string(REPLACE "_tests" "" labels "${test_programs}")
file(WRITE ${CMAKE_BINARY_DIR}/CTestTestfile.cmake
     "# Made by the configuration without the tests: ctest runs nothing of an earlier one.\n"
     "add_test(the_tests_are_off_in_this_build \"sh\" \"-c\" \"echo '${tests_off_why}' >&2; exit 1\")\n"
     "set_tests_properties(the_tests_are_off_in_this_build PROPERTIES LABELS \"${labels}\")\n")

foreach(program ${test_programs})
  add_custom_target(${program}
    COMMAND ${CMAKE_COMMAND} -E echo "${program}: ${tests_off_why}"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
endforeach()
