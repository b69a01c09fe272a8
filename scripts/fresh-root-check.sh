#!/usr/bin/env bash
# Checks the README's first command, or with --packages the Debian packages,
# on a bare Debian 12 machine.
#
# Usage: scripts/fresh-root-check.sh              the README's first command
#        scripts/fresh-root-check.sh --packages   the packages in dist/ (scripts/package.sh)
#
# Makes a minimal Debian 12 root (debootstrap --variant=minbase bookworm).
# Without --packages it clones the committed tree (HEAD) into it at
# /srv/zyn-glintcast, and there:
#   1. runs scripts/setup.sh as a user who is not root (the root has no sudo):
#      it must stop with one line that names the packages to install;
#   2. runs the README's first command as root, with a clean environment and
#      no standard input: it must exit 0;
#   3. checks the three files it promises in out/ with ffprobe: the H.264 MP4
#      and the ProRes 4444 .mov with 90 frames each, the .mov with alpha, and
#      the contact sheet PNG;
#   4. only when ZYN_GALLERY_OUT names a folder: runs scripts/gallery.sh, the
#      command that renders the README's pictures, checks them with ffprobe
#      and copies them out of the root into that folder.
#
# With --packages there is no tree in the root: it installs the packages of
# dist/ with apt-get (which fetches their dependencies), and then, each
# command with a clean environment:
#   1. ffgl-render from the PATH: its --version, its man page, and a render of
#      the demo (checked with ffprobe);
#   2. installs the programs that host the effect (ffmpeg, melt, GStreamer,
#      OBS Studio, Kdenlive's effect descriptions) and xvfb, and checks that
#      ffmpeg -vf frei0r=zyn_glintcast gives frames equal to ffgl-render's,
#      melt -query lists the filter's parameters, gst-inspect-1.0 finds its
#      element, OBS under Xvfb loads the plugin from the system folder with
#      the installed module, and the Kdenlive description is one Kdenlive
#      reads (see check_kdenlive);
#   3. purges the packages and checks that none of their files is left.
# Each part says how long it took.
#
# Needs root (debootstrap, chroot and mounts). Everything runs in its own
# mount and PID namespaces: what it mounts is never seen outside, and when the
# check ends or is interrupted (Ctrl-C, SIGTERM, SIGHUP) every process in the
# root is killed, every mount goes with the namespace and the work folder is
# removed. A run killed with SIGKILL cannot clean up: its work folder is
# removed by the next run.
#
# The root is cached as a tarball outside the tree, made again when older
# than 30 days, so later runs download only the packages the demo installs.
#
# Environment:
#   ZYN_ROOT_CACHE     cache folder (default ${XDG_CACHE_HOME:-/var/cache}/zyn-glintcast)
#   ZYN_REFRESH_ROOT   1: make the cached root again
#   ZYN_DEBIAN_MIRROR  archive for debootstrap (default http://deb.debian.org/debian)
#   ZYN_WORK_PARENT    where the root is unpacked and built in (default /var/tmp; needs ~2 GB)
#   ZYN_GALLERY_OUT    a folder: after the demo, also run scripts/gallery.sh in
#                      the root, check its two PNGs with ffprobe and copy them
#                      there (a few minutes more; off by default, since the
#                      tests run the gallery command already)
set -euo pipefail

SCRIPT="$(readlink -f "${BASH_SOURCE[0]}")"
ROOT="$(cd "$(dirname "$SCRIPT")/.." && pwd)"
CLEAN_PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
MIRROR="${ZYN_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
CACHE_DIR="${ZYN_ROOT_CACHE:-${XDG_CACHE_HOME:-/var/cache}/zyn-glintcast}"
TARBALL="$CACHE_DIR/debian-bookworm-minbase-$(dpkg --print-architecture).tar.gz"
WORK_PARENT="${ZYN_WORK_PARENT:-/var/tmp}"
WORK_PREFIX="zyn-fresh-root."
TREE=/srv/zyn-glintcast # the clone, inside the root
FRAMES=90               # the demo's 3 s at 30 fps

log() { echo "fresh-root-check: $*"; }

# True when something is mounted at DIR or below it, in this mount namespace.
mounted_under() {
    awk -v d="$1" '$5 == d || index($5, d "/") == 1 { found = 1 } END { exit !found }' /proc/self/mountinfo
}

