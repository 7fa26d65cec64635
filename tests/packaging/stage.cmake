# The trees the packaging cases inspect, made afresh from the built program so
# that nothing left by an earlier run can stand in for a missing file.
#   cmake -DWHAT=install -DBUILD=<build> -DOUT=<prefix> -P stage.cmake   (cmake --install)
#   cmake -DWHAT=deb -DBUILD=<build> -DOUT=<folder> -P stage.cmake       (cpack -G DEB)
file(REMOVE_RECURSE ${OUT})
if(WHAT STREQUAL "install")
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${OUT} COMMAND_ERROR_IS_FATAL ANY)
elseif(WHAT STREQUAL "deb")
  get_filename_component(cmake_bin ${CMAKE_COMMAND} DIRECTORY)
  execute_process(COMMAND ${cmake_bin}/cpack -G DEB -B ${OUT} --config ${BUILD}/CPackConfig.cmake
                  COMMAND_ERROR_IS_FATAL ANY)
  # The staging tree is cpack's own; the package is what is inspected.
  file(REMOVE_RECURSE ${OUT}/_CPack_Packages)
else()
  message(FATAL_ERROR "WHAT must be install or deb")
endif()
