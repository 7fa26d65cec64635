# Run by CPack after it built the package (CPACK_POST_BUILD_SCRIPTS).
# CPack adds a postinst and a postrm calling ldconfig whenever a shared object
# lies under /usr/lib, even in a private folder the loader never searches: our
# run-time libraries in /usr/lib/lumivora, opened by their path. The package
# needs no maintainer script (the menu, icon and MIME caches have their own
# file triggers), so it is rebuilt without those two, and only when they are
# exactly what CPack generates.
set(ldconfig_only "^#!/bin/sh\n\nset -e\n\nif \\[ \"\\$1\" = \"(configure|remove)\" \\]; then\n\tldconfig\nfi\n$")
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb --raw-extract ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  foreach(script IN ITEMS postinst postrm)
    if(EXISTS ${tree}/DEBIAN/${script})
      file(READ ${tree}/DEBIAN/${script} text)
      if(NOT text MATCHES "${ldconfig_only}")
        message(FATAL_ERROR "${deb}: its ${script} does more than call ldconfig:\n${text}")
      endif()
      file(REMOVE ${tree}/DEBIAN/${script})
    endif()
  endforeach()
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build ${tree} ${deb}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
