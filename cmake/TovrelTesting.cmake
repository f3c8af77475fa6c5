# tovrel_add_test(NAME name SOURCES ... LIBS ... [LABELS ...])
# One GoogleTest executable per module; every test case becomes its own ctest test so ctest -j runs them
# in parallel. Tests find the project root and shared fixtures through compile definitions; Qt tests pick
# their platform plugin themselves (a list-valued ENVIRONMENT does not survive test discovery).
get_filename_component(TOVREL_SHARED_DIR ${CMAKE_SOURCE_DIR}/../shared ABSOLUTE)

# The labels whose tests the sanitizer builds run ("download": the download library and the launcher's
# download worker); run-tests.sh gives ctest the same list. In a sanitizer build a test program with none of
# them is not built, and neither is a program that no such test needs. One label a test program: a list does
# not survive the test discovery.
set(TOVREL_SANITIZED_LABELS platform engine download)

function(tovrel_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests TOVREL_TEST_PROGRAM TRUE)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${T_NAME} PRIVATE
    TOVREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TOVREL_BINARY_DIR="${CMAKE_BINARY_DIR}"
    TOVREL_SHARED_DIR="${TOVREL_SHARED_DIR}")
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
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT 300)
endfunction()

# In a sanitizer build: the programs that are not test programs (demo and image tools) are built only when a
# sanitized test depends on them.
function(tovrel_build_only_what_sanitized_tests_need)
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      get_target_property(test ${t} TOVREL_TEST_PROGRAM)
      if(type STREQUAL "EXECUTABLE" AND NOT test)
        set_target_properties(${t} PROPERTIES EXCLUDE_FROM_ALL TRUE)
      endif()
    endforeach()
  endwhile()
endfunction()
