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
    # The headers of every subsystem's modules, as the modules see each other's.
    file(GLOB subsystems LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/src/*)
    target_include_directories(${target} PRIVATE ${parent} ${CMAKE_SOURCE_DIR}/native ${CMAKE_SOURCE_DIR}/src ${subsystems})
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
