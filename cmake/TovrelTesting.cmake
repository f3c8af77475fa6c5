# tovrel_add_test(NAME name SOURCES ... LIBS ... [LABELS ...] [LONG_CASES filter])
# One GoogleTest executable per module; every test case becomes its own ctest test so ctest -j runs them
# in parallel. Tests find the project root, shared fixtures and the stand-in Windows runner through compile
# definitions; Qt tests pick their platform plugin themselves (a list-valued ENVIRONMENT does not survive
# test discovery).
# The shared public files serve only the cross-check tests (suites named *CrossCheck), which skip where they
# are absent; every other test must run on a fresh clone.
get_filename_component(_tovrel_shared ${CMAKE_SOURCE_DIR}/../shared ABSOLUTE)
set(TOVREL_SHARED_DIR ${_tovrel_shared} CACHE PATH "Folder of the shared public fixtures, for the cross-check tests")

# The labels whose tests the sanitizer builds run ("download": the download library and the launcher's
# download worker); run-tests.sh gives ctest the same list. In a sanitizer build a test program with none of
# them is not built. One label a test program: a list does not survive the test discovery.
set(TOVREL_SANITIZED_LABELS platform engine download)

# Every test program's sources include the test framework's headers, whose parsing is a good part of each
# test file's cost: they are precompiled once, by this target, for all test programs. Its flags are those of
# the test programs, -fPIC included (what Qt's programs need), so the one header serves every test program.
file(WRITE ${CMAKE_BINARY_DIR}/tovrel_test_pch.cpp "int main() { return 0; }\n")
add_executable(tovrel_test_pch EXCLUDE_FROM_ALL ${CMAKE_BINARY_DIR}/tovrel_test_pch.cpp)
target_link_libraries(tovrel_test_pch PRIVATE GTest::gtest GTest::gmock)
# Test code is built at -O1: what it tests is built as the installation is.
set(_tovrel_test_options -fPIC $<$<CONFIG:RelWithDebInfo>:-O1>)
target_compile_options(tovrel_test_pch PRIVATE ${_tovrel_test_options})
target_precompile_headers(tovrel_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)

# Builds the given targets without the sanitizers of a sanitizer tree: helper programs whose exits, signals
# or crashes the tests read as they are, and programs the tests only end.
function(tovrel_build_plain)
  foreach(target IN LISTS ARGN)
    foreach(property COMPILE_OPTIONS LINK_OPTIONS)
      get_target_property(options ${target} ${property})
      if(options)
        list(FILTER options EXCLUDE REGEX "sanitize")
        set_target_properties(${target} PROPERTIES ${property} "${options}")
      endif()
    endforeach()
  endforeach()
endfunction()

# ctest ends a test after 300 s; the cases of a LONG_CASES filter (GoogleTest's syntax, "Suite.Case/*:...")
# after TOVREL_LONG_CASE_TIMEOUT: screen cases that run again, with twice the work and twice the time, when a
# run came too late on a slow machine (kGrowingCaseTimeout in tools/testsupport/ScreenSession.h, the same).
set(TOVREL_LONG_CASE_TIMEOUT 1200)

function(tovrel_add_test)
  cmake_parse_arguments(T "" "NAME;LONG_CASES" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${T_NAME} PRIVATE
    TOVREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TOVREL_BINARY_DIR="${CMAKE_BINARY_DIR}"
    TOVREL_SHARED_DIR="${TOVREL_SHARED_DIR}"
    TOVREL_WINDOWS_RUNNER_PATH="$<TARGET_FILE:tovrel-winrunner>"
    TOVREL_FORKER_PATH="$<TARGET_FILE:tovrel-test-forker>"
    TOVREL_TRACER_PATH="$<TARGET_FILE:tovrel-test-tracer>"
    TOVREL_TEST_REAPER_PATH="${CMAKE_BINARY_DIR}/tests/tovrel-reaper-testhooks")
  # Programs of a test image start only through the Windows runner: every test may need the stand-in one,
  # and the tests of ending process trees the forker and the tracer.
  add_dependencies(${T_NAME} tovrel-winrunner tovrel-test-forker tovrel-test-tracer tovrel-reaper-testhooks)
  target_compile_options(${T_NAME} PRIVATE ${_tovrel_test_options})
  target_precompile_headers(${T_NAME} REUSE_FROM tovrel_test_pch)
  if(TOVREL_SANITIZE)
    set(sanitized FALSE)
    foreach(label IN LISTS T_LABELS)
      if(label IN_LIST TOVREL_SANITIZED_LABELS)
        set(sanitized TRUE)
      endif()
    endforeach()
    if(NOT sanitized)
      set_target_properties(${T_NAME} PROPERTIES EXCLUDE_FROM_ALL TRUE)
      return()
    endif()
  endif()
  if(T_LONG_CASES)
    gtest_discover_tests(${T_NAME}
      TEST_FILTER "-${T_LONG_CASES}"
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${T_LABELS}" TIMEOUT 300)
    gtest_discover_tests(${T_NAME}
      TEST_FILTER "${T_LONG_CASES}"
      TEST_LIST ${T_NAME}_LONG_TESTS
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${TOVREL_LONG_CASE_TIMEOUT})
  else()
    gtest_discover_tests(${T_NAME}
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${T_LABELS}" TIMEOUT 300)
  endif()
endfunction()

# In a sanitizer build: programs of the demo and the installation that no sanitized test runs are left out
# (a test that needs one still gets it through its dependency). A program not named here is built as usual.
function(tovrel_leave_out_of_sanitizer_builds)
  foreach(t IN LISTS ARGN)
    if(TARGET ${t})
      set_target_properties(${t} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    endif()
  endforeach()
endfunction()
