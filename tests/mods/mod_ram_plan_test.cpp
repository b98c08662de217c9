// The plan's guarded RAM writes on 2 MiB of RAM from memory_init: how plan
// bytes become extents, the one application at the entry address, and the
// check of a state loaded before the entry point.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "packages/mod_package_rules.h"
#include "psx_memory.h"
#include "psx_mod_hooks.h"
#include "psx_mod_sites.h"
#include "psx_mod_runtime.h"
#include "psx_mod_services.h"
#include "runtime/mod_disc.h"
#include "runtime/mod_ram_plan.h"
#include "runtime/mod_runtime_state.h"
#include "psx_mod_state.h"

using namespace PSXMorvekV4;

namespace {

using Write = ModResolution::Write;

// EXPECT records a bad literal as a test failure and carries on, since gtest's ASSERT macros
// cannot be used in a function that returns a value. The caller then gets whatever the parser left
// in b.
ModBytes hex(const std::string& text) {
    ModBytes b;
    EXPECT_TRUE(parse_hex_bytes(text, &b)) << text;
    return b;
}

// The guest address goes into the write's offset. Both byte strings are hex text, so "0102" guards
// two bytes, and fields stays empty: the whole replacement is given in one piece.
Write write(uint32_t address, const std::string& expected, const std::string& replace) {
    Write w;
    w.offset = address;
    w.expected = hex(expected);
    w.replace = hex(replace);
    return w;
}

// Leaves replace empty and puts the change in fields, as a position counted from the start of the
// guarded bytes. With address 0x80010100, expected "01020304", at 1 and bytes "bb", the byte at
// 0x80010101 becomes bb and the other three are guarded but keep their values.
Write sparse(uint32_t address, const std::string& expected, uint64_t at, const std::string& bytes) {
    Write w = write(address, expected, "");
    w.fields.push_back({at, hex(bytes)});
    return w;
}

// Fills in by hand what a successful resolve would give, so these tests need no catalog. The
// fingerprint is just 64 letters and has no relation to the writes.
ModResolution plan_of(std::vector<Write> writes) {
    ModResolution p;
    p.ok = true;
    p.fingerprint = std::string(64, 'a');
    p.writes = std::move(writes);
    return p;
}

// RAM, the armed plan and the runtime state belong to the process, not to this object. SetUp
// therefore starts each test from a new memory_init, and TearDown takes the plan and the identity
// out again.
struct ModRamPlanRam : ::testing::Test {
    void SetUp() override {
        // The process id in the name keeps test processes that run side by side from overwriting
        // each other's ROM file.
        const std::string rom =
            (std::filesystem::temp_directory_path() / ("kv_mod_ram_rom_" + std::to_string(long(getpid())) + ".bin"))
                .string();
        FILE* f = std::fopen(rom.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // The image has the full ROM size but holds only zeros, which is enough here because the
        // tests call the dispatch and load hooks themselves.
        const std::vector<uint8_t> zero(PSX_BIOS_ROM_BYTES, 0);
        std::fwrite(zero.data(), 1, zero.size(), f);
        std::fclose(f);
        char err[256] = {};
        ASSERT_EQ(memory_init_checked(rom.c_str(), err, sizeof err), 0) << err;
        std::remove(rom.c_str());
    }
    void TearDown() override {
        // Without these resets a plan marked as applied, or the title and disc digest, would carry
        // over into the next test of the same process.
        mod_ram_plan_clear();
        mod_runtime_forget_plan();
        RuntimeMods& rt = mod_runtime_state();
        rt.title_id.clear();
        rt.measured_disc_sha256.clear();
    }
    // Writes go in through the KSEG0 address (0x8001xxxx), while the checks read the physical one
    // (0x0001xxxx). Both name the same RAM byte.
    static void poke(uint32_t a, const std::string& bytes) {
        const ModBytes b = hex(bytes);
        for (size_t i = 0; i < b.size(); ++i) psx_host_write_byte(uint32_t(a + i), b[i]);
    }
    // Returns two lower-case digits per byte, so results compare directly with the literals in the
    // tests and a failure prints readable bytes. b has room for the two digits and the terminator.
    static std::string peek(uint32_t a, size_t n) {
        std::string out;
        char b[3];
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(b, sizeof b, "%02x", psx_read_byte(uint32_t(a + i)));
            out += b;
        }
        return out;
    }
    // Committed for "KV-TEST" on a disc of digest b...b, armed at 0x80010000.
    static void install(std::vector<Write> writes) {
        RuntimeMods& rt = mod_runtime_state();
        rt.title_id = "KV-TEST";
        rt.measured_disc_sha256 = std::string(64, 'b');
        // The commit has to come before the install: the install call is given the entry address
        // alone, so the writes it arms are those of the plan committed here.
        mod_runtime_commit_plan(plan_of(std::move(writes)));
        mod_ram_plan_install(0x80010000u);
    }
};

}  // namespace

