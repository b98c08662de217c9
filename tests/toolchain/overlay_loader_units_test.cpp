// Unit names as replays carry them: a name recorded on another platform
// names this one's shard, and a name that climbs out of the game's folder is
// never present. Pairs, the loaded-shard table and the session seal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "interp_harness.h"
#include "psx_code_tracking.h"
#include "psx_host_hash.h"
#include "psx_memory.h"
#include <nlohmann/json.hpp>
#include "psx_overlay_freeze.h"
#include "psx_overlay_loader.h"
#include "psx_overlay_native.h"
#include "psx_services.h"

namespace fs = std::filesystem;

namespace {

// A cache of its own, removed at the end.
struct Cache {
    fs::path root = fs::temp_directory_path() / ("kv_units_" + std::to_string(getpid()));
    fs::path tier = overlay_loader_tier_dir(root.string(), "GAME", "gcc", 0);
    Cache() { fs::create_directories(tier); }
    ~Cache() {
        overlay_loader_shutdown();
        fs::remove_all(root);
    }
    // A shard of `count` empty functions at `first` + 4 i, with its manifest
    // (`head` before the F lines) and its index line; its unit name.
    std::string shard(const char* name, uint32_t first, uint32_t count, const char* head = "",
                      const char* source_extra = "") {
        std::string src =
            std::string("#include <stdint.h>\n") + source_extra +
            "uint32_t overlay_abi(void) { return 0x28; }\nvoid overlay_bind(const void* h) { (void)h; }\n";
        std::string man = head;
        char b[96];
        for (uint32_t i = 0; i < count; ++i) {
            std::snprintf(b, sizeof b, "void func_%08X(void* c) { (void)c; }\n", first + 4 * i);
            src += b;
            std::snprintf(b, sizeof b, "F %08X 00000000\nR %08X 4\n", first + 4 * i, first + 4 * i);
            man += b;
        }
        const fs::path c = root / (std::string(name) + ".c"), so = tier / (std::string(name) + ".so");
        std::ofstream(c) << src;
        std::ofstream(tier / (std::string(name) + ".ranges")) << man;
        const std::string cmd = "gcc -shared -fPIC -O0 -o '" + so.string() + "' '" + c.string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        uint8_t d[32];
        char hex[65];
        EXPECT_EQ(psx_sha256_file(so.c_str(), d), PSX_FILE_HASH_OK);
        psx_sha256_hex(d, hex);
        std::ofstream(tier / "shards.sha256", std::ios::app) << hex << "  " << so.filename().string() << "\n";
        return fs::relative(so, root / "GAME").string();
    }
    // A shard of the given source and manifest, with its index line.
    void build(const std::string& name, const std::string& code, const std::string& manifest) const {
        const fs::path cfile = root / (name + ".c"), so = tier / (name + ".so");
        std::ofstream(cfile) << code;
        std::ofstream(tier / (name + ".ranges")) << manifest;
        ASSERT_EQ(std::system(("gcc -shared -fPIC -O0 -o '" + so.string() + "' '" + cfile.string() + "'").c_str()), 0);
        uint8_t d[32];
        char hex[65];
        ASSERT_EQ(psx_sha256_file(so.c_str(), d), PSX_FILE_HASH_OK);
        psx_sha256_hex(d, hex);
        std::ofstream(tier / "shards.sha256", std::ios::app) << hex << "  " << so.filename().string() << "\n";
    }
    // A shard of one function at 0x80100000 over its first 8 bytes as RAM
    // holds them now (it sets v0 to 5 and returns).
    void build_at_80100000() const {
        char man[64];
        std::snprintf(man, sizeof man, "F 80100000 %08X\nR 80100000 8\n", crc32_compute(g_psx_ram + 0x100000u, 8));
        build("80100000_00000000",
              "#include <stdint.h>\ntypedef struct { uint32_t r[32]; uint32_t pc; } Cpu;\n"
              "uint32_t overlay_abi(void) { return 0x28; }\nvoid overlay_bind(const void* h) { (void)h; }\n"
              "void func_80100000(Cpu* c) { c->r[2] = 5; c->pc = c->r[31]; }\n",
              man);
    }
};

// The machine reset and c's one-function shard loaded, its first call run
// natively (returning to 0x80100F00).
void start_one_function(CPUState* ctx, const Cache& c) {
    ASSERT_TRUE(kvtest::machine_reset(ctx));
    c.build_at_80100000();
    ASSERT_EQ(overlay_loader_init(c.root.string(), "GAME", 0), 1) << overlay_loader_last_msg();
    ctx->r[31] = 0x80100F00u;
    ASSERT_EQ(g_overlay_native.dispatch(ctx, 0x80100000u, ctx->r[31]), 1) << overlay_loader_last_msg();
}

}  // namespace

TEST(OverlayLoaderUnits, NamesFromEitherPlatformMapToThisOnes) {
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"gcc/win-x64/cg18_3f5fce5f_gc00000000_f0/80100000_1234ABCD.dll",
         "gcc/linux-x64/cg18_3f5fce5f_gc00000000_f0/80100000_1234ABCD.so"},
        {"tcc/linux-x64/cg18_3f5fce5f_gc00000000_f0/seg/80100000_1234ABCD.so",
         "tcc/linux-x64/cg18_3f5fce5f_gc00000000_f0/seg/80100000_1234ABCD.so"},
        {"gcc/macos-arm64/cg/80100000_1234ABCD_00000000.dll", "gcc/linux-x64/cg/80100000_1234ABCD_00000000.so"},
        {"gcc/win-/cg/a.dll", "gcc/win-/cg/a.dll"},  // no platform after the dash
        {"gcc/other-x64/cg/a.dll", "gcc/other-x64/cg/a.dll"},
        {"gcc/win-x64/cg/a.txt", "gcc/win-x64/cg/a.txt"},
        {"a.dll", "a.dll"},
    };
    for (const auto& r : rows) {
        char out[768];
        ASSERT_TRUE(overlay_loader_unit_local(r.in, out, sizeof out)) << r.in;
        EXPECT_STREQ(out, r.out) << r.in;
    }
    char small[8];
    EXPECT_FALSE(overlay_loader_unit_local("gcc/win-x64/cg/a.dll", small, sizeof small));
}

