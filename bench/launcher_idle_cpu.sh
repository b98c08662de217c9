#!/bin/sh
# The idle launcher's cost: for each page (Home with the demo disc, Settings,
# Controller, Netplay), the launcher is opened in a 1280x800 Xvfb on Mesa's
# software GL, its script goes to the page and rests, and once its first frame
# was shown the whole process's user + system CPU time (/proc/PID/stat) is
# read over 10 s. The goal is under 3 % of one core on every page.
#
# usage: bench/launcher_idle_cpu.sh [BUILD_DIR]   (default: build)
set -eu
build=$(cd "${1:-build}" && pwd)
exe="$build/app/kestravo"
cue="$build/demo_disc/kestravo_demo.cue"
[ -x "$exe" ] || { echo "no program at $exe" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "Xvfb is not installed" >&2; exit 2; }
work=$(mktemp -d)
xvfb_pid=
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# The program in a fresh folder laid out as the build's (boot ROM, fonts).
mkdir -p "$work/app"
ln "$exe" "$work/app/kestravo" 2>/dev/null || cp "$exe" "$work/app/kestravo"
cp "$build/app/bootrom.rom" "$work/app/" 2>/dev/null || true
[ -d "$build/app/assets" ] && cp -r "$build/app/assets" "$work/app/"

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(cat "$work/display")"
ticks=$(getconf CLK_TCK)
seconds=10
worst=0

cpu_ticks() { # utime + stime of the process
    sed 's/^.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'
}

for page in dashboard settings controller netplay_mode; do
    log="$work/$page.log"
    rm -rf "$work/home" && mkdir -p "$work/home"
    (cd "$work" && exec env -i HOME="$work/home" PATH=/usr/bin:/bin DISPLAY="$display" SDL_AUDIODRIVER=dummy \
        LIBGL_ALWAYS_SOFTWARE=1 PSX_LAUNCHER_BOOT_TIMING=1 LQV_SCRIPT="view:$page;wait:5;rest" \
        "$work/app/kestravo" --launcher --disc "$cue") >"$log" 2>&1 &
    pid=$!
    for _ in $(seq 300); do grep -q "mui:first_swap" "$log" && break; sleep 0.1; done
    sleep 1  # the script's few frames and the three after its last input
    before=$(cpu_ticks "$pid")
    sleep "$seconds"
    after=$(cpu_ticks "$pid")
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pct=$(awk -v a="$after" -v b="$before" -v t="$ticks" -v s="$seconds" 'BEGIN { printf "%.2f", (a - b) * 100 / t / s }')
    echo "launcher idle on $page: $pct % of one core over ${seconds} s"
    worst=$(awk -v w="$worst" -v p="$pct" 'BEGIN { print (p > w) ? p : w }')
done
verdict=$(awk -v w="$worst" 'BEGIN { print (w < 3) ? "met" : "NOT met" }')
echo "worst page: $worst % (goal under 3 %: $verdict)"
