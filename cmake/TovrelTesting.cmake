# tovrel_add_test(NAME name SOURCES ... LIBS ... [LABELS ...])
# One GoogleTest executable per module; every test case becomes its own ctest test so ctest -j runs them
# in parallel. Tests find the project root, shared fixtures and the stand-in Windows runner through compile
# definitions; Qt tests pick their platform plugin themselves (a list-valued ENVIRONMENT does not survive
# test discovery).
get_filename_component(TOVREL_SHARED_DIR ${CMAKE_SOURCE_DIR}/../shared ABSOLUTE)

function(tovrel_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${T_NAME} PRIVATE
    TOVREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TOVREL_BINARY_DIR="${CMAKE_BINARY_DIR}"
    TOVREL_SHARED_DIR="${TOVREL_SHARED_DIR}"
    TOVREL_WINDOWS_RUNNER_PATH="$<TARGET_FILE:tovrel-winrunner>")
  # Programs of a test image start only through the Windows runner: every test may need the stand-in one.
  add_dependencies(${T_NAME} tovrel-winrunner)
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT 300)
endfunction()
