// Overlay code captured and compiled by the running program: a title with
// `overlay_cache` on a copy of kestravo with its overlay_toolchain folder
// captures the function it copies into RAM, compiles it in the background
// with the C compiler on PATH, loads the shard in the same run once the
// compile ends and calls it natively once it has given the interpreter's
// results; the next run calls it natively from the start, with the
// interpreter's results, frame by frame.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <nlohmann/json.hpp>

#include "kestravo_process.h"
#include "psx_host_hash.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

struct Title {
    InstallTree tree;
    fs::path dir, exe;
    std::string path = "/usr/bin:/bin";  // the program's PATH
    explicit Title(const std::string& extra_toml = "", const std::string& program = "overlay_calls.exe") {
        dir = tree.shared / "install";
        exe = tree.install(dir);
        fs::copy(fs::path(KV_KESTRAVO_BIN).parent_path() / "overlay_toolchain", dir / "overlay_toolchain",
                 fs::copy_options::recursive);
        fs::create_directories(tree.root / "home");
        write_fixture_title(dir, program, "[runtime]\noverlay_cache = true\n" + extra_toml);
    }
    void start(kvtest::KestravoProcess& k, const std::vector<std::string>& env_extra,
               const std::string& log = "run.log") const {
        std::vector<std::string> env = {"HOME=" + (tree.root / "home").string(), "PATH=" + path};
        env.insert(env.end(), env_extra.begin(), env_extra.end());
        k.start({exe.string(), "--headless", "--bios", (dir / "bios.rom").string(), "--disc",
                 (dir / "disc.iso").string(), "--debug-port", std::to_string(k.port())},
                env, tree.root, tree.root / log);
    }
};

nlohmann::json ask(const kvtest::KestravoProcess& k, const char* cmd) {
    return k.ask(std::string("{\"id\":1,\"cmd\":\"") + cmd + "\"}");
}

// Polls the driver's status from frame `first` until `done` holds or the run
// passes `last_frame`. A guest slower than a stride (a loaded host, the
// compiler beside it) is asked again from where it stands while it still
// moves; one that stopped ends the wait.
nlohmann::json status_when(const kvtest::KestravoProcess& k, uint64_t last_frame,
                           const std::function<bool(const nlohmann::json&)>& done, uint64_t first = 60) {
    nlohmann::json s;
    uint64_t seen = 0;
    for (uint64_t f = first; f <= last_frame;) {
        const bool reached = k.reach_frame(f);
        s = ask(k, "autocompile_status");
        if (!s.is_object() || done(s)) break;
        uint64_t at = f;
        if (!reached) {
            at = k.ask(std::string("{\"cmd\":\"frame\"}")).value("frame", uint64_t(0));
            if (at <= seen) break;
        }
        seen = at;
        f = at + std::max<uint64_t>(30, at / 10);
    }
    return s;
}

struct Outcome {
    std::string block;
    std::vector<std::string> fingerprints;  // frames 100-400: guest writes, MMIO and cycles
    nlohmann::json loader, shadow, detail, diff_on, diff_off;
    std::string log;
};

Outcome second_run(const Title& t, const std::vector<std::string>& env) {
    kvtest::KestravoProcess k;
    t.start(k, env, "second.log");
    Outcome o;
    EXPECT_TRUE(k.reach_frame(420)) << read_text(t.tree.root / "second.log");
    o.block = k.ask(std::string("{\"id\":2,\"cmd\":\"read_ram\",\"addr\":\"0x80140000\",\"len\":12}")).value("hex", "");
    const nlohmann::json fp =
        k.ask(std::string("{\"id\":3,\"cmd\":\"frame_fingerprint\",\"frame_lo\":100,\"frame_hi\":400,\"count\":400}"));
    for (const auto& e : fp.value("entries", nlohmann::json::array()))
        o.fingerprints.push_back(e.value("wr", "") + e.value("ws", "") + e.value("mmio", "") +
                                 std::to_string(e.value("cyc", 0ull)));
    o.loader = ask(k, "overlay_loader_status");
    o.shadow = ask(k, "overlay_shadow_dump").value("shadow", nlohmann::json());
    o.detail = ask(k, "overlay_shadow_detail").value("detail", nlohmann::json());
    o.diff_on = ask(k, "overlay_diff_on");
    o.diff_off = ask(k, "overlay_diff_off");
    k.quit_and_reap();
    o.log = read_text(t.tree.root / "second.log");
    return o;
}

}  // namespace

// A capture store that is not one this program writes is set aside as
// ".bad" with one line saying why, before the run's first capture replaces
// it; a sound one is kept as it was found.
TEST(OverlayAutocompileProcess, ADamagedCaptureStoreIsKeptAsBadWithALine) {
    Title t;
    const fs::path store = t.dir / "overlay_captures.json";
    const fs::path bad = t.dir / "overlay_captures.json.bad";
    const fs::path outside = t.tree.root / "outside.json";
    write_text(outside, "[]");
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string why;
    };
    const Case cases[] = {
        {"random bytes", [&] { write_text(store, std::string("\x93\x1f{\"\x00zz", 7)); }, "not JSON"},
        {"1 GiB",
         [&] {
             write_text(store, "[]");
             fs::resize_file(store, uintmax_t(1) << 30);
         },
         "1073741824 bytes, more than the 134217728-byte limit for the overlay capture store"},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(store.c_str(), 0600), 0); }, "not a regular file"},
        {"too deep", [&] { write_text(store, std::string(100000, '[') + std::string(100000, ']')); },
         "nested deeper than a capture store"},
        {"wrong types",
         [&] { write_text(store, R"([{"schema":"psxmorvek overlay capture v3","load_addr":5,"size":"x"}])"); },
         "a capture without the fields of its schema"},
        {"a link", [&] { fs::create_symlink(outside, store); }, "a link, not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(store);
        fs::remove(bad);
        c.make();
        kvtest::KestravoProcess k;
        t.start(k, {"PSX_OVERLAY_AUTOCOMPILE_OFF=1"});
        EXPECT_TRUE(k.reach_frame(30)) << read_text(t.tree.root / "run.log");
        k.quit_and_reap();
        const std::string log = read_text(t.tree.root / "run.log");
        const std::string line = "psxmorvek: overlay capture store " + store.string() + " refused (" + c.why +
                                 "); kept as " + bad.string() + "\n";
        EXPECT_NE(log.find(line), std::string::npos) << log;
        std::error_code ec;
        EXPECT_TRUE(fs::exists(fs::symlink_status(bad, ec))) << "set aside";
        EXPECT_EQ(read_text(outside), "[]") << "nothing written through a link";
    }
    // A store as the writer makes it is kept.
    fs::remove(bad);
    fs::remove(store);
    write_text(store,
               "[\n  {\n    \"schema\": \"psxmorvek overlay capture v3\",\n    \"load_addr\": \"0x80010000\",\n"
               "    \"size\": 4,\n    \"guard_bytes\": 0,\n    \"bytes_b64\": \"AAAAAA==\",\n"
               "    \"executed_pcs\": [\"0x80010000\"],\n    \"dispatch_entry_pcs\": [],\n"
               "    \"dispatch_entry_segments\": {\"kuseg\": [], \"kseg0\": [], \"kseg1\": []},\n"
               "    \"function_entry_pcs\": [],\n    \"seeds\": []\n  }\n]\n");
    kvtest::KestravoProcess k;
    t.start(k, {"PSX_OVERLAY_AUTOCOMPILE_OFF=1"});
    EXPECT_TRUE(k.reach_frame(30));
    k.quit_and_reap();
    EXPECT_EQ(read_text(t.tree.root / "run.log").find("overlay capture store " + store.string() + " refused"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(bad));
}

