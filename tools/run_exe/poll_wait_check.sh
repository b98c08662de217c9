#!/usr/bin/env bash
# poll_wait_check.sh KV_RUN_EXE ROM EXE: the waits' run with poll skip off and
# on must end on the same cycle, instruction and result, and the one with it
# on must have skipped iterations.
set -euo pipefail
run() { "$2" --bios "$3" --poll-skip "$1" --dump 0x80001100:1 "$4"; }
off=$(run 0 "$@")
on=$(run 1 "$@")
end() { sed -n -e 's/.* ran \([0-9]*\) guest cycles.* and \([0-9]*\) instructions.*/\1 \2/p' -e '/^80001100:/p'; }
a=$(end <<<"$off")
b=$(end <<<"$on")
echo "off: $a" | tr '\n' ' '; echo
echo "on:  $b" | tr '\n' ' '; echo
[ -n "$a" ] && [ "$a" = "$b" ] || { echo "the runs differ"; exit 1; }
grep -q 'poll skip: 0 skip(s)' <<<"$off" || { echo "poll skip ran while off"; exit 1; }
iters=$(sed -n 's/.*poll skip: [0-9]* skip(s), \([0-9]*\) iteration(s).*/\1/p' <<<"$on")
[ "${iters:-0}" -gt 100000 ] || { echo "too few iterations skipped: ${iters:-none}"; exit 1; }
echo "skipped $iters iterations"
