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

# lumivora_test(<name> SOURCES ... [LIBS ...])
# A GoogleTest executable registered with CTest, one CTest entry per test case.
function(lumivora_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    LUMIVORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" LUMIVORA_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 300)
endfunction()