TEST(OverlayLoaderUnits, AUnitIsPresentOnlyInsideTheGamesFolder) {
    const fs::path cache = fs::temp_directory_path() / ("kv_units_" + std::to_string(getpid()));
    fs::create_directories(cache / "GAME" / "gcc" / "linux-x64" / "cg");
    std::ofstream(cache / "GAME" / "gcc" / "linux-x64" / "cg" / "80100000_00000000.so") << "x";
    std::ofstream(cache / "outside.so") << "x";
    EXPECT_EQ(overlay_loader_unit_present("gcc/linux-x64/cg/80100000_00000000.so"), 0) << "no loader yet";
    overlay_loader_init(cache.string(), "GAME", 0);
    EXPECT_EQ(overlay_loader_unit_present("gcc/linux-x64/cg/80100000_00000000.so"), 1);
    EXPECT_EQ(overlay_loader_unit_present("gcc/win-x64/cg/80100000_00000000.dll"), 1) << "mapped";
    EXPECT_EQ(overlay_loader_unit_present("../outside.so"), 0);
    EXPECT_EQ(overlay_loader_unit_present("gcc/linux-x64/cg/none.so"), 0);
    EXPECT_EQ(overlay_loader_unit_present(""), 0);
    // Not a shard the loader can index: present, but it does not load.
    overlay_loader_admit_begin();
    EXPECT_TRUE(overlay_loader_admit("gcc/win-x64/cg/80100000_00000000.dll"));
    EXPECT_EQ(overlay_loader_load_unit("gcc/linux-x64/cg/80100000_00000000.so"), -1);
    overlay_loader_admit_end();
    EXPECT_FALSE(overlay_loader_admit("gcc/linux-x64/cg/80100000_00000000.so")) << "admission is off";
    overlay_loader_shutdown();
    fs::remove_all(cache);
}

// The same pair (pair id, tier and entries) published twice: the second copy
// is recognised and registers nothing; its functions are the first's.
TEST(OverlayLoaderUnits, TheSamePairLoadedTwiceIsRecognisedAsAnAlias) {
    Cache c;
    const char* pair = "uint64_t overlay_pair_id(void) { return 7; }\n";
    const std::string a = c.shard("80100000_00000000", 0x80100000, 2, "P 0000000000000007\n", pair);
    const std::string b = c.shard("80100000_00000000_00000001", 0x80100000, 2, "P 0000000000000007\n", pair);
    ASSERT_EQ(overlay_loader_init(c.root.string(), "GAME", 0), 2) << overlay_loader_last_msg();
    EXPECT_EQ(overlay_loader_load_unit(a.c_str()), 1) << overlay_loader_last_msg();
    EXPECT_EQ(overlay_loader_entry_count(), 2);
    EXPECT_EQ(overlay_loader_load_unit(b.c_str()), -1) << overlay_loader_last_msg();
    EXPECT_NE(overlay_loader_last_msg().find("validated duplicate overlay pair in "), std::string::npos)
        << overlay_loader_last_msg();
    EXPECT_EQ(overlay_loader_entry_count(), 2);
    EXPECT_EQ(overlay_loader_load_unit(b.c_str()), 1) << "listed as loaded since";
    int units = 0;
    overlay_loader_code_set_lines(&units);
    EXPECT_EQ(units, 2);
}

// With 32,760 candidates held, a 10-entry shard does not fit whole: it is
// suppressed with the rows that remain, and loads nothing.
TEST(OverlayLoaderUnits, AShardThatDoesNotFitTheCandidateTableIsSuppressed) {
    Cache c;
    const std::string big = c.shard("80100000_00000000", 0x80100000, 32760);
    const std::string ten = c.shard("80200000_00000000", 0x80200000, 10);
    ASSERT_EQ(overlay_loader_init(c.root.string(), "GAME", 0), 2) << overlay_loader_last_msg();
    EXPECT_EQ(overlay_loader_load_unit(big.c_str()), 1) << overlay_loader_last_msg();
    EXPECT_EQ(overlay_loader_entry_count(), 32760);
    EXPECT_EQ(overlay_loader_load_unit(ten.c_str()), -1);
    EXPECT_NE(overlay_loader_last_msg().find("(10 manifest candidates, 8 slots remain)"), std::string::npos)
        << overlay_loader_last_msg();
    EXPECT_EQ(overlay_loader_entry_count(), 32760);
}