TEST(OverlayAutocompileProcess, CapturedCodeIsCompiledAndTheNextRunCallsItNativelyWithTheSameResults) {
    Title t;
    {
        kvtest::KestravoProcess k;
        t.start(k, {});
        // The main loop adopts what a compile published at its next frame,
        // which on a busy host can come after the worker reports idle.
        const nlohmann::json s = status_when(k, 300000, [](const nlohmann::json& j) {
            return j.value("shard_ok", 0) >= 1 && j.value("state", "") == "idle" && j.value("adopted", 0) >= 1;
        });
        EXPECT_GE(s.value("runs", 0), 1) << s.dump();
        EXPECT_GE(s.value("shard_ok", 0), 1) << s.dump() << read_text(t.tree.root / "run.log");
        EXPECT_EQ(s.value("state", ""), "idle") << s.dump();
        EXPECT_EQ(s.value("fails", -1), 0) << s.dump();
        EXPECT_GE(s.value("autocap_triggers", 0), 1) << s.dump();
        EXPECT_EQ(s.value("autocap_write_attempts", -1), 0) << s.dump();
        EXPECT_GE(s.value("published", 0), 1) << s.dump();  // into the cache beside the program
        EXPECT_EQ(s.value("published_refused", -1), 0) << s.dump();
        // Published and loaded in this run, without a restart.
        EXPECT_GE(s.value("adopted", 0), 1) << s.dump();
        EXPECT_GT(ask(k, "overlay_loader_status").value("registered", 0), 0);
        k.quit_and_reap();
        const std::string log = read_text(t.tree.root / "run.log");
        EXPECT_NE(log.find("psxmorvek: additive overlay capture store = " + (t.dir / "overlay_captures.json").string() +
                           " (+ .d history)"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("psxmorvek: overlay autocompile enabled (gcc); cache="), std::string::npos) << log;
        EXPECT_NE(log.find("PSX_SHARD_PUBLISHED "), std::string::npos) << log;
    }
    EXPECT_TRUE(fs::is_regular_file(t.dir / "overlay_captures.json"));
    size_t history = 0;
    for (const auto& e : fs::directory_iterator(t.dir / "overlay_captures.json.d")) history += e.is_regular_file();
    EXPECT_GE(history, 1u);
    EXPECT_TRUE(fs::is_regular_file(t.dir / "overlay_captures.addendum.jsonl"));

    const Outcome native = second_run(t, {"PSX_OVERLAY_AUTOCOMPILE_OFF=1"});
    const Outcome interp = second_run(t, {"PSX_OVERLAY_AUTOCOMPILE_OFF=1", "PSX_OVERLAY_NATIVE_OFF=1"});
    EXPECT_GT(native.loader.value("dispatch_native", 0), 0) << native.loader.dump() << native.log;
    EXPECT_EQ(interp.loader.value("dispatch_native", -1), 0) << interp.loader.dump();
    EXPECT_EQ(native.block, interp.block);
    // 250 calls: (f + 7) * 2 for frames 0-149, f - 7 after.
    EXPECT_EQ(native.block, "f2000000b4aa0000fa000000");
    ASSERT_EQ(native.fingerprints.size(), 301u);
    EXPECT_EQ(native.fingerprints, interp.fingerprints);
    // Checked against the interpreter call by call: its results stay, so the
    // frames are the interpreted run's.
    const Outcome diff = second_run(t, {"PSX_OVERLAY_AUTOCOMPILE_OFF=1", "PSX_OVERLAY_DIFF=1"});
    EXPECT_NE(diff.log.find("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot"), std::string::npos);
    EXPECT_EQ(diff.shadow.value("diff_mode", 0), 1) << diff.shadow.dump();
    EXPECT_GT(diff.shadow.value("shadow_calls", 0), 0) << diff.shadow.dump() << diff.log;
    EXPECT_EQ(diff.shadow.value("divergences", -1), 0) << diff.shadow.dump();
    EXPECT_EQ(diff.shadow.value("records", nlohmann::json()).size(), 0u) << diff.shadow.dump();
    EXPECT_GT(diff.loader.value("dispatch_native", 0), 0) << diff.loader.dump();  // after 32 clean passes
    EXPECT_EQ(diff.block, interp.block);
    EXPECT_EQ(diff.fingerprints, interp.fingerprints);
    EXPECT_EQ(diff.detail.value("captured", -1), 0) << diff.detail.dump();
    EXPECT_EQ(native.shadow.value("diff_mode", -1), 0) << native.shadow.dump();
    EXPECT_EQ(native.shadow.value("shadow_calls", -1), 0) << native.shadow.dump();
    EXPECT_EQ(native.diff_on.value("diff_mode", 0), 1) << native.diff_on.dump();
    EXPECT_EQ(native.diff_off.value("diff_mode", 1), 0) << native.diff_off.dump();
}

// A compile that ends while the title runs: the shard is loaded between
// frames and each of its entries is shadowed (interpreted, with the native
// run compared) until it has given the interpreter's results 32 times, then
// runs natively. However late or early that happens, the frames around it
// and the results are those of a run that never calls native code.
TEST(OverlayAutocompileProcess, ACompileThatEndsDuringTheRunIsProvenThenCalledNativelyWithTheSameFrames) {
    // The compile takes wall time while the guest runs unpaced (about 20,000
    // frames a second here): the calls go on long enough for a loaded host.
    constexpr uint32_t kCallsEnd = 100000;
    Title t;
    {
        // Function A only (never replaced), called until frame kCallsEnd.
        std::vector<uint8_t> program = fixture_program("overlay_calls.exe", 1000000);
        const uint8_t mark[4] = {0x4B, 0x56, 0x4F, 0x56};  // "KVOV"
        const auto at = std::search(program.begin(), program.end(), mark, mark + 4);
        ASSERT_NE(at, program.end());
        const uint32_t words[2] = {0xFFFFFFFFu, kCallsEnd};
        std::memcpy(&*at + 4, words, sizeof words);
        write_program_disc(t.dir, "disc.iso", program);
    }
    // The frames around the first native call, read while the fingerprint
    // ring still holds them, then the calls' results once they ended.
    const auto frames = [](const kvtest::KestravoProcess& k, uint64_t lo, uint64_t hi) {
        std::vector<std::string> out;
        const nlohmann::json fp = k.ask("{\"cmd\":\"frame_fingerprint\",\"frame_lo\":" + std::to_string(lo) +
                                        ",\"frame_hi\":" + std::to_string(hi) + ",\"count\":2000}");
        for (const auto& e : fp.value("entries", nlohmann::json::array()))
            out.push_back(std::to_string(e.value("frame", 0u)) + ":" + e.value("wr", "") + e.value("ws", "") +
                          e.value("mmio", "") + std::to_string(e.value("cyc", 0ull)));
        return out;
    };
    const auto block = [](const kvtest::KestravoProcess& k) {
        return k.ask(std::string("{\"cmd\":\"read_ram\",\"addr\":\"0x80140000\",\"len\":12}")).value("hex", "");
    };
    uint64_t native_at = 0;
    std::vector<std::string> live;
    {
        kvtest::KestravoProcess k;
        t.start(k, {});
        nlohmann::json loader;
        for (uint64_t f = 60; f < kCallsEnd - 1000 && !native_at; f += std::max<uint64_t>(20, f / 20)) {
            ASSERT_TRUE(k.reach_frame(f)) << read_text(t.tree.root / "run.log");
            loader = ask(k, "overlay_loader_status");
            if (loader.value("dispatch_native", 0) > 0)
                native_at = k.ask(std::string("{\"cmd\":\"frame\"}")).value("frame", f);
        }
        ASSERT_GT(native_at, 0u) << "nothing ran natively before the calls ended\n"
                                 << loader.dump() << ask(k, "overlay_shadow_dump").dump()
                                 << ask(k, "autocompile_status").dump() << read_text(t.tree.root / "run.log");
        const nlohmann::json s = ask(k, "autocompile_status");
        EXPECT_GE(s.value("adopted", 0), 1) << s.dump();
        EXPECT_GT(loader.value("registered", 0), 0) << loader.dump();
        const nlohmann::json shadow = ask(k, "overlay_shadow_dump").value("shadow", nlohmann::json());
        EXPECT_EQ(shadow.value("diff_mode", -1), 0) << shadow.dump();
        EXPECT_GE(shadow.value("shadow_calls", 0), 32) << shadow.dump();
        EXPECT_EQ(shadow.value("divergences", -1), 0) << shadow.dump();
        ASSERT_TRUE(k.reach_frame(native_at + 420));
        live = frames(k, native_at - 400, native_at + 400);
        ASSERT_TRUE(k.reach_frame(kCallsEnd + 20));
        live.insert(live.begin(), block(k));
        k.quit_and_reap();
        const std::string log = read_text(t.tree.root / "run.log");
        EXPECT_NE(log.find("overlay loader: adopted "), std::string::npos) << log;
    }
    kvtest::KestravoProcess k;
    t.start(k, {"PSX_OVERLAY_AUTOCOMPILE_OFF=1", "PSX_OVERLAY_NATIVE_OFF=1"}, "interp.log");
    ASSERT_TRUE(k.reach_frame(native_at + 420)) << read_text(t.tree.root / "interp.log");
    std::vector<std::string> interp = frames(k, native_at - 400, native_at + 400);
    ASSERT_TRUE(k.reach_frame(kCallsEnd + 20)) << read_text(t.tree.root / "interp.log");
    EXPECT_EQ(ask(k, "overlay_loader_status").value("dispatch_native", -1), 0);
    interp.insert(interp.begin(), block(k));
    k.quit_and_reap();
    ASSERT_EQ(live.size(), 802u);
    // kCallsEnd calls of (f + 7) * 2.
    const uint64_t sum = uint64_t(kCallsEnd) * (kCallsEnd - 1) + 14ull * kCallsEnd;
    char want[32];
    std::snprintf(want, sizeof want, "%02x%02x%02x%02x", unsigned(sum & 0xFF), unsigned((sum >> 8) & 0xFF),
                  unsigned((sum >> 16) & 0xFF), unsigned((sum >> 24) & 0xFF));
    EXPECT_EQ(live[0].substr(8, 8), want);
    EXPECT_EQ(live, interp);
}

// A replay recorded while autocapture captured and the driver compiled: the
// recording's code log notes each capture's frame; the playback paces
// autocapture (none of its own), captures at those frames and stays in sync,
// whenever its compiles end; a unit the recording loaded that a later
// compile replaced in the cache is made again by the playback's own compile.
// A player without the toolchain plays it too, while the cache holds every
// unit the recording loaded.
TEST(OverlayAutocompileProcess, AReplayCapturesWhereItsRecordingDidAndStaysInSync) {
    Title t;
    const fs::path file = t.tree.root / "calls.psxrpl";
    const auto run = [&](const std::map<std::string, std::string>& extra) {
        std::map<std::string, std::string> env = {
            {"HOME", (t.tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}, {"PSX_REPLAY_EXIT_AT_END", "1"}};
        for (const auto& [k, v] : extra) env[k] = v;
        std::vector<std::string> args = {"--headless",
                                         "--bios",
                                         (t.dir / "bios.rom").string(),
                                         "--disc",
                                         (t.dir / "disc.iso").string(),
                                         "--memcard-dir",
                                         (t.tree.root / "cards").string()};
        if (!extra.count("PSX_REPLAY_RECORD_FILE"))
            args.insert(args.end(), {"--replay", file.string(), "--replay-verdict", (t.tree.root / "v.json").string()});
        return run_program(t.exe, args, env, t.tree.root);
    };
    const RunResult rec = run({{"PSX_REPLAY_RECORD_BOOT", "1"},
                               {"PSX_REPLAY_RECORD_FRAMES", "900"},
                               {"PSX_REPLAY_RECORD_FILE", file.string()}});
    ASSERT_EQ(rec.exit_code, 0) << rec.out << rec.err;
    ASSERT_TRUE(fs::exists(file)) << rec.out << rec.err;
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        bool captures;
    } cases[] = {{"with the toolchain", {}, true},
                 {"without a compile command", {{"PSX_OVERLAY_AUTOCOMPILE_OFF", "1"}}, false}};
    // A compile that ended within the recording had its shard committed
    // there, a unit the playback loads at that frame: the cache keeps it.
    const bool committed = read_text(file).find(" L gcc/") != std::string::npos;
    // The units the recording loaded; on a slow host two of its compiles
    // end, and the later shard of the code window replaces the earlier one
    // in the cache (one shard a window).
    std::vector<std::string> loaded;
    {
        std::istringstream lines(read_text(file));
        for (std::string line; std::getline(lines, line);)
            if (const size_t l = line.find(" L gcc/"); l != std::string::npos && line.ends_with(".so"))
                loaded.push_back(line.substr(l + 3));
    }
    const auto first_gone = [&]() -> std::string {
        for (const std::string& u : loaded) {
            bool there = false;
            std::error_code ec;
            for (const auto& e : fs::recursive_directory_iterator(t.dir / "cache", ec))
                there = there || e.path().generic_string().ends_with("/" + u);
            if (!there) return u;
        }
        return "";
    };
    for (const Case& c : cases) {
        if (!committed) fs::remove_all(t.dir / "cache");
        const std::string gone = first_gone();
        const RunResult p = run(c.env);
        if (!c.captures && !gone.empty()) {
            // Without a compiler nothing makes the replaced unit again: the
            // playback stops where the recording loaded it, saying so.
            EXPECT_NE(p.err.find("replay: native code unit " + gone + " (frame "), std::string::npos) << p.err;
            EXPECT_NE(
                p.out.find("replay_osd: Replay stopped: a native code unit is unavailable after local compilation"),
                std::string::npos)
                << p.out;
            continue;
        }
        EXPECT_EQ(p.exit_code, 0) << c.name << p.out << p.err;
        EXPECT_NE(p.out.find("replay_capture_input: autocapture\n"), std::string::npos) << c.name << p.out;
        // The two pacing lines and at least one capture.
        const size_t at = p.out.find("replay_code_log: events=");
        ASSERT_NE(at, std::string::npos) << p.out;
        EXPECT_GE(std::atoi(p.out.c_str() + at + 24), 3) << c.name << p.out;
        EXPECT_EQ(p.out.find("replay_code_capture: frame=") != std::string::npos, c.captures) << c.name << p.out;
        EXPECT_NE(p.out.find("replay_end: frames=900 result=in_sync"), std::string::npos) << c.name << p.out << p.err;
        if (c.captures) {
            // What it captured was compiled, but a playback loads only the
            // units its recording loaded: the publication is refused.
            // A compile that ends after the playback publishes nothing to
            // refuse; one the worker had not begun when the playback ended
            // (a loaded host: the 900 frames take well under a second)
            // leaves no summary line at all.
            const size_t runs = p.err.find("psxmorvek: overlay autocompile: ");
            if (runs != std::string::npos) { EXPECT_GE(std::atoi(p.err.c_str() + runs + 32), 1) << p.err; }
            const size_t shards = runs == std::string::npos ? runs : p.err.find(" run(s), ", runs);
            const bool published = shards != std::string::npos && std::atoi(p.err.c_str() + shards + 9) > 0;
            EXPECT_EQ(p.err.find("overlay loader: publication refused: a replay admits only its recorded units (") !=
                          std::string::npos,
                      published)
                << p.err;
            EXPECT_EQ(p.err.find("overlay loader: adopted "), std::string::npos) << p.err;
        }
    }
}

// The function runs from frame 0; at frame 30 a CD-ROM transfer elsewhere
// starts the recording, and at frame 60 one lands on the function: the
// evidence of the code it overwrites reaches the store first.
TEST(OverlayAutocompileProcess, ACdromTransferOverCodeThatRanIsPreservedBeforeItLands) {
    Title t("overlay_autocompile_cmd = \"true\"\n", "overlay_dma.exe");
    kvtest::KestravoProcess k;
    t.start(k, {});
    ASSERT_TRUE(k.reach_frame(90)) << read_text(t.tree.root / "run.log");
    const nlohmann::json ram = k.ask(std::string("{\"id\":2,\"cmd\":\"read_ram\",\"addr\":\"0x80140004\",\"len\":8}"));
    EXPECT_EQ(ram.value("hex", ""), "3c00000004000000") << ram.dump();  // 60 calls, 4 transfers
    const nlohmann::json dump = ask(k, "overlay_capture_dump");
    EXPECT_EQ(dump.value("dma_blocks", 0), 4) << dump.dump();  // two halves of two sectors
    k.quit_and_reap();
    const std::string log = read_text(t.tree.root / "run.log");
    EXPECT_NE(log.find("psxmorvek: overlay capture: 1 outgoing snapshots queued (most at once 1, cap 64), 0 committed "
                       "on the emulation thread at the cap, 0 dropped and 0 given up at quit"),
              std::string::npos)
        << log;
    std::istringstream lines(read_text(t.dir / "overlay_captures.addendum.jsonl"));
    int preserved = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("\"reason\":\"preserve-outgoing\"") == std::string::npos) continue;
        ++preserved;
        EXPECT_NE(line.find("\"0x80100000\""), std::string::npos) << line.substr(0, 400);
    }
    EXPECT_EQ(preserved, 1);
}

