#!/usr/bin/env bash
# Installs, with apt-get, whatever this project needs that the machine lacks.
# Usage: scripts/setup.sh [extra-package ...]
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev libopenexr-dev libtiff-dev libjpeg62-turbo-dev libcli11-dev
  libopenimageio-dev openimageio-tools
  fonts-dejavu-core
  g++-mingw-w64-x86-64 wine64
  clang libclang-rt-14-dev
  libmpfr-dev libgmp-dev
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
