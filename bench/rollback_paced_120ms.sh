#!/bin/sh
# Rollback as two players wait on it over a slow link: two paced windowed
# kestravo under one Xvfb, a rollback match over loopback through the link
# simulator (120 ms one way, 10 ms jitter, 5 % loss), each side's Cross
# pressed and released every 3-9 frames through its debug server for the
# run's length (default 120 s). Prints each side's frames a second per 10 s
# window and its present gap p95 (from PSX_FPS_TELEMETRY), the episodes it
# began and followed, the ticks it replayed, and whether the digests both
# said agree. Goal: 60 frames a second on both sides in every window after
# the first, digests equal.
#   bench/rollback_paced_120ms.sh BUILD_DIR [SECONDS] [LATENCY_MS]
set -eu
build=$(cd "${1:?usage: rollback_paced_120ms.sh BUILD_DIR [SECONDS] [LATENCY_MS]}" && pwd)
secs=${2:-120}
latency=${3:-120}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
SDL_AUDIODRIVER=dummy LIBGL_ALWAYS_SOFTWARE=1 timeout $((secs + 240)) \
    xvfb-run -a -s "-screen 0 1280x1024x24" python3 - "$build" "$work" "$secs" "$latency" <<'EOF'
import json, os, random, re, signal, socket, subprocess, sys, threading, time

build, work, secs, latency = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]


def free_port(kind):
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


def ask(port, cmd, timeout=2.0):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as c:
            c.sendall((json.dumps(cmd) + "\n").encode())
            data = b""
            while b"\n" not in data:
                b = c.recv(65536)
                if not b:
                    break
                data += b
        return json.loads(data.decode().split("\n")[0])
    except (OSError, ValueError):
        return {}


udp = [free_port(socket.SOCK_DGRAM), free_port(socket.SOCK_DGRAM)]
dbg = [free_port(socket.SOCK_STREAM), free_port(socket.SOCK_STREAM)]
env = dict(os.environ, PSX_NET_MODE="rb", MNET_SIM_LATENCY_MS=latency, MNET_SIM_JITTER_MS="10",
           MNET_SIM_LOSS_PCT="5", MBE_RB_INVENT_GRACE_MS="0", PSX_FPS_TELEMETRY="1", PSX_NETPLAY_TIMING="1",
           PSX_NET_LIVENESS_MS="10000")
procs, logs = [], []
for slot in (0, 1):
    side = os.path.join(work, str(slot))
    os.makedirs(os.path.join(side, "cards"))
    args = [os.path.join(build, "app", "kestravo"), "--no-launcher", "--bios", os.path.join(build, "fixtures", "bootrom.rom"),
            "--disc", os.path.join(build, "demo_disc", "kestravo_demo.cue"), "--memcard-dir",
            os.path.join(side, "cards"), "--debug-port", str(dbg[slot]), "--netplay", "--net-session-id", "1",
            "--net-slot", str(slot), "--net-bind", "127.0.0.1:%d" % udp[slot]]
    if slot == 1:
        args += ["--net-peer", "127.0.0.1:%d" % udp[0]]
    logs.append(os.path.join(side, "run.log"))
    procs.append(subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=side))
    # Each line keeps the milliseconds since the start at which it came, to
    # read where a side's time went.
    def stamp(out, name, t0=time.time()):
        with open(name, "w") as f:
            for line in out:
                f.write("%8d %s" % ((time.time() - t0) * 1000, line.decode(errors="replace")))
    threading.Thread(target=stamp, args=(procs[-1].stdout, logs[-1]), daemon=True).start()

# Both sides answer their debug servers and play before the clock starts.
deadline = time.time() + 60
while time.time() < deadline and any(ask(p, {"cmd": "frame"}).get("frame", 0) < 30 for p in dbg):
    time.sleep(0.2)
stop = time.time() + secs
start_frames = [ask(p, {"cmd": "frame"}).get("frame", 0) for p in dbg]


