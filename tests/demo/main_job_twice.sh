#!/usr/bin/env bash
# Two main jobs in one folder (tools/run, headless, from the built program)
# give the same frames and sound: the second starts from an empty card
# folder although the first left the demo's card record in it.
#   main_job_twice.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
job() { bash "$src/tools/run" --no-build --build-dir "$build" --out "$work/job" > "$work/$1.txt" 2>&1 || { cat "$work/$1.txt"; exit 1; }; }
job first
cp -r "$work/job/capture" "$work/first"
cards=$(find "$work/job/cards" -type f | wc -l)
[ "$cards" -gt 0 ] || { echo "the first job left no card files"; exit 1; }
job second
grep -q "the job started from an empty card folder" "$work/second.txt" || { cat "$work/second.txt"; exit 1; }
frames=$(ls "$work/first" | grep -c '^frame_.*\.png$' || true)
[ "$frames" = 240 ] || { echo "the first job captured $frames frames, not 240"; exit 1; }
diff -r "$work/first" "$work/job/capture" > "$work/diff.txt" || { echo "the second job differs:"; head "$work/diff.txt"; exit 1; }
echo "two jobs, $frames frames and the sound alike"