TEST(OverlayAutocompileProcess, AFailingCommandBacksOffAndDegradesAndAKilledRunLeavesNoChild) {
    Title t("overlay_autocompile_cmd = \"echo broken; exit 3\"\n");
    {
        // Turned off, the command is not run at all.
        kvtest::KestravoProcess k;
        t.start(k, {"PSX_OVERLAY_AUTOCOMPILE_OFF=1"}, "off.log");
        ASSERT_TRUE(k.reach_frame(200));
        EXPECT_EQ(ask(k, "autocompile_status").value("configured", -1), 0);
        k.quit_and_reap();
        const std::string log = read_text(t.tree.root / "off.log");
        EXPECT_NE(log.find("psxmorvek: overlay autocompile off (PSX_OVERLAY_AUTOCOMPILE_OFF)"), std::string::npos)
            << log;
        EXPECT_EQ(log.find("broken"), std::string::npos) << log;
    }
    {
        kvtest::KestravoProcess k;
        t.start(k, {"PSX_OVERLAY_AUTOCOMPILE_OFF=0"});
        const nlohmann::json s =
            status_when(k, 400000, [](const nlohmann::json& j) { return j.value("fails", 0) >= 3; });
        EXPECT_GE(s.value("fails", 0), 3) << s.dump();
        EXPECT_GT(s.value("retry_ms", 0), 0) << s.dump();
        EXPECT_NE(s.value("degraded_reason", ""), "") << s.dump();
        const nlohmann::json dump = ask(k, "overlay_capture_dump");
        EXPECT_GT(dump.value("capture_entries", 0), 0) << dump.dump();
        EXPECT_TRUE(fs::is_regular_file(dump.value("path", ""))) << dump.dump();
        k.quit_and_reap();
        // The last-run report repeats the degraded reason and carries the
        // compiles' object, the failing command's output in its tail.
        const nlohmann::json report =
            nlohmann::json::parse(read_text(t.tree.root / "psx_last_run_report.json"), nullptr, false);
        ASSERT_TRUE(report.is_object()) << read_text(t.tree.root / "psx_last_run_report.json");
        EXPECT_EQ(report.value("autocompile_degraded", -1), 1);
        EXPECT_EQ(report.value("autocompile_degraded_reason", ""), s.value("degraded_reason", "")) << report.dump();
        const nlohmann::json oc = report.value("overlay_compile", nlohmann::json());
        EXPECT_EQ(oc.value("configured", 0), 1) << oc.dump();
        EXPECT_EQ(oc.value("consistent", 0), 1) << oc.dump();
        EXPECT_GE(oc.value("runs_failed", 0), 3) << oc.dump();
        EXPECT_EQ(oc.value("runs_with_result", -1), 0) << oc.dump();
        EXPECT_NE(oc.value("output_tail", "").find("broken\n"), std::string::npos) << oc.dump();
    }
    // A compile that hangs, with a grandchild holding its output: SIGTERM
    // ends the program and the whole process group.
    const fs::path marker = t.tree.root / "child.pid";
    Title hang("overlay_autocompile_cmd = \"sh -c 'echo $$ > " + marker.string() + "; sleep 600' & sleep 600\"\n");
    kvtest::KestravoProcess k;
    hang.start(k, {});
    // The shell creates the file before it writes its number.
    const auto child_pid = [&marker] {
        std::ifstream in(marker);
        pid_t pid = 0;
        in >> pid;
        return pid;
    };
    for (int f = 60; f < 100000 && child_pid() <= 0; f += 30) ASSERT_TRUE(k.reach_frame(f));
    const pid_t child = child_pid();
    ASSERT_GT(child, 0);
    EXPECT_GE(k.signal_and_reap(SIGTERM, 1000), 0);
    for (int i = 0; i < 100 && kill(child, 0) == 0; ++i) usleep(20000);
    EXPECT_NE(kill(child, 0), 0) << "the compile's grandchild outlived the program";
}

