#!/usr/bin/env bash
# Makes the release files in dist/:
#   zyn-glintcast_<version>_amd64.deb          the FFGL effect module, ffgl-render and ffgl-play
#   zyn-glintcast-frei0r_<version>_amd64.deb   the frei0r filter and its Kdenlive description
#   obs-zyn-glintcast_<version>_amd64.deb      the OBS Studio filter
#   ZynGlintcast-<version>-win64.zip           the Windows DLL, where it goes, the licences
#   Packages, Release                          dist/ as a flat apt repository: with the line
#                                              "deb [trusted=yes] file:<dist> ./" in apt's
#                                              sources, apt installs any of the packages with
#                                              what it depends on
#
# The Debian packages are built the Debian way (debian/, debhelper,
# dpkg-buildpackage -b) from a copy of the tree's tracked files in
# build-deb/, and every one is checked with lintian, which must report no
# error. The Windows archive comes from scripts/windows.sh --archive (the
# cross-build in build-win/). <version> is the CMake project's; debian/changelog
# must name the same.
#
# The same commit gives the same files, wherever it is built: every date in
# them is SOURCE_DATE_EPOCH, the commit's time unless set already
# (scripts/repro-check.sh --packages builds again in another folder and
# compares).
#
# Installs what it needs through scripts/setup.sh (groups "package" and
# "windows-build"). Environment: JOBS (default: the number of cores),
# ZYN_SKIP_WINDOWS=1 to make the Debian packages only.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
JOBS="${JOBS:-$(nproc)}"
PKG_DIR="$ROOT/build-deb"
DIST="$ROOT/dist"

bash scripts/setup.sh package
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH="$(git log -1 --format=%ct)"
fi
export SOURCE_DATE_EPOCH

version="$(sed -n 's/^project(ZynGlintcast VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)"
changelog_version="$(dpkg-parsechangelog -l debian/changelog -S Version)"
if [ -z "$version" ] || [ "$version" != "$changelog_version" ]; then
    echo "package.sh: CMakeLists.txt says version '$version', debian/changelog '$changelog_version': they must agree" >&2
    exit 1
fi

# --- Debian packages ---------------------------------------------------------
began=$SECONDS
echo "== Debian packages $version (dpkg-buildpackage -b in $PKG_DIR)"
src="$PKG_DIR/zyn-glintcast-$version"
rm -rf "$PKG_DIR"
mkdir -p "$src"
# The tracked files as they are in the work tree: what a clean clone holds,
# with any local change, and no build folder; all dated SOURCE_DATE_EPOCH, so
# that the files installed as they are (README, copyright) carry the same
# date whenever the tree was checked out.
git ls-files -z | while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - --mtime="@$SOURCE_DATE_EPOCH" -cf - | tar -C "$src" -xf -
(cd "$src" && DEB_BUILD_OPTIONS="parallel=$JOBS noddebs" dpkg-buildpackage -b -us -uc >"$PKG_DIR/build.log" 2>&1) || {
    tail -n 40 "$PKG_DIR/build.log" >&2
    echo "package.sh: dpkg-buildpackage failed; the whole log is $PKG_DIR/build.log" >&2
    exit 1
}
mkdir -p "$DIST"
rm -f "$DIST"/*.deb "$DIST/Packages" "$DIST/Release"
mv "$PKG_DIR"/*.deb "$DIST/"
echo "built in $((SECONDS - began)) s:"
ls -l "$DIST"/*.deb

# --- dist/ as a flat apt repository ------------------------------------------
# The index of the packages and its Release file, dated with the commit.
(cd "$DIST" && dpkg-scanpackages --multiversion . >Packages 2>/dev/null &&
    apt-ftparchive -o APT::FTPArchive::Release::Date="$(date -u -R -d "@$SOURCE_DATE_EPOCH")" \
        release . >Release.partial && mv Release.partial Release)
echo "dist/ is an apt repository: deb [trusted=yes] file:$DIST ./"

echo "== lintian"
lintian_rc=0
lintian --fail-on error --display-info --pedantic "$DIST"/*.deb || lintian_rc=$?
if [ "$lintian_rc" -ne 0 ]; then
    echo "package.sh: lintian reports errors (exit $lintian_rc)" >&2
    exit 1
fi
echo "lintian: no error"

# --- Windows archive -----------------------------------------------------------
if [ "${ZYN_SKIP_WINDOWS:-0}" != 1 ]; then
    echo "== Windows archive (scripts/windows.sh --archive)"
    JOBS="$JOBS" bash scripts/windows.sh --archive
fi
echo "== dist/"
ls -l "$DIST"
