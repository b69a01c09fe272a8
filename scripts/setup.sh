#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian 12 machine, only
# the packages that are missing. Uses sudo when not run as root.
set -euo pipefail

PACKAGES=(
    build-essential cmake pkg-config git
    libglew-dev libegl-dev libgl-dev libgles-dev libgl1-mesa-dri libegl-mesa0
    libgtest-dev libpng-dev libstb-dev libcli11-dev
    ffmpeg
    # ffgl-play, the live window, and its tests under a virtual X server:
    libglfw3-dev libimgui-dev xvfb xauth xdotool
)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    echo "Installing: ${missing[*]}"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