// Works on the plan alone, without RAM. The first case lists the higher address first and still
// gets one extent from the lower one. In the agreeing overlap, the first write leaves 0x80010101
// at 02 and the second changes it to 0f, so the change wins and the result is 010f03. In the
// conflict, one write expects 02 at 0x80010101 and the other 09, which no RAM content could
// satisfy.
TEST(ModRamPlan, PlanBytesBecomeRunsOfConsecutiveAddresses) {
    struct Extent {
        uint32_t address;
        std::string expected, replacement;
    };
    const struct {
        const char* name;
        std::vector<Write> writes;
        std::vector<Extent> extents;  // empty with a refusal
        bool refused;
    } cases[] = {
        {"adjacent writes make one extent",
         {write(0x80010102, "0304", "0d0e"), write(0x80010100, "0102", "0a0b")},
         {{0x80010100, "01020304", "0a0b0d0e"}},
         false},
        {"a gap makes two",
         {write(0x80010100, "01", "0a"), write(0x80010102, "03", "0c")},
         {{0x80010100, "01", "0a"}, {0x80010102, "03", "0c"}},
         false},
        {"a sparse write keeps its unchanged bytes",
         {sparse(0x80010100, "01020304", 1, "bb")},
         {{0x80010100, "01020304", "01bb0304"}},
         false},
        {"overlapping writes that agree",
         {write(0x80010100, "0102", "0102"), write(0x80010101, "0203", "0f03")},
         {{0x80010100, "010203", "010f03"}},
         false},
        {"conflicting expected bytes refuse",
         {write(0x80010100, "0102", "0a0b"), write(0x80010101, "09", "0c")},
         {},
         true},
        {"a field outside its guard refuses", {sparse(0x80010100, "01", 1, "bb")}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        const std::vector<RamPlanExtent> got = ram_plan_extents(plan_of(c.writes), false, &why);
        // The reason text doubles as the refusal signal: it stays empty when the extents were
        // built.
        EXPECT_EQ(!why.empty(), c.refused) << why;
        // This must stop the test on a mismatch, because the loop below indexes c.extents by the
        // size of got.
        ASSERT_EQ(got.size(), c.extents.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].address, c.extents[i].address);
            EXPECT_EQ(got[i].expected, hex(c.extents[i].expected));
            EXPECT_EQ(got[i].replacement, hex(c.extents[i].replacement));
        }
    }
}

TEST_F(ModRamPlanRam, TheEntryDispatchAppliesThePlanOnce) {
    poke(0x80010100, "01020304");
    install({write(0x80010100, "0102", "0a0b"), write(0x80010102, "0304", "0c0d")});
    // The plan was armed with 0x80010000, and the watch reports the same place with the segment
    // bits removed.
    EXPECT_EQ(psx_mod_watched_entry(), 0x00010000u) << "the entry watch waits for the physical entry";
    // One instruction past the entry, to show that the address must match exactly and that coming
    // near it does not trigger the plan.
    mod_runtime_on_dispatch(0x00010004u);
    EXPECT_EQ(peek(0x00010100, 4), "01020304") << "not the entry";
    EXPECT_FALSE(mod_ram_plan_applied());
    // The dispatch arrives with the KSEG0 address while the watch holds the physical one, so the
    // comparison has to ignore the segment.
    mod_runtime_on_dispatch(0x80010000u);
    EXPECT_EQ(peek(0x00010100, 4), "0a0b0c0d");
    EXPECT_TRUE(mod_ram_plan_applied());
    EXPECT_EQ(psx_mod_watched_entry(), 0u) << "the watch is off once applied";
    // Applied once: stock bytes put back by the title stay.
    poke(0x80010100, "01020304");
    // The guard would pass again on these bytes, so what holds the second application back is the
    // applied state and not a mismatch.
    mod_runtime_on_dispatch(0x80010000u);
    EXPECT_EQ(peek(0x00010100, 4), "01020304");
}

