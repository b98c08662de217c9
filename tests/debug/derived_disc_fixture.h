// A derived disc as a mod ships one, for the process tests that start the
// demo on it: the demo's data track as a single-file BIN/CUE, a copy with
// the font palette's white turned red (what the delta would produce), and
// a package naming both by digest with a stand-in decoder beside it.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "demo_debug_run.h"
#include "psx_host_hash.h"

namespace derived_disc {

namespace fs = std::filesystem;

// The demo's title configuration (its game id is what the package targets).
inline const char kGame[] =
    "[game]\nname = \"Kestravo demo\"\nid = \"KESTRAVO-DEMO\"\nexe = \"KSTV_000.01\"\nload_address = \"80010000\"\n"
    "entry_pc = \"80010000\"\ntext_size = \"00003000\"\nstack_base = \"801FFFF0\"\n"
    "[recompiler]\nseeds = \"seeds.txt\"\n";

inline const std::string kDemoDir = std::string(KV_BINARY_DIR) + "/demo_disc";

inline uint32_t le32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}

// The first sector of KSTV_000.01, from the root directory of the demo's volume.
inline uint32_t demo_exe_lba() {
    const std::string iso = kvtest::file_bytes(kDemoDir + "/kestravo_demo.iso");
    if (iso.size() < 17 * 2048) return 0;
    const uint32_t root = le32(iso, 16 * 2048 + 156 + 2);
    const std::string dir = iso.substr(size_t(root) * 2048, 2048);
    for (size_t at = 0; at < dir.size() && dir[at];) {
        const size_t len = uint8_t(dir[at]), name_len = uint8_t(dir[at + 32]);
        if (dir.compare(at + 33, name_len, "KSTV_000.01;1") == 0) return le32(dir, at + 2);
        at += len;
    }
    return 0;
}

// The user-data address of the font palette's white in KSTV_000.01 on the disc
// (the program's bytes follow its 2,048-byte header).
inline uint64_t white_on_disc() {
    const uint32_t addr = kvtest::demo_symbol("cluts.3") + 2;
    return uint64_t(demo_exe_lba()) * 2048 + (addr - 0x80010000u) + 2048;
}

inline std::string sha256_hex(const std::string& bytes) {
    uint8_t d[32];
    psx_sha256_compute(bytes.data(), bytes.size(), d);
    std::string s;
    for (uint8_t b : d) {
        static const char k[] = "0123456789abcdef";
        s += k[b >> 4];
        s += k[b & 15];
    }
    return s;
}

inline void write_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// The demo's data track alone as a single-file BIN/CUE, and a copy of it with
// the palette's white turned red: what a delta would produce.
struct DerivedFixture {
    fs::path dir, cue, changed;
    std::string changed_bytes;
    explicit DerivedFixture(const std::string& name) {
        dir = fs::current_path() / name;
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy_file(kDemoDir + "/kestravo_demo.bin", dir / "demo.bin");
        cue = dir / "demo.cue";
        write_file(cue, "FILE \"demo.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        changed_bytes = kvtest::file_bytes(dir / "demo.bin");
        const uint64_t at = white_on_disc();
        const size_t raw = size_t(at / 2048 * 2352 + 24 + at % 2048);
        changed_bytes[raw] = 0x1f;
        changed_bytes[raw + 1] = 0x00;
        changed = dir / "changed.bin";
        write_file(changed, changed_bytes);
    }
    ~DerivedFixture() { fs::remove_all(dir); }

    // A legacy-style package with its delta and digests, switched on; the
    // decoder `script` (a shell script body) beside it.
    std::function<void(const fs::path&)> package(const std::string& script, const fs::path& keep_cache = {}) const {
        const std::string out_sha = sha256_hex(changed_bytes), size = std::to_string(changed_bytes.size());
        return [=, this](const fs::path& install) {
            const fs::path pkg = install / "mods" / "installed" / "kv.derived" / "1.0.0";
            write_file(pkg / "disc.vcdiff", "delta bytes");
            write_file(pkg / "manifest.toml",
                       "format_version = 8\nid = \"kv.derived\"\nversion = \"1.0.0\"\n"
                       "name = \"Derived\"\n[[target]]\ngame_id = \"KESTRAVO-DEMO\"\n"
                       "[[derived_disc]]\npatch = \"disc.vcdiff\"\npatch_sha256 = \"" +
                           sha256_hex("delta bytes") + "\"\noutput_size = " + size + "\noutput_sha256 = \"" + out_sha +
                           "\"\n");
            write_file(install / "mods" / "state.toml",
                       "format_version = 2\n\n[[package]]\nid = \"kv.derived\"\nenabled = true\n");
            if (!script.empty()) {
                write_file(install / "decoder.sh", "#!/bin/sh\n" + script + "\n");
                fs::permissions(install / "decoder.sh", fs::perms::owner_all);
            }
            // Hard links keep the cached file's inode and times.
            if (!keep_cache.empty())
                for (const auto& e : fs::directory_iterator(keep_cache)) {
                    fs::create_directories(install / "mods" / "cache");
                    fs::create_hard_link(e.path(), install / "mods" / "cache" / e.path().filename());
                }
        };
    }
};

}  // namespace derived_disc
