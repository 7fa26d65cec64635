# Test programs and their cases. tests/CMakeLists.txt names every program and
# the test folders whose cases it runs; each of those folders adds its files
# with lumivora_test_cases. A program's files compile together in batches,
# sharing one compile of the test framework and common headers instead of each
# paying for it, so each file keeps its helpers in a namespace of its own.

# lumivora_test_program(<name> FOLDERS <folder>... [COMPILE_OPTIONS ...])
# A GoogleTest executable registered with CTest, one CTest entry per test case.
# It is built in its first folder's binary folder, where its cases also run.
# Test code only drives the modules (which keep the build's optimisation), so it
# is compiled without optimisation: that halves what the tests cost to build.
function(lumivora_test_program name)
  cmake_parse_arguments(ARG "" "" "FOLDERS;COMPILE_OPTIONS" ${ARGN})
  list(GET ARG_FOLDERS 0 home)
  set(home ${CMAKE_CURRENT_BINARY_DIR}/${home})
  add_executable(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${home})
  target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock)
  target_compile_options(${name} PRIVATE ${ARG_COMPILE_OPTIONS})
  lumivora_test_flags(${name})
  lumivora_modules_beside(${name})
  # Listing a sanitized test binary on a loaded machine can take longer than
  # the 5 s CMake allows by default, which fails the whole ctest run; sanitized
  # cases run several times slower, so they get a longer limit too.
  if(LUMIVORA_SANITIZE)
    set(case_timeout 900)
  else()
    set(case_timeout 300)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 WORKING_DIRECTORY ${home}
    PROPERTIES TIMEOUT ${case_timeout})
  set(LUMIVORA_TEST_PROGRAM ${name})
  foreach(folder IN LISTS ARG_FOLDERS)
    add_subdirectory(${folder})
  endforeach()
endfunction()

# lumivora_test_cases(SOURCES ... [LIBS ...] [DEFINITIONS ...] [DEPENDS ...])
# Adds the folder's cases to the program tests/CMakeLists.txt names it for.
# Definitions apply to the whole program, whose files compile together.
function(lumivora_test_cases)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;DEFINITIONS;DEPENDS" ${ARGN})
  if(NOT LUMIVORA_TEST_PROGRAM)
    message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR} belongs to no test program: name it in tests/CMakeLists.txt")
  endif()
  list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ REGEX "^[^/]")
  target_sources(${LUMIVORA_TEST_PROGRAM} PRIVATE ${ARG_SOURCES})
  target_link_libraries(${LUMIVORA_TEST_PROGRAM} PRIVATE ${ARG_LIBS})
  target_compile_definitions(${LUMIVORA_TEST_PROGRAM} PRIVATE ${ARG_DEFINITIONS})
  if(ARG_DEPENDS)
    add_dependencies(${LUMIVORA_TEST_PROGRAM} ${ARG_DEPENDS})
  endif()
endfunction()

# The flags every test translation unit is compiled with.
function(lumivora_test_flags target)
  target_compile_options(${target} PRIVATE -O0)
  target_compile_definitions(${target} PRIVATE
    LUMIVORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" LUMIVORA_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()
