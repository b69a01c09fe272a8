# The Debian packages of dist/ in a bare Debian 12 root: sourced by
# scripts/fresh-root-check.sh, whose --packages mode calls package_checks
# inside its namespaces with the root mounted and in_root, log, ROOT and
# CLEAN_PATH defined. There is no build tree in the root, and every command
# runs with a clean environment (in_root: HOME and PATH only).

# The packages' files, where each program looks for them.
PKG_MODULE=/usr/lib/x86_64-linux-gnu/ffgl/ZynGlintcast.so
PKG_FREI0R=/usr/lib/frei0r-1/zyn_glintcast.so
PKG_KDENLIVE=/usr/share/kdenlive/effects/frei0r_zyn_glintcast.xml
PKG_OBS=/usr/lib/x86_64-linux-gnu/obs-plugins/zyn_glintcast_obs.so
# The programs the checks run the effect in (and what they need to run
# headless); the packages themselves bring ffmpeg, as a recommendation.
PKG_CLIENTS=(melt gstreamer1.0-tools gstreamer1.0-plugins-bad obs-studio kdenlive-data
    xvfb xauth libxml2-utils)
PKG_APT_OPTS=(-o DPkg::Lock::Timeout=600 -o Acquire::Retries=3 -y -q --no-install-recommends)

# Runs an apt-get command in the root, tried again on failure (a mirror may
# fail now and then); its output goes to $work/apt.log.
pkg_apt() {
    local attempt
    for attempt in 1 2 3; do
        if in_root env DEBIAN_FRONTEND=noninteractive apt-get "$@" >>"$PKG_WORK/apt.log" 2>&1; then return 0; fi
        log "apt-get $1 failed (attempt $attempt of 3)" >&2
        [ "$attempt" -eq 3 ] || sleep 10
    done
    tail -n 30 "$PKG_WORK/apt.log" >&2
    return 1
}

pkg_apt_in_srv() {
    local attempt
    for attempt in 1 2 3; do
        if in_root sh -c 'cd /srv && DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -q -y install ./dist/*.deb' \
            >>"$PKG_WORK/apt.log" 2>&1; then return 0; fi
        log "apt-get install ./dist/*.deb failed (attempt $attempt of 3)" >&2
        [ "$attempt" -eq 3 ] || sleep 10
    done
    tail -n 30 "$PKG_WORK/apt.log" >&2
    return 1
}

# Says how long a part took.
pkg_timed() {
    log "time: $1 took $((SECONDS - PKG_PART_BEGAN)) s"
    PKG_PART_BEGAN=$SECONDS
}

