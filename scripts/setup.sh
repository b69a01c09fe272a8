#!/usr/bin/env bash
# The one list of the Debian packages that Zyn Glintcast's scripts need, and
# the one place that installs them (only those that are missing).
#
# Usage: scripts/setup.sh [GROUP...]         install what the groups need (no group: every group)
#        scripts/setup.sh --list [GROUP...]  print those packages, one per line, and change nothing
# Groups, one per command that needs packages:
#   demo     scripts/demo.sh: build the module and the render tool, render the demo
#   test     scripts/test.sh: build and run the Release and sanitizer suites
#   windows  scripts/windows.sh: cross-build the DLL and test it under wine
#   windows-build  scripts/windows.sh --archive: cross-build the DLL and write the archive (no wine)
#   gallery  scripts/gallery.sh and scripts/preview.sh: build the module and the render tool, render the README's pictures and its moving preview
#   check    scripts/fresh-root-check.sh: make a bare Debian 12 root and run the demo in it
#   package  scripts/package.sh: build the Debian packages and check them with lintian
#   web      scripts/web.sh: build the browser page (WebAssembly, WebGL2)
#   bench    scripts/bench.sh: the render tool's frame times, and instruction counts under callgrind
#
# Runs apt-get as root, through sudo when not root; without sudo it stops and
# names the packages to install. The "windows" and "windows-build" groups also
# add a deb-src entry for the release's main archive
# (/etc/apt/sources.list.d/zyn-deb-src.sources) when no deb-src entry exists,
# because windows.sh fetches GLEW's source package.
set -euo pipefail

# Each line: the groups that need its packages, a colon, the packages.
PACKAGES=(
    "demo,test,windows,windows-build,gallery: build-essential cmake pkg-config"
    "demo,test,windows,gallery: libgl1-mesa-dri"
    "demo,test,gallery: libglew-dev libegl-dev libgl-dev libgles-dev libegl-mesa0"
    "demo,test,gallery: libpng-dev libstb-dev libcli11-dev ffmpeg"
    "demo,test,gallery: libgtest-dev"
    # The labels of scripts/gallery.sh's pictures and scripts/preview.sh's cells (their tests run them too):
    "test,gallery:      fonts-dejavu-core"
    # The check of scripts/preview.sh's animated WebP reads its chunks with Python:
    "test:              python3"
    "windows,windows-build: xz-utils dpkg-dev googletest zip"
    "windows,windows-build: g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev"
    "windows:           wine wine64 xvfb xauth"
    # What wine's OpenGL needs from the system: GLX on Mesa and the X libraries it loads.
    "windows:           libgl1 libglx-mesa0"
    "windows:           libxrender1 libxrandr2 libxi6 libxcursor1 libxcomposite1 libxfixes3 libxinerama1 libxxf86vm1"
    # ffgl-play, the live window, and its tests under a virtual X server:
    "test:              libglfw3-dev libimgui-dev librtmidi-dev nlohmann-json3-dev xvfb xauth xdotool"
    # The render tool's disk-full test mounts a small filesystem of its own (unshare, mount).
    "test:              util-linux mount"
    # The frei0r bridge (built when frei0r.h is there) and the programs its tests run it in:
    "test:              frei0r-plugins-dev melt gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad"
    # The OBS Studio filter (built when libobs-dev is there) and its test: the real OBS under Xvfb,
    # driven through its websocket server.
    "test:              obs-studio libobs-dev python3-websocket"
    # scripts/web.sh: the browser build, and the browser its test (in scripts/test.sh) runs headless.
    "web,test:          emscripten"
    "test:              chromium"
    "check:             debootstrap git"
    # scripts/package.sh: the Debian packages' build (debian/control's Build-Depends, checked by
    # dpkg-buildpackage) and lintian; the Windows archive comes from scripts/windows.sh's group.
    "package:           build-essential cmake pkg-config debhelper dpkg-dev fakeroot lintian help2man git apt-utils"
    "package:           libglew-dev libegl-dev libgl-dev libpng-dev libstb-dev libcli11-dev"
    "package:           frei0r-plugins-dev libobs-dev libglfw3-dev libimgui-dev librtmidi-dev nlohmann-json3-dev"
    # scripts/bench.sh: the module and ffgl-render; --instructions runs them under valgrind's
    # callgrind, and the module marks its frame stages with callgrind's client requests
    # (valgrind/callgrind.h, in the same package).
    "bench:             build-essential cmake pkg-config libgl1-mesa-dri libglew-dev libegl-dev libgl-dev libgles-dev libegl-mesa0"
    "bench:             libpng-dev libstb-dev libcli11-dev ffmpeg"
    "bench,test:        valgrind"
)
GROUPS_KNOWN=(demo test windows windows-build gallery check package web bench)

list_only=0
if [ "${1:-}" = "--list" ]; then list_only=1; shift; fi
wanted=("$@")
if [ ${#wanted[@]} -eq 0 ]; then wanted=("${GROUPS_KNOWN[@]}"); fi
for g in "${wanted[@]}"; do
    case " ${GROUPS_KNOWN[*]} " in
        *" $g "*) ;;
        *) echo "setup.sh: unknown group '$g' (groups: ${GROUPS_KNOWN[*]})" >&2; exit 2 ;;
    esac
done

# The packages of the wanted groups, each once, in list order.
packages=()
for line in "${PACKAGES[@]}"; do
    groups="${line%%:*}"
    for g in "${wanted[@]}"; do
        if [[ ",$groups," == *",$g,"* ]]; then
            for p in ${line#*:}; do
                [[ " ${packages[*]} " == *" $p "* ]] || packages+=("$p")
            done
            break
        fi
    done
done

if [ $list_only -eq 1 ]; then
    printf '%s\n' "${packages[@]}"
    exit 0
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

# GLEW's source package needs a deb-src entry for the release's main archive.
SRC_LIST=/etc/apt/sources.list.d/zyn-deb-src.sources
need_src=0
need_update=0
if [[ " ${wanted[*]} " == *" windows "* || " ${wanted[*]} " == *" windows-build "* ]]; then
    if ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        need_src=1
    elif [ -z "$(apt-cache showsrc glew 2>/dev/null)" ]; then
        need_update=1
    fi
fi

if [ ${#missing[@]} -eq 0 ] && [ $need_src -eq 0 ] && [ $need_update -eq 0 ]; then
    exit 0
fi

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
        todo="apt-get update"
        if [ ${#missing[@]} -gt 0 ]; then todo="$todo && apt-get install --no-install-recommends ${missing[*]}"; fi
        if [ $need_src -eq 1 ]; then
            todo="${todo:+$todo, and }a deb-src entry for GLEW's source (bash scripts/setup.sh windows does both)"
        fi
        echo "setup.sh: not root and no sudo; as root, run: $todo" >&2
        exit 1
    fi
    SUDO=(sudo)
fi

APT_OPTS=(-o DPkg::Lock::Timeout=600 -o Acquire::Retries=3)
# apt-get waits for a lock held by another apt and is tried again on failure.
apt_run() {
    local attempt
    for attempt in 1 2 3; do
        if "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "${APT_OPTS[@]}" "$@"; then return 0; fi
        echo "apt-get $1 failed (attempt $attempt of 3)" >&2
        [ "$attempt" -eq 3 ] || sleep 10
    done
    return 1
}

if [ $need_src -eq 1 ]; then
    codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
    echo "Adding a deb-src entry for $codename to $SRC_LIST"
    "${SUDO[@]}" tee "$SRC_LIST" >/dev/null <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
fi

apt_run update -qq
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    apt_run install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
