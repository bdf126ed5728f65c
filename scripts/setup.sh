#!/usr/bin/env bash
# Installs the Debian packages that the app, its build, its package, the tests and the scripts
# need, when missing. Every command they call comes from a package named here or from the
# machine image (coreutils, git, gzip, gcc, make).
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config python3 clang-format
  libsqlite3-dev nlohmann-json3-dev libspdlog-dev libcurl4-openssl-dev
  # the user's own secret patterns: a regular-expression engine that runs in linear time
  libre2-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  # sync between devices: the change files' encryption, and the engine that carries the
  # folder between machines (the sync tests run two of it)
  libsodium-dev
  syncthing
  # text in copied images: the recognition engine and its English and Simplified Chinese data
  libtesseract-dev libleptonica-dev tesseract-ocr-eng tesseract-ocr-chi-sim
  # zlib's CRC-32: a PNG's checksums are checked before it is decoded
  zlib1g-dev
  # the desktop app; at run time it also starts xdg-open for every link
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev libqt6webenginecore6-bin qt6-qpa-plugins
  libx11-dev libxss-dev libxcb1-dev xdg-utils
  # Wayland sessions: the compositor's idle notifications and clipboard (client library,
  # protocol files and the code generator)
  libwayland-dev wayland-protocols libwayland-bin plasma-wayland-protocols
  # the Debian package and its checks
  dpkg-dev file gzip desktop-file-utils appstream lintian
  # end-to-end tests: a display, a window manager, a tray host, input and clipboard tools
  xvfb openbox trayer xdotool xclip x11-utils imagemagick fonts-noto-cjk fonts-symbola
  # a private session bus for the stand-in portal
  dbus-daemon dbus-bin
  # an input method for the end-to-end scenario of text composed while the window starts
  ibus ibus-m17n
  # the scenarios on real Wayland compositors, run headless (tests/wayland): the compositors,
  # XWayland, a Wayland copy tool, the readiness probe, the stand-in tray watcher's D-Bus
  sway kwin-wayland mutter xwayland wl-clipboard wayland-utils python3-gi
)
# Node and npm build the page. The machine image may bring its own Node (with
# npm inside); Debian's packages are the fallback.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} > 0)); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  if ! "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"; then
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
  fi
fi
