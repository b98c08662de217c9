#!/usr/bin/env bash
# Whole-process speed of the call-heavy guest program: starts kv-run-exe on
# build/fixtures/call_heavy.exe (the project's boot ROM, every real device)
# and times the whole process, start-up and exit included. Speed is guest
# seconds (the run's guest cycles over 33,868,800) per wall second of the
# process. With several build folders the runs alternate between them, all
# on the first folder's fixture, so their medians compare within one run.
#   bench/call_heavy.sh [--runs N] [BUILD...]   (default: build, 7 runs)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=7
builds=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    -h|--help) sed -n '2,7p' "$0"; exit 0 ;;
    *) builds+=("$(cd "$1" && pwd)"); shift ;;
  esac
done
[ ${#builds[@]} -gt 0 ] || builds=("$root/build")
first=${builds[0]}
rom="$first/fixtures/bootrom.rom"
exe="$first/fixtures/call_heavy.exe"
for f in "$rom" "$exe"; do
  [ -f "$f" ] || { echo "call_heavy: $f missing; build the mips_bootrom and mips_call_heavy targets" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "call_heavy: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at start"
for ((r = 0; r < runs; ++r)); do
  for ((b = 0; b < ${#builds[@]}; ++b)); do
    bin="${builds[$b]}/tools/run_exe/kv-run-exe"
    [ -x "$bin" ] || { echo "call_heavy: $bin missing" >&2; exit 1; }
    t0=$(date +%s%N)
    out=$("$bin" --bios "$rom" --timeout 600 "$exe")
    t1=$(date +%s%N)
    # "ran C guest cycles (G guest s) and I instructions in H host s"
    read -r cycles insns < <(sed -n 's/.* ran \([0-9]*\) guest cycles .* and \([0-9]*\) instructions .*/\1 \2/p' <<<"$out")
    echo "$b $cycles $insns $((t1 - t0))" >> "$work/rows"
  done
done
echo "call_heavy: load average $(cut -d' ' -f1-3 /proc/loadavg) at end"
awk -v n="${#builds[@]}" -v names="${builds[*]}" '
  { cyc[$1] = $2; ins[$1] = $3; k = cnt[$1]++; wall[$1, k] = $4 / 1e9 }
  END {
    split(names, nm, " ")
    for (b = 0; b < n; ++b) {
      m = cnt[b]
      for (i = 0; i < m; ++i) s[i] = wall[b, i]
      for (i = 1; i < m; ++i) for (j = i; j > 0 && s[j - 1] > s[j]; --j) { t = s[j]; s[j] = s[j - 1]; s[j - 1] = t }
      med = (m % 2) ? s[int(m / 2)] : (s[m / 2 - 1] + s[m / 2]) / 2
      gs = cyc[b] / 33868800.0
      x[b] = gs / med
      printf "call_heavy: %s: %d runs, %.1f M instructions, %.3f guest s; wall median %.3f s (best %.3f, worst %.3f): %.2fx real time (best %.2fx)\n", \
             nm[b + 1], m, ins[b] / 1e6, gs, med, s[0], s[m - 1], x[b], gs / s[0]
    }
    for (b = 1; b < n; ++b) printf "call_heavy: %s / %s: %.2f\n", nm[b + 1], nm[1], x[b] / x[0]
  }' "$work/rows"
