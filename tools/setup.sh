#!/usr/bin/env bash
# Installs what building, running and testing TAVO-TERM needs on Debian 12,
# skipping what is already there.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libtelnet-dev libvterm-dev libpng-dev libfreetype-dev libgif-dev
  fonts-pc fonts-pc-extra xfonts-base xfonts-terminus
  lrzsz inetutils-telnetd
  libssh-dev openssh-server openssh-client
  xvfb libx11-dev xclip
  valgrind
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