package_checks() {
    local rootfs="$1" failed=0 out rc
    PKG_WORK="$(dirname "$rootfs")"
    PKG_PART_BEGAN=$SECONDS

    # --- The packages, installed with apt as a user installs them -----------
    local debs=() deb names=()
    mkdir -p "$rootfs/srv/dist"
    for deb in "$ROOT"/dist/*.deb; do
        cp "$deb" "$rootfs/srv/dist/"
        debs+=("/srv/dist/$(basename "$deb")")
        names+=("$(dpkg-deb -f "$deb" Package)")
    done
    cp "$ROOT/dist/Packages" "$ROOT/dist/Release" "$rootfs/srv/dist/" 2>/dev/null || true
    if ! pkg_apt update -q; then
        log "FAIL: apt-get update failed" >&2
        return 1
    fi
    # dist/ as an apt repository, with the README's lines as written (run in
    # /srv; -y added, there is no terminal): installing the frei0r filter
    # alone must bring in the main package.
    check_repository || failed=1
    pkg_timed "the README's apt repository"
    # The README's command, run in /srv (-y: there is no terminal to answer
    # apt's question); apt installs what the packages recommend, as it does
    # by default.
    log "installing ${names[*]}: cd /srv && apt-get install ./dist/*.deb"
    if ! pkg_apt_in_srv; then
        log "FAIL: apt-get could not install the packages" >&2
        return 1
    fi
    local name
    for name in "${names[@]}"; do
        if ! in_root dpkg-query -W -f='${Status}' "$name" | grep -q "install ok installed"; then
            log "FAIL: $name is not installed" >&2
            failed=1
        fi
    done
    # Every file they hold, for the purge check at the end.
    local files
    files="$(in_root dpkg -L "${names[@]}")"
    pkg_timed "installing the packages and their dependencies"

    # --- 1. ffgl-render from the PATH ----------------------------------------
    local version
    version="$(dpkg-deb -f "$ROOT/dist/$(basename "${debs[0]}")" Version)"
    out="$(in_root sh -c 'command -v ffgl-render && ffgl-render --version && command -v ffgl-play && ffgl-play --version' 2>&1)" || true
    if [ "$out" = "$(printf '/usr/bin/ffgl-render\nffgl-render (Zyn Glintcast) %s\n/usr/bin/ffgl-play\nffgl-play (Zyn Glintcast) %s' "$version" "$version")" ]; then
        log "ok: ffgl-render and ffgl-play are on the PATH and say version $version"
    else
        log "FAIL: ffgl-render and ffgl-play on the PATH with version $version expected; got: $out" >&2
        failed=1
    fi
    local page
    for page in ffgl-render ffgl-play; do
        if zcat "$rootfs/usr/share/man/man1/$page.1.gz" 2>/dev/null | grep -q "^\.TH \"\?${page^^}"; then
            log "ok: the man page of $page is installed"
        else
            log "FAIL: no man page /usr/share/man/man1/$page.1.gz" >&2
            failed=1
        fi
    done
    check_installed_files "${names[@]}" || failed=1
    rc=0
    out="$(in_root sh -c 'cd /tmp && ffgl-render -i demo --frames 10 --no-progress -o demo.mp4' 2>&1)" || rc=$?
    local frames
    frames="$(in_root ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames \
        -of csv=p=0 /tmp/demo.mp4 2>&1 || true)"
    if [ "$rc" -eq 0 ] && [ "$frames" = 10 ]; then
        log "ok: ffgl-render -i demo rendered /tmp/demo.mp4 (10 frames); the installed module is the only one in the root"
    else
        log "FAIL: ffgl-render -i demo exited $rc ($out); ffprobe counts: $frames" >&2
        failed=1
    fi
    pkg_timed "ffgl-render"

    # --- 2. The programs that host the effect --------------------------------
    log "installing the programs the effect runs in: ${PKG_CLIENTS[*]}"
    if ! pkg_apt install "${PKG_APT_OPTS[@]}" "${PKG_CLIENTS[@]}"; then
        log "FAIL: apt-get could not install the client programs" >&2
        return 1
    fi
    pkg_timed "installing the client programs"

    check_ffmpeg || failed=1
    pkg_timed "ffmpeg against ffgl-render"
    check_melt || failed=1
    check_gstreamer || failed=1
    pkg_timed "melt -query and gst-inspect-1.0"
    check_obs || failed=1
    pkg_timed "OBS Studio under Xvfb"
    check_kdenlive || failed=1
    pkg_timed "the Kdenlive description"

    # --- 3. Purged, nothing is left ------------------------------------------
    log "purging ${names[*]}"
    if ! pkg_apt purge -y -q "${names[@]}"; then
        log "FAIL: apt-get purge failed" >&2
        return 1
    fi
    local f left=""
    while IFS= read -r f; do
        [ -n "$f" ] && [ "$f" != "/." ] || continue
        [ -e "$rootfs$f" ] || [ -L "$rootfs$f" ] || continue
        # A folder stays when another package holds it (dpkg keeps it then).
        if [ -d "$rootfs$f" ] && [ ! -L "$rootfs$f" ] && in_root dpkg-query -S "$f" >/dev/null 2>&1; then
            continue
        fi
        left="$left $f"
    done <<<"$files"
    for name in "${names[@]}"; do
        if in_root dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q .; then
            left="$left (dpkg still knows $name: $(in_root dpkg-query -W -f='${Status}' "$name"))"
        fi
    done
    if [ -z "$left" ]; then
        log "ok: apt-get purge left none of the packages' $(wc -l <<<"$files") files and folders"
    else
        log "FAIL: left after apt-get purge:$left" >&2
        failed=1
    fi
    pkg_timed "purging"
    return $failed
}

# The README's lines that make dist/ an apt repository, run as written in
# /srv (where dist/ is): after them, apt-get install zyn-glintcast-frei0r
# alone installs the filter and the main package it depends on.
check_repository() {
    local block line cmds=()
    block="$(awk '/^```/ { if (inside) { if (found) { printf "%s", buf; exit } buf = "" } inside = !inside; next }
        inside { buf = buf $0 "\n"; if ($0 ~ /deb \[trusted=yes\] file:/) found = 1 }' "$ROOT/README.md")"
    if [ -z "$block" ]; then
        log "FAIL: the README has no block with a 'deb [trusted=yes] file:' line" >&2
        return 1
    fi
    while IFS= read -r line; do
        line="$(sed 's/[[:space:]]\{1,\}#.*$//' <<<"$line")"
        [ -n "${line// /}" ] || continue
        # -y: no terminal to answer apt's question.
        line="$(sed 's/^\(\(sudo \)\{0,1\}apt\(-get\)\{0,1\} install\) /\1 -y /' <<<"$line")"
        cmds+=("$line")
    done <<<"$block"
    log "the README's repository lines, in /srv: $(printf '%s; ' "${cmds[@]}")"
    # The README writes them for a user with sudo, as a desktop Debian has;
    # a minimal root has none until it is installed.
    if ! in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q sudo >>"$PKG_WORK/apt.log" 2>&1; then
        tail -n 20 "$PKG_WORK/apt.log" >&2
        log "FAIL: could not install sudo in the root" >&2
        return 1
    fi
    local c
    for c in "${cmds[@]}"; do
        rc=0
        in_root env DEBIAN_FRONTEND=noninteractive sh -c "cd /srv && $c" >>"$PKG_WORK/apt.log" 2>&1 || rc=$?
        if [ "$rc" -ne 0 ]; then
            tail -n 20 "$PKG_WORK/apt.log" >&2
            log "FAIL: '$c' exited $rc" >&2
            return 1
        fi
    done
    local p
    for p in zyn-glintcast-frei0r zyn-glintcast; do
        if ! in_root dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            log "FAIL: after the README's repository lines, $p is not installed" >&2
            return 1
        fi
    done
    log "ok: with dist/ as an apt repository, installing zyn-glintcast-frei0r brought in zyn-glintcast"
}

# What the packages install: no path of the folder they were built in (and
# no module planted there is ever loaded), dates no later than the commit's,
# each package's README and changelog in /usr/share/doc/<package>/, and the
# OBS plugin depending on OBS Studio.
check_installed_files() {
    local fail=0 name f hits="" build_dir="$ROOT/build-deb" epoch newest
    while IFS= read -r f; do
        [ -f "$rootfs$f" ] && [ ! -L "$rootfs$f" ] || continue
        if grep -qaF "$build_dir" "$rootfs$f" || grep -qaF "$ROOT/" "$rootfs$f"; then hits="$hits $f"; fi
    done <<<"$(in_root dpkg -L "$@")"
    if [ -n "$hits" ]; then
        log "FAIL: installed files hold the build's path ($build_dir):$hits" >&2
        fail=1
    else
        log "ok: no installed file holds a path of the tree or build-deb/ ($ROOT)"
    fi
    # A file planted where the package was built (and at the folders above
    # /usr/bin) is never taken for the module.
    local planted="$build_dir/zyn-glintcast-$(dpkg-deb -f "$ROOT/dist/$(basename "${debs[0]}")" Version)/obj-x86_64-linux-gnu/ZynGlintcast.so"
    mkdir -p "$rootfs$(dirname "$planted")"
    for f in "$planted" /usr/ZynGlintcast.so /ZynGlintcast.so; do echo "not a module" >"$rootfs$f"; done
    rc=0
    out="$(in_root sh -c 'cd /tmp && ffgl-render -i demo --frames 2 --no-progress -o planted.png' 2>&1)" || rc=$?
    if [ "$rc" -eq 0 ]; then
        log "ok: with text files planted at $planted, /usr/ZynGlintcast.so and /ZynGlintcast.so, ffgl-render takes the installed module"
    else
        log "FAIL: with files planted where the package was built, ffgl-render exited $rc: $out" >&2
        fail=1
    fi
    rm -f "$rootfs$planted" "$rootfs/usr/ZynGlintcast.so" "$rootfs/ZynGlintcast.so"
    rm -rf "${rootfs:?}$ROOT"
    # Every date in the packages is the commit's time at the latest.
    epoch="$(git -C "$ROOT" log -1 --format=%ct)"
    for deb in "$ROOT"/dist/*.deb; do
        newest="$(dpkg-deb --fsys-tarfile "$deb" | tar -tv --full-time | awk '{ print $4 " " $5 }' | sort | tail -n 1)"
        if [ "$(date -u -d "$newest UTC" +%s)" -gt "$epoch" ]; then
            log "FAIL: $(basename "$deb") holds a file dated $newest, after the commit ($(date -u -d "@$epoch" '+%F %T'))" >&2
            fail=1
        fi
    done
    for name in "$@"; do
        for f in README.md.gz changelog.gz copyright; do
            if [ ! -f "$rootfs/usr/share/doc/$name/$f" ] && [ ! -f "$rootfs/usr/share/doc/$name/${f%.gz}" ]; then
                log "FAIL: no /usr/share/doc/$name/$f" >&2
                fail=1
            fi
        done
    done
    local depends
    depends="$(in_root dpkg-query -W -f='${Depends}' obs-zyn-glintcast 2>/dev/null || true)"
    if ! grep -qE '(^|, )obs-studio( |,|$)' <<<"$depends"; then
        log "FAIL: obs-zyn-glintcast must depend on obs-studio; it depends on: $depends" >&2
        fail=1
    fi
    [ "$fail" -eq 0 ] && log "ok: file dates are the commit's at the latest, each package has its README and changelog in /usr/share/doc/, obs-zyn-glintcast depends on obs-studio"
    return $fail
}

# ffmpeg -vf frei0r=zyn_glintcast gives the frames ffgl-render gives on the
# same keyed clip, byte for byte. The width is a multiple of 64, where
# ffmpeg 5.1's frei0r filter hands over whole rows and the time.
check_ffmpeg() {
    rc=0
    out="$(in_root sh -c '
        set -e
        mkdir -p /tmp/ff/clip /tmp/ff/ref
        cd /tmp/ff
        ffgl-render -i demo --size 320x192 --frames 6 --fps 30 --set Mix=0 --no-progress -o clip/f_%04d.png
        ffgl-render -i clip/f_%04d.png --fps 30 --no-progress -o ref/r_%04d.png
        ffmpeg -nostdin -v error -y -start_number 1 -i ref/r_%04d.png -f rawvideo -pix_fmt rgba ref.rgba
        ffmpeg -nostdin -v error -y -framerate 30 -start_number 1 -i clip/f_%04d.png -vf frei0r=zyn_glintcast \
            -f rawvideo -pix_fmt rgba out.rgba
        ffmpeg -nostdin -v error -y -start_number 1 -i clip/f_%04d.png -f rawvideo -pix_fmt rgba clip.rgba
        ' 2>&1)" || rc=$?
    if [ "$rc" -ne 0 ]; then
        log "FAIL: ffgl-render or ffmpeg failed on the clip: $out" >&2
        return 1
    fi
    local ff="$rootfs/tmp/ff" size
    size=$((320 * 192 * 4 * 6))
    if [ "$(stat -c %s "$ff/out.rgba")" -ne "$size" ] || [ "$(stat -c %s "$ff/ref.rgba")" -ne "$size" ]; then
        log "FAIL: ffmpeg and ffgl-render must give 6 frames of 320x192: $(stat -c %s "$ff/out.rgba") and $(stat -c %s "$ff/ref.rgba") bytes" >&2
        return 1
    fi
    if cmp -s "$ff/out.rgba" "$ff/clip.rgba"; then
        log "FAIL: ffmpeg's frei0r=zyn_glintcast left the frames unchanged: ${out:-(it said nothing)}" >&2
        return 1
    fi
    if cmp -s "$ff/out.rgba" "$ff/ref.rgba"; then
        log "ok: ffmpeg -vf frei0r=zyn_glintcast gives ffgl-render's 6 frames byte for byte"
        return 0
    fi
    log "FAIL: ffmpeg -vf frei0r=zyn_glintcast differs from ffgl-render in $(cmp -l "$ff/out.rgba" "$ff/ref.rgba" | wc -l) of $size bytes" >&2
    # What a user would try next: the effect's clock on the media time, as
    # ffgl-render sets it for itself. Said, to tell a clock fault from others.
    if in_root env FX_DEMO_CLOCK=1 sh -c 'cd /tmp/ff && ffmpeg -nostdin -v error -y -framerate 30 -start_number 1 \
        -i clip/f_%04d.png -vf frei0r=zyn_glintcast -f rawvideo -pix_fmt rgba clocked.rgba' >/dev/null 2>&1 &&
        cmp -s "$ff/clocked.rgba" "$ff/ref.rgba"; then
        log "  with FX_DEMO_CLOCK=1 they are equal: the filter's clock follows the wall clock, not the media time" >&2
    fi
    return 1
}

# melt lists the filter with every parameter ffgl-render lists, hosting the
# installed module.
check_melt() {
    local count listed
    count="$(in_root ffgl-render --list-params 2>/dev/null | sed -n 's/^.*: \([0-9][0-9]*\) parameters$/\1/p')"
    out="$(in_root melt -query filter=frei0r.zyn_glintcast 2>/dev/null || true)"
    listed="$(grep -c '^  - identifier:' <<<"$out" || true)"
    if [ -n "$count" ] && [ "$listed" = "$count" ] && grep -qF "($PKG_MODULE)" <<<"$out"; then
        log "ok: melt -query filter=frei0r.zyn_glintcast lists its $count parameters, hosting $PKG_MODULE"
        return 0
    fi
    log "FAIL: melt -query filter=frei0r.zyn_glintcast: $count parameters hosting $PKG_MODULE expected, it says:" >&2
    printf '%s\n' "$out" | head -n 20 >&2
    return 1
}

# GStreamer's frei0r elements find the filter.
check_gstreamer() {
    rc=0
    out="$(in_root gst-inspect-1.0 frei0r-filter-zyn-glintcast 2>&1)" || rc=$?
    if [ "$rc" -eq 0 ] && grep -q "frei0r-filter-zyn-glintcast" <<<"$out" && grep -qi "^ *density *:" <<<"$out"; then
        log "ok: gst-inspect-1.0 finds frei0r-filter-zyn-glintcast, with its parameters"
        return 0
    fi
    log "FAIL: gst-inspect-1.0 frei0r-filter-zyn-glintcast exited $rc:" >&2
    printf '%s\n' "$out" | head -n 20 >&2
    return 1
}

# OBS Studio, under Xvfb, loads the plugin from its system folder, which
# registers the "FFGL Effect" filter with the installed module as default.
check_obs() {
    in_root rm -rf /root/.config/obs-studio
    # OBS runs until its log shows the plugin, at most 120 s; then it is stopped.
    # OBS and its Xvfb lead a process group of their own, killed whole. They
    # run in a network namespace of their own: the root shares the machine's,
    # where an X server of another program may already hold the display's
    # abstract socket that xvfb-run, seeing no lock file in the root, would
    # pick (OBS needs no network for this).
    in_root unshare --net sh -c '
        setsid xvfb-run -a -s "-screen 0 1280x720x24" timeout -s KILL 150 obs --disable-shutdown-check \
            --minimize-to-tray >/tmp/obs.out 2>&1 &
        group=$!
        for i in $(seq 120); do
            sleep 1
            if grep -qs "Loaded Modules:" /root/.config/obs-studio/logs/*.txt; then break; fi
        done
        sleep 2
        kill -9 -$group 2>/dev/null
        wait
        exit 0'
    local logfile
    logfile="$(ls -t "$rootfs"/root/.config/obs-studio/logs/*.txt 2>/dev/null | head -n 1)"
    # (OBS joins its plugin folder's path with a doubled slash: one is kept.)
    out="$(sed 's#//*#/#g' "$logfile" 2>/dev/null || true)"
    local want="registered from $PKG_OBS; default module: $PKG_MODULE"
    if grep -qF "$want" <<<"$out" && sed -n '/Loaded Modules:/,$p' <<<"$out" | grep -q "zyn_glintcast_obs.so"; then
        log "ok: OBS loaded zyn_glintcast_obs.so from its system folder; its log: $(grep -F "$want" <<<"$out" | head -n 1)"
        return 0
    fi
    log "FAIL: OBS's log does not show the plugin loaded from $PKG_OBS with $PKG_MODULE; its log ends:" >&2
    printf '%s\n' "$out" | tail -n 30 >&2
    tail -n 10 "$rootfs/tmp/obs.out" >&2 2>/dev/null || true
    return 1
}

# Kdenlive lists an effect when its description is in one of its effect
# folders and MLT has the filter the description's tag names. Kdenlive has no
# way to print its list without its window, so the description is checked
# against the files Debian's kdenlive-data ships in the same folder: it is
# well-formed XML, names the filter melt knows, is named and built as
# Debian's own frei0r descriptions are, and uses only parameter types they use.
check_kdenlive() {
    local dir="$rootfs/usr/share/kdenlive/effects" fail=0 tag types theirs t
    if [ ! -f "$rootfs$PKG_KDENLIVE" ]; then
        log "FAIL: no $PKG_KDENLIVE" >&2
        return 1
    fi
    if ! out="$(in_root xmllint --noout "$PKG_KDENLIVE" 2>&1)"; then
        log "FAIL: $PKG_KDENLIVE is not well-formed XML: $out" >&2
        fail=1
    fi
    tag="$(in_root xmllint --xpath 'string(/effect/@tag)' "$PKG_KDENLIVE" 2>/dev/null || true)"
    if [ "$tag" != frei0r.zyn_glintcast ] ||
        [ "$(in_root xmllint --xpath 'string(/effect/@id)' "$PKG_KDENLIVE" 2>/dev/null)" != "$tag" ]; then
        log "FAIL: the description's tag and id must be frei0r.zyn_glintcast; tag is '$tag'" >&2
        fail=1
    fi
    out="$(in_root melt -query filters 2>/dev/null || true)"
    if ! grep -qx "  - $tag" <<<"$out"; then
        log "FAIL: melt -query filters does not list $tag" >&2
        fail=1
    fi
    # Debian's own descriptions of frei0r filters: frei0r_<name>.xml with
    # <effect tag="frei0r.<name>" id="frei0r.<name>">.
    local own
    own="$(grep -l '<effect[^>]* tag="frei0r\.' "$dir"/frei0r_*.xml 2>/dev/null | grep -v "/frei0r_zyn_glintcast.xml$" | wc -l)"
    if [ "$own" -lt 10 ]; then
        log "FAIL: kdenlive-data should ship frei0r descriptions named frei0r_*.xml in $dir; found $own" >&2
        fail=1
    fi
    types="$(in_root xmllint --xpath '//parameter/@type' "$PKG_KDENLIVE" 2>/dev/null | sed 's/ type="\([^"]*\)"/\1\n/g' | sort -u)"
    theirs="$(cat "$dir"/*.xml | grep -o '<parameter[^>]* type="[^"]*"' | sed 's/.* type="\([^"]*\)"/\1/' | sort -u)"
    for t in $types; do
        if ! grep -qx "$t" <<<"$theirs"; then
            log "FAIL: parameter type '$t' is used by none of kdenlive-data's descriptions" >&2
            fail=1
        fi
    done
    if [ -z "$types" ]; then
        log "FAIL: the description has no parameters" >&2
        fail=1
    fi
    [ "$fail" -eq 0 ] && log "ok: $PKG_KDENLIVE is well-formed, names $tag (which melt has), is named as kdenlive-data's $own frei0r descriptions are, and uses their parameter types ($(echo $types))"
    return $fail
}