# Removes a work folder, and the cache tarball it may have been writing,
# never through a mount.
remove_work() {
    local dir="$1"
    rm -f "$TARBALL.partial-$(basename "$dir")"
    [ -e "$dir" ] || return 0
    if mounted_under "$dir"; then
        log "something is still mounted under $dir: left in place" >&2 || true
        return 1
    fi
    rm -rf --one-file-system "$dir"
}

# ---------------------------------------------------------------------------
# Inside the namespaces: PID 1 of its own PID namespace, in a private mount
# namespace. Argument: the work folder.
# ---------------------------------------------------------------------------
inside() {
    local work="$1" rootfs="$1/root" partial
    partial="$TARBALL.partial-$(basename "$work")"
    umask 022

    # --- The bare root: from the cache, or made now and cached ---------------
    if [ "${ZYN_REFRESH_ROOT:-0}" != 1 ] && [ -s "$TARBALL" ] && [ -z "$(find "$TARBALL" -mtime +30)" ]; then
        log "unpacking the cached bare root $TARBALL"
        mkdir "$rootfs"
        tar -C "$rootfs" --numeric-owner -xzf "$TARBALL"
    else
        log "making a bare Debian 12 root: debootstrap --variant=minbase bookworm ($MIRROR)"
        if ! debootstrap --variant=minbase bookworm "$rootfs" "$MIRROR" >"$work/debootstrap.log" 2>&1; then
            tail -n 30 "$work/debootstrap.log" >&2
            log "FAIL: debootstrap failed" >&2
            return 1
        fi
        mkdir -p "$CACHE_DIR"
        tar -C "$rootfs" --numeric-owner -czf "$partial" .
        mv -f "$partial" "$TARBALL"
        log "cached the bare root in $TARBALL"
    fi
    cp -L /etc/resolv.conf "$rootfs/etc/resolv.conf" 2>/dev/null || true

    # --- What a running Debian system has mounted ---------------------------
    mount -t proc proc "$rootfs/proc"
    mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$rootfs/sys"
    mount -t tmpfs -o mode=755,nosuid tmpfs "$rootfs/dev"
    local node
    for node in null zero full random urandom tty; do
        touch "$rootfs/dev/$node"
        mount --bind "/dev/$node" "$rootfs/dev/$node"
    done
    ln -s /proc/self/fd "$rootfs/dev/fd"
    ln -s /proc/self/fd/0 "$rootfs/dev/stdin"
    ln -s /proc/self/fd/1 "$rootfs/dev/stdout"
    ln -s /proc/self/fd/2 "$rootfs/dev/stderr"
    mkdir "$rootfs/dev/shm" "$rootfs/dev/pts"
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$rootfs/dev/shm"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$rootfs/dev/pts"
    ln -s pts/ptmx "$rootfs/dev/ptmx"

    # Runs a command in the root with a clean environment and no standard input.
    in_root() { chroot "$rootfs" /usr/bin/env -i HOME=/root PATH="$CLEAN_PATH" "$@" </dev/null; }

    local failed=0
    if [ "$MODE" = packages ]; then
        package_checks "$rootfs" || failed=1
    else
        readme_checks "$rootfs" || failed=1
    fi

    # --- Unmount everything, and check that nothing is left -----------------
    umount -R "$rootfs/dev" "$rootfs/sys" "$rootfs/proc"
    if mounted_under "$rootfs"; then
        log "FAIL: mounts left under $rootfs" >&2
        failed=1
    fi
    return $failed
}