def presser(slot):
    # Cross held 3-9 frames, then released 3-9 frames, counted on this side's
    # own frames so a slow side still sees its pad change every few frames.
    r = random.Random(slot + 1)
    port = dbg[slot]
    while time.time() < stop:
        at = ask(port, {"cmd": "frame"}).get("frame", 0)
        hold, gap = r.randint(3, 9), r.randint(3, 9)
        ask(port, {"cmd": "press", "buttons": "0xBFFF", "frames": hold})
        while time.time() < stop and ask(port, {"cmd": "frame"}).get("frame", 0) < at + hold + gap:
            time.sleep(0.004)


stalls = [{}, {}]


def sampler():
    # What each side's admission waits on, sampled every 50 ms.
    while time.time() < stop:
        for slot in (0, 1):
            tag = ask(dbg[slot], {"cmd": "netplay_status"}).get("stall", "?") or "admitted"
            stalls[slot][tag] = stalls[slot].get(tag, 0) + 1
        time.sleep(0.05)


threads = [threading.Thread(target=presser, args=(s,)) for s in (0, 1)] + [threading.Thread(target=sampler)]
for t in threads:
    t.start()
for t in threads:
    t.join()
end_frames = [ask(p, {"cmd": "frame"}).get("frame", 0) for p in dbg]
for p in procs:
    p.send_signal(signal.SIGTERM)
for p in procs:
    try:
        p.wait(20)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
time.sleep(0.5)

fps_line = re.compile(r"\[FPS\] game: ([0-9.]+) fps .*replay=(\d+)% present_gap_p95=(\d+) ms")
dig_line = re.compile(r"rb live dig local tick=(\d+) (core=\S+ av=\S+ cd=\S+ spu=\S+ mdec=\S+)")
digs, worst = [], []
for slot, name in enumerate(logs):
    text = open(name, errors="replace").read()
    found = [(float(m.group(1)), int(m.group(3)), int(m.group(2))) for m in fps_line.finditer(text)]
    samples = [(f, g) for f, g, _ in found]
    windows = [samples[i:i + 10] for i in range(0, len(samples) - len(samples) % 10 or 1, 10)]
    fps = ["%.1f" % (sum(f for f, _ in w) / len(w)) for w in windows if w]
    gaps = sorted(g for _, g in samples[10:]) or [0]
    p95 = gaps[min(len(gaps) - 1, int(len(gaps) * 0.95))]
    d = {}
    for m in dig_line.finditer(text):
        d[int(m.group(1))] = m.group(2)
    digs.append(d)
    worst.append(min((float(x) for x in fps[1:]), default=0.0))
    print("side %d: %d ticks in %d s (%.1f fps); fps per 10 s: %s; present gap p95 %d ms; episodes begun %d, "
          "followed %d; replayed ticks ~%d" % (
              slot, end_frames[slot] - start_frames[slot], secs, (end_frames[slot] - start_frames[slot]) / secs,
              " ".join(fps), p95, text.count("psxmorvek: rb begin epoch="), text.count("psxmorvek: rb follow epoch="),
              round(sum(f * r / 100.0 for f, _, r in found))))
for slot in (0, 1):
    n = sum(stalls[slot].values()) or 1
    print("side %d admission: %s" % (slot, ", ".join("%s %d%%" % (k, 100 * v // n) for k, v in
                                                    sorted(stalls[slot].items(), key=lambda kv: -kv[1]))))
common = sorted(set(digs[0]) & set(digs[1]))
differ = [t for t in common if digs[0][t] != digs[1][t]]
print("digests: %d common ticks, %d differ; diverged lines: %d" % (
    len(common), len(differ), sum(open(n, errors="replace").read().count("FIRST CORE DIVERGE") for n in logs)))
print("slowest window after the first: %.1f and %.1f fps (goal 60)" % (worst[0], worst[1]))
if os.environ.get("KEEP_LOGS"):
    for slot, name in enumerate(logs):
        subprocess.run(["cp", name, os.path.join(os.environ["KEEP_LOGS"], "side%d.log" % slot)])
sys.exit(1 if differ or not common else 0)
EOF