// Only a pair that says where it came from is taken for another: with an
// unknown provenance, or two different ones, both copies register.
TEST(OverlayLoaderUnits, APairOfUnknownOrOtherProvenanceIsNotAnAlias) {
    const char* pair = "uint64_t overlay_pair_id(void) { return 7; }\n";
    const std::string hosted = "# psxmorvek overlay provenance hosted-v1\nP 0000000000000007\n";
    const std::string orphan = "# psxmorvek overlay provenance orphan-v1\nP 0000000000000007\n";
    const std::string unknown = "# psxmorvek overlay provenance hosted-v1 \nP 0000000000000007\n";
    const struct {
        const char* name;
        std::string first, second;
        int second_load;
    } rows[] = {
        {"both hosted", hosted, hosted, -1},
        {"hosted then orphan", hosted, orphan, 1},
        {"unknown twice", unknown, unknown, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Cache c;
        const std::string a = c.shard("80100000_00000000", 0x80100000, 2, r.first.c_str(), pair);
        const std::string b = c.shard("80100000_00000000_00000001", 0x80100000, 2, r.second.c_str(), pair);
        ASSERT_EQ(overlay_loader_init(c.root.string(), "GAME", 0), 2) << overlay_loader_last_msg();
        EXPECT_EQ(overlay_loader_load_unit(a.c_str()), 1) << overlay_loader_last_msg();
        EXPECT_EQ(overlay_loader_load_unit(b.c_str()), r.second_load) << overlay_loader_last_msg();
        EXPECT_EQ(overlay_loader_last_msg().find("validated duplicate overlay pair in ") != std::string::npos,
                  r.second_load < 0)
            << overlay_loader_last_msg();
        EXPECT_EQ(overlay_loader_entry_count(), 2);
    }
}

// A full loaded-shard table refuses the next shard by name and keeps what
// it holds.
TEST(OverlayLoaderUnits, AFullLoadedShardTableRefusesTheNextShard) {
    Cache c;
    const std::string a = c.shard("80100000_00000000", 0x80100000, 1);
    const std::string b = c.shard("80200000_00000000", 0x80200000, 1);
    ASSERT_EQ(overlay_loader_init(c.root.string(), "GAME", 0), 2) << overlay_loader_last_msg();
    overlay_loader_set_loaded_cap(1);
    EXPECT_EQ(overlay_loader_load_unit(a.c_str()), 1) << overlay_loader_last_msg();
    testing::internal::CaptureStderr();
    EXPECT_EQ(overlay_loader_load_unit(b.c_str()), -1);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("*** LOADED-DLL TABLE FULL (1): refusing " + (c.root / "GAME" / b).string() +
                        " -- its region stays interpreted. Raise MAX_LOADED_DLLS."),
              std::string::npos)
        << said;
    EXPECT_EQ(overlay_loader_entry_count(), 1);
}

// The interpreted-only seal is taken only before the first dispatch; while
// it holds no unit loads, nothing is adopted and the doors stay shut; ended,
// both work again.
TEST(OverlayLoaderUnits, TheSessionSealHoldsOnlyBeforeTheFirstDispatch) {
    Cache c;
    const std::string a = c.shard("80100000_00000000", 0x80100000, 1);
    static int stops = 0;
    stops = 0;
    static const PsxOverlaySessionOps kOps = {overlay_loader_session_set_interpreted, [] { ++stops; }};
    ASSERT_EQ(overlay_loader_init(c.root.string(), "GAME", 0), 1) << overlay_loader_last_msg();
    psx_overlay_session_attach(&kOps);
    ASSERT_NE(g_overlay_native.dispatch, nullptr);
    EXPECT_EQ(psx_overlay_session_seal_interpreted(), 1);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(psx_overlay_session_seal_interpreted(), 1) << "already sealed";
    EXPECT_EQ(overlay_loader_session_interpreted_sealed(), 1);
    EXPECT_EQ(g_overlay_native.dispatch, nullptr) << "the doors are shut";
    EXPECT_EQ(overlay_loader_load_unit(a.c_str()), -1);
    EXPECT_EQ(overlay_loader_prepare_published((c.root / "GAME" / a).string()), nullptr) << "nothing is prepared";
    EXPECT_EQ(overlay_loader_entry_count(), 0);

    psx_overlay_session_end_interpreted();
    EXPECT_EQ(overlay_loader_session_interpreted_sealed(), 0);
    ASSERT_NE(g_overlay_native.dispatch, nullptr) << "given back";
    EXPECT_EQ(overlay_loader_session_set_interpreted(0), 1) << "unsealing an unsealed session";
    CPUState cpu{};
    EXPECT_EQ(g_overlay_native.dispatch(&cpu, 0xC0000000u, 0), 0) << "KSEG2 is interpreted";
    EXPECT_EQ(psx_overlay_session_seal_interpreted(), 0) << "a dispatch was seen";
    EXPECT_EQ(overlay_loader_session_set_interpreted(1), 0);
    EXPECT_NE(g_overlay_native.dispatch, nullptr);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(overlay_loader_load_unit(a.c_str()), 1) << overlay_loader_last_msg();
    psx_overlay_session_attach(nullptr);
}

