#!/usr/bin/env bash
# What slot saves cost the player's frames: kestravo on the demo disc with its
# title configuration and debug server, a save to slot 1 asked through the
# server every --every frames, and each frame's wall time read back from the
# server's frame_wall_ring. Prints the normal frame (median), the longest of
# the 12 frames after each save (median and worst over the saves), the run's
# wall and CPU time, and the same for a run without saves beside it (its
# longest of 12 frames taken at the frames the saves are asked at). In a
# window a frame's interval also holds the pacer's wait (the stamp's extra)
# and the window's present (the frame_present spans of host_span_ring): the
# frame's work, the interval less both, is given the same figures, and the
# present's own beside it; a save's waits stay in the work.
#   bench/slot_save_frames.sh [--frames N] [--every K] [--window] [--slow-sync MS] [BUILD]
#     (default: build, 12,000 frames, a save every 200 from frame 300; --window
#      runs in a paced window on its own X server through xvfb-run; --slow-sync
#      makes every fsync of the program wait MS milliseconds first, as a disk
#      busy with other writers does, so saves overlap their writes)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
frames=12000 every=200 window=0 slow=0 build="$root/build"
while [ $# -gt 0 ]; do
  case "$1" in
    --frames) frames=$2; shift 2 ;;
    --every) every=$2; shift 2 ;;
    --window) window=1; shift ;;
    --slow-sync) slow=$2; shift 2 ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    *) build=$(cd "$1" && pwd); shift ;;
  esac
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
preload=""
if [ "$slow" != 0 ]; then
  preload="$work/slow_sync.so"
  cc -shared -fPIC -O2 -o "$preload" "$root/bench/slow_sync_preload.c" -ldl
  echo "slot_save_frames: every fsync waits $slow ms first"
fi
echo "slot_save_frames: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at start"
python3 - "$build" "$work" "$frames" "$every" "$window" "$preload" "$slow" <<'EOF'
import json, os, resource, socket, statistics, subprocess, sys, time
build, work, frames, every, window = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5] == "1"
preload, slow_ms = sys.argv[6], float(sys.argv[7])

def free_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close(); return p

def ask(port, req):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall((json.dumps(req) + "\n").encode())
        buf = b""
        while not buf.endswith(b"\n"):
            d = s.recv(1 << 20)
            if not d: break
            buf += d
    return json.loads(buf)

def run(saves):
    d = os.path.join(work, "saves" if saves else "plain")
    os.makedirs(os.path.join(d, "cards"))
    port = free_port()
    args = [f"{build}/app/kestravo", "--bios", f"{build}/fixtures/bootrom.rom",
            "--disc", f"{build}/demo_disc/kestravo_demo.cue", "--game", f"{build}/demo_disc/kestravo_demo.game.toml",
            "--memcard-dir", os.path.join(d, "cards"), "--debug-port", str(port)]
    if window:
        args = ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24"] + args[:1] + ["--no-launcher"] + args[1:]
    else:
        args.insert(1, "--headless")
    log = open(os.path.join(d, "run.log"), "w")
    t0 = time.monotonic()
    env = dict(os.environ, HOME=d)
    if preload:
        env.update(LD_PRELOAD=preload, SLOW_SYNC_US=str(int(slow_ms * 1000)))
    p = subprocess.Popen(args, cwd=d, stdout=log, stderr=subprocess.STDOUT, env=env)
    asked, stamps, paced, presents, nxt = [], {}, {}, {}, 300
    # Only the frame is asked while the run goes (the ring holds 131,072
    # frames): the ring is read once at the end, then the program quits.
    while p.poll() is None:
        try:
            f = ask(port, {"cmd": "frame"}).get("frame", 0)
            if saves and f >= nxt and f < frames:
                ask(port, {"id": 1, "cmd": "savestate", "slot": 1, "op": "save"})
                asked.append(f)
                nxt = f + every
            if f >= frames:
                wall = time.monotonic() - t0
                v = ask(port, {"cmd": "frame_wall_ring", "from": 0, "n": 131072}).get("f", [])
                for i in range(0, len(v), 6):
                    stamps[v[i]] = v[i + 1]
                    paced[v[i]] = v[i + 3]
                sp = ask(port, {"cmd": "host_span_ring", "from": 0, "n": 65536}).get("events", [])
                for e in sp:
                    if e[1] == "frame_present":
                        presents[e[4] + 1] = presents.get(e[4] + 1, 0) + e[3]
                ask(port, {"cmd": "quit"})
                p.wait()
                break
        except (OSError, ValueError):
            pass
        time.sleep(0.05)
    ru = resource.getrusage(resource.RUSAGE_CHILDREN)
    ks = sorted(stamps)
    dur = {k: stamps[k] - stamps[j] for j, k in zip(ks, ks[1:]) if k == j + 1}
    # The interval ending at stamp k holds the pacer's wait stamped with k and
    # the present of the frame stamped k - 1.
    busy = {k: d - paced.get(k, 0) - presents.get(k, 0) for k, d in dur.items()}
    shown = {k: presents.get(k, 0) for k in dur}
    wait = sorted(paced.get(k, 0) for k in dur)
    # Without saves, the same statistic at the frames a save would be asked
    # at: the longest of 12 frames is above the median frame by the pacing's
    # own jitter, save or not.
    marks = asked if saves else list(range(300, frames, every))
    def figures(per):
        after = []
        for a in marks:
            w = [per[k] for k in range(a, a + 13) if k in per]
            if w: after.append(max(w) / 1000)
        return (statistics.median(per.values()) / 1000 if per else 0), after
    return (wall, ru.ru_utime + ru.ru_stime, figures(dur), figures(busy), figures(shown),
            (wait[len(wait) // 2] / 1000 if wait else 0), len(asked))

def longest(after):
    return f"median {statistics.median(after):.2f} ms, worst {max(after):.2f} ms" if after else "none"

cpu0 = 0.0
for saves in (False, True):
    wall, cpu, (normal, after), (wnormal, wafter), (pnormal, pafter), wait, n = run(saves)
    cpu, cpu0 = cpu - cpu0, cpu
    tag = "with" if saves else "no"
    where = f"{n} saves, the longest of the 12 frames after one" if saves else \
        f"the longest of the 12 frames after frames {every} apart from 300"
    print(f"slot_save_frames: {tag} saves: {frames} frames in {wall:.2f} s wall, {cpu:.2f} s CPU; "
          f"normal frame {normal:.2f} ms; {where}: {longest(after)}", flush=True)
    if window:
        print(f"slot_save_frames: {tag} saves: frame work (the interval less the pacer's wait, median {wait:.2f} ms, "
              f"and the present): normal {wnormal:.2f} ms; {where}: {longest(wafter)}; the present: normal "
              f"{pnormal:.2f} ms, longest of 12: {longest(pafter)}", flush=True)
EOF
echo "slot_save_frames: load average $(cut -d' ' -f1-3 /proc/loadavg) at end"
