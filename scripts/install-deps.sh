#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the program need.
# Installs only what is missing, so a second run costs a few milliseconds.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev libgl-dev qcoro-qt6-dev libpcre2-dev libre2-dev pcre2-utils
    xvfb xauth fonts-dejavu-core fonts-liberation2
    clang libclang-rt-14-dev
    python3 python3-xlib desktop-file-utils dpkg-dev
)
packages+=("$@")

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "Installing ${missing[*]} needs root or sudo." >&2; exit 1; }
    sudo="sudo"
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
