// Compiled overlay shards in the running program: a shard built here with the
// host compiler is loaded from the cache beside the program and runs the
// title's calls into its RAM function natively while RAM holds the code it
// was compiled from; once the title writes other code there, the calls are
// interpreted again. A shard that differs from its recorded digest is
// refused. Every form leaves the same results in the title's RAM.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "kestravo_process.h"
#include "psx_host_hash.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

// The fixture's function A at 0x80100000: addu v0,a0,a1; jr ra; sll v0,v0,1.
const uint8_t kFnA[12] = {0x21, 0x10, 0x85, 0x00, 0x08, 0x00, 0xE0, 0x03, 0x40, 0x10, 0x02, 0x00};

// The same function as a shard: the context's first words are the registers.
const char* const kShardSource = R"(#include <stdint.h>
typedef struct { uint32_t r[32]; uint32_t pc; } Cpu;
typedef struct { void* slot[6]; void (*charge)(uint32_t); } Host;
static const Host* host;
uint32_t overlay_abi(void) { return 0x28; }
void overlay_bind(const Host* h) { host = h; }
void func_80100000(Cpu* c) {
    c->r[2] = (c->r[4] + c->r[5]) << 1;
    host->charge(3);
    c->pc = c->r[31];
}
)";

struct LoaderRun {
    std::string block;  // the result block, hex
    nlohmann::json status, counters;
    std::string log;
};

struct Title {
    InstallTree tree;
    fs::path dir, exe;
    // `plugin`: run the program with the test plug-ins, that one in the plan.
    explicit Title(const std::string& plugin = "") {
        dir = tree.shared / "install";
        exe = tree.install(dir);
        fs::create_directories(tree.root / "home");
        write_fixture_title(dir, "overlay_calls.exe", "[runtime]\noverlay_cache = true\n");
        if (plugin.empty()) return;
        fs::remove(exe);
        fs::create_hard_link(KV_PLUGTEST_BIN, exe);
        const fs::path pkg = dir / "mods" / "installed" / "kv.ovl" / "1.0.0";
        fs::create_directories(pkg);
        write_text(pkg / "manifest.toml",
                   "format_version = 5\nid = \"kv.ovl\"\nversion = \"1.0.0\"\nname = \"Overlay hooks\"\n"
                   "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"hooks\"\nname = \"Hooks\"\n"
                   "[[plugin]]\nfeature = \"hooks\"\nid = \"" +
                       plugin + "\"\n");
        write_text(dir / "mods" / "state.toml",
                   "format_version = 2\n[[package]]\nid = \"kv.ovl\"\nenabled = true\n"
                   "[[feature]]\npackage_id = \"kv.ovl\"\nid = \"hooks\"\nenabled = true\n");
    }
    LoaderRun run(const std::vector<std::string>& env_extra) const {
        kvtest::KestravoProcess k;
        std::vector<std::string> env = {"HOME=" + (tree.root / "home").string(), "PSX_OVERLAY_CACHE_INVENTORY=1"};
        env.insert(env.end(), env_extra.begin(), env_extra.end());
        k.start({exe.string(), "--headless", "--bios", (dir / "bios.rom").string(), "--disc",
                 (dir / "disc.iso").string(), "--debug-port", std::to_string(k.port())},
                env, tree.root, tree.root / "run.log");
        LoaderRun out;
        EXPECT_TRUE(k.reach_frame(300)) << read_text(tree.root / "run.log");
        out.block =
            k.ask(std::string("{\"id\":1,\"cmd\":\"read_ram\",\"addr\":\"0x80140000\",\"len\":12}")).value("hex", "");
        out.status = k.ask(std::string("{\"id\":2,\"cmd\":\"overlay_loader_status\"}"));
        out.counters = k.ask(std::string("{\"id\":3,\"cmd\":\"mod_counters\"}"));
        k.quit_and_reap();
        out.log = read_text(tree.root / "run.log");
        return out;
    }
    // The gcc tier folder, as the loader names it in its inventory.
    fs::path tier_dir() const {
        const LoaderRun r = run({});
        const std::string key = "overlay cache: ";
        const size_t at = r.log.find(key);
        EXPECT_NE(at, std::string::npos) << r.log;
        if (at == std::string::npos) return {};
        const size_t end = r.log.find(" (", at);
        return r.log.substr(at + key.size(), end - at - key.size());
    }
};

std::string le_hex(std::initializer_list<uint32_t> words) {
    std::string s;
    char b[16];
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) {
            std::snprintf(b, sizeof b, "%02x", (w >> (8 * i)) & 0xFF);
            s += b;
        }
    return s;
}

// Builds and publishes the shard of function A in `tier`, its overlay_abi
// answering `abi`; `first_line`, when given, is the function's first
// statement, and `export_name` the function's symbol. With `checks` the
// shard takes the callback table and checks interrupts at its return, as
// the compile tool's shards do. `extra` is appended to the source and
// `manifest_head` goes before the manifest's F line.
fs::path publish_shard(const Title& t, const fs::path& tier, const char* abi = "0x28", const char* first_line = nullptr,
                       const char* export_name = "func_80100000", bool checks = false, const char* extra = "",
                       const char* manifest_head = "") {
    fs::create_directories(tier);
    const uint32_t crc = crc32_compute(kFnA, sizeof kFnA);
    char name[32];
    std::snprintf(name, sizeof name, "80100000_%08X", crc);
    const fs::path src = t.tree.root / "shard.c", so = tier / (std::string(name) + ".so");
    std::string source = kShardSource;
    source.replace(source.find("0x28"), 4, abi);
    if (first_line) source.insert(source.find("    c->r[2] ="), std::string("    ") + first_line + "\n");
    source.replace(source.find("func_80100000"), 13, export_name);
    if (checks) {
        source.insert(source.find("void func_"),
                      "static void* const* cb;\nvoid overlay_init(void* const* t) { cb = t; }\n");
        const std::string ret = "    c->pc = c->r[31];\n";
        source.insert(source.find(ret) + ret.size(), "    ((void (*)(void*, uint32_t))cb[2])(c, c->pc);\n");
    }
    write_text(src, source + extra);
    const RunResult cc = run_program(
        "/usr/bin/gcc",
        {"-shared", "-fPIC", "-O2", "-ffp-contract=off", "-fno-strict-aliasing", "-o", so.string(), src.string()},
        {{"PATH", "/usr/bin:/bin"}}, t.tree.root);
    EXPECT_EQ(cc.exit_code, 0) << cc.err;
    char ranges[160];
    std::snprintf(ranges, sizeof ranges, "# function A\n%sF 80100000 %08X\nR 80100000 C\n", manifest_head, crc);
    write_text(tier / (std::string(name) + ".ranges"), ranges);
    uint8_t digest[32];
    EXPECT_EQ(psx_sha256_file(so.c_str(), digest), PSX_FILE_HASH_OK);
    char hex[65];
    psx_sha256_hex(digest, hex);
    write_text(tier / "shards.sha256", std::string(hex) + "  " + so.filename().string() + "\n");
    return so;
}

// A compile command that publishes a shard of function A, built beforehand
// outside the cache, into `tier` (once: run again it publishes nothing),
// with two copies the loader must refuse: one whose bytes differ from its
// recorded digest (suffix _00000001) and a link (_00000002). The shard's
// name (no extension) in *name.
fs::path publishing_command(const Title& t, const fs::path& tier, std::string* name_out) {
    const fs::path staged = t.tree.root / "staged";
    const fs::path so = publish_shard(t, staged, "0x28", nullptr, "func_80100000", true);
    const std::string name = so.stem().string();
    *name_out = name;
    const fs::path script = t.tree.root / "publish.sh";
    const std::string T = tier.string(), S = staged.string();
    write_text(script, "#!/bin/sh\nset -e\nT='" + T + "'\nS='" + S + "'\nN='" + name +
                           "'\n"
                           "[ -e \"$T/$N.so\" ] && { echo 'PSX_SHARD_RESULT ok=0 failed=0 skipped=1'; exit 0; }\n"
                           "mkdir -p \"$T\"\n"
                           "for s in '' _00000001 _00000002; do cp \"$S/$N.ranges\" \"$T/$N$s.ranges\"; done\n"
                           "cp \"$S/$N.so\" \"$T/.$N.tmp\" && mv \"$T/.$N.tmp\" \"$T/$N.so\"\n"
                           "cp \"$S/$N.so\" \"$T/$N\"_00000001.so\n"
                           "ln -s \"$N.so\" \"$T/$N\"_00000002.so\n"
                           "cat \"$S/shards.sha256\" >> \"$T/shards.sha256\"\n"
                           "echo \"0000000000000000000000000000000000000000000000000000000000000000  $N\"_00000001.so "
                           ">> \"$T/shards.sha256\"\n"
                           "echo \"PSX_SHARD_PUBLISHED $T/$N\"_00000001.so\n"
                           "echo \"PSX_SHARD_PUBLISHED $T/$N\"_00000002.so\n"
                           "echo \"PSX_SHARD_PUBLISHED $T/$N.so\"\n"
                           "echo 'PSX_SHARD_RESULT ok=3 failed=0 skipped=0'\n");
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

}  // namespace

namespace {

// The title's disc with the fixture changed so that it never copies B over
// A and its calls never end.
void calls_for_ever(const Title& t) {
    std::vector<uint8_t> program = fixture_program("overlay_calls.exe", 1000000);
    const uint8_t mark[4] = {0x4B, 0x56, 0x4F, 0x56};  // "KVOV"
    const auto at = std::search(program.begin(), program.end(), mark, mark + 4);
    ASSERT_NE(at, program.end());
    const uint32_t never = 0xFFFFFFFFu;
    std::memcpy(&*at + 4, &never, 4);
    std::memcpy(&*at + 8, &never, 4);
    write_program_disc(t.dir, "disc.iso", program);
}

}  // namespace

