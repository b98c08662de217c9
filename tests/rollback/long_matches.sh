#!/usr/bin/env bash
# The long whole-program checks, one a ctest entry so they overlap the rest
# of the suite (tests/rollback/extra.cmake registers them):
#   long_matches.sh BUILD_DIR selfcheck            the determinism self-check on the demo disc
#   long_matches.sh BUILD_DIR high_misprediction   a rollback match whose guesses go wrong nearly every tick
#   long_matches.sh BUILD_DIR long_idle            5,000 ticks on idle pads over a 40 ms link
#   long_matches.sh BUILD_DIR lossy                5,000 ticks over a lossy link with presses and self-tests
#   long_matches.sh BUILD_DIR long_pressed         the long pressed process cases of test_debug
#   long_matches.sh BUILD_DIR rbpeer               the toy console's link matrix, then the same over netem
set -euo pipefail
dir=$(cd "$1" && pwd)
section=$2
# N loopback UDP ports the kernel handed out just now, on one line.
udp_ports() {
  python3 -c 'import socket, sys
s=[socket.socket(socket.AF_INET,socket.SOCK_DGRAM) for _ in range(int(sys.argv[1]))]
[x.bind(("127.0.0.1",0)) for x in s]
print(" ".join(str(x.getsockname()[1]) for x in s))' "$1"
}
# N loopback TCP ports the kernel handed out just now, on one line.
tcp_ports() {
  python3 -c 'import socket, sys
s=[socket.socket() for _ in range(int(sys.argv[1]))]
[x.bind(("127.0.0.1",0)) for x in s]
print(" ".join(str(x.getsockname()[1]) for x in s))' "$1"
}
# Once the side whose debug server is on port $1 (process $2) has reached
# frame $3, presses Circle on it for four frames (a button no script holds)
# and stops it for three seconds: its last rows say Circle is held, and the
# other side runs the release's ticks on that guess, which the rows that
# come after the stop prove wrong.
stop_before_a_release() {  # debug-port pid frame
  python3 - "$@" <<'EOF_STOP' || true
import json, os, signal, socket, sys, time
port, pid, at = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
def ask(line):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
            s.sendall(line.encode() + b"\n")
            return json.loads(s.makefile().readline())
    except (OSError, ValueError):
        return {}
end = time.time() + 600
while time.time() < end and ask('{"cmd":"frame"}').get("frame", 0) < at:
    try:
        os.kill(pid, 0)
    except OSError:
        sys.exit(0)
    time.sleep(0.05)
ask('{"cmd":"press","buttons":"0xDFFF","frames":4}')
os.kill(pid, signal.SIGSTOP)
time.sleep(3)
os.kill(pid, signal.SIGCONT)
EOF_STOP
}
# A match that did not agree keeps its sides' logs in the build folder (the
# next such failure is otherwise found with nothing to read) and shows their
# ends.
keep_logs() {  # folder name
  local kept="$dir/rollback-failed/$2"
  rm -rf "$kept"
  mkdir -p "$dir/rollback-failed"
  mv "$1" "$kept"
  for l in "$kept"/*/run.log; do
    echo "--- the last lines of $l" >&2
    tail -n 25 "$l" >&2
  done
}
selfcheck() {
  # The determinism self-check on the demo disc with generated input: every
  # window's replays must equal each other and the recording.
  log=$(mktemp)
  PSX_RB_SELFCHECK=1 PSX_RB_SELFCHECK_INTERVAL=120 PSX_RB_SELFCHECK_MASH=1 "$dir/app/kestravo" --headless \
    --bios "$dir/fixtures/bootrom.rom" --disc "$dir/demo_disc/kestravo_demo.cue" --exit-at-frame 2400 >"$log" 2>&1
  passes=$(grep -c 'selfcheck win#[0-9]* PASS .* restore-drift 0/' "$log" || true)
  if grep -q 'selfcheck win#[0-9]* FAIL\|selfcheck win#[0-9]* aborted' "$log" || [ "$passes" -lt 5 ]; then
    grep 'psxmorvek: selfcheck' "$log" | grep -v 'load ambient' >&2
    rm -f "$log"
    echo "self-check: the demo disc did not replay exactly" >&2
    exit 1
  fi
  rm -f "$log"
  echo "self-check: $passes windows replayed exactly"
}
high_misprediction() {
  # Rollback play with guesses going wrong nearly every tick: two kestravo
  # processes over loopback on a slow link, each toggling Cross every few
  # frames. Each wrong guess opens an episode both sides prove (when both
  # begin at once the host's stands and the guest follows it); neither side
  # may diverge, and the digests both said agree. A tick's digest line comes
  # again when a replay commits it: the last one said for each tick counts.
  rb=$(mktemp -d)
  read -r pa pb <<<"$(udp_ports 2)"
  rb_side() {  # slot own-port toggle-period
    local side=$rb/$1 f down=1
    mkdir -p "$side/cards"
    for ((f = 60; f < 1200; f += $3)); do
      if ((down)); then echo "$f 1:CROSS"; else echo "$f 1:NONE"; fi
      down=$((1 - down))
    done >"$side/press.txt"
    local peer=()
    [ "$1" = 1 ] && peer=(--net-peer "127.0.0.1:$pa")
    PSX_NET_MODE=rb PSX_NET_LIVENESS_MS=5000 MNET_SIM_LATENCY_MS=120 MBE_RB_INVENT_GRACE_MS=0 \
      "$dir/app/kestravo" --headless --bios "$dir/fixtures/bootrom.rom" --disc "$dir/demo_disc/kestravo_demo.cue" \
      --memcard-dir "$side/cards" --exit-at-frame 1200 --input-script "$side/press.txt" --netplay --net-session-id 1 --net-slot "$1" \
      --net-bind "127.0.0.1:$2" "${peer[@]}" >"$side/run.log" 2>&1
  }
  rb_side 0 "$pa" 5 & host=$!
  rb_side 1 "$pb" 7 & guest=$!
  ok=1
  wait "$host" || ok=0
  wait "$guest" || ok=0
  for s in 0 1; do
    l=$rb/$s/run.log
    grep -o 'rb live dig local tick=[0-9]* core=[0-9a-f]*' "$l" |
      awk '{split($5, t, "="); last[t[2]] = $6} END {for (k in last) print k, last[k]}' | LC_ALL=C sort >"$rb/$s/dig.txt"
    grep -q 'psxmorvek: rb guess wrong tick=' "$l" || ok=0
    grep -q 'psxmorvek: rb episode commit ' "$l" || ok=0  # a tip hold's commit names no epoch
    ! grep -q 'FIRST CORE DIVERGE\|the match ends' "$l" || ok=0
  done
  # The side that stopped first said fewer lines: the common ticks must agree.
  n=$(LC_ALL=C join "$rb/0/dig.txt" "$rb/1/dig.txt" | wc -l)
  ((n >= 16)) || ok=0
  [ "$(LC_ALL=C join "$rb/0/dig.txt" "$rb/1/dig.txt" | awk '$2 != $3' | wc -l)" = 0 ] || ok=0
  if ((!ok)); then
    grep -h 'FIRST CORE DIVERGE\|rb prediction summary\|the match ends\|ABORT' "$rb"/*/run.log >&2 || true
    keep_logs "$rb" high-misprediction
    echo "rollback: the high-misprediction match did not agree" >&2
    exit 1
  fi
  echo "rollback: $n digests agreed over a high-misprediction match ($(grep -c 'psxmorvek: rb begin epoch=' "$rb/0/run.log") begun and $(grep -c 'psxmorvek: rb follow epoch=' "$rb/0/run.log") followed on the host, $(grep -c 'psxmorvek: rb begin epoch=' "$rb/1/run.log") and $(grep -c 'psxmorvek: rb follow epoch=' "$rb/1/run.log") on the guest; episodes from wrong guesses $(grep -c 'psxmorvek: rb guess wrong tick=' "$rb/0/run.log") and $(grep -c 'psxmorvek: rb guess wrong tick=' "$rb/1/run.log"); $(grep -ho 'rewinds=[0-9]*' "$rb"/*/run.log | tr '\n' ' '))"
  rm -rf "$rb"
}
long_idle() {
  # A long rollback match on idle pads: 5,000 ticks over a 40 ms link (about
  # 80 s paced). Every guess is right, so nothing may rewind or part; both
  # sides agree tick 0 once and carry the watermark to the end.
  rb=$(mktemp -d)
  read -r pa pb <<<"$(udp_ports 2)"
  long_side() {  # slot own-port
    local side=$rb/$1 peer=()
    mkdir -p "$side/cards"
    [ "$1" = 1 ] && peer=(--net-peer "127.0.0.1:$pa")
    PSX_NET_MODE=rb PSX_NET_LIVENESS_MS=5000 MNET_SIM_LATENCY_MS=40 \
      "$dir/app/kestravo" --headless --bios "$dir/fixtures/bootrom.rom" --disc "$dir/demo_disc/kestravo_demo.cue" \
      --memcard-dir "$side/cards" --exit-at-frame 5000 --netplay --net-session-id 1 --net-slot "$1" \
      --net-bind "127.0.0.1:$2" "${peer[@]}" >"$side/run.log" 2>&1
  }
  long_side 0 "$pa" & host=$!
  long_side 1 "$pb" & guest=$!
  ok=1 carried=0
  wait "$host" || ok=0
  wait "$guest" || ok=0
  for s in 0 1; do
    l=$rb/$s/run.log
    grep -o 'rb live dig local tick=.*' "$l" >"$rb/$s/dig.txt" || true
    [ "$(grep -c 'psxmorvek: rb boot dig0 synced core=' "$l")" = 1 ] || ok=0
    [ "$(grep -c 'psxmorvek: rb snap ring ready depth=40 snap_interval=16 tip_dense=8' "$l")" = 1 ] || ok=0
    ! grep -q 'FIRST CORE DIVERGE\|the match ends\|ABORT\|REFUSED\|rb rewind late input' "$l" || ok=0
    top=$(grep -o 'rb agreed ADVANCE [0-9]*→[0-9]*' "$l" | tail -n 1 | sed 's/.*→//')
    # A side whose peer's hashes always came first keeps no watermark of its
    # own (its agreed ticks are the confirmed ones): one side carries it.
    if [ -n "$top" ] && ((top >= 4800)); then carried=1; fi
  done
  ((carried)) || ok=0
  n=$(wc -l <"$rb/0/dig.txt"); m=$(wc -l <"$rb/1/dig.txt"); ((m < n)) && n=$m
  ((n >= 150)) || ok=0
  cmp -s <(head -n "$n" "$rb/0/dig.txt") <(head -n "$n" "$rb/1/dig.txt") || ok=0
  if ((!ok)); then
    grep -h 'FIRST CORE DIVERGE\|the match ends\|ABORT\|REFUSED\|rb agreed ADVANCE' "$rb"/*/run.log | tail -n 20 >&2 || true
    keep_logs "$rb" long
    echo "rollback: the 5,000-tick match did not agree" >&2
    exit 1
  fi
  echo "rollback: $n digests agreed over 5,000 ticks at 40 ms"
  rm -rf "$rb"
}
lossy() {
  # The same length over a lossy link (40 ms, 10 ms jitter, 5 % loss) with
  # Cross pressed and released on each side at irregular frames and the
  # host's determinism self-test rewinding every 500 ticks: guesses go wrong
  # and open episodes, every self-test opens one too, both sides prove each
  # (the other side follows it), and no tick may part. A tick's digest line
  # comes again when a replay commits it: the last one said for each tick is
  # compared.
  rb=$(mktemp -d)
  read -r pa pb <<<"$(udp_ports 2)"
  lossy_side() {  # slot own-port press-gap debug-port extra-env
    local side=$rb/$1 peer=() f down=1
    mkdir -p "$side/cards"
    for ((f = 300; f < 5000; f += $3 + f % 7)); do
      if ((down)); then echo "$f 1:CROSS"; else echo "$f 1:NONE"; fi
      down=$((1 - down))
    done >"$side/press.txt"
    [ "$1" = 1 ] && peer=(--net-peer "127.0.0.1:$pa")
    # The side's own process (its id is the one the caller stops).
    exec env PSX_NET_MODE=rb PSX_NET_LIVENESS_MS=5000 MNET_SIM_LATENCY_MS=40 MNET_SIM_JITTER_MS=10 MNET_SIM_LOSS_PCT=5 $5 \
      "$dir/app/kestravo" --headless --bios "$dir/fixtures/bootrom.rom" --disc "$dir/demo_disc/kestravo_demo.cue" \
      --memcard-dir "$side/cards" --exit-at-frame 5000 --input-script "$side/press.txt" --netplay --net-session-id 1 --net-slot "$1" \
      --net-bind "127.0.0.1:$2" "${peer[@]}" --debug-port "$4" >"$side/run.log" 2>&1
  }
  read -r da db <<<"$(tcp_ports 2)"
  lossy_side 0 "$pa" 23 "$da" PSX_RB_DET_SELFTEST=500 & host=$!
  lossy_side 1 "$pb" 31 "$db" "" & guest=$!
  # Whether the link alone makes a row late depends on how fast the sides
  # run: two slowed over the boot have the automatic delay grow past the
  # link's transit, and then no guess goes wrong. Each side also stops once
  # just before a release, so the other runs on a wrong guess at any speed.
  stop_before_a_release "$da" "$host" 1000
  stop_before_a_release "$db" "$guest" 1600
  ok=1
  wait "$host" || ok=0
  wait "$guest" || ok=0
  for s in 0 1; do
    l=$rb/$s/run.log
    ! grep -q 'FIRST CORE DIVERGE\|the match ends' "$l" || ok=0
    grep -q 'psxmorvek: rb episode commit' "$l" || ok=0
    grep -o 'rb live dig local tick=[0-9]* core=[0-9a-f]*' "$l" |
      awk '{split($5, t, "="); last[t[2]] = $6} END {for (k in last) print k, last[k]}' | LC_ALL=C sort >"$rb/$s/dig.txt"
  done
  grep -q 'psxmorvek: rb begin epoch=' "$rb/0/run.log" || ok=0
  grep -q 'psxmorvek: rb follow epoch=' "$rb/1/run.log" || ok=0
  # Episodes from wrong guesses, on either side.
  g=$(cat "$rb"/*/run.log | grep -c 'psxmorvek: rb guess wrong tick=' || true)
  ((g > 0)) || ok=0
  # The host's replays raise their targets over the inputs confirmed past
  # them, and the guest takes the raises.
  grep -q 'psxmorvek: rb ownership extend sim=' "$rb/0/run.log" || ok=0
  grep -q 'psxmorvek: rb tip-extend FOLLOW epoch=' "$rb/1/run.log" || ok=0
  n=$(LC_ALL=C join "$rb/0/dig.txt" "$rb/1/dig.txt" | wc -l)
  # Replayed ticks count against the 5,000 frames: with wrong guesses opening
  # episodes the match reaches about tick 4,000 (125 digest lines), so 100
  # leaves room for a slower host's extra episodes.
  ((n >= 100)) || ok=0
  [ "$(LC_ALL=C join "$rb/0/dig.txt" "$rb/1/dig.txt" | awk '$2 != $3' | wc -l)" = 0 ] || ok=0
  if ((!ok)); then
    grep -h 'FIRST CORE DIVERGE\|the match ends\|ABORT' "$rb"/*/run.log | tail -n 20 >&2 || true
    keep_logs "$rb" lossy
    echo "rollback: the lossy 5,000-tick match did not agree" >&2
    exit 1
  fi
  echo "rollback: $n digests agreed over 5,000 lossy ticks ($(grep -c 'psxmorvek: rb episode commit' "$rb/0/run.log") commits and $(grep -c 'psxmorvek: rb ownership extend sim=' "$rb/0/run.log") raised targets on the host, $g episodes from wrong guesses, $(grep -c 'psxmorvek: rb begin epoch=' "$rb/0/run.log")/$(grep -c 'psxmorvek: rb follow epoch=' "$rb/0/run.log") begun/followed on the host and $(grep -c 'psxmorvek: rb begin epoch=' "$rb/1/run.log")/$(grep -c 'psxmorvek: rb follow epoch=' "$rb/1/run.log") on the guest, $(grep -ho 'rewinds=[0-9]*' "$rb"/*/run.log | tr '\n' ' '))"
  rm -rf "$rb"
}
long_pressed() {
  # The rollback match's long process checks (NetplayRbLongProcess in
  # tests/debug, skipped by ctest): both sides over a rough link with Cross
  # pressed through their debug servers for 5,000 ticks, and a byte of A's
  # RAM written at tick 2,000 that the match repairs. About a minute each on
  # a loaded machine; the two run side by side.
  # Their folders are a fresh one's (a failed case keeps its sides' logs there).
  long_tmp=$(mktemp -d)
  long_pids=()
  for c in presses_over_a_rough_link a_write_parts_the_machines_at_2000; do
    TMPDIR=$long_tmp KV_LONG_MATCHES=1 "$dir/tests/test_debug" --gtest_filter="Cases/NetplayRbLongProcess.*/$c" \
      >"$long_tmp/$c.log" 2>&1 &
    long_pids+=($!)
  done
  ok=1
  for p in "${long_pids[@]}"; do wait "$p" || ok=0; done
  if ((!ok)); then
    grep -h -A3 'Failure\|FAILED' "$long_tmp"/*.log | head -n 60 >&2 || true
    echo "rollback: a long match check failed (logs in $long_tmp)" >&2
    exit 1
  fi
  rm -rf "$long_tmp"
  echo "rollback: the long pressed matches agreed (5,000 ticks over a rough link; a RAM write at 2,000 repaired)"
}
rbpeer() {
  # The rollback engine on the toy console (tests/rbpeer), over a matrix of
  # links: pairs of players at 0, 40 and 120 ms of latency with 0, 5 and 10 %
  # loss play 20,000 ticks of pads scripted from a seed, and each side's
  # digests must equal a lockstep run's of the same pads (from 40 ms up the
  # guesses go wrong and episodes correct them). Beside them, a fault on one
  # side at tick 5,000 (one abort and realign on each side, then equal) and a
  # movie window (played in lockstep, settled, still equal). The pads play D
  # ticks after their sample: 12 up to 40 ms, 24 at 120 ms, each with its
  # lockstep reference. All pairs run at once; a cell that fails keeps its logs.
  mx=$(mktemp -d)
  mx_ticks=20000
  mx_t0=$(date +%s)
  read -r -a mx_ports <<<"$(udp_ports 14)"
  mx_n=0
  mx_pair() {  # cell delay env host-args [both-args...]
    local cell=$mx/$1 delay=$2 env=$3 host=$4 port=${mx_ports[$mx_n]} t0 h g
    shift 4
    mkdir -p "$cell"
    t0=$(date +%s)
    local run=(--ticks "$mx_ticks" --seed 122 --press-gap 256 --delay "$delay" --deadline-ms 900000 "$@")
    # shellcheck disable=SC2086
    env $env "$dir/tests/rbpeer" --slot 0 --bind "127.0.0.1:$port" --digests "$cell/0.dig" "${run[@]}" $host \
      >"$cell/0.log" 2>&1 &
    h=$!
    # shellcheck disable=SC2086
    env $env "$dir/tests/rbpeer" --slot 1 --bind 127.0.0.1:0 --peer "127.0.0.1:$port" --digests "$cell/1.dig" \
      "${run[@]}" >"$cell/1.log" 2>&1 &
    g=$!
    local rh=0 rg=0
    wait "$h" || rh=$?
    wait "$g" || rg=$?
    echo "$rh $rg $(($(date +%s) - t0))" >"$cell/rc"
  }
  mx_cells=()
  mx_start() {  # cell ... (as mx_pair)
    mx_cells+=("$1")
    mx_pair "$@" &
    mx_n=$((mx_n + 1))
  }
  mx_start ls12 12 "" "" --lockstep 1
  mx_start ls24 24 "" "" --lockstep 1
  mx_start lsmovie 12 "" "" --lockstep 1 --media 8000:8600
  for lat in 0 40 120; do
    for loss in 0 5 10; do
      d=12
      ((lat >= 120)) && d=24
      mx_start "l${lat}_p$loss" "$d" "MNET_SIM_LATENCY_MS=$lat MNET_SIM_LOSS_PCT=$loss" ""
    done
  done
  mx_start fault 12 "MNET_SIM_LATENCY_MS=40" "--fault 5000"
  mx_start movie 12 "MNET_SIM_LATENCY_MS=40" "" --media 8000:8600
  wait
  mx_bad=()
  mx_field() {  # log field: the value of field= on the guesses line (0 when it is missing)
    local v
    v=$(grep -o "rbpeer: guesses .*" "$1" 2>/dev/null | grep -o " $2=[0-9]*" | cut -d= -f2 || true)
    echo "${v:-0}"
  }
  for c in "${mx_cells[@]}"; do
    cell=$mx/$c ref=ls12 why=""
    read -r rh rg secs <"$cell/rc"
    case $c in l120_*) ref=ls24 ;; movie) ref=lsmovie ;; ls*) ref=$c ;; esac
    [ "$rh $rg" = "0 0" ] || why="exit $rh/$rg"
    lines=$(cat "$cell/0.dig" 2>/dev/null | wc -l)
    [ -n "$why" ] || [ "$lines" = "$mx_ticks" ] || why="$lines digests"
    [ -n "$why" ] || cmp -s "$cell/0.dig" "$cell/1.dig" || why="the sides' digests differ"
    [ -n "$why" ] || cmp -s "$cell/0.dig" "$mx/$ref/0.dig" || why="the digests differ from the lockstep run's"
    eps=$(($(mx_field "$cell/0.log" episodes) + $(mx_field "$cell/1.log" episodes)))
    aborts="$(mx_field "$cell/0.log" aborts)+$(mx_field "$cell/1.log" aborts)"
    case $c in
      l0_*) ;;
      ls*) [ -n "$why" ] || [ "$eps" = 0 ] || why="a lockstep run had episodes" ;;
      *) [ -n "$why" ] || ((eps > 0)) || why="no episode" ;;
    esac
    if [ "$c" = fault ]; then
      for s in 0 1; do
        [ -n "$why" ] || [ "$(grep -c 'psxmorvek: rb episode ABORT — post core diverge' "$cell/$s.log")" = 1 ] ||
          why="side $s did not abort once"
        [ -n "$why" ] || [ "$(grep -c 'rbpeer: realign tick=' "$cell/$s.log")" = 1 ] || why="side $s did not realign once"
      done
      [ -n "$why" ] || grep -q 'rbpeer: fault applied tick=' "$cell/0.log" || why="the fault was not applied"
    fi
    if [ "$c" = movie ] || [ "$c" = lsmovie ]; then
      for s in 0 1; do
        for line in 'rb FMV rewind-defer ON' 'rb FMV settle until sim=' 'rb FMV lockstep RELEASE sim='; do
          [ -n "$why" ] || grep -q "psxmorvek: $line" "$cell/$s.log" || why="side $s said no \"$line\""
        done
      done
    fi
    echo "rbpeer matrix: $c: ${why:-$lines digests equal to lockstep}; episodes $eps, aborts $aborts; ${secs} s"
    [ -z "$why" ] || mx_bad+=("$c")
  done
  if ((${#mx_bad[@]})); then
    kept="$dir/rollback-failed/rbpeer-matrix"
    rm -rf "$kept"
    mkdir -p "$dir/rollback-failed"
    mv "$mx" "$kept"
    for c in "${mx_bad[@]}"; do
      for l in "$kept/$c"/*.log; do
        echo "--- the last lines of $l" >&2
        tail -n 15 "$l" >&2
        echo "--- the harness's own last lines there" >&2
        grep '^rbpeer:' "$l" | tail -n 20 >&2 || true
      done
    done
    echo "rbpeer matrix: ${mx_bad[*]} did not agree (logs in $kept)" >&2
    exit 1
  fi
  mx_ref=$(mktemp)
  cp "$mx/ls12/0.dig" "$mx_ref"
  rm -rf "$mx"
  echo "rbpeer matrix: ${#mx_cells[@]} pairs agreed in $(($(date +%s) - mx_t0)) s"
  # The same pads through the kernel's own impairments, where it allows them:
  # inside a user and network namespace of their own, the host and, in a
  # second namespace, the guest sit at the ends of a veth pair whose ends
  # delay, lose, reorder and duplicate datagrams (tc netem); both sides must
  # commit the lockstep run's digests (the matrix's reference, whose first
  # ticks these are). A kernel or system that refuses any
  # step skips this with a line.
  ns=$(mktemp -d)
  ns_ticks=5000
  ns_run() {  # folder rbpeer ticks (run inside the new namespaces)
    local out=$1 rbpeer=$2 ticks=$3 holder h g rh=0 rg=0
    local impair=(delay 40ms 10ms loss 5% reorder 10% duplicate 1%)
    ip link set lo up || { echo "the namespace has no loopback" >"$out/skip"; return 0; }
    unshare -n sleep 900 &
    holder=$!
    sleep 0.2
    if ! ip link add kva type veth peer name kvb 2>"$out/ns.err" || ! ip link set kvb netns "$holder" 2>>"$out/ns.err" ||
      ! ip addr add 10.89.0.1/24 dev kva || ! ip link set kva up ||
      ! nsenter -t "$holder" -n sh -c 'ip link set lo up && ip addr add 10.89.0.2/24 dev kvb && ip link set kvb up'; then
      echo "the veth pair was refused: $(head -c 200 "$out/ns.err")" >"$out/skip"
      kill "$holder"
      return 0
    fi
    if ! tc qdisc add dev kva root netem "${impair[@]}" 2>"$out/ns.err" ||
      ! nsenter -t "$holder" -n tc qdisc add dev kvb root netem "${impair[@]}" 2>>"$out/ns.err"; then
      echo "tc netem was refused: $(head -n 1 "$out/ns.err")" >"$out/skip"
      kill "$holder"
      return 0
    fi
    local run=(--ticks "$ticks" --seed 122 --press-gap 256 --delay 12 --deadline-ms 900000)
    "$rbpeer" --slot 0 --bind 10.89.0.1:17777 --digests "$out/0.dig" "${run[@]}" >"$out/0.log" 2>&1 &
    h=$!
    nsenter -t "$holder" -n "$rbpeer" --slot 1 --bind 10.89.0.2:17778 --peer 10.89.0.1:17777 --digests "$out/1.dig" \
      "${run[@]}" >"$out/1.log" 2>&1 &
    g=$!
    wait "$h" || rh=$?
    wait "$g" || rg=$?
    kill "$holder"
    echo "$rh $rg" >"$out/rc"
  }
  ns_why=""
  for tool in unshare nsenter ip tc; do
    command -v "$tool" >/dev/null || ns_why="no $tool here"
  done
  if [ -z "$ns_why" ]; then
    if ! unshare -Urn bash -c "$(declare -f ns_run); ns_run \"\$@\"" ns_run "$ns" "$dir/tests/rbpeer" "$ns_ticks" \
      2>"$ns/unshare.err"; then
      ns_why="the kernel refused the namespaces: $(head -n 1 "$ns/unshare.err")"
    elif [ -f "$ns/skip" ]; then
      ns_why=$(cat "$ns/skip")
    fi
  fi
  if [ -n "$ns_why" ]; then
    echo "rbpeer netns: skipped ($ns_why)"
  else
    read -r rh rg <"$ns/rc"
    if [ "$rh $rg" != "0 0" ] || ! cmp -s "$ns/0.dig" <(head -n "$ns_ticks" "$mx_ref") ||
      ! cmp -s "$ns/1.dig" "$ns/0.dig" || [ "$(wc -l <"$ns/0.dig")" != "$ns_ticks" ]; then
      kept="$dir/rollback-failed/rbpeer-netns"
      rm -rf "$kept"
      mkdir -p "$dir/rollback-failed"
      mv "$ns" "$kept"
      for l in "$kept"/[01].log; do
        echo "--- the last lines of $l" >&2
        tail -n 15 "$l" >&2
      done
      echo "rbpeer netns: the pair over the impaired veth did not commit the lockstep digests (exit $rh/$rg)" >&2
      exit 1
    fi
    echo "rbpeer netns: $ns_ticks digests over a veth pair with netem equal to lockstep; episodes $(grep -o ' episodes=[0-9]*' "$ns/0.log" | cut -d= -f2)"
  fi
  rm -rf "$ns" "$mx_ref"
}
case $section in
  selfcheck | high_misprediction | long_idle | lossy | long_pressed | rbpeer) "$section" ;;
  *) echo "long_matches: unknown section $section" >&2; exit 2 ;;
esac
