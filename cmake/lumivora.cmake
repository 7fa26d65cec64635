# Adds every direct child folder of DIR that has a CMakeLists.txt, in name order.
function(lumivora_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${dir} ${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${dir}/${child} AND EXISTS ${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# lumivora_module(<name> SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
# A static library lumivora_<name>; headers are included as "<name>/file.h"
# from the folder above the module.
function(lumivora_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(lumivora_${name} STATIC ${ARG_SOURCES})
  get_filename_component(parent ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  target_include_directories(lumivora_${name} PUBLIC ${parent})
  target_link_libraries(lumivora_${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS})
endfunction()

# Test fixtures that several test programs share are compiled once, into their
# own library, and linked where a test lists their source.
set(LUMIVORA_SHARED_TEST_SOURCES
  ${CMAKE_SOURCE_DIR}/tests/photo_engine/fixtures.cpp=lumivora_test_images
  ${CMAKE_SOURCE_DIR}/tests/video/test_support.cpp=lumivora_test_video
  ${CMAKE_SOURCE_DIR}/tests/integration/program.cpp=lumivora_test_program)

# lumivora_test(<name> SOURCES ... [LIBS ...])
# A GoogleTest executable registered with CTest, one CTest entry per test case.
# Test code only drives the modules (which keep the build's optimisation), so it
# is compiled without optimisation: that halves what the tests cost to build.
# Several test folders may name one program: the first folder added creates it
# (its cases run in that folder's binary folder) and the later ones add their
# sources and libraries. Their files compile together, sharing one compile of
# the test framework and common headers instead of each paying for it, so each
# file keeps its helpers in a namespace of its own.
function(lumivora_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  set(sources)
  set(shared_libs)
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(absolute ${source} ABSOLUTE)
    set(shared)
    foreach(entry IN LISTS LUMIVORA_SHARED_TEST_SOURCES)
      string(REGEX REPLACE "=.*$" "" entry_source ${entry})
      if(absolute STREQUAL entry_source)
        string(REGEX REPLACE "^[^=]*=" "" shared ${entry})
      endif()
    endforeach()
    if(shared)
      list(APPEND shared_libs ${shared})
    else()
      list(APPEND sources ${absolute})
    endif()
  endforeach()
  if(TARGET ${name})
    target_sources(${name} PRIVATE ${sources})
    target_link_libraries(${name} PRIVATE ${shared_libs} ${ARG_LIBS})
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${shared_libs} ${ARG_LIBS} GTest::gtest_main GTest::gmock)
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
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT ${case_timeout})
endfunction()

# The flags every test translation unit is compiled with.
function(lumivora_test_flags target)
  target_compile_options(${target} PRIVATE -O0)
  target_compile_definitions(${target} PRIVATE
    LUMIVORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" LUMIVORA_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()

# lumivora_program_module(<target> FILE <file name> SOURCES ... [DEPS ...])
# A library the program opens at run time on first use (program_module/), so
# that what it links is never mapped by a start that does not need it. It is
# built beside the executable and installed under lib/lumivora; only its entry
# function is exported.
function(lumivora_program_module target)
  cmake_parse_arguments(ARG "" "FILE" "SOURCES;DEPS" ${ARGN})
  add_library(${target} MODULE ${ARG_SOURCES})
  get_filename_component(parent ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  # The native layer's libraries see only the native layer.
  if(parent STREQUAL ${CMAKE_SOURCE_DIR}/native)
    target_include_directories(${target} PRIVATE ${parent})
  else()
    target_include_directories(${target} PRIVATE ${parent} ${CMAKE_SOURCE_DIR}/native ${CMAKE_SOURCE_DIR}/src)
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  # A symbol left undefined would only show when the program opens it.
  target_link_options(${target} PRIVATE LINKER:--no-undefined)
  string(REGEX REPLACE "\\.so$" "" output ${ARG_FILE})
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME ${output}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/src/app
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  install(TARGETS ${target} LIBRARY DESTINATION lib/lumivora)
  set_property(GLOBAL APPEND PROPERTY LUMIVORA_PROGRAM_MODULES ${target})
endfunction()

# Puts links to every program module beside <target>'s executable: the
# modules are found only beside the program, and test and benchmark programs
# reach the moved code through the same loader.
function(lumivora_modules_beside target)
  get_property(modules GLOBAL PROPERTY LUMIVORA_PROGRAM_MODULES)
  foreach(module IN LISTS modules)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:${module}>
              $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_NAME:${module}>
      VERBATIM)
  endforeach()
  if(modules)
    add_dependencies(${target} ${modules})
  endif()
endfunction()