TEST(OverlayLoaderProcess, ShardRunsWhileRamHoldsItsCodeAndEveryFormGivesTheSameResults) {
    Title t;
    const fs::path tier = t.tier_dir();
    ASSERT_FALSE(tier.empty());
    const fs::path so = publish_shard(t, tier);
    // 250 calls: A for frames 0-149, B (frame - 7) after.
    const std::string expected = le_hex({242u, 43700u, 250u});

    const LoaderRun native = t.run({});
    EXPECT_EQ(native.block, expected) << native.log;
    EXPECT_NE(native.log.find("overlay cache: func 0x80100000"), std::string::npos) << native.log;
    EXPECT_EQ(native.status.value("shards", 0), 1) << native.status.dump();
    EXPECT_GE(native.status.value("dispatch_native", 0), 100) << native.status.dump();
    EXPECT_LE(native.status.value("dispatch_native", 0), 150) << "no native call once RAM changed";
    EXPECT_EQ(native.status.value("stale", 0), 1) << native.status.dump();
    EXPECT_GE(native.status["miss_reasons"][0][2].get<uint64_t>(), 100u) << "B's calls: " << native.status.dump();

    const LoaderRun off = t.run({"PSX_OVERLAY_NATIVE_OFF=1"});
    EXPECT_EQ(off.block, expected) << off.log;
    EXPECT_EQ(off.status.value("dispatch_native", -1), 0) << off.status.dump();

    // Changed after publication: refused, and the calls run interpreted.
    {
        std::ofstream out(so, std::ios::binary | std::ios::app);
        out.put('\0');
    }
    const LoaderRun changed = t.run({});
    EXPECT_EQ(changed.block, expected) << changed.log;
    EXPECT_EQ(changed.status.value("shards", -1), 0) << changed.status.dump();
    EXPECT_EQ(changed.status.value("refused", 0), 1) << changed.status.dump();
    EXPECT_NE(changed.log.find("SHA-256 differs"), std::string::npos) << changed.log;
}

// A mod hook on the shard's function (an instruction hook in its ranges, or
// an entry hook) keeps it interpreted: native code would pass the hook by.
// The hook fires on every call and the results stay the same.
// The game's cache folder replaced by a link to a folder elsewhere: the start
// refuses it with one line, makes nothing through it and runs the
// interpreter, with the same results.
TEST(OverlayLoaderProcess, ACacheFolderThatIsALinkIsRefusedAndNothingIsMadeThroughIt) {
    Title t;
    const LoaderRun first = t.run({});
    const fs::path tier = t.tier_dir();
    ASSERT_FALSE(tier.empty());
    const fs::path game = tier.parent_path().parent_path().parent_path();
    const fs::path elsewhere = t.tree.root / "elsewhere";
    fs::create_directories(elsewhere);
    fs::remove_all(game);
    fs::create_directory_symlink(elsewhere, game);
    const LoaderRun r = t.run({});
    EXPECT_EQ(r.block, first.block) << r.log;
    const std::string line =
        "psxmorvek: overlay cache refused: " + game.string() + ": a link; the interpreter runs every call\n";
    const size_t at = r.log.find(line);
    EXPECT_NE(at, std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("overlay cache refused", at + line.size()), std::string::npos) << "one line";
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing made through the link";
}

TEST(OverlayLoaderProcess, AFunctionAModHooksStaysInterpreted) {
    const struct {
        const char* plugin;
        const char* counter;
    } rows[] = {{"test.ovl-insn", "test.ovl.insn"}, {"test.ovl-entry", "test.ovl.entry"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.plugin);
        Title t(r.plugin);
        const fs::path tier = t.tier_dir();
        ASSERT_FALSE(tier.empty());
        publish_shard(t, tier);
        const LoaderRun run = t.run({});
        EXPECT_EQ(run.block, le_hex({242u, 43700u, 250u})) << run.log;
        EXPECT_EQ(run.status.value("shards", 0), 1) << run.status.dump();
        EXPECT_EQ(run.status.value("dispatch_native", -1), 0) << run.status.dump();
        EXPECT_GE(run.status.value("hooked", 0), 100) << run.status.dump();
        EXPECT_GE(run.status["miss_reasons"][0][9].get<uint64_t>(), 100u) << "reason 9: " << run.status.dump();
        EXPECT_NE(run.log.find("entry 0x80100000 stays interpreted: a mod hooks its code"), std::string::npos)
            << run.log;
        uint64_t fired = 0;
        for (const nlohmann::json& c : run.counters["counters"])
            if (c.value("name", "") == r.counter) fired = c.value("count", uint64_t(0));
        EXPECT_GE(fired, 100u) << run.counters.dump();
    }
}

// The ABI preflight: a folder holding a shard of another ABI rejects it and
// writes no marker, so the next scan asks again; once every shard passes,
// the folder gets its marker.
TEST(OverlayLoaderProcess, AShardOfAnotherAbiIsRejectedAndTheFolderGetsNoMarker) {
    Title t;
    const fs::path tier = t.tier_dir();
    ASSERT_FALSE(tier.empty());
    const fs::path marker = tier / ".abi_00000028.ok";
    publish_shard(t, tier, "0x27");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const LoaderRun stale = t.run({});
        EXPECT_EQ(stale.block, le_hex({242u, 43700u, 250u})) << stale.log;
        EXPECT_EQ(stale.status.value("shards", -1), 0) << stale.status.dump();
        EXPECT_NE(stale.log.find("abi preflight: rejected 1 stale DLL(s), kept 0 in " + tier.string()),
                  std::string::npos)
            << stale.log;
        EXPECT_FALSE(fs::exists(marker));
    }
    publish_shard(t, tier);
    const LoaderRun fresh = t.run({});
    EXPECT_EQ(fresh.block, le_hex({242u, 43700u, 250u})) << fresh.log;
    EXPECT_EQ(fresh.status.value("shards", 0), 1) << fresh.status.dump();
    EXPECT_GE(fresh.status.value("dispatch_native", 0), 100) << fresh.status.dump();
    EXPECT_EQ(fresh.log.find("abi preflight"), std::string::npos) << fresh.log;
    EXPECT_TRUE(fs::exists(marker));
}

// A debug client lists the loader's candidates (all, or those covering an
// address), its recent native calls, and dumps the RAM code pages the
// overlay sits in.
TEST(OverlayLoaderProcess, DebugClientSeesTheCandidatesTheNativeCallsAndTheOverlayPages) {
    Title t;
    const fs::path tier = t.tier_dir();
    ASSERT_FALSE(tier.empty());
    const fs::path so = publish_shard(t, tier);
    kvtest::KestravoProcess k;
    k.start({t.exe.string(), "--headless", "--bios", (t.dir / "bios.rom").string(), "--disc",
             (t.dir / "disc.iso").string(), "--debug-port", std::to_string(k.port())},
            {"HOME=" + (t.tree.root / "home").string(), "PSX_OVERLAY_FP_LOG=1"}, t.tree.root, t.tree.root / "run.log");
    ASSERT_TRUE(k.reach_frame(300)) << read_text(t.tree.root / "run.log");
    const nlohmann::json all = k.ask(std::string("{\"cmd\":\"overlay_candidates\"}"));
    ASSERT_EQ(all["candidates"].size(), 1u) << all.dump();
    const nlohmann::json& c = all["candidates"][0];
    EXPECT_EQ(c.value("entry", ""), "0x80100000");
    EXPECT_EQ(c.value("shard", ""), so.filename().string());
    EXPECT_EQ(c.value("state", ""), "stale") << "B replaced A at frame 150";
    EXPECT_EQ(c["ranges"].dump(), "[[\"0x00100000\",12]]");
    const struct {
        const char* pc;
        size_t found;
    } rows[] = {{"0x80100008", 1}, {"0xA0100000", 1}, {"0x8010000C", 0}, {"0x80140000", 0}};
    for (const auto& r : rows) {
        const nlohmann::json one = k.ask(std::string("{\"cmd\":\"overlay_candidates\",\"pc\":\"") + r.pc + "\"}");
        EXPECT_EQ(one["candidates"].size(), r.found) << r.pc << " " << one.dump();
    }
    const nlohmann::json ring = k.ask(std::string("{\"cmd\":\"overlay_native_ring\"}"))["ring"];
    const int calls = ring.value("calls", 0);
    EXPECT_GE(calls, 100) << ring.dump();
    ASSERT_EQ(ring["recent"].size(), 64u) << ring.dump();
    EXPECT_EQ(ring["recent"][63].value("seq", 0), calls - 1);
    EXPECT_EQ(ring["recent"][63].value("entry", ""), "0x80100000");
    EXPECT_EQ(ring["recent"][63].value("next", ""), ring["recent"][63].value("ra", "?")) << "a plain return";

    // The fingerprints of the same calls: A's registers in and out.
    const nlohmann::json fp = k.ask(std::string("{\"cmd\":\"overlay_fp_dump\",\"path\":\"fp.json\"}"));
    ASSERT_TRUE(fp.value("ok", false)) << fp.dump();
    EXPECT_EQ(fp.value("entries", 0), std::min(calls, 1024)) << fp.dump();
    const nlohmann::json recs = nlohmann::json::parse(read_text(t.tree.root / "fp.json"), nullptr, false);
    ASSERT_TRUE(recs.is_array());
    ASSERT_EQ(int(recs.size()), fp.value("entries", 0));
    const nlohmann::json& rec = recs.back();
    EXPECT_EQ(rec.value("seq", 0), calls - 1);
    EXPECT_EQ(rec.value("addr", ""), "0x00100000");
    EXPECT_GT(rec.value("cycle", 0ull), recs.front().value("cycle", 0ull));
    const auto word = [](const nlohmann::json& v) { return uint32_t(std::stoul(v.get<std::string>(), nullptr, 16)); };
    std::array<uint32_t, 34> out{};
    for (int i = 0; i < 34; ++i) out[size_t(i)] = word(rec["out"][size_t(i)]);
    EXPECT_EQ(out[2], (word(rec["in"][4]) + word(rec["in"][5])) << 1) << "v0 = (a0 + a1) << 1";
    char out_crc[16];
    std::snprintf(out_crc, sizeof out_crc, "0x%08X", crc32_compute(out.data() + 1, 33 * 4));
    EXPECT_EQ(rec.value("out_crc", ""), out_crc);

    const nlohmann::json dump =
        k.ask(std::string("{\"cmd\":\"overlay_dump\",\"lo\":\"0x100000\",\"dir\":\"ovl/pages\"}"));
    ASSERT_TRUE(dump.value("ok", false)) << dump.dump();
    ASSERT_GE(dump["regions"].size(), 1u) << dump.dump();
    const nlohmann::json& first = dump["regions"][0];
    EXPECT_EQ(first.value("addr", ""), "0x00100000") << dump.dump();
    const std::string bytes = read_text(t.tree.root / "ovl" / "pages" / first.value("file", "?"));
    ASSERT_EQ(bytes.size(), first.value("size", 0u));
    char crc[16];
    std::snprintf(crc, sizeof crc, "0x%08X", crc32_compute(bytes.data(), bytes.size()));
    EXPECT_EQ(first.value("crc32", ""), crc);
    EXPECT_FALSE(k.ask(std::string("{\"cmd\":\"overlay_dump\",\"dir\":\"../out\"}")).value("ok", true));

    // The data shards: their store folder beside the tiers, their switch
    // and counts (nothing here enters a function through them).
    EXPECT_TRUE(fs::is_directory(tier.parent_path().parent_path().parent_path() / "datashards")) << tier;
    const nlohmann::json ds = k.ask(std::string("{\"cmd\":\"data_shards\"}"));
    EXPECT_EQ(ds.value("enabled", -1), 0) << ds.dump();
    EXPECT_EQ(ds.value("enters", -1), 0) << ds.dump();
    EXPECT_EQ(ds.value("last_key", ""), "0x00000000") << ds.dump();
    EXPECT_EQ(k.ask(std::string("{\"cmd\":\"data_shards\",\"enable\":1}")).value("enabled", 0), 1);
    EXPECT_FALSE(k.ask(std::string("{\"cmd\":\"data_shards\",\"enable\":7}")).value("ok", true));
    k.quit_and_reap();
}