// A capture that cannot be committed (its history folder's name taken by a
// file) is kept and written again, sooner first, and once the way is clear
// the retry lands and is compiled in the same run.
TEST(OverlayAutocompileProcess, ACaptureThatCannotBeWrittenIsRetriedUntilItLands) {
    Title t;
    const fs::path blocker = t.dir / "overlay_captures.json.d";
    write_text(blocker, "not a folder\n");
    kvtest::KestravoProcess k;
    t.start(k, {});
    nlohmann::json s =
        status_when(k, 100000, [](const nlohmann::json& j) { return j.value("autocap_write_attempts", 0) >= 2; });
    EXPECT_GE(s.value("autocap_write_attempts", 0), 2) << s.dump() << read_text(t.tree.root / "run.log");
    EXPECT_EQ(s.value("runs", -1), 0) << s.dump();
    EXPECT_EQ(s.value("autocap_triggers", -1), 0) << s.dump();
    fs::remove(blocker);
    const uint64_t now = ask(k, "frame").value("frame", uint64_t(0));
    s = status_when(
        k, 300000,
        [](const nlohmann::json& j) { return j.value("shard_ok", 0) >= 1 && j.value("state", "") == "idle"; }, now + 1);
    EXPECT_GE(s.value("shard_ok", 0), 1) << s.dump() << read_text(t.tree.root / "run.log");
    EXPECT_EQ(s.value("autocap_write_attempts", -1), 0) << s.dump();
    EXPECT_GE(s.value("autocap_triggers", 0), 1) << s.dump();
    k.quit_and_reap();
    const std::string log = read_text(t.tree.root / "run.log");
    EXPECT_NE(log.find("psxmorvek: ERROR: additive capture history write failed: " + blocker.string()),
              std::string::npos)
        << log;
    EXPECT_TRUE(fs::is_directory(blocker));
}

