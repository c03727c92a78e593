#!/usr/bin/env bash
# Installs what the build and the test suite need on Debian 12. Idempotent:
# packages already present are left alone, and apt-get runs only when one is missing.
# With --test (tools/test.sh passes it) it also installs what only the test suite needs.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache mold pkg-config clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libace-dev libacexml-dev libdb5.3++-dev db5.3-util libssl-dev libboost-dev
  python3 python3-numpy libxml2-utils openssl iproute2
  imagemagick python3-pil python3-opencv
  zlib1g-dev libcairo2-dev libpango1.0-dev libpng-dev fonts-dejavu-core fonts-dejavu-extra
  libjpeg62-turbo-dev libjpeg-turbo-progs libimage-exiftool-perl
  libopenjp2-7-dev libopenjp2-tools
  libx11-dev libxrandr-dev libcurl4-openssl-dev
  libgphoto2-dev
  # libproxy answers the automatic proxy settings (its webkit plugin evaluates proxy auto-config
  # scripts); libsane-dev brings libsane1, whose "test" backend the scanner tests use.
  libproxy-dev libproxy1-plugin-webkit libsane-dev
  # Names in any script must draw: text falls back per character to this CJK face (small, one
  # file) where DejaVu has no glyph.
  fonts-wqy-microhei
)

# Only the tests need these: squid is the real HTTP proxy of the proxy-tunnel tests (run by the
# tests themselves on free loopback ports, never as the package's service). The X11 tests start
# their own Xvfb, drive it with xdotool, read it back with x11-utils and run some cases under openbox.
# desktop-file-utils validates the autostart entry; python3-cryptography opens protected values.
# gphoto2 lists the device-import fixtures through the camera library's own client; trayer is the
# tray host of the notification-icon tests and xclip the other program of the clipboard tests.
# sane-utils' scanimage scans the SANE test backend's picture that the scanner tests compare with.
# strace shows the durable-name case the order of renames, folder syncs and replies.
# x11-xserver-utils' xrandr changes the test server's screen size under the running program.
# pango1.0-tools' pango-view renders text the shaper's own way, the oracle of the text-drawing
# tests; python3-gi-cairo lets tools/make_label_pictures.py set the button pictures' labels the
# same way.
test_packages=(squid xvfb xdotool x11-utils openbox desktop-file-utils python3-cryptography gphoto2
  trayer xclip sane-utils strace x11-xserver-utils pango1.0-tools python3-gi-cairo)
# With --fuzz: clang and its libFuzzer runtime, for the fuzz targets (tools/fuzz_build.sh).
fuzz_packages=(clang libclang-rt-14-dev)
case "${1:-}" in
  --test) packages+=("${test_packages[@]}") ;;
  --fuzz) packages+=("${fuzz_packages[@]}") ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y --no-install-recommends "${missing[@]}"
fi