TEST(OverlayLoaderProcess, DebugClientTurnsNativeRunsOffAndRefusesAnEntry) {
    Title t;
    const fs::path tier = t.tier_dir();
    ASSERT_FALSE(tier.empty());
    publish_shard(t, tier);
    kvtest::KestravoProcess k;
    k.start({t.exe.string(), "--headless", "--bios", (t.dir / "bios.rom").string(), "--disc",
             (t.dir / "disc.iso").string(), "--debug-port", std::to_string(k.port())},
            {"HOME=" + (t.tree.root / "home").string()}, t.tree.root, t.tree.root / "run.log");
    ASSERT_TRUE(k.reach_frame(10)) << read_text(t.tree.root / "run.log");
    const auto native_count = [&k] {
        return k.ask(std::string("{\"id\":3,\"cmd\":\"overlay_loader_status\"}")).value("dispatch_native", -1);
    };
    // The title's first calls into the overlay come a few frames in: wait
    // for them on the guest's own frames, not on how fast this poll is.
    for (uint64_t f = 11; f < 200 && native_count() <= 0; ++f) ASSERT_TRUE(k.reach_frame(f));
    EXPECT_EQ(k.ask(std::string("{\"id\":4,\"cmd\":\"overlay_native_off\"}")).value("native_exec", -1), 0);
    const int before = native_count();
    EXPECT_GT(before, 0);
    ASSERT_TRUE(k.reach_frame(60));
    EXPECT_EQ(native_count(), before) << "native runs off: the calls are interpreted";
    EXPECT_EQ(k.ask(std::string("{\"id\":5,\"cmd\":\"overlay_native_on\"}")).value("native_exec", -1), 1);
    const nlohmann::json b = k.ask(std::string("{\"id\":6,\"cmd\":\"overlay_native_block\",\"addr\":\"0x80100000\"}"));
    EXPECT_EQ(b.value("count", -1), 1) << b.dump();
    EXPECT_EQ(b["blocked"], nlohmann::json::array({"0x00100000"})) << b.dump();
    const int blocked_at = native_count();
    ASSERT_TRUE(k.reach_frame(100));
    EXPECT_EQ(native_count(), blocked_at) << "a refused entry runs interpreted";
    EXPECT_EQ(k.ask(std::string("{\"id\":7,\"cmd\":\"overlay_rescan\"}")).value("added", -1), 0);
    ASSERT_TRUE(k.reach_frame(300));
    EXPECT_EQ(k.ask(std::string("{\"id\":8,\"cmd\":\"read_ram\",\"addr\":\"0x80140000\",\"len\":12}")).value("hex", ""),
              le_hex({242u, 43700u, 250u}));
    k.quit_and_reap();
}

// Each command's reply carries the keys debug clients read; calls while
// native runs are off are misses for that reason, the block list counts
// the calls it refused, is emptied by "clear" and holds 64 addresses at
// most. (The title here calls function A for ever.)
TEST(OverlayLoaderProcess, DebugRepliesCarryTheKeysClientsRead) {
    Title t;
    ASSERT_NO_FATAL_FAILURE(calls_for_ever(t));
    const fs::path tier = t.tier_dir();
    ASSERT_FALSE(tier.empty());
    publish_shard(t, tier);
    kvtest::KestravoProcess k;
    k.start({t.exe.string(), "--headless", "--bios", (t.dir / "bios.rom").string(), "--disc",
             (t.dir / "disc.iso").string(), "--debug-port", std::to_string(k.port())},
            {"HOME=" + (t.tree.root / "home").string()}, t.tree.root, t.tree.root / "run.log");
    ASSERT_TRUE(k.reach_frame(120)) << read_text(t.tree.root / "run.log");
    const struct {
        const char* request;
        std::vector<const char*> keys;
    } rows[] = {
        {R"({"cmd":"overlay_native_on"})", {"native_exec"}},
        {R"({"cmd":"overlay_native_block"})", {"count", "hits", "blocked"}},
        {R"({"cmd":"static_call_stats"})",
         {"validity_queries", "validity_hits", "validity_verifies", "fast_entries", "fast_misses", "text_memcmp_calls",
          "dispatch_iterations"}},
        {R"({"cmd":"overlay_loader_status"})",
         {"active",
          "registered",
          "regions_checked",
          "last_crc",
          "file_found",
          "cache_dir",
          "game_id",
          "last_msg",
          "checked",
          "regions",
          "loads",
          "invalidations",
          "revalidations",
          "unregistered_funcs",
          "dispatch_native",
          "dispatch_interp_fallback",
          "stale_blocked",
          "last_write_pc",
          "last_write_addr",
          "last_write_size",
          "r0_valid",
          "r0_writes_since_invalid",
          "r0_fn_lo",
          "r0_fn_hi",
          "r0_crc_live",
          "reval_attempts",
          "reval_crc_miss",
          "last_reval_crc",
          "gen_fastpath",
          "range_links",
          "range_index_overflow",
          "lazy_manifests",
          "lazy_manifest_overflow",
          "candidate_overflow",
          "pair_aliases",
          "segment_alias_interp",
          "segment_native",
          "irq_need_defer",
          "irq_need_delivery",
          "irq_skip_none",
          "irq_skip_sr",
          "irq_skip_cooldown",
          "irq_skip_nested",
          "ci_skip_unit",
          "ci_skip_supp",
          "ci_skip_none",
          "ci_skip_sr",
          "ci_skip_deliv",
          "ci_enter",
          "call_unit_depth",
          "image_warm_loaded",
          "image_warm_pending",
          "ram_insns",
          "native_insns"}},
        {R"({"cmd":"overlay_candidates","pc":"0x80100000","lazy":1})", {"candidates"}},
        {R"({"cmd":"autocompile_status"})",
         {"autocapture_enabled", "triggers", "futile_skips", "backoff_mult", "last_pressure", "last_insns_pressure",
          "autocapture", "compile"}},
        {R"({"cmd":"autocompile_run"})", {"started", "backend"}},
    };
    for (const auto& row : rows) {
        const nlohmann::json j = k.ask(std::string(row.request));
        EXPECT_TRUE(j.value("ok", false)) << row.request << " " << j.dump();
        for (const char* key : row.keys)
            EXPECT_TRUE(j.contains(key)) << row.request << ": no " << key << "\n" << j.dump();
    }
    const nlohmann::json st = k.ask(std::string(R"({"cmd":"overlay_loader_status"})"));
    EXPECT_EQ(st.value("active", 0), 1) << st.dump();
    EXPECT_EQ(st.value("file_found", 0), 1) << st.dump();
    EXPECT_EQ(st.value("loads", 0), 1) << st.dump();
    EXPECT_EQ(st.value("r0_fn_lo", ""), "0x80100000") << st.dump();
    const nlohmann::json ac = k.ask(std::string(R"({"cmd":"autocompile_status"})"));
    for (const char* key : {"wedged", "gate", "ms_since_sample", "capture_active", "write_state", "write_job_pending",
                            "write_job_attempts", "provider_pending", "provider_attempts"})
        EXPECT_TRUE(ac["autocapture"].contains(key)) << key << " " << ac.dump();
    EXPECT_TRUE(ac["compile"].contains("state")) << ac.dump();

    // Lazy rows: the fixture's shard is loaded at its first call, so none is
    // left; with "lazy" 0 the registered candidate at pc is listed.
    EXPECT_EQ(k.ask(std::string(R"({"cmd":"overlay_candidates","pc":"0x80100000","lazy":1})"))["candidates"].size(),
              0u);
    EXPECT_EQ(k.ask(std::string(R"({"cmd":"overlay_candidates","pc":"0x80100000"})"))["candidates"].size(), 1u);

    // 65 addresses: the 65th is refused; "clear" then leaves only its own.
    nlohmann::json b;
    for (uint32_t n = 0; n < 65; ++n) {
        char req[96];
        std::snprintf(req, sizeof req, R"({"cmd":"overlay_native_block","addr":"0x%08X"})", 0x80110000u + n * 4);
        b = k.ask(std::string(req));
    }
    EXPECT_EQ(b.value("count", 0), 64) << b.dump();
    EXPECT_EQ(b["blocked"].size(), 64u) << b.dump();
    EXPECT_EQ(b["blocked"].back(), "0x001100FC") << b.dump();
    b = k.ask(std::string(R"({"cmd":"overlay_native_block","clear":1,"addr":"0x80100000"})"));
    EXPECT_EQ(b.value("count", 0), 1) << b.dump();
    EXPECT_EQ(b["blocked"], nlohmann::json::array({"0x00100000"})) << b.dump();
    const uint64_t hits = b.value("hits", 0ull);
    ASSERT_TRUE(k.reach_frame(k.ask(std::string(R"({"cmd":"frame"})")).value("frame", uint64_t(0)) + 30));
    EXPECT_GT(k.ask(std::string(R"({"cmd":"overlay_native_block"})")).value("hits", 0ull), hits);
    b = k.ask(std::string(R"({"cmd":"overlay_native_block","clear":1})"));
    EXPECT_EQ(b.value("count", -1), 0) << b.dump();

    const auto off_misses = [&k] {
        return k.ask(std::string(R"({"cmd":"overlay_loader_status"})"))["miss_reasons"][0][5].get<uint64_t>();
    };
    EXPECT_EQ(k.ask(std::string(R"({"cmd":"overlay_native_off"})")).value("native_exec", -1), 0);
    const uint64_t off_before = off_misses();
    const int native_before = k.ask(std::string(R"({"cmd":"overlay_loader_status"})")).value("dispatch_native", -1);
    ASSERT_TRUE(k.reach_frame(k.ask(std::string(R"({"cmd":"frame"})")).value("frame", uint64_t(0)) + 30));
    const nlohmann::json off = k.ask(std::string(R"({"cmd":"overlay_loader_status"})"));
    EXPECT_GT(off["miss_reasons"][0][5].get<uint64_t>(), off_before) << off.dump();
    EXPECT_EQ(off.value("dispatch_native", -1), native_before) << off.dump();
    EXPECT_EQ(k.ask(std::string(R"({"cmd":"overlay_native_on"})")).value("native_exec", -1), 1);
    k.quit_and_reap();
}

