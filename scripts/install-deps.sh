#!/usr/bin/env bash
# Installs every system and npm dependency of the build and the tests; with --bench, also
# what only the benchmarks use (their library, the JSON libraries and servers they are held
# against). Safe to run again: apt-get and npm ci only fetch what is missing.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

SUDO=""
[ "$(id -u)" = 0 ] || SUDO="sudo"

packages=(
  build-essential cmake ninja-build lld pkg-config git ca-certificates curl clang-format clang-tidy-16
  googletest libgtest-dev libgmock-dev clang clang-16 libclang-rt-16-dev
  libsqlite3-dev sqlite3
  libboost-dev
  libjpeg62-turbo-dev libturbojpeg0-dev libpng-dev libwebp-dev libheif-dev liblcms2-dev libheif-examples libfreetype-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev ffmpeg
  libopencv-core-dev libopencv-imgproc-dev libopencv-photo-dev libopencv-video-dev
  libcurl4-openssl-dev libsodium-dev minisign
  libbrotli-dev uuid-dev libsecret-1-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  xvfb xauth dbus dbus-x11 gnome-keyring
  chromium chromium-driver libegl-mesa0 libgl1-mesa-dri
  python3-onnx python3-numpy libimage-exiftool-perl
  librsvg2-bin dpkg-dev desktop-file-utils appstream shared-mime-info libglib2.0-bin xdg-utils
)
if [ "${1:-}" = --bench ]; then packages+=(libbenchmark-dev nlohmann-json3-dev rapidjson-dev nginx wrk libvips-tools); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The machine's Node.js may come with its own npm; Debian's npm conflicts with it.
command -v npm >/dev/null || missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ -f "$here/frontend/package-lock.json" ]; then
  (cd "$here/frontend" && npm ci --no-audit --no-fund)
fi

# The inference runtime for visual prints ships in an npm package; its install
# script would download more, so it runs with --ignore-scripts and only the one
# library is copied into src/tours/tour_print/runtime/ (the build puts it beside the executable).
runtime="$here/src/tours/tour_print/runtime"
if [ -f "$runtime/package-lock.json" ]; then
  (cd "$runtime" && npm ci --ignore-scripts --no-audit --no-fund &&
   cp -f node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1 .)
fi