# ---------------------------------------------------------------------------
# The README's first command in the root (in the namespaces, root mounted).
# ---------------------------------------------------------------------------
readme_checks() {
    local rootfs="$1" failed=0 out rc

    # --- The committed tree, cloned as a user would -------------------------
    local rev
    rev="$(git -C "$ROOT" rev-parse HEAD)"
    if [ -n "$(git -C "$ROOT" status --porcelain --untracked-files=no)" ]; then
        log "note: uncommitted changes in $ROOT are not part of the check"
    fi
    log "cloning $ROOT at ${rev:0:12} into the root at $TREE"
    # (set -e does not reach into a function called before ||: each step says.)
    if ! { git clone -q --no-hardlinks --no-checkout "$ROOT" "$rootfs$TREE" &&
        git -C "$rootfs$TREE" fetch -q "$ROOT" HEAD && # HEAD may be on no branch
        git -C "$rootfs$TREE" checkout -q --detach "$rev"; }; then
        log "FAIL: cannot clone $ROOT into the root" >&2
        return 1
    fi

    # --- 1. Not root, no sudo: one clear line -------------------------------
    rc=0
    out="$(in_root setpriv --reuid=65534 --regid=65534 --clear-groups \
        /bin/bash "$TREE/scripts/setup.sh" demo 2>&1)" || rc=$?
    local p missing_names=""
    for p in $(bash "$rootfs$TREE/scripts/setup.sh" --list demo); do
        if in_root dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            continue # already in the bare root: not to be named
        fi
        [[ " $out " == *" $p "* ]] || missing_names="$missing_names $p"
    done
    if [ "$rc" -ne 0 ] && [ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] &&
        [[ "$out" == "setup.sh: not root and no sudo;"* ]] && [ -z "$missing_names" ]; then
        log "ok: as a user who is not root, setup.sh stops (exit $rc) with: $out"
    else
        log "FAIL: as a user who is not root, setup.sh (exit $rc) must stop with one line naming every package; it printed:" >&2
        printf '%s\n' "$out" >&2
        [ -z "$missing_names" ] || log "packages not named:$missing_names" >&2
        failed=1
    fi

    # --- 2. The README's first command, as root ------------------------------
    local cmd
    cmd="$(awk '/^```/ { n++; next } n == 1 { sub(/[[:space:]]*#.*/, ""); if (length($0)) { print; exit } }' "$rootfs$TREE/README.md")"
    if [ -z "$cmd" ]; then
        log "FAIL: no command in the README's first code block" >&2
        return 1
    fi
    # Runs a command in the root's tree, saying what runs, its exit status (in
    # rc) and how long it took.
    run_in_tree() {
        local what="$1" command="$2" began=$SECONDS
        log "running $what in the bare root: cd $TREE && $command"
        rc=0
        in_root /bin/bash -c "cd $TREE && $command" || rc=$?
        log "$what exited $rc after $((SECONDS - began)) s"
    }
    run_in_tree "the README's first command" "$cmd"
    if [ "$rc" -ne 0 ]; then
        log "FAIL: the README's first command failed on a bare Debian 12 root" >&2
        failed=1
    else
        # --- 3. The three promised files ------------------------------------
        probe() { in_root ffprobe -v error "$@" 2>&1; }
        local f frames fmt sheet
        for f in glintcast_demo.mp4 glintcast_demo_keyed.mov; do
            frames="$(probe -select_streams v:0 -count_frames -show_entries stream=nb_read_frames \
                -of csv=p=0 "$TREE/out/$f" || true)"
            if [ "$frames" = "$FRAMES" ]; then
                log "ok: out/$f has $frames frames"
            else
                log "FAIL: out/$f: $FRAMES frames expected, ffprobe says: $frames" >&2
                failed=1
            fi
        done
        fmt="$(probe -select_streams v:0 -show_entries stream=codec_name,pix_fmt -of csv=p=0 \
            "$TREE/out/glintcast_demo_keyed.mov" || true)"
        if [[ "$fmt" == prores,yuva* ]]; then
            log "ok: out/glintcast_demo_keyed.mov is ProRes with alpha ($fmt)"
        else
            log "FAIL: out/glintcast_demo_keyed.mov: ProRes with alpha expected, ffprobe says: $fmt" >&2
            failed=1
        fi
        sheet="$(probe -show_entries stream=codec_name,width,height -of csv=p=0 \
            "$TREE/out/glintcast_contact_sheet.png" || true)"
        if [[ "$sheet" =~ ^png,[1-9][0-9]*,[1-9][0-9]*$ ]]; then
            log "ok: out/glintcast_contact_sheet.png is a PNG (${sheet#png,})"
        else
            log "FAIL: out/glintcast_contact_sheet.png: a PNG expected, ffprobe says: $sheet" >&2
            failed=1
        fi
    fi

    # --- 4. On request, the README's pictures, made in the root -------------
    if [ -n "${ZYN_GALLERY_OUT:-}" ] && [ "$failed" -eq 0 ]; then
        run_in_tree "the gallery command" "bash scripts/gallery.sh"
        if [ "$rc" -ne 0 ]; then
            log "FAIL: scripts/gallery.sh failed on a bare Debian 12 root" >&2
            failed=1
        else
            local pic info
            for pic in materials.png parameters.png; do
                info="$(probe -show_entries stream=codec_name,width,height -of csv=p=0 \
                    "$TREE/docs/$pic" || true)"
                if [[ "$info" =~ ^png,[1-9][0-9]*,[1-9][0-9]*$ ]]; then
                    cp "$rootfs$TREE/docs/$pic" "$ZYN_GALLERY_OUT/$pic"
                    log "ok: docs/$pic is a PNG (${info#png,}), copied to $ZYN_GALLERY_OUT/"
                else
                    log "FAIL: docs/$pic: a PNG expected, ffprobe says: $info" >&2
                    failed=1
                fi
            done
        fi
    fi

    return $failed
}