// A state load puts other bytes in RAM without the title writing them: the
// loader compares its entries again. A state saved once B replaced A, loaded
// while A runs natively, makes A stale at once, and every later call gives
// B's result. (Here the title copies B only when the test says so, through
// the copy frame it keeps in RAM, and its calls never end.)
TEST(OverlayLoaderProcess, AStateLoadMakesTheLoaderCompareItsCodeAgain) {
    Title t;
    ASSERT_NO_FATAL_FAILURE(calls_for_ever(t));
    const fs::path tier = t.tier_dir();
    ASSERT_FALSE(tier.empty());
    publish_shard(t, tier);
    const std::string fn_a = le_hex({0x00851021u}), fn_b = le_hex({0x00851023u});
    const fs::path log = t.tree.root / "run.log";
    const auto start = [&](kvtest::KestravoProcess& k) {
        k.start({t.exe.string(), "--headless", "--bios", (t.dir / "bios.rom").string(), "--disc",
                 (t.dir / "disc.iso").string(), "--debug-port", std::to_string(k.port())},
                {"HOME=" + (t.tree.root / "home").string()}, t.tree.root, log);
    };
    const auto frame = [](const kvtest::KestravoProcess& k) {
        return k.ask(std::string("{\"cmd\":\"frame\"}")).value("frame", uint64_t(0));
    };
    const auto native = [](const kvtest::KestravoProcess& k) {
        return k.ask(std::string("{\"cmd\":\"overlay_loader_status\"}")).value("dispatch_native", -1);
    };
    const auto word_at_a = [](const kvtest::KestravoProcess& k) {
        return k.ask(std::string("{\"cmd\":\"read_ram\",\"addr\":\"0x80100000\",\"len\":4}")).value("hex", "");
    };
    // One save or load through the debug server, waited for on the guest's frames.
    const auto state = [&](const kvtest::KestravoProcess& k, const char* op) {
        const std::string req = std::string("{\"cmd\":\"savestate\",\"op\":\"") + op + "\",\"slot\":2}";
        if (!k.ask(req).value("ok", false)) return false;
        for (int i = 0; i < 3000; ++i) {
            const nlohmann::json st = k.ask(std::string("{\"cmd\":\"savestate_status\"}"));
            if (st.value("generation", 0u) >= 1 && st.value("pending", 1) == 0) return st.value("last_ok", 0) == 1;
            k.reach_frame(frame(k) + 1);
        }
        return false;
    };
    {
        kvtest::KestravoProcess k;
        start(k);
        // The copy frame's word, found by its mark in the program's RAM once
        // the boot has loaded the program: on a slow host the first answer
        // can come before that.
        std::string text;
        for (uint64_t f = 1; f < 3000 && text.find("4b564f56") == std::string::npos; ++f) {
            ASSERT_TRUE(k.reach_frame(f)) << read_text(log);
            text = k.ask(std::string("{\"cmd\":\"read_ram\",\"addr\":\"0x80010000\",\"len\":16384}")).value("hex", "");
        }
        const size_t mark = text.find("4b564f56");
        ASSERT_TRUE(mark != std::string::npos && mark % 8 == 0) << "no KVOV mark\n" << read_text(log);
        char req[128];
        std::snprintf(req, sizeof req, "{\"cmd\":\"write_bulk\",\"addr\":\"0x%08X\",\"hex\":\"00000000\"}",
                      unsigned(0x80010000u + mark / 2 + 4));
        ASSERT_TRUE(k.ask(std::string(req)).value("ok", false));
        for (uint64_t f = frame(k) + 1; f < 3000 && word_at_a(k) != fn_b; ++f) ASSERT_TRUE(k.reach_frame(f));
        ASSERT_EQ(word_at_a(k), fn_b);
        ASSERT_TRUE(state(k, "save")) << read_text(log);
        k.quit_and_reap();
    }
    kvtest::KestravoProcess k;
    start(k);
    ASSERT_TRUE(k.reach_frame(1)) << read_text(log);
    for (uint64_t f = 2; f < 3000 && native(k) <= 0; ++f) ASSERT_TRUE(k.reach_frame(f)) << read_text(log);
    ASSERT_EQ(word_at_a(k), fn_a);
    ASSERT_TRUE(state(k, "load")) << read_text(log);
    EXPECT_EQ(word_at_a(k), fn_b);
    const int at_load = native(k);
    ASSERT_TRUE(k.reach_frame(frame(k) + 30));
    EXPECT_EQ(native(k), at_load) << "B's calls are interpreted";
    // Call n (from 0) at frame n: B's n - 7 from the state on.
    const auto block = [&k] {
        const std::string hex =
            k.ask(std::string("{\"cmd\":\"read_ram\",\"addr\":\"0x80140000\",\"len\":12}")).value("hex", "");
        std::array<uint32_t, 3> out{};
        for (int w = 0; w < 3 && hex.size() == 24; ++w)
            for (int b = 3; b >= 0; --b)
                out[w] = out[w] << 8 | uint32_t(std::stoul(hex.substr(8 * w + 2 * b, 2), nullptr, 16));
        return out;
    };
    const auto first = block();
    ASSERT_TRUE(k.reach_frame(frame(k) + 30));
    const auto last = block();
    ASSERT_GT(last[2], first[2]);
    uint32_t sum = first[1];
    for (uint32_t n = first[2]; n < last[2]; ++n) sum += n - 7;
    EXPECT_EQ(last[0], last[2] - 1 - 7);
    EXPECT_EQ(last[1], sum);
    k.quit_and_reap();
}

// dispatch_stats gives the same totals and distinct counts as the two rings'
// own commands; the event granularity takes only the exact word.
TEST(OverlayLoaderProcess, DebugClientReadsTheDispatchCountsAndSetsTheEventGranularity) {
    Title t;
    kvtest::KestravoProcess k;
    k.start({t.exe.string(), "--headless", "--bios", (t.dir / "bios.rom").string(), "--disc",
             (t.dir / "disc.iso").string(), "--debug-port", std::to_string(k.port())},
            {"HOME=" + (t.tree.root / "home").string()}, t.tree.root, t.tree.root / "run.log");
    ASSERT_TRUE(k.reach_frame(200)) << read_text(t.tree.root / "run.log");
    k.ask(std::string("{\"cmd\":\"pause\"}"));
    const nlohmann::json ds = k.ask(std::string("{\"cmd\":\"dispatch_stats\"}"));
    const nlohmann::json seg = k.ask(std::string("{\"cmd\":\"segment_misses\"}"));
    const nlohmann::json ud = k.ask(std::string("{\"cmd\":\"unknown_dispatch_log\"}"));
    EXPECT_EQ(ds.value("static_hits", -1), 0) << ds.dump();
    EXPECT_EQ(ds.value("miss_total", -1), ud.value("total", -2)) << ds.dump() << ud.dump();
    EXPECT_EQ(ds.value("miss_unique", -1), ud.value("unique", -2)) << ds.dump() << ud.dump();
    EXPECT_EQ(ds.value("segment_miss_total", -1), seg.value("total", -2)) << ds.dump() << seg.dump();
    EXPECT_EQ(ds.value("segment_miss_unique", -1), seg.value("unique", -2)) << ds.dump() << seg.dump();
    const std::pair<const char*, const char*> kModes[] = {{"conservative", "conservative"},
                                                          {"Conservative", "normal"},
                                                          {"normal", "normal"},
                                                          {"conservative ", "normal"}};
    for (const auto& [mode, want] : kModes) {
        const nlohmann::json g = k.ask(nlohmann::json{{"cmd", "overlay_native_event_granularity"}, {"mode", mode}});
        EXPECT_EQ(g.value("event_granularity", ""), want) << mode << " " << g.dump();
    }
    const nlohmann::json none = k.ask(std::string("{\"cmd\":\"overlay_native_event_granularity\"}"));
    EXPECT_EQ(none.value("error", ""), "missing mode (conservative|normal)") << none.dump();
}

// Both tiers offer function A: the gcc shard is loaded and runs, the tcc one
// never is; while the gcc shard's code does not match RAM, the tcc one is
// loaded and runs instead. (The tcc folder's shard is built by this
// machine's gcc: the choice is the loader's, whatever compiled it.) Either
// way the title's results are the same.
TEST(OverlayLoaderProcess, TheGccShardRunsOverTheTccOneAndTheTccOneWhileTheGccOneIsStale) {
    Title t;
    const fs::path gcc = t.tier_dir();
    ASSERT_FALSE(gcc.empty());
    std::string tcc_text = gcc.string();
    const size_t at = tcc_text.rfind("/gcc/");
    ASSERT_NE(at, std::string::npos) << tcc_text;
    tcc_text.replace(at, 5, "/tcc/");
    const fs::path tcc = tcc_text;
    EXPECT_NE(tcc.string().find("/tcc/linux-x64/cg18_3f5fce5f_gc"), std::string::npos) << tcc;
    const fs::path gcc_so = publish_shard(t, gcc);
    publish_shard(t, tcc);

    const auto run = [&t](const char* label) {
        kvtest::KestravoProcess k;
        k.start({t.exe.string(), "--headless", "--bios", (t.dir / "bios.rom").string(), "--disc",
                 (t.dir / "disc.iso").string(), "--debug-port", std::to_string(k.port())},
                {"HOME=" + (t.tree.root / "home").string()}, t.tree.root, t.tree.root / "run.log");
        EXPECT_TRUE(k.reach_frame(100)) << label << read_text(t.tree.root / "run.log");
        const nlohmann::json ring = k.ask(std::string("{\"cmd\":\"overlay_native_ring\"}"))["ring"];
        const nlohmann::json cands = k.ask(std::string("{\"cmd\":\"overlay_candidates\"}"))["candidates"];
        EXPECT_TRUE(k.reach_frame(300)) << label;
        const std::string block =
            k.ask(std::string("{\"cmd\":\"read_ram\",\"addr\":\"0x80140000\",\"len\":12}")).value("hex", "");
        k.quit_and_reap();
        EXPECT_EQ(block, le_hex({242u, 43700u, 250u})) << label;
        EXPECT_GE(ring.value("calls", 0), 50) << label << " " << ring.dump();
        EXPECT_EQ(cands.size(), 1u) << label << " " << cands.dump();
        return ring["recent"].empty() ? std::string() : ring["recent"].back().value("tier", "");
    };
    EXPECT_EQ(run("both match"), "gcc");

    // The gcc shard's manifest names other bytes: stale from the first call.
    const fs::path ranges = gcc_so.string().substr(0, gcc_so.string().size() - 3) + ".ranges";
    std::string text = read_text(ranges);
    const size_t f = text.find("F 80100000 ");
    ASSERT_NE(f, std::string::npos) << text;
    char& last = text[f + 11 + 7];
    last = last == '0' ? '1' : '0';
    write_text(ranges, text);
    EXPECT_EQ(run("gcc stale"), "tcc");
}

