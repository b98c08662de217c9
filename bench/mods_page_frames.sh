#!/bin/sh
# The Mods page as a player waits on it: the built launcher under Xvfb shows
# each view for 600 frames (LQV_SCRIPT "wait:600") with one installed
# manifest of N [[feature]] entries (default 10,000), and once with an empty
# mods folder for the window's own cost. Prints seconds and frames a second
# per case, for the whole process and for the page once shown. Goal: 60
# frames a second with 10,000 features on both views.
#   bench/mods_page_frames.sh BUILD_DIR [FEATURES]
set -eu
build=$(cd "${1:?usage: mods_page_frames.sh BUILD_DIR [FEATURES]}" && pwd)
features=${2:-10000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -a "$build/app/kestravo" "$build/app/mods" "$work/"
python3 - "$work/big.toml" "$features" <<'EOF'
import sys
text = 'format_version = 10\nid = "kv.big"\nversion = "1.0.0"\nname = "Big"\n[[target]]\ngame_id = "*"\n'
for i in range(int(sys.argv[2])):
    text += '[[feature]]\nid = "f%d"\nname = "Feature %d"\ndefault_enabled = false\n' % (i, i)
open(sys.argv[1], "w").write(text)
EOF
# One launcher run showing view $1 for $2 frames; prints its wall seconds.
timed() {
    start=$(date +%s.%N)
    HOME="$work" SDL_AUDIODRIVER=dummy LIBGL_ALWAYS_SOFTWARE=1 LQV_SCRIPT="view:mods;mods-tab:$1;wait:$2;quit" \
        timeout 600 xvfb-run -a -s "-screen 0 1280x1024x24" "$work/kestravo" --launcher \
        --bios "$build/fixtures/bootrom.rom" --disc "$build/demo_disc/kestravo_demo.cue" >/dev/null 2>&1
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}
# The whole process's rate, and the page's own once it is shown: the same
# run for one frame gives the start-up (Xvfb, the launcher, reading the
# manifest), which the 599 later frames do not wait on.
run() {
    whole=$(timed "$2" 600)
    first=$(timed "$2" 1)
    echo "$1 $whole s, $(echo "scale=1; 600 / $whole" | bc) frames/s whole;" \
        "start-up $first s, $(echo "scale=1; 599 / ($whole - $first)" | bc) frames/s shown"
}
run "empty mods folder, packages view:" 0
run "empty mods folder, features view:" 1
mkdir -p "$work/mods/installed/kv.big/1.0.0"
mv "$work/big.toml" "$work/mods/installed/kv.big/1.0.0/manifest.toml"
run "$features features, packages view:" 0
run "$features features, features view:" 1
