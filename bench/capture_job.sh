#!/usr/bin/env bash
# The main job as tools/run runs it (kestravo headless on the demo disc, 300
# frames, frames 60..299 captured as PNG with the sound as WAV, Cross held
# from 200 to 260, an empty card folder each run), timed as a whole process.
# Prints each build's median speed (guest seconds over wall seconds) and the
# captured PNGs' size over their raw RGB size (goal: at most a quarter).
# With several build folders the runs alternate between them.
#   bench/capture_job.sh [--runs N] [BUILD...]   (default: build, 5 runs)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=5
builds=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    -h|--help) sed -n '2,8p' "$0"; exit 0 ;;
    *) builds+=("$(cd "$1" && pwd)"); shift ;;
  esac
done
[ ${#builds[@]} -gt 0 ] || builds=("$root/build")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '200 1:CROSS\n260 1:NONE\n' > "$work/input.txt"
echo "capture_job: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at start"
for ((r = 0; r < runs; ++r)); do
  for ((b = 0; b < ${#builds[@]}; ++b)); do
    d=${builds[$b]}
    out="$work/$b"
    rm -rf "$out"
    mkdir -p "$out/capture" "$out/cards"
    t0=$(date +%s%N)
    (cd "$out" && "$d/app/kestravo" --headless --bios "$d/fixtures/bootrom.rom" --disc "$d/demo_disc/kestravo_demo.cue" \
        --memcard-dir "$out/cards" --capture-out "$out/capture" --capture-from 60 --capture-to 299 \
        --capture-wav "$out/capture/sound.wav" --input-script "$work/input.txt" --exit-at-frame 300 > "$out/run.log" 2>&1) ||
      { echo "capture_job: $d failed; see its run.log" >&2; tail -5 "$out/run.log" >&2; exit 1; }
    t1=$(date +%s%N)
    n=$(ls "$out/capture" | grep -c '^frame_.*\.png$' || true)
    bytes=$(cat "$out"/capture/frame_*.png | wc -c)
    # Raw RGB of one frame: its IHDR width and height.
    read -r w h < <(od -An -tu1 -j16 -N8 "$out/capture/frame_000060.png" |
                    awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')
    echo "$b $((t1 - t0)) $n $bytes $((w * h * 3))" >> "$work/rows"
  done
done
echo "capture_job: load average $(cut -d' ' -f1-3 /proc/loadavg) at end"
awk -v n="${#builds[@]}" -v names="${builds[*]}" '
  { k = cnt[$1]++; wall[$1, k] = $2 / 1e9; frames[$1] = $3; bytes[$1] = $4; raw[$1] = $5 }
  END {
    split(names, nm, " ")
    for (b = 0; b < n; ++b) {
      m = cnt[b]
      for (i = 0; i < m; ++i) s[i] = wall[b, i]
      for (i = 1; i < m; ++i) for (j = i; j > 0 && s[j - 1] > s[j]; --j) { t = s[j]; s[j] = s[j - 1]; s[j - 1] = t }
      med = (m % 2) ? s[int(m / 2)] : (s[m / 2 - 1] + s[m / 2]) / 2
      x[b] = 300 / 59.94 / med
      printf "capture_job: %s: %d runs, wall median %.3f s (best %.3f): %.2fx real time (best %.2fx); %d PNGs, %.1f KiB each, %.3f of raw RGB\n", \
             nm[b + 1], m, med, s[0], x[b], 300 / 59.94 / s[0], frames[b], bytes[b] / frames[b] / 1024, bytes[b] / frames[b] / raw[b]
    }
    for (b = 1; b < n; ++b) printf "capture_job: %s / %s speed: %.2f\n", nm[b + 1], nm[1], x[b] / x[0]
  }' "$work/rows"