// A shard whose function stores into its own code while it runs (the same
// word back: RAM keeps A) is blacklisted at that store; the run finishes and
// every later call is interpreted, with the same results.
TEST(OverlayLoaderProcess, ANativeCallThatWritesItsOwnCodeIsNeverRunNativelyAgain) {
    Title t;
    const fs::path tier = t.tier_dir();
    ASSERT_FALSE(tier.empty());
    publish_shard(t, tier, "0x28", "((void (*)(uint32_t, uint32_t))host->slot[5])(0x80100004u, 0x03E00008u);");
    const LoaderRun r = t.run({});
    EXPECT_EQ(r.block, le_hex({242u, 43700u, 250u})) << r.log;
    EXPECT_EQ(r.status.value("dispatch_native", 0), 1) << r.status.dump();
    EXPECT_EQ(r.status.value("selfmod", 0), 1) << r.status.dump();
    EXPECT_GE(r.status.value("dispatch_interp", 0), 100) << r.status.dump();
    EXPECT_NE(r.status.value("last_msg", "").find("blacklist self-mod entry 0x80100000 (write 0x80100004)"),
              std::string::npos)
        << r.status.dump();
}

// A manifest whose range ends before the delay slot of function A's `jr ra`
// matches RAM by its CRC, but the slot's word is not in it: the entry never
// counts as RAM's code, so its shard is not loaded and every call runs
// interpreted, with the same results.
TEST(OverlayLoaderProcess, AnEntryWhoseDelaySlotLiesOutsideItsRangesIsNeverRunNatively) {
    Title t;
    const fs::path tier = t.tier_dir();
    ASSERT_FALSE(tier.empty());
    const fs::path so = publish_shard(t, tier);
    char ranges[96];
    std::snprintf(ranges, sizeof ranges, "F 80100000 %08X\nR 80100000 8\n", crc32_compute(kFnA, 8));
    write_text(so.parent_path() / (so.stem().string() + ".ranges"), ranges);
    const LoaderRun r = t.run({});
    EXPECT_EQ(r.block, le_hex({242u, 43700u, 250u})) << r.log;
    EXPECT_EQ(r.status.value("dispatch_native", -1), 0) << r.status.dump();
    EXPECT_EQ(r.log.find("overlay loader: loaded " + so.string()), std::string::npos) << r.log;
}

// Of two shards offering function A, one whose every entry matches RAM is
// loaded over a newer one of its tier with a second entry RAM does not hold,
// but not over one of a higher tier.
TEST(OverlayLoaderProcess, AShardWhollyInRamWinsOverOneEntryOfItsTierNotOfAHigherOne) {
    for (const bool higher : {false, true}) {
        SCOPED_TRACE(higher ? "the partial shard's tier is higher" : "one tier");
        Title t;
        const fs::path gcc = t.tier_dir();
        ASSERT_FALSE(gcc.empty());
        std::string tcc_text = gcc.string();
        tcc_text.replace(tcc_text.rfind("/gcc/"), 5, "/tcc/");
        // The partial shard: function A and an entry at 0x80100040 whose
        // bytes RAM does not hold.
        const fs::path built =
            publish_shard(t, gcc, "0x28", nullptr, "func_80100000", false,
                          "void func_80100040(Cpu* c) { c->pc = c->r[31]; }\n", "F 80100040 0BADC0DE\nR 80100040 4\n");
        const fs::path partial = gcc / (built.stem().string() + "_00000002.so");
        fs::rename(built, partial);
        fs::rename(gcc / (built.stem().string() + ".ranges"), gcc / (built.stem().string() + "_00000002.ranges"));
        const std::string line =
            read_text(gcc / "shards.sha256").substr(0, 64) + "  " + partial.filename().string() + "\n";
        const fs::path whole_dir = higher ? fs::path(tcc_text) : gcc;
        const fs::path whole = publish_shard(t, whole_dir);
        fs::last_write_time(whole, fs::last_write_time(partial) - std::chrono::seconds(10));
        write_text(gcc / "shards.sha256", (higher ? std::string() : read_text(gcc / "shards.sha256")) + line);

        const LoaderRun r = t.run({});
        EXPECT_EQ(r.block, le_hex({242u, 43700u, 250u})) << r.log;
        const fs::path chosen = higher ? partial : whole, other = higher ? whole : partial;
        EXPECT_NE(r.log.find("overlay loader: loaded " + chosen.string() + " on its first call"), std::string::npos)
            << r.log;
        EXPECT_EQ(r.log.find("overlay loader: loaded " + other.string()), std::string::npos) << r.log;
        EXPECT_EQ(r.status.value("shards", 0), 1) << r.status.dump();
        EXPECT_GE(r.status.value("dispatch_native", 0), 100) << r.status.dump();
    }
}