// A call into a function's body runs the candidate whose code resumes there
// (its shard exports overlay_resumes), started at that instruction; once
// the range index is full, the candidates it could not link are still found.
// A candidate whose ranges begin before its entry, one whose code RAM no
// longer holds, and a shard whose code cannot resume are left to the
// interpreter.
TEST(OverlayLoaderUnits, ACallIntoAFunctionsBodyRunsTheCandidateThatResumesThere) {
    CPUState ctx;
    ASSERT_TRUE(kvtest::machine_reset(&ctx));
    Cache c;
    // {entry, range start}: two pages each; the last begins before its entry.
    const uint32_t fns[4][2] = {
        {0x80100000u, 0x80100000u}, {0x80102000u, 0x80102000u}, {0x80104000u, 0x80104000u}, {0x80106010u, 0x80106000u}};
    std::string src =
                    "#include <stdint.h>\ntypedef struct { uint32_t r[32]; uint32_t pc; } Cpu;\n"
                    "uint32_t overlay_abi(void) { return 0x28; }\nvoid overlay_bind(const void* h) { (void)h; }\n"
                    "uint32_t overlay_resumes(void) { return 1; }\n",
                man;
    char b[160];
    for (const auto& f : fns) {
        std::snprintf(b, sizeof b, "void func_%08X(Cpu* c) { c->r[2] = c->pc ? c->pc : 1u; c->pc = c->r[31]; }\n",
                      f[0]);
        src += b;
        std::snprintf(b, sizeof b, "F %08X %08X\nR %08X 2000\n", f[0],
                      crc32_compute(g_psx_ram + (f[1] & 0x1FFFFFu), 0x2000), f[1]);
        man += b;
    }
    c.build("80100000_00000000", src, man);
    // One function at 0x8010A000 in two shards: only the one its name says
    // serves the region there (no dirty page below it) is loaded for a call.
    const uint32_t crc = crc32_compute(g_psx_ram + 0x10A000u, 8);
    char fman[64];
    std::snprintf(fman, sizeof fman, "F 8010A000 %08X\nR 8010A000 8\n", crc);
    for (const char* region : {"80300000", "8010A000"})
        c.build(std::string(region) + "_00000000",
                "#include <stdint.h>\ntypedef struct { uint32_t r[32]; uint32_t pc; } Cpu;\n"
                "uint32_t overlay_abi(void) { return 0x28; }\nvoid overlay_bind(const void* h) { (void)h; }\n"
                "void func_8010A000(Cpu* c) { c->r[2] = 0x" +
                    std::string(region) + "u; c->pc = c->r[31]; }\n",
                fman);

    ASSERT_EQ(overlay_loader_init(c.root.string(), "GAME", 0), 3) << overlay_loader_last_msg();
    ctx.r[31] = 0x80100F00u;
    EXPECT_EQ(g_overlay_native.dispatch(&ctx, 0x8010A000u, ctx.r[31]), 1) << overlay_loader_last_msg();
    EXPECT_EQ(ctx.r[2], 0x8010A000u) << "the shard of the call's region";
    EXPECT_EQ(overlay_loader_entry_count(), 1);
    overlay_loader_set_range_link_cap(4);  // the first two functions' pages
    ASSERT_EQ(overlay_loader_load_unit("gcc/linux-x64/cg18_3f5fce5f_gc00000000_f0/80100000_00000000.so"), 1)
        << overlay_loader_last_msg();
    EXPECT_EQ(overlay_loader_entry_count(), 5);
    EXPECT_EQ(overlay_loader_range_index_overflow(), 1);
    const struct {
        uint32_t target;
        int ran;
    } rows[] = {
        {0x80100010u, 1}, {0x80101FFCu, 1}, {0x80104010u, 1},  // the last one found without a link
        {0x80100010u, 1},  // again, from the cache
        {0x80106020u, 0},  // its ranges begin before its entry
        {0x80108000u, 0},  // nobody's body
        {0x8010A004u, 0},  // a body whose code cannot resume
        {0xA0102004u, 0},  // another segment
    };
    uint64_t bodies = 0;
    for (const auto& r : rows) {
        ctx.r[2] = 0;
        ctx.r[31] = 0x80100F00u;
        EXPECT_EQ(g_overlay_native.dispatch(&ctx, r.target, ctx.r[31]), r.ran) << std::hex << r.target;
        EXPECT_EQ(ctx.r[2], r.ran ? r.target : 0u) << std::hex << r.target << ": started where the call landed";
        bodies += uint64_t(r.ran);
    }
    EXPECT_EQ(overlay_loader_range_native_calls(), bodies);
    psx_write_word(0x80100100u, 0x24020001u);  // other code in the first function
    EXPECT_EQ(g_overlay_native.dispatch(&ctx, 0x80100010u, 0x80100F00u), 0) << "RAM no longer holds its code";
    psx_write_word(0x80100100u, 0);
    EXPECT_EQ(g_overlay_native.dispatch(&ctx, 0x80100010u, 0x80100F00u), 1) << "and holds it again";
}

// Why calls were left to the interpreter, by row (1 for kernel RAM): a KSEG2
// target for its segment, calls no shard offers; the same bytes written back
// over a function are compared again and it stays native; the block list
// holds 64 entries and refuses a 65th.
TEST(OverlayLoaderUnits, MissReasonsTheSameBytesWrittenBackAndTheBlockListsLimit) {
    CPUState ctx;
    Cache c;
    ASSERT_NO_FATAL_FAILURE(start_one_function(&ctx, c));
    psx_write_word(0x80100004u, psx_read_word(0x80100004u));
    EXPECT_EQ(g_overlay_native.dispatch(&ctx, 0x80100000u, ctx.r[31]), 1) << "the same bytes";
    const uint32_t missed[] = {0xC0100000u, 0x80001000u, 0x80108000u};
    for (uint32_t t : missed) EXPECT_EQ(g_overlay_native.dispatch(&ctx, t, ctx.r[31]), 0) << std::hex << t;
    const nlohmann::json st = nlohmann::json::parse(overlay_loader_status_json());
    EXPECT_EQ(st["miss_reasons"][0][3], 1) << st.dump();
    EXPECT_EQ(st["miss_reasons"][0][1], 1) << st.dump();
    EXPECT_EQ(st["miss_reasons"][1][1], 1) << "kernel RAM: " << st.dump();
    EXPECT_EQ(st["stale"], 0) << st.dump();
    EXPECT_EQ(st["dispatch_native"], 2) << st.dump();
    for (uint32_t k = 0; k < 64; ++k) EXPECT_TRUE(overlay_loader_native_block_add(0x80200000u + 4 * k)) << k;
    EXPECT_FALSE(overlay_loader_native_block_add(0x80300000u)) << "a 65th";
    EXPECT_TRUE(overlay_loader_native_block_add(0xA0200000u)) << "listed already (physical)";
}