// The tcc tier, asked for by the environment: the default command runs the
// compile tool with the toolchain's tcc/tcc (Debian's tcc, which the build
// places there) into the tcc folder, and the next run loads that folder's
// shards, whose libraries carry only the SysV symbol hash, and calls them
// natively. Without tcc/tcc the tier has no command.
TEST(OverlayAutocompileProcess, TheTccTierCompilesIntoItsOwnFolderAndTheNextRunCallsItNatively) {
    Title t("overlay_native_block = [\"80100800\"]\n");  // not the fixture's function
    const fs::path tool = t.dir / "overlay_toolchain";
    const fs::path built_tcc = fs::path(KV_KESTRAVO_BIN).parent_path() / "overlay_toolchain" / "tcc" / "tcc";
    fs::remove_all(tool / "tcc");
    {
        kvtest::KestravoProcess k;
        t.start(k, {"PSX_OVERLAY_BACKEND=tcc"}, "none.log");
        EXPECT_TRUE(k.reach_frame(5));
        const nlohmann::json s = k.ask(std::string("{\"id\":1,\"cmd\":\"autocompile_status\"}"));
        EXPECT_EQ(s.value("configured", -1), 0) << s.dump();
        k.quit_and_reap();
        const std::string log = read_text(t.tree.root / "none.log");
        EXPECT_NE(log.find("psxmorvek: overlay backend resolved: want=tcc effective=tcc (gcc_toolchain=1)"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("psxmorvek: tcc tier active but no bundled toolchain at " + tool.string() +
                           " (overlay gaps -> interpreter)"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("overlay autocompile enabled"), std::string::npos) << log;
        EXPECT_NE(log.find("psxmorvek: overlay native blocklist seeded with 1 entry\n"), std::string::npos) << log;
    }
    if (!fs::is_regular_file(built_tcc)) {
        std::printf("no /usr/bin/tcc on the build host (Debian package tcc): the tcc tier's compile is not tried\n");
        return;
    }
    fs::create_directories(tool / "tcc");
    fs::copy_file(built_tcc, tool / "tcc" / "tcc");
    {
        kvtest::KestravoProcess k;
        t.start(k, {"PSX_OVERLAY_BACKEND=tcc"});
        const nlohmann::json s = status_when(k, 300000, [](const nlohmann::json& j) {
            return j.value("shard_ok", 0) >= 1 && j.value("state", "") == "idle";
        });
        EXPECT_EQ(s.value("tier", ""), "tcc") << s.dump();
        EXPECT_GE(s.value("shard_ok", 0), 1) << s.dump() << read_text(t.tree.root / "run.log");
        k.quit_and_reap();
        const std::string log = read_text(t.tree.root / "run.log");
        EXPECT_NE(log.find("psxmorvek: tcc tier using bundled toolchain (" + tool.string() + ") with " +
                           (tool / "tcc" / "tcc").string() + " (tcc version "),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("psxmorvek: overlay autocompile enabled (tcc); cache="), std::string::npos) << log;
        const size_t at = log.find("PSX_SHARD_PUBLISHED ");
        ASSERT_NE(at, std::string::npos) << log;
        EXPECT_NE(log.substr(at, log.find('\n', at) - at).find("/tcc/linux-x64/cg18_3f5fce5f_gc"), std::string::npos)
            << log;
    }
    const Outcome native = second_run(t, {"PSX_OVERLAY_AUTOCOMPILE_OFF=1", "PSX_OVERLAY_BACKEND=tcc"});
    EXPECT_GT(native.loader.value("registered", 0), 0) << native.loader.dump() << native.log;
    EXPECT_GT(native.loader.value("dispatch_native", 0), 0) << native.loader.dump() << native.log;
    EXPECT_EQ(native.log.find("no export dir"), std::string::npos) << native.log;
    EXPECT_EQ(native.block, "f2000000b4aa0000fa000000");
}

// With clang the first C compiler on PATH, the start-up line names the file
// it resolves to and its version, and clang builds the shard.
TEST(OverlayAutocompileProcess, TheCompilerLineNamesTheCompilerFoundOnPath) {
    Title t;
    const fs::path bin = t.tree.root / "clang-only";
    fs::create_directories(bin);
    fs::create_symlink("/usr/bin/clang", bin / "clang");
    t.path = bin.string() + ":/usr/bin:/bin";
    kvtest::KestravoProcess k;
    t.start(k, {});
    const nlohmann::json s = status_when(k, 300000, [](const nlohmann::json& j) {
        return j.value("shard_ok", 0) >= 1 && j.value("state", "") == "idle";
    });
    EXPECT_GE(s.value("shard_ok", 0), 1) << s.dump() << read_text(t.tree.root / "run.log");
    k.quit_and_reap();
    const std::string log = read_text(t.tree.root / "run.log");
    const std::string line = "psxmorvek: gcc tier using bundled toolchain (" + (t.dir / "overlay_toolchain").string() +
                             ") with " + fs::canonical("/usr/bin/clang").string() + " (";
    const size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << line << "\n" << log;
    EXPECT_NE(log.substr(at, log.find('\n', at) - at).find("clang version"), std::string::npos) << log;
    EXPECT_EQ(log.find("gcc from PATH"), std::string::npos) << log;
}

// The demo disc as a title with the cache on and its own text open to the
// compile step: the second run calls the shard's functions natively (their
// poll loops' rounds left to the interpreter's poll skip), and its first 300
// frames, sound and cards equal those of a run with native calls off.
TEST(OverlayAutocompileProcess, TheDemoDiscRunsItsCompiledFunctionsWithTheInterpretersFramesAndSound) {
    InstallTree tree;
    const fs::path dir = tree.shared / "install", exe = tree.install(dir);
    fs::copy(fs::path(KV_KESTRAVO_BIN).parent_path() / "overlay_toolchain", dir / "overlay_toolchain",
             fs::copy_options::recursive);
    fs::create_directories(tree.root / "home");
    const fs::path demo = fs::path(KV_BINARY_DIR) / "demo_disc";
    const fs::path toml = dir / "demo.game.toml";
    write_text(toml, read_text(demo / "kestravo_demo.game.toml") +
                         "\n[runtime]\noverlay_cache = true\noverlay_region_floor = \"80010000\"\n");
    const fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
    const std::vector<std::string> base = {
        "--headless", "--bios", rom.string(), "--disc", (demo / "kestravo_demo.cue").string(), "--game", toml.string()};
    {
        kvtest::KestravoProcess k;
        std::vector<std::string> args = {exe.string()};
        args.insert(args.end(), base.begin(), base.end());
        args.insert(args.end(),
                    {"--debug-port", std::to_string(k.port()), "--memcard-dir", (tree.root / "c0").string()});
        k.start(args, {"HOME=" + (tree.root / "home").string(), "PATH=/usr/bin:/bin"}, tree.root,
                tree.root / "run.log");
        // Past the demo's first screens, so that the capture holds their code;
        // the first shard in the cache will do (the later screens' code makes
        // another compile, which the quit stops). Once a compile runs the
        // guest is held at a host pause until the compile ends: the frames it
        // would play meanwhile give that compile nothing and would only keep
        // a processor busy for the minutes the compiler takes.
        const auto built = [](const nlohmann::json& j) {
            return j.value("shard_ok", 0) >= 1 && j.value("published", 0) >= 1;
        };
        nlohmann::json s = status_when(
            k, 200000, [&](const nlohmann::json& j) { return built(j) || j.value("state", "") == "running"; }, 300);
        if (!built(s) && s.value("state", "") == "running") {
            const nlohmann::json held = k.ask(std::string(R"({"id":2,"cmd":"host_pause","on":1})"));
            ASSERT_TRUE(held.value("ok", false)) << held.dump();
            for (int i = 0; i < 3000 && s.is_object() && !built(s) && s.value("state", "") == "running"; ++i) {
                usleep(100000);
                s = ask(k, "autocompile_status");
            }
            // A compile that failed is retried as the guest plays on.
            k.ask(std::string(R"({"id":3,"cmd":"host_pause","on":0})"));
            if (!built(s)) s = status_when(k, 200000, built, 300);
        }
        ASSERT_GE(s.value("shard_ok", 0), 1) << s.dump() << read_text(tree.root / "run.log");
        ASSERT_GE(s.value("published", 0), 1) << s.dump();
        k.quit_and_reap();
    }
    struct Run {
        RunResult r;
        fs::path out;
        std::string file(const std::string& n) const { return read_text(out / "capture" / n); }
    };
    auto run = [&](const char* name, std::map<std::string, std::string> env) {
        Run x;
        x.out = tree.root / name;
        fs::create_directories(x.out / "capture");
        write_text(x.out / "input.txt", "200 1:CROSS\n260 1:NONE\n");
        env.insert({{"HOME", (tree.root / "home").string()},
                    {"PATH", "/usr/bin:/bin"},
                    {"PSX_OVERLAY_AUTOCOMPILE_OFF", "1"},
                    {"PSX_OVERLAY_CACHE_INVENTORY", "1"}});
        std::vector<std::string> args = base;
        args.insert(args.end(), {"--memcard-dir", (x.out / "cards").string(), "--capture-out",
                                 (x.out / "capture").string(), "--capture-from", "0", "--capture-to", "299",
                                 "--capture-wav", (x.out / "capture" / "sound.wav").string(), "--input-script",
                                 (x.out / "input.txt").string(), "--exit-at-frame", "300"});
        x.r = run_program(exe, args, env, x.out);
        return x;
    };
    const Run native = run("native", {});
    const Run interp = run("interp", {{"PSX_OVERLAY_NATIVE_OFF", "1"}});
    ASSERT_EQ(native.r.exit_code, 0) << native.r.err;
    ASSERT_EQ(interp.r.exit_code, 0) << interp.r.err;
    const std::string key = "overlay loader: ";
    const size_t at = native.r.err.find(" native call(s)");
    ASSERT_NE(at, std::string::npos) << native.r.err;
    const size_t from = native.r.err.rfind(", ", at);
    EXPECT_GT(std::atoll(native.r.err.c_str() + from + 2), 0) << native.r.err;
    // The demo's compiled functions wait in poll loops: their rounds are the
    // interpreter's, which its poll skip passes over.
    const size_t polls = native.r.err.find(" left to the poll skip");
    ASSERT_NE(polls, std::string::npos) << native.r.err;
    EXPECT_GT(std::atoll(native.r.err.c_str() + native.r.err.rfind(", ", polls) + 2), 0) << native.r.err;
    EXPECT_NE(interp.r.err.find(", 0 native call(s)"), std::string::npos) << interp.r.err;
    // The share of the RAM code's instructions native code ran itself.
    const std::string share = " RAM instruction(s) native (";
    const size_t of = native.r.err.find(share);
    ASSERT_NE(of, std::string::npos) << native.r.err;
    const size_t of_at = native.r.err.rfind(" of ", of);
    const long long native_insns = std::atoll(native.r.err.c_str() + native.r.err.rfind(", ", of_at) + 2);
    const long long ram_insns = std::atoll(native.r.err.c_str() + of_at + 4);
    EXPECT_GT(native_insns, 0) << native.r.err;
    EXPECT_LE(native_insns, ram_insns) << native.r.err;
    // Its main loop, which waits for the frame in a poll loop, runs natively
    // around that loop: most of the RAM code's instructions are native.
    EXPECT_GE(native_insns * 10, ram_insns * 7) << native.r.err;
    EXPECT_NE(interp.r.err.find(", 0 of "), std::string::npos) << interp.r.err;
    // The first run over the new folder checks its shards' ABI and then loads
    // them: each file is hashed once (the load takes the preflight's digest).
    const size_t hashed = native.r.err.find(" shard file(s) hashed, ");
    ASSERT_NE(hashed, std::string::npos) << native.r.err;
    size_t files = 0;
    for (size_t p = native.r.err.find("overlay cache: shard "); p != std::string::npos;
         p = native.r.err.find("overlay cache: shard ", p + 1))
        ++files;
    EXPECT_GE(files, 1u) << native.r.err;
    EXPECT_LE(size_t(std::atoll(native.r.err.c_str() + native.r.err.rfind(", ", hashed) + 2)), files) << native.r.err;
    EXPECT_GE(std::atoll(native.r.err.c_str() + hashed + std::strlen(" shard file(s) hashed, ")), 1) << native.r.err;
    // The title's entry, taken natively, is its entry all the same: the
    // start-up phase ends there on the interpreter's frame.
    const auto phase_end = [](const std::string& out) {
        const size_t p = out.find("bios phase: end=");
        return p == std::string::npos ? std::string() : out.substr(p, out.find(" disp_interp", p) - p);
    };
    EXPECT_NE(phase_end(interp.r.out).find("end=game_entry frame="), std::string::npos) << interp.r.out;
    EXPECT_EQ(phase_end(native.r.out), phase_end(interp.r.out)) << native.r.out;
    for (int n = 0; n < 300; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%06d.png", n);
        const std::string a = native.file(name);
        ASSERT_FALSE(a.empty()) << name;
        ASSERT_EQ(a, interp.file(name)) << name << " differs";
    }
    EXPECT_EQ(native.file("sound.wav"), interp.file("sound.wav"));
    EXPECT_EQ(read_text(native.out / "cards" / "card1.mcd"), read_text(interp.out / "cards" / "card1.mcd"));
}

// The toolchain's compiler.txt naming a shared compiler store: start-up
// checks every file of the store and compiles with its clang, a store edited
// while the program runs is caught before the next compile, and a damaged
// store stops the next start. The same run takes its capture folder from the
// title folder's .env (refusing a quoted value) and seeds the native block
// list from game.toml.
TEST(OverlayAutocompileProcess, TheSharedCompilerStoreIsCheckedAtStartAndBeforeEachCompile) {
    Title t("overlay_native_block = [\"80100800\", \"80100840\"]\n");
    write_text(t.dir / ".env", "PSX_OVERLAY_CAPTURES=a\"b\nPSX_OVERLAY_CAPTURE_ROOT='caps'\n");
    const fs::path mark = t.tree.root / "clang.ran";
    const std::map<std::string, std::string> files = {
        {"bin/clang", "#!/bin/sh\necho ran >> '" + mark.string() + "'\nexec gcc \"$@\"\n"}, {"lib/notes.txt", "v1\n"}};
    const fs::path stage = t.tree.root / "stage";
    std::string list;
    for (const auto& [rel, bytes] : files) {
        write_text(stage / rel, bytes);
        char hex[65];
        ASSERT_TRUE(source_stateio_file_sha256((stage / rel).c_str(), hex));
        list += std::string(hex) + "  " + rel + "\n";
    }
    write_text(stage / "SHA256SUMS.txt", list);
    char pin[65];
    ASSERT_TRUE(source_stateio_file_sha256((stage / "SHA256SUMS.txt").c_str(), pin));
    const fs::path store = t.tree.root / "stores" / (std::string("overlay-clang-") + pin);
    fs::create_directories(store.parent_path());
    fs::rename(stage, store);
    fs::permissions(store / "bin" / "clang", fs::perms::owner_all);
    write_text(t.dir / "overlay_toolchain" / "compiler-store.sha256", std::string(pin) + "\n");
    write_text(t.dir / "overlay_toolchain" / "compiler.txt", (store / "bin" / "clang").string() + "\n");
    {
        kvtest::KestravoProcess k;
        t.start(k, {});
        const nlohmann::json s = status_when(k, 300000, [](const nlohmann::json& j) {
            return j.value("shard_ok", 0) >= 1 && j.value("state", "") == "idle";
        });
        ASSERT_GE(s.is_object() ? s.value("shard_ok", 0) : 0, 1) << s.dump() << read_text(t.tree.root / "run.log");
        EXPECT_TRUE(fs::exists(mark)) << "the store's clang did not compile";
        write_text(store / "lib" / "notes.txt", "v2\n");
        // Asked until a run starts after the edit (autocapture may have one
        // going that passed its check before it).
        nlohmann::json after = nlohmann::json::object();
        for (uint64_t f = 0; f < 100000 && after.value("degraded_reason", "").empty(); f += 30) {
            ask(k, "autocompile_run");
            ASSERT_TRUE(k.reach_frame(f));
            after = ask(k, "autocompile_status");
        }
        EXPECT_EQ(after.value("degraded_reason", ""),
                  "shared overlay compiler unavailable or corrupt: " + (store / "lib" / "notes.txt").string() +
                      "; repair or reinstall the shared compiler store, or "
                      "rebuild as portable")
            << after.dump();
        k.quit_and_reap();
        const std::string log = read_text(t.tree.root / "run.log");
        for (const std::string& line :
             {"psxmorvek: additive overlay capture store = " +
                  (t.dir / "caps" / "WIDE-1" / "overlay_captures.json").string(),
              "psxmorvek: " + (t.dir / ".env").string() + ":1: overlay capture path refused",
              std::string("psxmorvek: overlay native blocklist seeded with 2 entries"),
              "psxmorvek: gcc tier using bundled toolchain (" + (t.dir / "overlay_toolchain").string() + ") with " +
                  (store / "bin" / "clang").string()})
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        EXPECT_TRUE(fs::is_regular_file(t.dir / "caps" / "WIDE-1" / "overlay_captures.json"));
    }
    const RunResult r = run_program(
        t.exe, {"--headless", "--bios", (t.dir / "bios.rom").string(), "--disc", (t.dir / "disc.iso").string()},
        {{"HOME", (t.tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}}, t.tree.root);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("psxmorvek: shared overlay compiler unavailable or corrupt: " +
                         (store / "lib" / "notes.txt").string()),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("overlay autocompile enabled"), std::string::npos) << r.out;
}
