#!/usr/bin/env bash
# Host instructions the interpreter spends on its speed rows, counted by
# callgrind, so that two builds compare on a loaded machine where seconds do
# not: BM_InterpCallSites/1, BM_InterpMix/1 and its tracking form
# BM_InterpMixPgxp/1 (one session each, inside kvtest::run_session) and,
# with --exe, the call-heavy program through
# kv-run-exe (inside psx_scheduler_run). Prints each row's host instructions
# (the program's also per guest instruction) and, with several build
# folders, each one's count over the first's (below 1: fewer instructions).
#   bench/interp_insns.sh [--exe] [BUILD...]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exe=0
builds=()
while [ $# -gt 0 ]; do
  case "$1" in
    --exe) exe=1; shift ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    *) builds+=("$(cd "$1" && pwd)"); shift ;;
  esac
done
[ ${#builds[@]} -gt 0 ] || builds=("$root/build")
command -v valgrind >/dev/null || { echo "interp_insns: valgrind missing (Debian package valgrind)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# count OUT TOGGLE CMD...: the instructions callgrind counted inside TOGGLE.
count() {
  local out=$1 toggle=$2
  shift 2
  valgrind --tool=callgrind --collect-atstart=no --toggle-collect="$toggle" --callgrind-out-file="$out" "$@" \
    > "$out.log" 2>&1 || { cat "$out.log" >&2; return 1; }
  sed -n 's/^summary: //p' "$out"
}

rows=("BM_InterpCallSites/1/" "BM_InterpMix/1/" "BM_InterpMixPgxp/1/")
for ((b = 0; b < ${#builds[@]}; ++b)); do
  dir=${builds[$b]}
  bench="$dir/bench/kestravo_bench"
  [ -x "$bench" ] || { echo "interp_insns: $bench missing" >&2; exit 1; }
  for row in "${rows[@]}"; do
    # One run each (a run under callgrind outlasts the minimum time).
    ir=$(count "$work/cg.$b" 'kvtest::run_session*' "$bench" --benchmark_filter="$row" --benchmark_min_time=0.01)
    echo "$b ${row%/} $ir -" >> "$work/rows"
  done
  if [ $exe -eq 1 ]; then
    run="$dir/tools/run_exe/kv-run-exe"
    ir=$(count "$work/cg.$b" 'psx_scheduler_run*' "$run" --bios "${builds[0]}/fixtures/bootrom.rom" --timeout 600 \
      "${builds[0]}/fixtures/call_heavy.exe")
    insns=$(sed -n 's/.* and \([0-9]*\) instructions .*/\1/p' "$work/cg.$b.log")
    echo "$b call_heavy.exe $ir i$insns" >> "$work/rows"
  fi
done
awk -v names="${builds[*]}" '
  BEGIN { split(names, nm, " ") }
  {
    key = $2; ir[$1, key] = $3; extra[$1, key] = $4
    if (!(key in seen)) { seen[key] = 1; order[++n] = key }
    if ($1 + 1 > nb) nb = $1 + 1
  }
  END {
    for (k = 1; k <= n; ++k) {
      key = order[k]
      for (b = 0; b < nb; ++b) {
        if (!((b, key) in ir)) continue
        e = extra[b, key]
        per = ""
        if (substr(e, 1, 1) == "i") per = sprintf(", %.1f a guest instruction", ir[b, key] / substr(e, 2))
        printf "interp_insns: %s: %s: %.1f M host instructions%s", nm[b + 1], key, ir[b, key] / 1e6, per
        if (b > 0) printf " (%.4f of %s)", ir[b, key] / ir[0, key], nm[1]
        printf "\n"
      }
    }
  }' "$work/rows"