# The package checks live in a file of their own.
# shellcheck source=scripts/package-root-checks.sh
. "$(dirname "$SCRIPT")/package-root-checks.sh"

if [ "${1:-}" = "--inside-namespaces" ]; then
    MODE="$3"
    inside "$2"
    exit $?
fi

MODE=readme
case "${1:-}" in
    "") ;;
    --packages) MODE=packages ;;
    *) echo "usage: fresh-root-check.sh [--packages]" >&2; exit 2 ;;
esac

# ---------------------------------------------------------------------------
# Outside: set up, run the check in its namespaces, clean up.
# ---------------------------------------------------------------------------
if [ "$(id -u)" -ne 0 ]; then
    echo "fresh-root-check.sh: must run as root (debootstrap, chroot and mounts need it)" >&2
    exit 1
fi
bash "$ROOT/scripts/setup.sh" check
if [ "$MODE" = packages ] && ! compgen -G "$ROOT/dist/*.deb" >/dev/null; then
    echo "fresh-root-check.sh: no packages in $ROOT/dist/: run bash scripts/package.sh first" >&2
    exit 1
fi
if [ -n "${ZYN_GALLERY_OUT:-}" ]; then
    mkdir -p "$ZYN_GALLERY_OUT"
    ZYN_GALLERY_OUT="$(readlink -f "$ZYN_GALLERY_OUT")"
    export ZYN_GALLERY_OUT
fi

# Work folders of earlier runs that were killed outright.
for old in "$WORK_PARENT/$WORK_PREFIX"*; do
    [ -d "$old" ] || continue
    pid="$(cat "$old/owner.pid" 2>/dev/null || true)"
    if [ -n "$pid" ]; then
        kill -0 "$pid" 2>/dev/null && continue
    elif [ -z "$(find "$old" -maxdepth 0 -mmin +10)" ]; then
        continue # just made by a run that has not written its owner yet
    fi
    log "removing $old, left by a run that was killed"
    remove_work "$old" || true
done

started=$SECONDS
work="$(mktemp -d "$WORK_PARENT/${WORK_PREFIX}XXXXXX")"
echo $$ >"$work/owner.pid"
child=""
cleanup() {
    local rc=$?
    # Cleaning up is not to be interrupted, nor stopped by a reader of the
    # output that is gone (a pipe to tee, closed by the same Ctrl-C).
    trap '' INT TERM HUP PIPE
    if [ -n "$child" ] && kill -0 "$child" 2>/dev/null; then
        # Killing unshare kills PID 1 of the namespace, and with it every
        # process in the root; the mounts go with the mount namespace.
        kill -KILL "$child" 2>/dev/null || true
        wait "$child" 2>/dev/null || true
    fi
    remove_work "$work" || rc=1
    log "wall time $((SECONDS - started)) s" 2>/dev/null || true
    exit $rc
}
trap cleanup EXIT
trap 'trap "" PIPE; log "interrupted" 2>/dev/null || true; exit 130' INT
trap 'trap "" PIPE; log "terminated" 2>/dev/null || true; exit 143' TERM
trap 'trap "" PIPE; log "hung up" 2>/dev/null || true; exit 129' HUP

# setpriv: unshare dies with this script, even when it is killed outright;
# --kill-child: the namespace's PID 1 dies with unshare.
setpriv --pdeathsig KILL \
    unshare --mount --propagation private --pid --fork --kill-child=KILL \
    /bin/bash "$SCRIPT" --inside-namespaces "$work" "$MODE" </dev/null &
child=$!
rc=0
wait "$child" || rc=$?
child=""
if [ "$rc" -eq 0 ] && [ "$MODE" = packages ]; then
    log "passed: the packages install, work without any set-up and purge cleanly on a bare Debian 12 root"
elif [ "$rc" -eq 0 ]; then
    log "passed: the README's first command works on a bare Debian 12 root"
else
    log "FAILED (exit $rc)" >&2
fi
exit "$rc"
