#!/usr/bin/env bash
# Resident memory of a headless demo run over many frames: starts kestravo
# (the project's boot ROM, the demo disc and its title configuration, no
# capture, unpaced) as a player does, and every quarter second (a twentieth without the server) reads the
# frame from its freeze heartbeat file and VmRSS and VmHWM from
# /proc/<pid>/status. --debug-server runs it with its debug server and reads
# the frame from there instead (the server's own histories then fill too).
# Prints RSS at the marked frames and the growth from frame 6,000 to the last
# one (the goal: under 4 MiB to frame 26,000).
#   bench/rss_flat.sh [--frames N] [--out FILE] [--debug-server] [BUILD]
#   (default: build, 26,000 frames)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
frames=26000
out=
build="$root/build"
server=0
while [ $# -gt 0 ]; do
  case "$1" in
    --frames) frames=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --debug-server) server=1; shift ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) build=$(cd "$1" && pwd); shift ;;
  esac
done
bin="$build/app/kestravo"
rom="$build/fixtures/bootrom.rom"
disc="$build/demo_disc/kestravo_demo.cue"
title="$build/demo_disc/kestravo_demo.game.toml"
for f in "$bin" "$rom" "$disc" "$title"; do
  [ -e "$f" ] || { echo "rss_flat: $f missing; build first" >&2; exit 1; }
done
work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/cards"
port=0
server_args=()
if [ "$server" = 1 ]; then
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  server_args=(--debug-port "$port")
fi
echo "rss_flat: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at start"
(cd "$work" && exec env HOME="$work" "$bin" --headless --bios "$rom" --disc "$disc" --game "$title" \
    --memcard-dir "$work/cards" "${server_args[@]}" --exit-at-frame "$frames" > "$work/run.log" 2>&1) &
pid=$!
samples="${out:-$work/samples.txt}"
python3 - "$pid" "$port" "$samples" "$work/psx_freeze_heartbeat.json" <<'EOF'
import json, os, socket, sys, time
pid, port, path, heartbeat = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]

def status():
    kb = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                k, _, v = line.partition(":")
                if k in ("VmRSS", "VmHWM"):
                    kb[k] = int(v.split()[0])
    except OSError:
        return None
    return kb if "VmRSS" in kb else None  # gone, or a zombie

def frame():
    if not port:
        # Rewritten whole (a rename) every 100 ms.
        with open(heartbeat) as f:
            return json.load(f)["frame_count"]
    # One request a connection, as the server answers.
    with socket.create_connection(("127.0.0.1", port), timeout=5) as sock:
        sock.sendall(b'{"cmd":"frame"}\n')
        return json.loads(sock.makefile("r").readline()).get("frame", 0)

with open(path, "w") as out:
    out.write("# frame rss_kib hwm_kib seconds\n")
    t0 = time.monotonic()
    while status() is not None:
        try:
            f = frame()
        except (OSError, ValueError, KeyError):
            time.sleep(0.1)
            continue
        kb = status()
        if kb is None:
            break
        out.write(f"{f} {kb.get('VmRSS', 0)} {kb.get('VmHWM', 0)} {time.monotonic() - t0:.2f}\n")
        out.flush()
        time.sleep(0.25 if port else 0.05)
EOF
wait "$pid" || true
pid=
echo "rss_flat: load average $(cut -d' ' -f1-3 /proc/loadavg) at end"
awk -v last="$frames" '
  /^#/ { next }
  { f[n] = $1; r[n] = $2; h[n] = $3; ++n }
  END {
    if (n == 0) { print "rss_flat: no samples"; exit 1 }
    split("600 5600 6000 10600 16000 20600 26000", marks, " ")
    for (m = 1; m in marks; ++m) {
      if (marks[m] > f[n - 1]) continue
      for (i = 0; i < n && f[i] < marks[m]; ++i) {}
      printf "rss_flat: frame %6d: RSS %7.1f MiB (high water %7.1f MiB)\n", f[i], r[i] / 1024, h[i] / 1024
      if (marks[m] == 6000) { base = r[i]; basef = f[i] }
    }
    printf "rss_flat: frame %6d: RSS %7.1f MiB (high water %7.1f MiB), last sample\n", f[n - 1], r[n - 1] / 1024, h[n - 1] / 1024
    if (basef) printf "rss_flat: growth from frame %d to %d: %.2f MiB\n", basef, f[n - 1], (r[n - 1] - base) / 1024
  }' "$samples"