// The scan reads manifests only: a shard is loaded on the first call of one
// of its entries, and of two shards of one tier that offer it the newer file
// is loaded (here the one with the lesser name); the other one never is.
TEST(OverlayLoaderProcess, AShardLoadsOnItsEntrysFirstCallAndTheNewerOfOneTierWins) {
    Title t;
    const fs::path tier = t.tier_dir();
    ASSERT_FALSE(tier.empty());
    const fs::path newer = publish_shard(t, tier);
    const std::string stem = newer.stem().string();
    const fs::path older = tier / (stem + "_00000001.so");
    fs::copy_file(newer, older);
    fs::copy_file(tier / (stem + ".ranges"), tier / (stem + "_00000001.ranges"));
    fs::last_write_time(older, fs::last_write_time(newer) - std::chrono::seconds(10));
    const std::string index = read_text(tier / "shards.sha256");
    write_text(tier / "shards.sha256", index + index.substr(0, 64) + "  " + older.filename().string() + "\n");

    const LoaderRun r = t.run({});
    EXPECT_EQ(r.block, le_hex({242u, 43700u, 250u})) << r.log;
    EXPECT_NE(r.log.find("overlay cache: shard " + older.string() + " (gcc)"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("overlay loader: loaded " + newer.string() + " on its first call (1 entry)"),
              std::string::npos)
        << r.log;
    EXPECT_EQ(r.log.find("overlay loader: loaded " + older.string()), std::string::npos) << r.log;
    EXPECT_EQ(r.status.value("shards", 0), 1) << r.status.dump();
    EXPECT_GE(r.status.value("dispatch_native", 0), 100) << r.status.dump();
}

// A shard whose manifest names an entry it does not export registers nothing
// on that entry's first call: it is never tried again and the calls run
// interpreted with the same results.
TEST(OverlayLoaderProcess, AShardThatRegistersNothingIsNeverChosenAgain) {
    Title t;
    const fs::path tier = t.tier_dir();
    ASSERT_FALSE(tier.empty());
    const fs::path so = publish_shard(t, tier, "0x28", nullptr, "func_80100040");
    const LoaderRun r = t.run({});
    EXPECT_EQ(r.block, le_hex({242u, 43700u, 250u})) << r.log;
    const std::string line = so.string() + " registers nothing -- not chosen again";
    const size_t at = r.log.find(line);
    EXPECT_NE(at, std::string::npos) << r.log;
    EXPECT_EQ(r.log.find(line, at + 1), std::string::npos) << "tried once";
    EXPECT_EQ(r.status.value("shards", -1), 0) << r.status.dump();
    EXPECT_EQ(r.status.value("dispatch_native", -1), 0) << r.status.dump();
}

// PSX_NATIVE_BLOCK refuses entries from the start: physical, each once, the
// list's separators spaces and commas. The fixture's one function then runs
// interpreted, with the same results.
TEST(OverlayLoaderProcess, TheNativeBlockVariableRefusesItsEntriesFromTheStart) {
    Title t;
    const fs::path tier = t.tier_dir();
    ASSERT_FALSE(tier.empty());
    publish_shard(t, tier);
    const LoaderRun r = t.run({"PSX_NATIVE_BLOCK=0x80100000, 0x80100000,0x1F000000"});
    EXPECT_NE(r.log.find("PSX_NATIVE_BLOCK seeded 2 native-block entries from '0x80100000, 0x80100000,0x1F000000'"),
              std::string::npos)
        << r.log;
    EXPECT_EQ(r.status.value("blocked", 0), 2) << r.status.dump();
    EXPECT_EQ(r.status.value("dispatch_native", -1), 0) << r.status.dump();
    EXPECT_EQ(r.block, le_hex({242u, 43700u, 250u}));
}

// A shard that checks interrupts through the callback table: a debug client
// sees the checks counted, thins them out (every n-th, or none) and arms the
// dispatch probe on the entry. (The title here keeps calling A.)
TEST(OverlayLoaderProcess, DebugClientThinsOutTheShardsInterruptChecksAndProbesItsEntry) {
    Title t;
    ASSERT_NO_FATAL_FAILURE(calls_for_ever(t));
    const fs::path tier = t.tier_dir();
    ASSERT_FALSE(tier.empty());
    publish_shard(t, tier, "0x28", nullptr, "func_80100000", true);
    kvtest::KestravoProcess k;
    k.start({t.exe.string(), "--headless", "--bios", (t.dir / "bios.rom").string(), "--disc",
             (t.dir / "disc.iso").string(), "--debug-port", std::to_string(k.port())},
            {"HOME=" + (t.tree.root / "home").string(), "PSX_OVERLAY_IRQ_RATELIMIT=0"}, t.tree.root,
            t.tree.root / "run.log");
    ASSERT_TRUE(k.reach_frame(10)) << read_text(t.tree.root / "run.log");
    const auto status = [&k] { return k.ask(std::string("{\"cmd\":\"overlay_loader_status\"}")); };
    const auto checks = [](const nlohmann::json& st) {
        uint64_t n = 0;
        for (const char* key : {"ci_enter", "ci_skip_deliv", "ci_skip_sr", "ci_skip_none", "ci_skip_supp"})
            n += st.value(key, uint64_t(0));
        return n;
    };
    const auto frame = [&k] { return k.ask(std::string("{\"cmd\":\"frame\"}")).value("frame", uint64_t(0)); };
    const nlohmann::json probe = k.ask(std::string("{\"cmd\":\"overlay_cps_probe\",\"addr\":\"0x80100000\"}"));
    EXPECT_EQ(probe.value("probe_pc", ""), "0x80100000") << probe.dump();
    EXPECT_EQ(probe.value("count", -1), 0) << probe.dump();
    ASSERT_TRUE(k.reach_frame(frame() + 30));

    // Rate limit 0 from the environment is 1: every check runs, one a call.
    nlohmann::json st = status();
    EXPECT_EQ(st.value("irq_suppress", -1), 1) << st.dump();
    EXPECT_EQ(st.value("irq_ratelimit", -1), 1) << st.dump();
    EXPECT_EQ(st.value("irq_suppressed", -1), 0) << st.dump();
    EXPECT_GE(checks(st) + 2, st.value("dispatch_native", uint64_t(0))) << st.dump();
    EXPECT_GT(checks(st), 20u) << st.dump();
    EXPECT_GT(st["miss_reasons"][0][1].get<uint64_t>(), 0u) << "the title's own functions: " << st.dump();

    const nlohmann::json p = k.ask(std::string("{\"cmd\":\"overlay_cps_probe\"}"));
    EXPECT_EQ(p.value("probe_pc", ""), "0x80100000") << p.dump();
    EXPECT_GE(p.value("count", 0), 20) << p.dump();
    EXPECT_EQ(p.value("chosen_addr", ""), "0x80100000") << p.dump();
    EXPECT_EQ(p.value("ci", -1), 1) << p.dump();
    EXPECT_EQ(p.value("chosen_nranges", -1), 1) << p.dump();
    EXPECT_EQ(p.value("cands_in_range", -1), 1) << p.dump();
    EXPECT_EQ(p.value("crc_matched", -1), 1) << p.dump();
    EXPECT_EQ(p.value("outcome", -1), 1) << "ran natively: " << p.dump();

    const nlohmann::json rl = k.ask(std::string("{\"cmd\":\"overlay_irq_ratelimit\",\"n\":3}"));
    EXPECT_EQ(rl.value("ratelimit", 0), 3) << rl.dump();
    st = status();
    const uint64_t at = checks(st), supp_at = st.value("irq_suppressed", uint64_t(0));
    ASSERT_TRUE(k.reach_frame(frame() + 30));
    st = status();
    const uint64_t made = checks(st) - at, supp = st.value("irq_suppressed", uint64_t(0)) - supp_at;
    EXPECT_GT(made, 20u) << st.dump();
    EXPECT_GE(supp + 2, made * 2 / 3) << "two of three suppressed: " << st.dump();
    EXPECT_LE(supp, made * 2 / 3 + 2) << st.dump();

    EXPECT_EQ(k.ask(std::string("{\"cmd\":\"overlay_irq_suppress_on\"}")).value("irq_suppress", 0), 1);
    ASSERT_TRUE(k.reach_frame(frame() + 30));
    const nlohmann::json off = k.ask(std::string("{\"cmd\":\"overlay_irq_suppress_off\"}"));
    EXPECT_EQ(off.value("irq_suppress", -1), 0) << off.dump();
    EXPECT_GT(off.value("was_suppressed", uint64_t(0)), 20u) << "every check suppressed: " << off.dump();
    st = status();
    EXPECT_EQ(st.value("irq_suppress", -1), 0) << st.dump();

    // Native runs off: the probe says so, and the miss has its reason.
    k.ask(std::string("{\"cmd\":\"overlay_native_off\"}"));
    ASSERT_TRUE(k.reach_frame(frame() + 5));
    EXPECT_EQ(k.ask(std::string("{\"cmd\":\"overlay_cps_probe\"}")).value("outcome", -1), 5);
    st = status();
    EXPECT_GT(st["miss_reasons"][0][5].get<uint64_t>(), 0u) << "reason 5, native off: " << st.dump();
    k.quit_and_reap();
    EXPECT_NE(read_text(t.tree.root / "run.log")
                  .find("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every 1 call(s)"),
              std::string::npos);
}

// The image warm-up maps the boot text's small shards a few seconds in (a
// copy of A's shard published for region 0x00010000 at an address the title
// never calls); PSX_OVERLAY_IMAGE_WARM=0 turns it off. A's own shard runs
// as ever.
TEST(OverlayLoaderProcess, TheImageWarmUpMapsTheBootTextsSmallShardsAhead) {
    Title t;
    const fs::path tier = t.tier_dir();
    ASSERT_FALSE(tier.empty());
    const fs::path so = publish_shard(t, tier);
    const fs::path boot = tier / "00010000_0000BEEF.so";
    fs::copy_file(so, boot);
    write_text(tier / "00010000_0000BEEF.ranges", "F 80011FF0 0000BEEF\nR 80011FF0 C\n");
    uint8_t digest[32];
    ASSERT_EQ(psx_sha256_file(boot.c_str(), digest), PSX_FILE_HASH_OK);
    char hex[65];
    psx_sha256_hex(digest, hex);
    write_text(tier / "shards.sha256",
               read_text(tier / "shards.sha256") + std::string(hex) + "  " + boot.filename().string() + "\n");
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        kvtest::KestravoProcess k;
        std::vector<std::string> env = {"HOME=" + (t.tree.root / "home").string()};
        if (!on) env.push_back("PSX_OVERLAY_IMAGE_WARM=0");
        k.start({t.exe.string(), "--headless", "--bios", (t.dir / "bios.rom").string(), "--disc",
                 (t.dir / "disc.iso").string(), "--debug-port", std::to_string(k.port())},
                env, t.tree.root, t.tree.root / "run.log");
        ASSERT_TRUE(k.reach_frame(300)) << read_text(t.tree.root / "run.log");
        nlohmann::json st = nlohmann::json::object();
        for (int i = 0; i < 600; ++i) {
            st = k.ask(std::string("{\"cmd\":\"overlay_loader_status\"}"));
            if (!on || st.value("image_warm_pending", 1) == 0) break;
            usleep(20000);
        }
        EXPECT_EQ(st.value("image_warm", -1), on ? 1 : 0) << st.dump();
        EXPECT_EQ(st.value("image_warm_pending", -1), 0) << st.dump();
        EXPECT_EQ(st.value("image_warm_loaded", -1), on ? 1 : 0) << st.dump();
        EXPECT_GE(st.value("dispatch_native", 0), 100) << st.dump();
        EXPECT_EQ(k.ask(std::string("{\"cmd\":\"read_ram\",\"addr\":\"0x80140000\",\"len\":12}")).value("hex", ""),
                  le_hex({242u, 43700u, 250u}));
        k.quit_and_reap();
        EXPECT_EQ(
            read_text(t.tree.root / "run.log").find("image warm-up queued 1 boot-text shard(s)") != std::string::npos,
            on);
    }
}