TEST_F(ModRamPlanRam, AFailedGuardWritesNothingAndIsNotRetried) {
    poke(0x80010100, "01020304");
    // The second write expects 03 99 where RAM holds 03 04. The first write's own bytes do match,
    // but the two are adjacent and join into one extent expecting 01020399, so the mismatch at
    // 0x80010103 also holds back 0a0b.
    install({write(0x80010100, "0102", "0a0b"), write(0x80010102, "0399", "0c0d")});
    mod_runtime_on_dispatch(0x80010000u);
    EXPECT_EQ(peek(0x00010100, 4), "01020304");
    EXPECT_EQ(mod_ram_plan_error(), "Expected-byte guard failed");
    EXPECT_TRUE(mod_ram_plan_applied()) << "refused counts as done";
    // RAM now reads 01020399, exactly what the plan expects. If the plan were tried again, the
    // next dispatch would write 0a0b0c0d.
    poke(0x80010103, "99");  // now the guard would pass
    mod_runtime_on_dispatch(0x80010000u);
    EXPECT_EQ(peek(0x00010100, 4), "01020399");
}

// On a load before the entry, each byte may be either the stock one or the plan's own. "0a02"
// mixes the two and is completed to 0a0b. In "0109" the 09 is neither 02 nor 0b, so nothing is
// written, the plan stays unapplied and the entry is still watched.
TEST_F(ModRamPlanRam, AStateLoadedBeforeTheEntryPointIsCheckedFirst) {
    const struct {
        const char* name;
        std::string ram;  // what the loaded state holds
        std::string after;
        bool applied;
    } cases[] = {
        {"stock bytes", "0102", "0a0b", true},
        {"the plan's own bytes", "0a0b", "0a0b", true},
        {"one of each", "0a02", "0a0b", true},
        {"other bytes", "0109", "0109", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Installing again in each round arms the plan afresh. Otherwise the applied state of the
        // first case would decide the later ones.
        install({write(0x80010100, "0102", "0a0b")});
        // The bytes are set after the install and before the load hook, which stands in for a
        // loaded state having replaced RAM.
        poke(0x80010100, c.ram);
        mod_runtime_on_savestate_loaded();
        EXPECT_EQ(peek(0x00010100, 2), c.after);
        EXPECT_EQ(mod_ram_plan_applied(), c.applied);
        EXPECT_EQ(psx_mod_watched_entry(), c.applied ? 0u : 0x00010000u);
    }
    // Loaded after the entry point: the plan goes over whatever RAM holds.
    install({write(0x80010100, "0102", "0a0b")});
    // The last case left 0109 in RAM, which would fail the guard, so the stock bytes go back
    // before the entry is dispatched.
    poke(0x80010100, "0102");
    mod_runtime_on_dispatch(0x80010000u);
    // 7777 matches neither the stock bytes nor the plan's. It is still overwritten, which shows
    // that no guard is checked on this path.
    poke(0x80010100, "7777");
    mod_runtime_on_savestate_loaded();
    EXPECT_EQ(peek(0x00010100, 2), "0a0b");
}

namespace {

// The ASSERT leaves just this helper. The calling test goes on with the failure recorded, and then
// usually fails again at the start for want of the file.
void put(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// A mods root with one enabled package whose saves are `saves`.
std::filesystem::path mods_root(const std::string& name, const std::string& saves) {
    const std::filesystem::path root = std::filesystem::current_path() / name;
    // Files left by an interrupted run would otherwise be picked up as part of this root.
    std::filesystem::remove_all(root);
    put(root / "installed" / "kv.s" / "1.0.0" / "manifest.toml",
        "format_version = 5\nid = \"kv.s\"\nversion = \"1.0.0\"\nname = \"S\"\nsave_compatibility = \"" + saves +
            "\"\n[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n");
    put(root / "state.toml",
        "format_version = 2\n[[package]]\nid = \"kv.s\"\nenabled = true\n"
        "[[feature]]\npackage_id = \"kv.s\"\nid = \"f\"\nenabled = true\n");
    return root;
}

// The scope starts as "junk" so that an empty result proves the call cleared it. A refusal gets
// its own text, since an empty scope is a valid answer that means shared states.
std::string scope_of(std::string* error) {
    std::string scope = "junk";
    if (!mod_runtime_savestate_scope(scope, error)) return "(refused)";
    return scope;
}

}  // namespace

// The save-state scope through a start and a commit: mods unavailable keep
// states shared (the root is detached), a start without a commit has no
// scope, a shared package none, an isolated one its plan's fingerprint.
TEST(ModRuntimeCommit, TheSaveStateScopeFollowsTheCommittedPlan) {
    std::string error;
    const std::filesystem::path loose = mods_root("kv_scope_loose", "shared");
    // This archive beside the installed folder is the one difference from the shared root used
    // below, which starts without error. It is what makes this start fail.
    put(loose / "stray.zip", "x");
    EXPECT_FALSE(mod_runtime_initialize(loose, "KV-TEST", 0, {}, &error));
    EXPECT_EQ(scope_of(&error), "");
    EXPECT_TRUE(mod_runtime_commit({}, &error, true)) << "nothing to commit without mods";

    ASSERT_TRUE(mod_runtime_initialize(mods_root("kv_scope_shared", "shared"), "KV-TEST", 0, {}, &error)) << error;
    EXPECT_EQ(scope_of(&error), "(refused)");
    EXPECT_EQ(error, "Save-state content plan has not been committed");
    ASSERT_TRUE(mod_runtime_commit({}, &error, false)) << error;
    EXPECT_EQ(scope_of(&error), "");

    ASSERT_TRUE(mod_runtime_initialize(mods_root("kv_scope_isolated", "isolated"), "KV-TEST", 0, {}, &error)) << error;
    ASSERT_TRUE(mod_runtime_commit({}, &error, false)) << error;
    const std::string fp = mod_runtime_fingerprint();
    EXPECT_EQ(fp.size(), 64u);
    EXPECT_EQ(scope_of(&error), fp);
    // Fixed immediates live: the hash of their text around the scope (the
    // answer computed apart with Python's hashlib for selector 3 = 2).
    ASSERT_TRUE(mod_runtime_initialize(mods_root("kv_scope_shared", "shared"), "KV-TEST", 0, {}, &error)) << error;
    ASSERT_TRUE(mod_runtime_commit({}, &error, false)) << error;
    PsxModImmediateSite site{0x80020000u, 0x24020001u, 3, 2, {5, 6}};
    ASSERT_EQ(psx_mod_immediate_set_sites(&site, 1), 1);
    // The selector is set between the begin and end of an activation, and the scope is read after
    // the end, when the selection is live.
    psx_mod_immediate_begin_activation();
    ASSERT_EQ(psx_mod_set_immediate_selector(3, 2), 1);
    psx_mod_immediate_end_activation();
    ASSERT_NE(g_psx_mod_immediate_live, 0u);
    EXPECT_EQ(scope_of(&error), "fccc03de99250de518275bb99eb1a4759ef06e140126b2fb1971b73c446143bb");
    // The selection and the site table are process state. Both are dropped here, and the scope
    // returns to empty, so later tests do not inherit the hash.
    psx_mod_immediate_reset();
    psx_mod_immediate_set_sites(nullptr, 0);
    EXPECT_EQ(scope_of(&error), "");
    for (const char* n : {"kv_scope_loose", "kv_scope_shared", "kv_scope_isolated"})
        std::filesystem::remove_all(std::filesystem::current_path() / n);
    // This test has no fixture to tidy up after it, so the plan left by the last commit is cleared
    // by hand.
    mod_ram_plan_clear();
}

// Prepared imports stay in the user's own cache, never a shared folder.
TEST(ModRuntimeCommit, TheImportsFolderIsTheUsersCache) {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    // The values are copied first because setenv and unsetenv may invalidate the pointers from
    // getenv. After the loop, cache and home serve just as a sign of whether each variable was
    // set.
    const std::string saved_cache = cache ? cache : "", saved_home = home ? home : "";
    const struct {
        const char* cache;  // null: unset
        const char* home;
        const char* want;
    } rows[] = {{"/c", "/h", "/c/psxmorvek/imports"},
                {nullptr, "/h", "/h/.cache/psxmorvek/imports"},
                {"relative", "/h", "/h/.cache/psxmorvek/imports"},
                {nullptr, nullptr, ""}};
    // An absolute XDG_CACHE_HOME wins. An unset or relative one falls back to .cache under HOME,
    // and with neither variable the path is empty.
    for (const auto& r : rows) {
        if (r.cache) setenv("XDG_CACHE_HOME", r.cache, 1);
        else unsetenv("XDG_CACHE_HOME");
        if (r.home) setenv("HOME", r.home, 1);
        else unsetenv("HOME");
        EXPECT_EQ(mod_imports_folder().string(), r.want);
    }
    if (cache) setenv("XDG_CACHE_HOME", saved_cache.c_str(), 1);
    else unsetenv("XDG_CACHE_HOME");
    if (home) setenv("HOME", saved_home.c_str(), 1);
    else unsetenv("HOME");
    const std::filesystem::path made = std::filesystem::current_path() / "kv_imports" / "psxmorvek" / "imports";
    std::filesystem::remove_all(std::filesystem::current_path() / "kv_imports");
    std::string error;
    ASSERT_TRUE(mod_make_private_folder(made, &error)) << error;
    ::chmod(made.c_str(), 0755);
    ASSERT_TRUE(mod_make_private_folder(made, &error)) << "an existing folder is made private again";
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type. 0700 leaves access to the owner
    // alone, although the folder had been opened to 0755 just before.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::filesystem::remove_all(std::filesystem::current_path() / "kv_imports");
}

// Game ids as texture-pack folder names, and the start giving a selected
// HD-texture feature its default folder only when its "pack" is a folder.
TEST(ModRuntimeStart, TextureFeaturesGetTheTitlesPackFolder) {
    // Letters, digits, '-' and '_' stay, and other bytes each become '_'. The last id is one
    // accented letter of two UTF-8 bytes, hence two underscores. Replacing '/' keeps the name a
    // single folder, and an empty id gets a fixed name.
    const struct {
        const char* id;
        const char* folder;
    } names[] = {{"ABC-123_x", "ABC-123_x"}, {"A B/C.d", "A_B_C_d"}, {"", "game"}, {"\xc3\xa9", "__"}};
    for (const auto& n : names) EXPECT_EQ(mod_texture_pack_folder_name(n.id), n.folder) << n.id;

    for (const char* format : {"folder", "file"}) {
        SCOPED_TRACE(format);
        const std::filesystem::path root = std::filesystem::current_path() / "kv_texture_folders";
        // Both rounds use the same root, so the folders made for "folder" must be gone before
        // "file" is checked for having none.
        std::filesystem::remove_all(root);
        put(root / "installed" / "kv.t" / "1.0.0" / "manifest.toml",
            std::string("format_version = 5\nid = \"kv.t\"\nversion = \"1.0.0\"\nname = \"T\"\n"
                        "[[target]]\ngame_id = \"A B/C.d\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n"
                        "[[resource]]\nfeature = \"f\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"") +
                format + "\"\n[[plugin]]\nfeature = \"f\"\nid = \"psx.hd-textures\"\n");
        // The state names the package but has no entry for feature f, and the "folder" round still
        // gets its folders. The feature is therefore selected without being listed.
        put(root / "state.toml", "format_version = 2\n[[package]]\nid = \"kv.t\"\nenabled = true\n");
        std::string error;
        ASSERT_TRUE(mod_runtime_initialize(root, "A B/C.d", 0, {}, &error)) << error;
        const std::filesystem::path folder = root / "texture-packs" / "A_B_C_d";
        const bool made = std::string(format) == "folder";
        EXPECT_EQ(std::filesystem::is_directory(folder / "replacements"), made);
        EXPECT_EQ(std::filesystem::is_directory(folder / "dumps"), made);
        EXPECT_EQ(mod_runtime_manager().feature_resource_path("kv.t", "f", "pack").empty(), !made);
        std::filesystem::remove_all(root);
    }
}