// The code check after writes on a candidate's page: a store beside its
// code leaves it native, a store into its words or bytes written past the
// bus's stores (a journal's rollback, an image load) make it stale, even
// once a store beside it moved the page on.
TEST(OverlayLoaderUnits, TheCodeCheckTellsWritesBesideACandidateFromWritesIntoIt) {
    struct Case {
        const char* what;
        bool beside_first;  // a store beside the code moves the page first
        bool raw;  // the word is written past the bus and noted as a write
        bool changed;  // the code's bytes differ afterwards
    } const cases[] = {
        {"a store beside the code", true, false, false},
        {"a store into the code", false, false, true},
        {"a raw write into the code after a store beside it", true, true, true},
        {"a raw write of the same bytes", true, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        CPUState ctx;
        Cache c;
        ASSERT_NO_FATAL_FAILURE(start_one_function(&ctx, c));
        if (k.beside_first) psx_write_word(0x80100800u, 0x1234u);
        const uint32_t word = psx_read_word(0x80100004u) ^ (k.changed ? 0x00010000u : 0u);
        if (k.raw) {
            std::memcpy(g_psx_ram + 0x100004u, &word, 4);
            dirty_ram_note_write(0x100004u, 4);
        } else if (k.changed) {
            psx_write_word(0x80100004u, word);
        }
        EXPECT_EQ(g_overlay_native.dispatch(&ctx, 0x80100000u, ctx.r[31]), k.changed ? 0 : 1);
        const nlohmann::json st = nlohmann::json::parse(overlay_loader_status_json());
        EXPECT_EQ(st["stale"], k.changed ? 1 : 0) << st.dump();
    }
}

// A target that found no native code is answered from the lazy-miss cache
// (reason 0) when it comes again, until a shard load, a rescan, a write
// into watched code or a state load's clear makes the next call look again.
TEST(OverlayLoaderUnits, ARepeatedMissIsRememberedUntilSomethingRelevantChanges) {
    CPUState ctx;
    ASSERT_TRUE(kvtest::machine_reset(&ctx));
    Cache c;
    char man[64];
    std::snprintf(man, sizeof man, "F 80100000 %08X\nR 80100000 8\n", crc32_compute(g_psx_ram + 0x100000u, 8));
    const char* code =
        "#include <stdint.h>\ntypedef struct { uint32_t r[32]; uint32_t pc; } Cpu;\n"
        "uint32_t overlay_abi(void) { return 0x28; }\nvoid overlay_bind(const void* h) { (void)h; }\n"
        "void func_%s(Cpu* c) { c->r[2] = 5; c->pc = c->r[31]; }\n";
    char src[512];
    std::snprintf(src, sizeof src, code, "80100000");
    c.build("80100000_00000000", src, man);
    std::snprintf(man, sizeof man, "F 80200000 %08X\nR 80200000 8\n", crc32_compute(g_psx_ram + 0x200000u, 8));
    std::snprintf(src, sizeof src, code, "80200000");
    c.build("80200000_00000000", src, man);
    ASSERT_EQ(overlay_loader_init(c.root.string(), "GAME", 0), 2) << overlay_loader_last_msg();
    ctx.r[31] = 0x80100F00u;
    ASSERT_EQ(g_overlay_native.dispatch(&ctx, 0x80100000u, ctx.r[31]), 1) << overlay_loader_last_msg();
    const uint32_t targets[] = {0x80108000u, 0x80001000u};  // beside overlay code; kernel RAM
    const auto misses = [&](int reason) {
        const nlohmann::json st = nlohmann::json::parse(overlay_loader_status_json());
        return st["miss_reasons"][0][reason].get<int>() + st["miss_reasons"][1][reason].get<int>();
    };
    const auto twice = [&](const char* after) {
        const int looked = misses(1), remembered = misses(0);
        for (int k = 0; k < 2; ++k)
            for (uint32_t t : targets) EXPECT_EQ(g_overlay_native.dispatch(&ctx, t, ctx.r[31]), 0) << std::hex << t;
        EXPECT_EQ(misses(1) - looked, 2) << "looked again after " << after;
        EXPECT_EQ(misses(0) - remembered, 2) << "then remembered, after " << after;
    };
    twice("the first call");
    const struct {
        const char* what;
        void (*change)();
    } changes[] = {
        {"a watched-code write", [] { psx_write_word(0x80100004u, psx_read_word(0x80100004u)); }},
        {"a state load's clear", [] { overlay_loader_clear_lazy_miss(); }},
        {"a rescan", [] { overlay_loader_admit_rescan(); }},
        {"a shard load",
         [] {
             EXPECT_EQ(overlay_loader_load_unit("gcc/linux-x64/cg18_3f5fce5f_gc00000000_f0/80200000_00000000.so"), 1);
         }},
    };
    for (const auto& ch : changes) {
        ch.change();
        twice(ch.what);
    }
    EXPECT_EQ(g_overlay_native.dispatch(&ctx, 0x80200000u, ctx.r[31]), 1) << "the loaded shard runs";
}

// Two shards of one tier offering one entry with the same file time: the
// greater path is chosen. Under a replay's admission a publication is
// refused with -2 while a unit load of an admitted unit goes ahead.
TEST(OverlayLoaderUnits, AtEqualTimesTheGreaterPathWinsAndAdmissionRefusesAPublication) {
    CPUState ctx;
    ASSERT_TRUE(kvtest::machine_reset(&ctx));
    Cache c;
    char man[64];
    std::snprintf(man, sizeof man, "F 80100000 %08X\nR 80100000 8\n", crc32_compute(g_psx_ram + 0x100000u, 8));
    const std::string names[2] = {"80100000_00000000", "80100000_00000000_00000001"};
    for (int k = 0; k < 2; ++k)
        c.build(names[k],
                "#include <stdint.h>\ntypedef struct { uint32_t r[32]; uint32_t pc; } Cpu;\n"
                "uint32_t overlay_abi(void) { return 0x28; }\nvoid overlay_bind(const void* h) { (void)h; }\n"
                "void func_80100000(Cpu* c) { c->r[2] = " +
                    std::to_string(k + 1) + "; c->pc = c->r[31]; }\n",
                man);
    const auto when = fs::last_write_time(c.tier / (names[0] + ".so"));
    fs::last_write_time(c.tier / (names[1] + ".so"), when);
    ASSERT_EQ(overlay_loader_init(c.root.string(), "GAME", 0), 2) << overlay_loader_last_msg();
    ctx.r[31] = 0x80100F00u;
    EXPECT_EQ(g_overlay_native.dispatch(&ctx, 0x80100000u, ctx.r[31]), 1) << overlay_loader_last_msg();
    EXPECT_EQ(ctx.r[2], 2u) << "the greater path";

    const std::string unit = "gcc/linux-x64/cg18_3f5fce5f_gc00000000_f0/" + names[0] + ".so";
    overlay_loader_admit_begin();
    EXPECT_TRUE(overlay_loader_admit(unit.c_str()));
    OverlayPreparedShard* pub = overlay_loader_prepare_published((c.tier / (names[0] + ".so")).string());
    ASSERT_NE(pub, nullptr) << overlay_loader_last_msg();
    EXPECT_EQ(overlay_loader_commit_published(pub), -2);
    EXPECT_NE(overlay_loader_last_msg().find("publication refused: a replay admits only its recorded units"),
              std::string::npos);
    EXPECT_EQ(overlay_loader_load_unit(unit.c_str()), 1) << overlay_loader_last_msg();
    overlay_loader_admit_end();
}

namespace {

// The observer's 'L' events (the units committed), as a replay's recording
// hears them.
std::vector<std::string> g_loaded_units;
void note_loaded(int kind, const char* unit) {
    if (kind == 'L') g_loaded_units.push_back(unit);
}

int resimulating_now = 0;
int resimulating() { return resimulating_now; }

}  // namespace

// A publication is prepared off the emulation thread (checked under the
// trust rules, loaded, agreeing with its manifest: nothing of it dispatchable
// yet) and committed on it. Each refusal names its reason and leaves the
// function to the interpreter; a commit is refused (the library released)
// while the self-check holds loading off, while frames are run again, once
// the shard is loaded, and under a replay's admission (-2).
TEST(OverlayLoaderUnits, APublicationIsPreparedOffThreadUnderTheTrustRulesAndCommittedBetweenFrames) {
    Cache c;
    c.shard("80100000_00000000", 0x80100000, 2);
    ASSERT_EQ(overlay_loader_init(c.root.string(), "GAME", 0), 1) << overlay_loader_last_msg();
    overlay_loader_set_code_observer(note_loaded);
    g_loaded_units.clear();
    // Published after the scan: files the refusals are made of.
    const fs::path good = c.tier / "80200000_00000000.so";
    c.shard("80200000_00000000", 0x80200000, 3);
    fs::copy_file(good, c.tier / "80200000_00000000_00000001.so");
    fs::copy_file(c.tier / "80200000_00000000.ranges", c.tier / "80200000_00000000_00000001.ranges");
    std::ofstream(c.tier / "shards.sha256", std::ios::app)
        << std::string(64, '0') << "  80200000_00000000_00000001.so\n";
    fs::create_symlink(good.filename(), c.tier / "80200000_00000000_00000002.so");
    fs::copy_file(c.tier / "80200000_00000000.ranges", c.tier / "80200000_00000000_00000002.ranges");
    c.build("80300000_00000000",
            "#include <stdint.h>\nuint32_t overlay_abi(void) { return 0x27; }\n"
            "void overlay_bind(const void* h) { (void)h; }\nvoid func_80300000(void* c) { (void)c; }\n",
            "F 80300000 00000000\nR 80300000 4\n");
    fs::copy_file(good, c.tier / "80200000_SHARD.so");
    const fs::path outside = c.root.string() + "_outside";
    fs::create_directories(outside);
    fs::copy_file(good, outside / "80200000_00000000.so");
    fs::copy_file(good, c.tier / "80400000_00000000.so");
    std::ofstream(c.tier / "shards.sha256", std::ios::app)
        << std::string(64, '0') << "  80400000_00000000.so\n";  // and no manifest
    const struct {
        const char* name;
        fs::path path;
        const char* said;
    } refused[] = {
        {"outside the cache", outside / "80200000_00000000.so", "is not under the cache root"},
        {"not a shard's name", c.tier / "80200000_SHARD.so", "is not a shard of this title's cache"},
        {"a link", c.tier / "80200000_00000000_00000002.so", ": a link, or not owned by the user"},
        {"changed after its publication", c.tier / "80200000_00000000_00000001.so",
         ": its SHA-256 differs from the one its publication recorded"},
        {"no manifest", c.tier / "80400000_00000000.so", "no/empty manifest "},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        OverlayPreparedShard* p = nullptr;
        std::thread([&] { p = overlay_loader_prepare_published(r.path.string()); }).join();
        EXPECT_EQ(p, nullptr);
        EXPECT_NE(overlay_loader_last_msg().find(r.said), std::string::npos) << overlay_loader_last_msg();
        EXPECT_EQ(overlay_loader_commit_published(p), 0);
    }
    {
        // The stale ABI is caught by the prepare's own check.
        OverlayPreparedShard* p = nullptr;
        std::thread([&] { p = overlay_loader_prepare_published((c.tier / "80300000_00000000.so").string()); }).join();
        EXPECT_EQ(p, nullptr);
        EXPECT_NE(overlay_loader_last_msg().find("abi preflight: rejected 1 stale DLL(s), kept 0"), std::string::npos)
            << overlay_loader_last_msg();
    }

    const auto prepared = [&](const fs::path& path) {
        OverlayPreparedShard* p = nullptr;
        std::thread([&] { p = overlay_loader_prepare_published(path.string()); }).join();
        EXPECT_NE(p, nullptr) << overlay_loader_last_msg();
        return p;
    };
    // Refused at the commit: the library released, nothing registered.
    overlay_loader_set_load_freeze(1);
    EXPECT_EQ(overlay_loader_commit_published(prepared(good)), 0) << "the self-check holds loading off";
    overlay_loader_set_load_freeze(0);
    static const PsxService kResim = {nullptr, nullptr, nullptr, nullptr, resimulating};
    psx_services_register(PSX_SERVICE_NETPLAY, &kResim);
    resimulating_now = 1;
    EXPECT_EQ(overlay_loader_commit_published(prepared(good)), 0) << "frames are run again";
    resimulating_now = 0;
    psx_services_register(PSX_SERVICE_NETPLAY, nullptr);
    EXPECT_EQ(overlay_loader_entry_count(), 0);

    OverlayPreparedShard* p = prepared(good);
    EXPECT_EQ(overlay_loader_entry_count(), 0) << "prepared, nothing registered";
    EXPECT_EQ(overlay_loader_commit_published(p), 3) << overlay_loader_last_msg();
    EXPECT_EQ(overlay_loader_entry_count(), 3);
    ASSERT_EQ(g_loaded_units.size(), 1u);
    EXPECT_EQ(g_loaded_units[0], "gcc/linux-x64/cg18_3f5fce5f_gc00000000_f0/80200000_00000000.so");
    EXPECT_EQ(overlay_loader_commit_published(prepared(good)), 0) << "loaded already";
    overlay_loader_admit_begin();
    EXPECT_EQ(overlay_loader_commit_published(prepared(good)), -2) << "loaded already, under admission";
    overlay_loader_admit_end();
    const nlohmann::json st = nlohmann::json::parse(overlay_loader_status_json());
    EXPECT_EQ(st["pub_prepared"], 5) << st.dump();
    EXPECT_EQ(st["pub_prepare_refused"], 6) << st.dump();
    EXPECT_EQ(st["pub_committed"], 1) << st.dump();
    EXPECT_EQ(st["pub_refused"], 4) << st.dump();
    EXPECT_EQ(st["publishing"], 0) << st.dump();
    EXPECT_EQ(g_loaded_units.size(), 1u);
    overlay_loader_set_code_observer(nullptr);
    fs::remove_all(outside);
}

// A cache root that does not resolve refuses publications with its own
// message, and is tried again at the next one.
TEST(OverlayLoaderUnits, ACacheRootThatDoesNotResolveRefusesPublicationsUntilItDoes) {
    Cache c;
    ASSERT_EQ(overlay_loader_init(c.root.string(), "GAME", 0), 0);
    const std::string root = fs::canonical(c.root).string();
    const fs::path moved = c.root.string() + "_away";
    fs::rename(c.root, moved);
    const fs::path so = c.tier / "80100000_00000000.so";
    EXPECT_EQ(overlay_loader_prepare_published(so.string()), nullptr);
    EXPECT_EQ(overlay_loader_last_msg(), "publication rejected: cache root " + root + " does not canonicalize")
        << overlay_loader_last_msg();
    fs::rename(moved, c.root);
    c.shard("80100000_00000000", 0x80100000, 1);
    OverlayPreparedShard* p = overlay_loader_prepare_published(so.string());
    ASSERT_NE(p, nullptr) << overlay_loader_last_msg();
    EXPECT_EQ(overlay_loader_commit_published(p), 1);
}

// The seal and a prepare exclude each other: while a publication is being
// prepared, or a replay's unit loaded (here the library's initialiser waits
// on a pipe), the seal answers 0; once it is done the seal holds and no
// prepare starts, nor a unit load.
TEST(OverlayLoaderUnits, TheSealWaitsForAPublicationBeingPreparedAndAUnitBeingLoaded) {
    Cache c;
    ASSERT_EQ(overlay_loader_init(c.root.string(), "GAME", 0), 0);
    const fs::path fifo = c.root / "gate";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string wait_gate =
        "#include <fcntl.h>\n#include <unistd.h>\n"
        "__attribute__((constructor)) static void wait_gate(void) {\n"
        "    int fd = open(\"" +
        fifo.string() +
        "\", O_RDONLY);\n"
        "    char b;\n"
        "    if (fd >= 0) { (void)read(fd, &b, 1); close(fd); }\n"
        "}\n";
    c.shard("80100000_00000000", 0x80100000, 1, "", wait_gate.c_str());
    EXPECT_EQ(overlay_loader_session_can_seal_interpreted(), 1);
    OverlayPreparedShard* p = nullptr;
    std::thread prep([&] { p = overlay_loader_prepare_published((c.tier / "80100000_00000000.so").string()); });
    for (int k = 0; k < 5000 && overlay_loader_session_can_seal_interpreted(); ++k) usleep(1000);
    EXPECT_EQ(overlay_loader_session_can_seal_interpreted(), 0);
    EXPECT_EQ(nlohmann::json::parse(overlay_loader_status_json())["publishing"], 1);
    EXPECT_EQ(overlay_loader_session_set_interpreted(1), 0) << "a publication is being prepared";
    const int w = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    ASSERT_EQ(write(w, "x", 1), 1);
    close(w);
    prep.join();
    ASSERT_NE(p, nullptr) << overlay_loader_last_msg();
    EXPECT_EQ(overlay_loader_session_set_interpreted(1), 1);
    EXPECT_EQ(overlay_loader_commit_published(p), 0) << "sealed since";
    EXPECT_EQ(overlay_loader_prepare_published((c.tier / "80100000_00000000.so").string()), nullptr);
    EXPECT_EQ(overlay_loader_session_set_interpreted(0), 1);
    EXPECT_EQ(overlay_loader_session_set_interpreted(0), 1) << "unsealing an unsealed session";

    const std::string unit = "gcc/linux-x64/cg18_3f5fce5f_gc00000000_f0/80100000_00000000.so";
    const std::string other = c.shard("80200000_00000000", 0x80200000, 1);
    int loaded = 0;
    std::thread load([&] { loaded = overlay_loader_load_unit(unit.c_str()); });
    for (int k = 0; k < 5000 && overlay_loader_session_can_seal_interpreted(); ++k) usleep(1000);
    EXPECT_EQ(overlay_loader_session_can_seal_interpreted(), 0);
    EXPECT_EQ(overlay_loader_session_set_interpreted(1), 0) << "a unit is being loaded";
    const int w2 = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(w2, 0);
    ASSERT_EQ(write(w2, "x", 1), 1);
    close(w2);
    load.join();
    EXPECT_EQ(loaded, 1) << overlay_loader_last_msg();
    EXPECT_EQ(overlay_loader_session_set_interpreted(1), 1);
    EXPECT_EQ(overlay_loader_load_unit(other.c_str()), -1) << "sealed";
    EXPECT_EQ(overlay_loader_session_set_interpreted(0), 1);
    EXPECT_EQ(overlay_loader_load_unit(other.c_str()), 1) << overlay_loader_last_msg();
}

// A shard is hashed once from the folder's preflight to its load: the load
// takes the digest the preflight took from the same unchanged file. One
// changed in place since is hashed again and refused.
TEST(OverlayLoaderUnits, AShardIsHashedOnceFromThePreflightToItsLoadAndAgainOnceChanged) {
    Cache c;
    const std::string a = c.shard("80100000_00000000", 0x80100000, 1);
    const std::string b = c.shard("80200000_00000000", 0x80200000, 1);
    // Past the timestamp tick within which a hashed file is not remembered.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    ASSERT_EQ(overlay_loader_init(c.root.string(), "GAME", 0), 2) << overlay_loader_last_msg();
    const auto status = [] { return nlohmann::json::parse(overlay_loader_status_json()); };
    EXPECT_EQ(status()["files_hashed"], 2) << "the preflight";
    EXPECT_EQ(overlay_loader_load_unit(a.c_str()), 1) << overlay_loader_last_msg();
    EXPECT_EQ(status()["files_hashed"], 2);
    EXPECT_EQ(status()["digests_reused"], 1);
    {
        std::fstream f(c.root / "GAME" / b, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(-1, std::ios::end);
        const char last = char(f.get());
        f.seekp(-1, std::ios::end);
        f.put(char(last ^ 1));
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(overlay_loader_load_unit(b.c_str()), -1);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("refused " + (c.root / "GAME" / b).string() +
                        ": its SHA-256 differs from the one its publication recorded"),
              std::string::npos)
        << said;
    EXPECT_EQ(status()["files_hashed"], 3);
    EXPECT_EQ(status()["digests_reused"], 1);
}

// While the self-check holds loading off nothing loads: a call does not load
// the shard that offers its target, a rescan finds nothing, a unit does not
// load. Let go, each works. Of two shards offering one entry, the better one
// that registers nothing is passed over for the other within the same call
// and never chosen again.
TEST(OverlayLoaderUnits, NothingLoadsWhileLoadingIsHeldOffAndAShardThatRegistersNothingIsPassedOver) {
    CPUState ctx;
    ASSERT_TRUE(kvtest::machine_reset(&ctx));
    Cache c;
    char man[64];
    std::snprintf(man, sizeof man, "F 80100000 %08X\nR 80100000 8\n", crc32_compute(g_psx_ram + 0x100000u, 8));
    const std::string head =
        "#include <stdint.h>\ntypedef struct { uint32_t r[32]; uint32_t pc; } Cpu;\n"
        "uint32_t overlay_abi(void) { return 0x28; }\nvoid overlay_bind(const void* h) { (void)h; }\n";
    c.build("80100000_00000000", head + "void func_80100000(Cpu* c) { c->r[2] = 1; c->pc = c->r[31]; }\n", man);
    // The newer one exports no function its manifest names.
    c.build("80100000_00000000_00000001", head + "void func_80100004(Cpu* c) { c->pc = c->r[31]; }\n", man);
    fs::last_write_time(c.tier / "80100000_00000000_00000001.so",
                        fs::last_write_time(c.tier / "80100000_00000000.so") + std::chrono::seconds(10));
    ASSERT_EQ(overlay_loader_init(c.root.string(), "GAME", 0), 2) << overlay_loader_last_msg();
    overlay_loader_set_load_freeze(1);
    ctx.r[31] = 0x80100F00u;
    EXPECT_EQ(g_overlay_native.dispatch(&ctx, 0x80100000u, ctx.r[31]), 0) << "held off";
    EXPECT_EQ(overlay_loader_entry_count(), 0);
    std::snprintf(man, sizeof man, "F 80200000 %08X\nR 80200000 8\n", crc32_compute(g_psx_ram + 0x200000u, 8));
    c.build("80200000_00000000", head + "void func_80200000(Cpu* c) { c->r[2] = 2; c->pc = c->r[31]; }\n", man);
    EXPECT_EQ(overlay_loader_admit_rescan(), 0) << "a rescan finds nothing while held off";
    EXPECT_EQ(overlay_loader_load_unit("gcc/linux-x64/cg18_3f5fce5f_gc00000000_f0/80100000_00000000.so"), -1);
    overlay_loader_set_load_freeze(0);

    testing::internal::CaptureStderr();
    EXPECT_EQ(g_overlay_native.dispatch(&ctx, 0x80100000u, ctx.r[31]), 1) << overlay_loader_last_msg();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ctx.r[2], 1u) << "the older shard, in the same call";
    EXPECT_NE(said.find("80100000_00000000_00000001.so registers nothing -- not chosen again"), std::string::npos)
        << said;
    EXPECT_EQ(overlay_loader_admit_rescan(), 1);
    EXPECT_EQ(overlay_loader_load_unit("gcc/linux-x64/cg18_3f5fce5f_gc00000000_f0/80200000_00000000.so"), 1)
        << overlay_loader_last_msg();
}

// A folder's index that is not a regular file (here a pipe nobody writes) is
// not read: the scan goes on, and its shards, their digests unknown, are
// refused.
TEST(OverlayLoaderUnits, AnIndexThatIsNotAFileIsNotReadAndItsShardsAreRefused) {
    Cache c;
    c.shard("80100000_00000000", 0x80100000, 1);
    fs::remove(c.tier / "shards.sha256");
    ASSERT_EQ(mkfifo((c.tier / "shards.sha256").c_str(), 0600), 0);
    EXPECT_EQ(overlay_loader_init(c.root.string(), "GAME", 0), 0);
    EXPECT_NE(overlay_loader_last_msg().find("abi preflight: rejected 1 stale DLL(s), kept 0"), std::string::npos)
        << overlay_loader_last_msg();
}
