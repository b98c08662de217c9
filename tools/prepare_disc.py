#!/usr/bin/env python3
"""Converts a raw disc dump of 2448-byte sectors (2352 bytes of sector and
96 of subchannel each) into the MODE2/2352 image the game boots:
"Tavr Arena Legends (USA).bin" and its .cue in --out-dir. The subchannel
bytes are dropped. A dump whose size is not a non-zero multiple of 2448
bytes is refused with exit status 2 and the reason on standard error.

usage: prepare_disc.py DUMP --out-dir FOLDER
"""
import argparse
import os
import stat
import sys

RAW = 2448
SECTOR = 2352
NAME = "Tavr Arena Legends (USA)"


def refuse(why):
    print("prepare_disc: %s" % why, file=sys.stderr)
    sys.exit(2)


def main():
    parser = argparse.ArgumentParser(description="Convert a 2448-byte-sector dump to a MODE2/2352 .bin and .cue.")
    parser.add_argument("dump")
    parser.add_argument("--out-dir", required=True)
    args = parser.parse_args()
    try:
        st = os.stat(args.dump)
    except OSError as e:
        refuse("cannot read %s: %s" % (args.dump, e.strerror))
    if not stat.S_ISREG(st.st_mode):
        refuse("%s is not a regular file" % args.dump)
    if st.st_size == 0 or st.st_size % RAW:
        refuse("%s is %d bytes, not a whole number of %d-byte sectors" % (args.dump, st.st_size, RAW))
    os.makedirs(args.out_dir, exist_ok=True)
    bin_path = os.path.join(args.out_dir, NAME + ".bin")
    cue_path = os.path.join(args.out_dir, NAME + ".cue")
    sectors = st.st_size // RAW
    # Written beside the result and renamed over it, so a stopped conversion
    # never leaves a half image under the real name.
    tmp = bin_path + ".part"
    with open(args.dump, "rb") as src, open(tmp, "wb") as dst:
        for _ in range(sectors):
            raw = src.read(RAW)
            if len(raw) != RAW:
                os.unlink(tmp)
                refuse("%s ended early" % args.dump)
            dst.write(raw[:SECTOR])
    os.replace(tmp, bin_path)
    cue = 'FILE "%s.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n' % NAME
    with open(cue_path + ".part", "w", encoding="ascii") as f:
        f.write(cue)
    os.replace(cue_path + ".part", cue_path)
    print("prepare_disc: %d sectors -> %s" % (sectors, bin_path))


if __name__ == "__main__":
    main()