// A replay runs the native code its recording ran: the recording lists the
// units in the cache at its start, and playback admits exactly those. A
// newer shard dropped in after the recording stays unloaded during playback
// (a plain run loads it); with the recorded unit gone, the replay is refused.
TEST(OverlayLoaderProcess, AReplayAdmitsExactlyTheUnitsItsRecordingRan) {
    Title t;
    const fs::path tier = t.tier_dir();
    ASSERT_FALSE(tier.empty());
    const fs::path gcc = publish_shard(t, tier);
    const fs::path file = t.tree.root / "ovl.psxrpl", verdict = t.tree.root / "verdict.json";
    const std::vector<std::string> base = {"--headless", "--bios", (t.dir / "bios.rom").string(), "--disc",
                                           (t.dir / "disc.iso").string()};
    const std::map<std::string, std::string> env = {
        {"HOME", (t.tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}, {"PSX_REPLAY_EXIT_AT_END", "1"}};
    std::map<std::string, std::string> rec_env = env;
    rec_env.insert({{"PSX_REPLAY_RECORD_BOOT", "1"},
                    {"PSX_REPLAY_RECORD_FRAMES", "300"},
                    {"PSX_REPLAY_RECORD_FILE", file.string()}});
    const RunResult rec = run_program(t.exe, base, rec_env, t.tree.root);
    ASSERT_EQ(rec.exit_code, 0) << rec.out << rec.err;
    EXPECT_NE(rec.out.find("replay_code_set: recorded=1:"), std::string::npos) << rec.out;
    const std::string unit = fs::relative(gcc, tier.parent_path().parent_path().parent_path()).string();
    EXPECT_NE(read_text(file).find("0 S " + unit + "\n0 A -\n0 K -\n"), std::string::npos) << unit;

    // A newer shard of function A, which a plain run loads over the recorded one.
    const fs::path newer = tier / (gcc.stem().string() + "_00000001.so");
    fs::copy_file(gcc, newer);
    fs::copy_file(tier / (gcc.stem().string() + ".ranges"), tier / (gcc.stem().string() + "_00000001.ranges"));
    fs::last_write_time(newer, fs::last_write_time(gcc) + std::chrono::seconds(10));
    const std::string index = read_text(tier / "shards.sha256");
    write_text(tier / "shards.sha256", index + index.substr(0, 64) + "  " + newer.filename().string() + "\n");
    std::vector<std::string> plain_args = base;
    plain_args.insert(plain_args.end(), {"--exit-at-frame", "300"});
    const RunResult plain = run_program(t.exe, plain_args, env, t.tree.root);
    EXPECT_NE(plain.err.find("overlay loader: loaded " + newer.string()), std::string::npos) << plain.err;
    const auto play = [&] {
        std::vector<std::string> a = base;
        a.insert(a.end(), {"--replay", file.string(), "--replay-verdict", verdict.string()});
        return run_program(t.exe, a, env, t.tree.root);
    };
    const RunResult p = play();
    EXPECT_NE(p.out.find("player=2:"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("match=0"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("replay_code_log: events=3 start_units=1 missing=0"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("result=in_sync"), std::string::npos) << p.out << p.err;
    EXPECT_NE(p.err.find("overlay loader: loaded " + gcc.string()), std::string::npos) << p.err;
    EXPECT_EQ(p.err.find("overlay loader: loaded " + newer.string()), std::string::npos) << p.err;

    fs::remove(gcc);
    const RunResult gone = play();
    EXPECT_NE(gone.err.find("replay: native code unit " + unit + " (frame 0) is missing from the cache"),
              std::string::npos)
        << gone.err;
    EXPECT_NE(gone.err.find("a native unit from before the first capture is missing from the cache"), std::string::npos)
        << gone.err;
}

// A shard and its manifest must agree: on the pair id (exported exactly when
// the manifest has a P line, and equal), and on every manifest entry's
// export. An export the manifest does not name is counted and left alone.
TEST(OverlayLoaderProcess, AShardThatDisagreesWithItsManifestIsRefusedWhole) {
    const char* const kPair = "uint64_t overlay_pair_id(void) { return 0x%s; }\n";
    const auto pair = [&](const char* id) {
        char b[96];
        std::snprintf(b, sizeof b, kPair, id);
        return std::string(b);
    };
    const struct {
        const char* name;
        std::string extra;
        const char* head;
        const char* log;  // before the shard's path
        int shards;
        int no_manifest;
    } rows[] = {
        {"pair ids differ", pair("2"), "P 0000000000000001\n", "DLL/manifest pair mismatch in ", 0, 0},
        {"pair id only in the shard", pair("1"), "", "DLL/manifest pair mismatch in ", 0, 0},
        {"pair id only in the manifest", "", "P 0000000000000001\n", "DLL/manifest pair mismatch in ", 0, 0},
        {"the same pair id", pair("1"), "P 0000000000000001\n", "loaded ", 1, 0},
        {"an extra export", "void func_80100040(Cpu* c) { c->pc = c->r[31]; }\n", "", "loaded ", 1, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Title t;
        const fs::path tier = t.tier_dir();
        ASSERT_FALSE(tier.empty());
        const fs::path so = publish_shard(t, tier, "0x28", nullptr, "func_80100000", false, r.extra.c_str(), r.head);
        const LoaderRun run = t.run({});
        EXPECT_EQ(run.block, le_hex({242u, 43700u, 250u})) << run.log;
        EXPECT_NE(run.log.find(r.log + so.string()), std::string::npos) << run.log;
        EXPECT_EQ(run.status.value("shards", -1), r.shards) << run.status.dump();
        EXPECT_EQ(run.status.value("no_manifest", -1), r.no_manifest) << run.status.dump();
        if (r.shards) {
            EXPECT_GE(run.status.value("dispatch_native", 0), 100) << run.status.dump();
        } else {
            EXPECT_EQ(run.status.value("dispatch_native", -1), 0) << run.status.dump();
        }
    }
}

// A shard that appears mid-recording (a debug client's rescan finds it) is
// logged with the frame it appeared at; playback admits and indexes it at
// that frame, and refuses the replay once that unit is gone.
TEST(OverlayLoaderProcess, AUnitARecordingsRescanFoundIsAdmittedAtItsFrame) {
    Title t;
    const fs::path tier = t.tier_dir();
    ASSERT_FALSE(tier.empty());
    const fs::path file = t.tree.root / "ovl.psxrpl", verdict = t.tree.root / "verdict.json";
    const std::vector<std::string> base = {
        t.exe.string(), "--headless", "--bios", (t.dir / "bios.rom").string(), "--disc", (t.dir / "disc.iso").string()};
    const std::string home = "HOME=" + (t.tree.root / "home").string();
    fs::path so;
    {
        kvtest::KestravoProcess k;
        std::vector<std::string> a = base;
        a.insert(a.end(), {"--debug-port", std::to_string(k.port())});
        k.start(a,
                {home, "PATH=/usr/bin:/bin", "PSX_REPLAY_RECORD_BOOT=1", "PSX_REPLAY_RECORD_FRAMES=100000",
                 "PSX_REPLAY_RECORD_FILE=" + file.string()},
                t.tree.root, t.tree.root / "rec.log");
        ASSERT_TRUE(k.reach_frame(40)) << read_text(t.tree.root / "rec.log");
        so = publish_shard(t, tier);
        EXPECT_EQ(k.ask(std::string("{\"id\":1,\"cmd\":\"overlay_rescan\"}")).value("added", -1), 1);
        const uint64_t at = k.ask(std::string("{\"id\":2,\"cmd\":\"frame\"}")).value("frame", uint64_t(0));
        ASSERT_TRUE(k.reach_frame(at + 130)) << "a checkpoint past the rescan";
        k.quit_and_reap();
    }
    const std::string unit = fs::relative(so, tier.parent_path().parent_path().parent_path()).string();
    const std::string rec = read_text(file);
    const size_t at = rec.find(" I " + unit + "\n");
    ASSERT_NE(at, std::string::npos) << read_text(t.tree.root / "rec.log");
    EXPECT_NE(rec.find(" R -\n", at), std::string::npos);

    std::vector<std::string> a(base.begin() + 1, base.end());
    a.insert(a.end(), {"--replay", file.string(), "--replay-verdict", verdict.string()});
    const std::map<std::string, std::string> env = {
        {"HOME", (t.tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}, {"PSX_REPLAY_EXIT_AT_END", "1"}};
    const RunResult p = run_program(t.exe, a, env, t.tree.root);
    EXPECT_NE(p.out.find("replay_code_log: events=4 start_units=0 missing=0"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("result=in_sync"), std::string::npos) << p.out << p.err;

    fs::remove(so);
    const RunResult gone = run_program(t.exe, a, env, t.tree.root);
    EXPECT_NE(gone.err.find("replay: native code unit " + unit + " (frame "), std::string::npos) << gone.err;
    EXPECT_NE(gone.err.find("a native unit from before the first capture is missing from the cache"), std::string::npos)
        << gone.err;
}

// A netplay match is interpreted-only: the host profile's installer seals the
// loader before the first guest cycle, so the shard the cache holds for the
// title's function is never loaded (a plain run loads it on the first call).
TEST(OverlayLoaderProcess, ANetplayMatchSealsTheLoaderBeforeTheFirstCall) {
    Title t;
    const fs::path tier = t.tier_dir();
    ASSERT_FALSE(tier.empty());
    const fs::path so = publish_shard(t, tier);
    const std::string demo = read_text(fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.game.toml");
    const size_t profiles = demo.find("[[netplay.host_profiles]]");
    ASSERT_NE(profiles, std::string::npos);
    write_text(t.dir / "game.toml", read_text(t.dir / "game.toml") + "\n[netplay]\n" + demo.substr(profiles));
    fs::create_directories(t.dir / "mods");
    fs::copy(fs::path(KV_KESTRAVO_BIN).parent_path() / "mods" / "bundled", t.dir / "mods" / "bundled",
             fs::copy_options::recursive);
    const std::vector<std::string> base = {"--headless",
                                           "--bios",
                                           (t.dir / "bios.rom").string(),
                                           "--disc",
                                           (t.dir / "disc.iso").string(),
                                           "--memcard-dir",
                                           (t.tree.root / "cards").string()};
    const std::map<std::string, std::string> env = {
        {"HOME", (t.tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}, {"PSX_NET_LINK_MS", "3000"}};
    const std::string loaded = "overlay loader: loaded " + so.string() + " on its first call";

    std::vector<std::string> plain = base;
    plain.insert(plain.end(), {"--exit-at-frame", "120"});
    const RunResult p = run_program(t.exe, plain, env, t.tree.root);
    EXPECT_NE(p.err.find(loaded), std::string::npos) << p.out << p.err;

    std::vector<std::string> match = base;
    match.insert(match.end(), {"--exit-at-frame", "120", "--netplay", "--net-slot", "0", "--net-bind",
                               "127.0.0.1:" + std::to_string(dbgtest::free_port())});
    const RunResult m = run_program(t.exe, match, env, t.tree.root);
    const std::string all = m.out + m.err;
    EXPECT_NE(all.find("psxmorvek: netplay: compiled overlay code sealed off; the interpreter runs every call"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("psx_netplay: started transport=lan"), std::string::npos) << all;
    EXPECT_NE(all.find("executing from"), std::string::npos) << "the guest runs in the match\n" << all;
    EXPECT_EQ(all.find(loaded), std::string::npos) << all;
    EXPECT_NE(all.find("overlay loader: 0 shard(s), 0 native call(s)"), std::string::npos) << all;
}

// A shard whose function begins one word before the title's call target
// (its entry 0x800FFFFC, a nop, then A): the call lands in its body. A shard
// whose code starts wherever CPUState.pc names (overlay_resumes) is loaded
// for that call and runs it from there; one whose code cannot start there
// is loaded too but runs nothing. Both leave the results of the interpreter.
TEST(OverlayLoaderProcess, ACallIntoAFunctionsBodyRunsNativelyOnlyWhereItsCodeResumes) {
    Title t;
    const fs::path tier = t.tier_dir();
    ASSERT_FALSE(tier.empty());
    fs::create_directories(tier);
    uint8_t bytes[16] = {};
    std::memcpy(bytes + 4, kFnA, sizeof kFnA);
    const uint32_t crc = crc32_compute(bytes, sizeof bytes);
    char name[32];
    std::snprintf(name, sizeof name, "80100000_%08X", crc);
    const std::string expected = le_hex({242u, 43700u, 250u});
    for (const bool resumes : {true, false}) {
        SCOPED_TRACE(resumes ? "resumes" : "starts only at its entry");
        const fs::path src = t.tree.root / "body.c", so = tier / (std::string(name) + ".so");
        write_text(src, std::string(R"(#include <stdint.h>
typedef struct { uint32_t r[32]; uint32_t pc; } Cpu;
typedef struct { void* slot[6]; void (*charge)(uint32_t); } Host;
static const Host* host;
uint32_t overlay_abi(void) { return 0x28; }
void overlay_bind(const Host* h) { host = h; }
void func_800FFFFC(Cpu* c) {
    if (c->pc != 0 && c->pc != 0x80100000u) return;
    if (c->pc == 0) host->charge(1);
    c->r[2] = (c->r[4] + c->r[5]) << 1;
    host->charge(3);
    c->pc = c->r[31];
}
)") + (resumes ? "uint32_t overlay_resumes(void) { return 1; }\n" : ""));
        const RunResult cc = run_program(
            "/usr/bin/gcc", {"-shared", "-fPIC", "-O2", "-ffp-contract=off", "-o", so.string(), src.string()},
            {{"PATH", "/usr/bin:/bin"}}, t.tree.root);
        ASSERT_EQ(cc.exit_code, 0) << cc.err;
        char ranges[96];
        std::snprintf(ranges, sizeof ranges, "F 800FFFFC %08X\nR 800FFFFC 10\n", crc);
        write_text(tier / (std::string(name) + ".ranges"), ranges);
        uint8_t digest[32];
        ASSERT_EQ(psx_sha256_file(so.c_str(), digest), PSX_FILE_HASH_OK);
        char hex[65];
        psx_sha256_hex(digest, hex);
        write_text(tier / "shards.sha256", std::string(hex) + "  " + so.filename().string() + "\n");

        const LoaderRun r = t.run({});
        EXPECT_EQ(r.block, expected) << r.log;
        EXPECT_EQ(r.status.value("shards", 0), 1) << "loaded for a call into its body: " << r.status.dump();
        if (resumes) {
            EXPECT_GE(r.status.value("range_native", 0), 100) << r.status.dump();
            EXPECT_LE(r.status.value("range_native", 0), 150) << "none once B replaced A: " << r.status.dump();
            EXPECT_EQ(r.status.value("dispatch_native", 0), r.status.value("range_native", -1)) << r.status.dump();
        } else {
            EXPECT_EQ(r.status.value("dispatch_native", -1), 0) << r.status.dump();
        }
    }
}

// A compile that publishes while the title runs (here a command that drops
// a shard of function A, built beforehand, into the cache) hands each
// publication to the loader through the compile thread's prepare and a
// commit between frames: a copy whose bytes differ from its recorded digest
// and a link are refused with their reasons, the shard itself is proven
// against the interpreter and then runs natively. The frames around its
// first native call and the calls' results are those of an interpreted run.
TEST(OverlayLoaderProcess, AShardPublishedDuringTheRunIsCommittedBetweenFramesAndRunsNativelyWithTheSameFrames) {
    constexpr uint32_t kCallsEnd = 40000;
    Title t;
    const fs::path tier = t.tier_dir();
    ASSERT_FALSE(tier.empty());
    ASSERT_FALSE(fs::exists(tier)) << "the cache starts empty";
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
    std::string name;
    const fs::path script = publishing_command(t, tier, &name);
    const std::string T = tier.string();
    const std::vector<std::string> args = {
        t.exe.string(), "--headless", "--bios", (t.dir / "bios.rom").string(), "--disc", (t.dir / "disc.iso").string()};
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
    const auto start = [&](kvtest::KestravoProcess& k, const std::vector<std::string>& env, const char* log) {
        std::vector<std::string> a = args;
        a.insert(a.end(), {"--debug-port", std::to_string(k.port())});
        std::vector<std::string> e = {"HOME=" + (t.tree.root / "home").string(), "PATH=/usr/bin:/bin"};
        e.insert(e.end(), env.begin(), env.end());
        k.start(a, e, t.tree.root, t.tree.root / log);
    };
    uint64_t native_at = 0;
    std::vector<std::string> live;
    nlohmann::json loader;
    {
        kvtest::KestravoProcess k;
        start(k, {"PSX_OVERLAY_AUTOCOMPILE_CMD=" + script.string()}, "live.log");
        ASSERT_TRUE(k.reach_frame(30)) << read_text(t.tree.root / "live.log");
        k.ask(std::string("{\"cmd\":\"autocompile_run\"}"));
        for (uint64_t f = 40; f < kCallsEnd - 1000 && !native_at; f += std::max<uint64_t>(20, f / 20)) {
            ASSERT_TRUE(k.reach_frame(f)) << read_text(t.tree.root / "live.log");
            loader = k.ask(std::string("{\"cmd\":\"overlay_loader_status\"}"));
            if (loader.value("dispatch_native", 0) > 0)
                native_at = k.ask(std::string("{\"cmd\":\"frame\"}")).value("frame", f);
        }
        ASSERT_GT(native_at, 0u) << "nothing ran natively before the calls ended\n"
                                 << loader.dump() << read_text(t.tree.root / "live.log");
        EXPECT_EQ(loader.value("pub_prepared", 0), 1) << loader.dump();
        EXPECT_EQ(loader.value("pub_prepare_refused", 0), 2) << loader.dump();
        EXPECT_EQ(loader.value("pub_committed", 0), 1) << loader.dump();
        EXPECT_EQ(loader.value("shards", 0), 1) << loader.dump();
        EXPECT_EQ(loader.value("publishing", -1), 0) << loader.dump();
        ASSERT_TRUE(k.reach_frame(native_at + 420));
        live = frames(k, native_at > 400 ? native_at - 400 : 1, native_at + 400);
        ASSERT_TRUE(k.reach_frame(kCallsEnd + 20));
        live.insert(live.begin(), block(k));
        k.quit_and_reap();
    }
    const std::string log = read_text(t.tree.root / "live.log");
    EXPECT_NE(log.find("overlay loader: refused " + T + "/" + name +
                       "_00000001.so: its SHA-256 differs from the one its publication recorded"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("overlay loader: refused " + T + "/" + name +
                       "_00000002.so: a link, or not owned by the user, or writable by others"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("overlay loader: adopted " + T + "/" + name + ".so (1 entry; "), std::string::npos) << log;

    kvtest::KestravoProcess k;
    start(k, {"PSX_OVERLAY_AUTOCOMPILE_OFF=1", "PSX_OVERLAY_NATIVE_OFF=1"}, "interp.log");
    ASSERT_TRUE(k.reach_frame(native_at + 420)) << read_text(t.tree.root / "interp.log");
    std::vector<std::string> interp = frames(k, native_at > 400 ? native_at - 400 : 1, native_at + 400);
    ASSERT_TRUE(k.reach_frame(kCallsEnd + 20)) << read_text(t.tree.root / "interp.log");
    EXPECT_EQ(k.ask(std::string("{\"cmd\":\"overlay_loader_status\"}")).value("dispatch_native", -1), 0);
    interp.insert(interp.begin(), block(k));
    k.quit_and_reap();
    ASSERT_EQ(live.size(), std::min<uint64_t>(native_at, 401) + 401) << "the result block and the frames";
    EXPECT_EQ(live, interp);
}

// A shard published and committed while a recording runs is logged as a unit
// loaded at that frame; playback admits and loads it there (its own
// publications would be refused), stays in sync, and is refused once that
// unit is gone from the cache.
TEST(OverlayLoaderProcess, AShardCommittedDuringARecordingIsLoadedAtItsFrameOnPlayback) {
    Title t;
    const fs::path tier = t.tier_dir();
    ASSERT_FALSE(tier.empty());
    std::string name;
    const fs::path script = publishing_command(t, tier, &name);
    const fs::path file = t.tree.root / "ovl.psxrpl", verdict = t.tree.root / "verdict.json";
    const std::vector<std::string> base = {"--headless", "--bios", (t.dir / "bios.rom").string(), "--disc",
                                           (t.dir / "disc.iso").string()};
    const std::string home = "HOME=" + (t.tree.root / "home").string();
    {
        kvtest::KestravoProcess k;
        std::vector<std::string> a = {t.exe.string()};
        a.insert(a.end(), base.begin(), base.end());
        a.insert(a.end(), {"--debug-port", std::to_string(k.port())});
        k.start(
            a,
            {home, "PATH=/usr/bin:/bin", "PSX_OVERLAY_AUTOCOMPILE_CMD=" + script.string(), "PSX_REPLAY_RECORD_BOOT=1",
             "PSX_REPLAY_RECORD_FRAMES=100000", "PSX_REPLAY_RECORD_FILE=" + file.string()},
            t.tree.root, t.tree.root / "rec.log");
        ASSERT_TRUE(k.reach_frame(20)) << read_text(t.tree.root / "rec.log");
        k.ask(std::string("{\"cmd\":\"autocompile_run\"}"));
        nlohmann::json st = nlohmann::json::object();
        for (uint64_t f = 30; f < 20000 && st.value("pub_committed", 0) == 0; f += 10) {
            ASSERT_TRUE(k.reach_frame(f)) << read_text(t.tree.root / "rec.log");
            st = k.ask(std::string("{\"cmd\":\"overlay_loader_status\"}"));
        }
        ASSERT_EQ(st.value("pub_committed", 0), 1) << st.dump() << read_text(t.tree.root / "rec.log");
        const uint64_t at = k.ask(std::string("{\"id\":2,\"cmd\":\"frame\"}")).value("frame", uint64_t(0));
        ASSERT_TRUE(k.reach_frame(at + 130)) << "a checkpoint past the commit";
        k.quit_and_reap();
    }
    const std::string unit = fs::relative(tier / (name + ".so"), tier.parent_path().parent_path().parent_path());
    const std::string rec = read_text(file);
    ASSERT_NE(rec.find(" L " + unit + "\n"), std::string::npos) << read_text(t.tree.root / "rec.log");

    std::vector<std::string> a = base;
    a.insert(a.end(), {"--replay", file.string(), "--replay-verdict", verdict.string()});
    const std::map<std::string, std::string> env = {
        {"HOME", (t.tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}, {"PSX_REPLAY_EXIT_AT_END", "1"}};
    const RunResult p = run_program(t.exe, a, env, t.tree.root);
    EXPECT_NE(p.out.find("result=in_sync"), std::string::npos) << p.out << p.err;
    EXPECT_NE(p.err.find("overlay loader: loaded " + (tier / (name + ".so")).string()), std::string::npos) << p.err;

    fs::remove(tier / (name + ".so"));
    const RunResult gone = run_program(t.exe, a, env, t.tree.root);
    EXPECT_NE(gone.err.find("replay: native code unit " + unit + " (frame "), std::string::npos) << gone.err;
}
