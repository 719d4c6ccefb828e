#!/usr/bin/env bash
# Installs what building and testing the door needs, on Debian. Safe to rerun:
# packages already present are not fetched again.
set -euo pipefail
# dpkg-dev makes the Debian package's dependencies (cpack -G DEB); man-db
# shows the man pages (the install test reads them with man -l).
packages=(g++ clang-16 libclang-rt-16-dev cmake ninja-build libgtest-dev libgmock-dev libtelnet-dev python3 python3-pytest python3-pytest-xdist python3-pyte telnet tmux socat dpkg-dev man-db
          # the terminal programs of today the end-to-end tests call the door with
          openssh-server openssh-client ckermit minicom busybox putty-tools luit)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
