#!/usr/bin/env python3
"""A stand-in for the BIOS module build script: writes a small shared object
with the four BIOS module exports for the image named by --dump, using the
compiler named by --gcc (or cc).

Its behaviour comes from fake_build.cfg in the --toolchain folder, lines of
key=value: hash (the code-generation hash the module reports, default the
host's), mode (ok, noexports, nofile, fail). Every run appends one line to
builds.log in that folder."""
import argparse
import os
import subprocess
import sys
import zlib

SOURCE = r"""
#include <stdint.h>
typedef struct {
    uint32_t kbless_ram_lo, kbless_ram_hi, kbless_rom_off, shell_entry_phys, deliver_event_ret;
    uint32_t size, crc32, image_wordsum;
    const char* sha256;
    const char* image_id;
    uint32_t bundled;
} Image;
typedef struct {
    const Image* image;
    void (*dispatch)(void*, uint32_t);
    void (*dispatch_call)(void*, uint32_t, uint32_t);
    const void* bodies;
    uint32_t body_count;
    const void* ranges;
    uint32_t range_count;
} Backend;
static void run(void* c, uint32_t pc) { (void)c; (void)pc; }
static void call(void* c, uint32_t pc, uint32_t ret) { (void)c; (void)pc; (void)ret; }
static Image image = {0x500, 0x4BA0, 0x1E4D4, 0x30000, 0, 0x80000, CRC, 0, "", "FAKE_%(stem)s", 0};
static Backend backend = {&image, run, call, 0, 0, 0, 0};
uint32_t psx_bios_module_abi(void) { return 3; }
#ifndef NO_EXPORTS
uint32_t psx_bios_module_codegen_hash(void) { return HASH; }
int psx_bios_module_init(const void* overlay, const uint32_t* callbacks) {
    (void)overlay;
    return callbacks && callbacks[0] == 200;
}
Backend* psx_bios_module_backend(void) { return &backend; }
#endif
"""


def main():
    p = argparse.ArgumentParser()
    for opt in ("--dump", "--toolchain", "--stem", "--out", "--flavor", "--arch-abi", "--compiler", "--gcc", "--tcc"):
        p.add_argument(opt)
    a = p.parse_args()
    cfg = {"hash": "0x3F5FCE5F", "mode": "ok"}
    path = os.path.join(a.toolchain, "fake_build.cfg")
    if os.path.exists(path):
        for line in open(path):
            if "=" in line:
                k, v = line.strip().split("=", 1)
                cfg[k] = v
    with open(os.path.join(a.toolchain, "builds.log"), "a") as log:
        log.write(" ".join(sys.argv[1:]) + "\n")
    print("dump: reading " + a.dump, flush=True)
    crc = zlib.crc32(open(a.dump, "rb").read()) & 0xFFFFFFFF
    print("emit: translating", flush=True)
    print("  compile: " + (a.gcc or "cc"), flush=True)
    if cfg["mode"] == "fail":
        print("error: the compiler gave up", file=sys.stderr, flush=True)
        return 3
    if cfg["mode"] != "nofile":
        src = a.out + ".c"
        with open(src, "w") as f:
            f.write(SOURCE % {"stem": a.stem})
        defs = ["-DCRC=0x%08Xu" % crc, "-DHASH=%su" % cfg["hash"]]
        if cfg["mode"] == "noexports":
            defs.append("-DNO_EXPORTS")
        subprocess.check_call([a.gcc or "cc", "-shared", "-fPIC", "-O1"] + defs + ["-o", a.out, src])
        os.remove(src)
    print("self-check: ok", flush=True)
    print("PSX_BIOS_MODULE_PUBLISHED", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
