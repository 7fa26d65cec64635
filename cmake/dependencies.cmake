# System libraries, each as one imported target deps::<name>. Install them with
# scripts/install-deps.sh.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

function(lumivora_pkg target)
  pkg_check_modules(${target} REQUIRED IMPORTED_TARGET ${ARGN})
  add_library(deps::${target} ALIAS PkgConfig::${target})
endfunction()

find_package(SQLite3 REQUIRED)
add_library(deps::sqlite ALIAS SQLite::SQLite3)

lumivora_pkg(jpeg libjpeg)
lumivora_pkg(turbojpeg libturbojpeg)
lumivora_pkg(png libpng)
lumivora_pkg(webp libwebp libwebpdemux libwebpmux)
lumivora_pkg(heif libheif)
lumivora_pkg(lcms2 lcms2)
lumivora_pkg(ffmpeg libavformat libavcodec libswscale libavutil)
lumivora_pkg(curl libcurl)
lumivora_pkg(sodium libsodium)
lumivora_pkg(brotli libbrotlidec libbrotlienc)
lumivora_pkg(uuid uuid)
lumivora_pkg(secret libsecret-1)
lumivora_pkg(gio gio-2.0 gio-unix-2.0)
lumivora_pkg(gtk gtk+-3.0 gio-2.0)
lumivora_pkg(webkit webkit2gtk-4.1)

# OpenCV ships no CMake config for the split -dev packages: find the four
# libraries by hand, headers as SYSTEM (they warn under C++20).
find_path(OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
add_library(deps_opencv INTERFACE)
target_include_directories(deps_opencv SYSTEM INTERFACE ${OPENCV_INCLUDE_DIR})
foreach(m core imgproc photo video)
  find_library(OPENCV_${m}_LIB opencv_${m} REQUIRED)
  target_link_libraries(deps_opencv INTERFACE ${OPENCV_${m}_LIB})
endforeach()
add_library(deps::opencv ALIAS deps_opencv)
# Only the headers, for code that names OpenCV's version.
add_library(deps_opencv_headers INTERFACE)
target_include_directories(deps_opencv_headers SYSTEM INTERFACE ${OPENCV_INCLUDE_DIR})
add_library(deps::opencv_headers ALIAS deps_opencv_headers)

# Boost.Asio and Beast are header-only here.
find_path(BOOST_INCLUDE_DIR boost/asio.hpp REQUIRED)
add_library(deps_boost INTERFACE)
target_include_directories(deps_boost SYSTEM INTERFACE ${BOOST_INCLUDE_DIR})
target_compile_definitions(deps_boost INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW)
target_link_libraries(deps_boost INTERFACE Threads::Threads)
add_library(deps::boost ALIAS deps_boost)
