#!/usr/bin/env bash
# What a frame of Zyn Glintcast costs on Mesa's software rasteriser (llvmpipe).
#
# Usage: scripts/bench.sh [--build DIR] [OPTION...]
#            times, through `ffgl-render --bench OPTION...` (its options:
#            --bench-sizes, --bench-frames, --bench-warmup, --set ...)
#        scripts/bench.sh --instructions [--build DIR] [--sizes WxH,...] [--set NAME=VALUE]...
#            counts instructions under callgrind instead
#
# Times on a shared machine swing with its load; instruction counts do not.
# --instructions renders the demo figure with ffgl-render under valgrind's
# callgrind, llvmpipe drawing in the calling thread (LP_NUM_THREADS=0) and
# compiling every shader afresh (MESA_SHADER_CACHE_DISABLE=true), once for 2
# frames and once for 6: the count at 6 minus the count at 2, over 4, is what
# one frame costs, the set-up and the first frame's shader builds cancelling
# out. It prints one line per size (default 640x360 and 1280x720) with that
# figure and each stage's share of it (stab, fields, main, blit, debris, and
# host: what ffgl-render itself does between frames), taken from frames 3 to
# 6 of the 6-frame run, where the plugin marks its stages for callgrind
# (FX_STAGE_COUNTS), and an "instructions-json: {...}" line with the same
# figures. Each --set is passed to ffgl-render (--set "Material=Sand Dust").
# A size takes a few minutes.
#
# DIR is the build folder (default: build), configured as Release and built
# (the module and ffgl-render) when it has no ffgl-render yet.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
instructions=0
sizes="640x360,1280x720"
sets=()
rest=()
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build="${2:?--build takes a folder}"; shift 2 ;;
        --instructions) instructions=1; shift ;;
        --sizes) sizes="${2:?--sizes takes WxH,WxH...}"; shift 2 ;;
        --set) sets+=(--set "${2:?--set takes NAME=VALUE}"); shift 2 ;;
        -h|--help) sed -n '2,26p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) rest+=("$1"); shift ;;
    esac
done

tool="$build/tools/ffgl-render"
if [ ! -x "$tool" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j"${JOBS:-$(nproc)}" --target ZynGlintcast ffgl-render
fi

if [ "$instructions" -eq 0 ]; then
    exec "$tool" --bench ${sets[@]+"${sets[@]}"} ${rest[@]+"${rest[@]}"}
fi

if [ ${#rest[@]} -gt 0 ]; then
    echo "bench.sh: --instructions takes --sizes, --set and --build, not: ${rest[*]}" >&2
    exit 2
fi
if ! command -v valgrind >/dev/null; then
    echo "bench.sh: --instructions needs valgrind (scripts/setup.sh bench installs it)" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export LP_NUM_THREADS=0 MESA_SHADER_CACHE_DISABLE=true FX_STAGE_COUNTS=1

# One run under callgrind: $1 frames at size $2, dumps into folder $3;
# $4 "marks" (counting starts at the plugin's second frame) or "all".
count_run() {
    local frames="$1" size="$2" dir="$3" from="$4"
    mkdir -p "$dir"
    local atstart=no
    [ "$from" = all ] && atstart=yes
    if ! valgrind --tool=callgrind --instr-atstart="$atstart" --dump-instr=no --dump-line=no \
            --callgrind-out-file="$dir/cg.out" \
            "$tool" -i demo --size "$size" --frames "$frames" --no-progress -o "$dir/out.png" \
            ${sets[@]+"${sets[@]}"} >"$dir/log" 2>&1; then
        echo "bench.sh: the run of $frames frames at $size failed; its output:" >&2
        cat "$dir/log" >&2
        exit 1
    fi
}

# Every dump of a run in the order written: "<trigger> <instructions>".
dumps() {
    local dir="$1" f
    for f in $(ls "$dir"/cg.out.* 2>/dev/null | sort -t. -k3 -n) "$dir/cg.out"; do
        awk '/^desc: Trigger:/ { sub(/^desc: Trigger: (Client Request: )?/, ""); d = $0 }
             /^totals:/ { t = $2 } END { gsub(/ /, "_", d); print d, t }' "$f"
    done
}

printf 'instructions a frame: callgrind, llvmpipe (LP_NUM_THREADS=0), the demo figure; count at 6 frames minus at 2, over 4%s\n' \
    "${sets[*]:+; ${sets[*]}}"
IFS=',' read -r -a size_list <<<"$sizes"
for size in "${size_list[@]}"; do
    count_run 2 "$size" "$work/$size.2" marks
    count_run 6 "$size" "$work/$size.6" marks
    from=marks
    dumps "$work/$size.6" >"$work/$size.6.dumps"
    if ! grep -q '^zyn-stage_' "$work/$size.6.dumps"; then
        # A module without stage marks: the whole runs are counted, and only
        # the frame total can be given.
        from=all
        rm -rf "$work/$size.2" "$work/$size.6"
        count_run 2 "$size" "$work/$size.2" all
        count_run 6 "$size" "$work/$size.6" all
        dumps "$work/$size.6" >"$work/$size.6.dumps"
    fi
    dumps "$work/$size.2" >"$work/$size.2.dumps"
    awk -v size="$size" -v from="$from" '
        FNR == 1 { file++ }
        { total[file] += $2 }
        file == 2 && $1 ~ /^zyn-stage_/ {
            split($1, p, "_")           # zyn-stage, frame, stage
            if (p[2] + 0 >= 3) stage[p[3]] += $2
        }
        END {
            frame = (total[2] - total[1]) / 4
            line = sprintf("%-10s %8.1f M", size, frame / 1e6)
            json = sprintf("{\"size\":\"%s\",\"frame\":%.0f", size, frame)
            n = split("stab fields main blit debris host", names, " ")
            for (i = 1; i <= n; i++) {
                s = stage[names[i]] / 4
                if (from == "marks")
                    line = line sprintf("   %s %.1f M (%.1f %%)", names[i], s / 1e6, frame > 0 ? 100 * s / frame : 0)
                json = json sprintf(",\"%s\":%s", names[i], from == "marks" ? sprintf("%.0f", s) : "null")
            }
            if (from != "marks") line = line "   (stages n/a: the module marks no stages)"
            print line
            print "instructions-json: " json "}"
        }' "$work/$size.2.dumps" "$work/$size.6.dumps"
done
