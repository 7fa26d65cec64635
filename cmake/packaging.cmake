# What `cmake --install` puts under the prefix besides the program and its
# run-time libraries (their rules sit with their targets), so that the program
# is a desktop program: its menu entry (which also claims the photo and video
# types and the sign-in links of its own URL scheme), its icon in the hicolor
# theme, the MIME types of the camera files the shared database lacks and its
# AppStream description. Then the Debian package CPack makes of the same
# install: `cpack -G DEB` in a build folder.

set(packaging_dir ${CMAKE_SOURCE_DIR}/packaging)
set(packaging_out ${CMAKE_BINARY_DIR}/packaging)
set(app_id app.lumivora.desktop)

# The icon: the page's logo mark as SVG, rendered to PNG at the usual sizes.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(logo ${CMAKE_SOURCE_DIR}/frontend/src/shared/LumivoraLogo.vue)
set(icon_svg ${packaging_out}/icons/scalable/${app_id}.svg)
add_custom_command(OUTPUT ${icon_svg}
  COMMAND ${CMAKE_COMMAND} -DLOGO=${logo} -DOUT=${icon_svg} -P ${CMAKE_SOURCE_DIR}/cmake/packaging_icon.cmake
  DEPENDS ${logo} ${CMAKE_SOURCE_DIR}/cmake/packaging_icon.cmake
  COMMENT "Drawing the application icon from the logo mark")
set(icon_files ${icon_svg})
foreach(size IN ITEMS 16 22 24 32 48 64 128 256 512)
  set(png ${packaging_out}/icons/${size}x${size}/${app_id}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${icon_svg}
    DEPENDS ${icon_svg})
  list(APPEND icon_files ${png})
  install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(lumivora_desktop_icon ALL DEPENDS ${icon_files})
install(FILES ${icon_svg} DESTINATION share/icons/hicolor/scalable/apps)

# The AppStream description names this version, released the day it was built
# (SOURCE_DATE_EPOCH, when set, fixes that day).
string(TIMESTAMP LUMIVORA_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file(${packaging_dir}/${app_id}.metainfo.xml.in ${packaging_out}/${app_id}.metainfo.xml @ONLY)
install(FILES ${packaging_out}/${app_id}.metainfo.xml DESTINATION share/metainfo)
install(FILES ${packaging_dir}/${app_id}.mime.xml DESTINATION share/mime/packages RENAME ${app_id}.xml)

# The menu entry starts the program by its full path under the prefix known at
# install time, so a copy in a prefix whose bin/ is not on the desktop
# session's PATH (~/.local, /opt/...) still starts from the menu and from links.
install(CODE "
  set(LUMIVORA_DESKTOP_ENTRY \"${packaging_dir}/${app_id}.desktop\")
  set(LUMIVORA_DESKTOP_OUT \"${packaging_out}/install\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/packaging_desktop_entry.cmake\")")

# A copy the package manager installs is updated by it: the marker tells the
# updater so (the download page, never a replaced AppImage). `cmake --install`
# leaves it out; the package adds it.
install(FILES ${packaging_dir}/package-managed DESTINATION lib/lumivora
  COMPONENT package_manager EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumivora)
set(CPACK_PACKAGE_VENDOR Lumivora)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Library, viewer and editor for 360-degree photos and videos")
set(CPACK_PACKAGE_DESCRIPTION
    "Lumivora indexes folders of panoramas, photos and 360-degree videos in place, shows them in its own panorama viewer and edits photos non-destructively.")
set(LUMIVORA_PACKAGE_CONTACT "Lumivora <packages@lumivora.app>" CACHE STRING "Maintainer of the Debian package")
set(CPACK_PACKAGE_CONTACT "${LUMIVORA_PACKAGE_CONTACT}")
# Installed as staged: the desktop entry names <prefix>/bin/lumivora, not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The program's own install plus the marker, in one package.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified package_manager)
set(CPACK_DEBIAN_PACKAGE_NAME lumivora)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://lumivora.app/")
# What the program and each run-time library link, as dpkg-shlibdeps finds it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window plays video through GStreamer's plugins, which nothing links.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-libav")
# No maintainer scripts: the menu, icon and MIME caches are refreshed by the
# file triggers of the packages that own them.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/packaging_deb_scripts.cmake)
include(CPack)
