// The title's game.toml and game_options.toml reaching the running program:
// each value is written beside a hard-linked kestravo, the program runs
// headless on a fixture disc, and its output and files show the effect.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "kestravo_process.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

// One private install that a test builds on its stack: title() writes its game.toml and run()
// starts the program in it. The usual order is construct, title(), any extra files such as
// game_options.toml, then run(). Several runs of one Install share its folder, so files left by
// the first are there for the second.
struct Install {
    // Must stay the first member. Members are initialised in the order they are declared, and the
    // constructor builds dir from tree.shared and exe from tree.install(dir), so moving tree or
    // dir further down would use them before they exist.
    InstallTree tree;
    fs::path dir, exe;
    // Puts down everything that title() and run() name later: the home folder that run() sets as
    // HOME, the bios.rom it passes with --bios, and the disc.iso that title() lists under discs. A
    // test may write disc.iso again before it starts the program, to get another disc.
    Install() : dir(tree.shared / "install"), exe(tree.install(dir)) {
        fs::create_directories(tree.root / "home");
        write_bios(dir, "bios.rom");
        write_disc(dir, "disc.iso");
    }
    // A title with everything it needs but its own `extra` lines, which go
    // at the top of the file ([runtime] and friends may follow).
    void title(const std::string& game_keys, const std::string& tables = "") const {
        // TOML gives a key to the table header last seen above it, so the order of the pieces
        // matters. game_keys lands while [game] is still open, so "players = 2\n" there becomes a
        // [game] key. tables follows [recompiler], so it has to open with a header of its own, or
        // its keys would be read as [recompiler] keys. The id is also the stem of the options file
        // the tests look for, FIX-1.options.
        write_text(dir / "game.toml",
                   "[game]\nname = \"Fixture\"\nid = \"FIX-1\"\nexe = \"MAIN.EXE\"\n"
                   "load_address = \"80010000\"\nentry_pc = \"80010000\"\n"
                   "text_size = \"1000\"\nstack_base = \"801FFFF0\"\n"
                   "discs = [\"disc.iso\"]\n" +
                       game_keys + "\n[recompiler]\nseeds = \"seeds.txt\"\n" + tables);
    }
    // Takes env by value because it adds to it. HOME and PATH are assigned after the caller's
    // entries are in, so a case cannot override them by accident.
    RunResult run(std::map<std::string, std::string> env = {}) const {
        env["HOME"] = (tree.root / "home").string();
        env["PATH"] = (tree.root / "bin").string();
        // The disc is not on the command line: the program has to find it through the discs key of
        // game.toml, which makes title() a precondition of every ordinary run.
        return run_program(exe, {"--headless", "--bios", (dir / "bios.rom").string()}, env, tree.root);
    }
};

// Plain substring search, case-sensitive. The end of a line is not pinned unless part ends in
// "\n", so an expected "vsync mode 2" would also be found in "vsync mode 20". An empty part is
// found in any text.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The fixture's program leaves 0x600DF00D at 0x80180008 when it ends: a
// two-byte option there reads 0xF00D at exit.
TEST(TitleOptionsProcess, SavedAtExitAndRestoredAtTheNextStart) {
    // Two runs of the same Install: the first starts with no options file and must create it, the
    // second must pick that file up.
    Install in;
    in.title("");
    // The store is little-endian, so of 0x600DF00D the bytes 0D F0 lie at 80180008 and 80180009.
    // Two bytes read there give 0xF00D, which is 61453, the number expected in the file below.
    write_text(in.dir / "game_options.toml", "[[option]]\nname = \"done\"\naddr = \"80180008\"\nsize = 2\n");
    const fs::path file = in.dir / "FIX-1.options";

    RunResult r = in.run();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "psxmorvek: game options persistence armed (1 field(s)) -> " + file.string())) << r.err;
    EXPECT_TRUE(has(r.err, "psxmorvek: game options saved (1 field(s)) -> " + file.string())) << r.err;
    // There was no file to read yet, so a line about restoring would mean values came from
    // somewhere else.
    EXPECT_FALSE(has(r.err, "restored")) << r.err;
    // The whole file is compared, not just the value: the heading, the format_version line, the
    // decimal notation and the final newline are all part of what is checked.
    EXPECT_EQ(read_text(file),
              "# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\ndone=61453\n");
    // Replaced whole: nothing of the write is left beside it.
    for (const auto& e : fs::directory_iterator(in.dir))
        EXPECT_EQ(e.path().filename().string().find("FIX-1.options."), std::string::npos) << e.path();

    // r is overwritten, so the checks below see the second run's output alone. The options file in
    // place now is the one the first run saved.
    r = in.run();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "psxmorvek: game options: 1 stored value(s) restored from " + file.string())) << r.err;
    EXPECT_TRUE(has(r.err, "psxmorvek: game options saved (1 field(s))")) << r.err;
}

// The restored value as the running program holds it, asked through the
// debug server's game_options request of a session that stays up.
TEST(TitleOptionsProcess, DebugServerShowsTheRestoredValue) {
    // Cannot go through Install::run(), which hands back a finished run's output. The process has
    // to be up while it is asked, so it is started through KestravoProcess instead.
    Install in;
    in.title("");
    write_text(in.dir / "game_options.toml", "[[option]]\nname = \"done\"\naddr = \"80180008\"\nsize = 2\n");
    // Written by hand in hexadecimal, where the program itself saves decimal, so the reader has to
    // accept both forms. 0x1234 also differs from the 0xF00D the guest leaves, so the two cannot
    // be mistaken for each other.
    write_text(in.dir / "FIX-1.options", "format_version=1\ndone=0x1234\n");
    // Replaces the short disc the Install constructor wrote under the same name, so it has to come
    // before start().
    write_disc(in.dir, "disc.iso", 1000000);  // lives until asked to quit
    // Declared outside the block so that the answer outlives the process. It stays null until a
    // good answer arrives, and the loop uses that as its stop condition.
    nlohmann::json go;
    {
        kvtest::KestravoProcess k;
        // The port is taken from k, so the server listens where k.request() will connect. This
        // start builds its own environment and does not use the one that run() prepares.
        k.start({in.exe.string(), "--headless", "--bios", (in.dir / "bios.rom").string(), "--debug-port",
                 std::to_string(k.port())},
                {"HOME=" + (in.tree.root / "home").string(), "PSX_DEBUG_SERVER=1"}, in.tree.root);
        // The server may not be listening yet when the first request goes out, so failed tries are
        // repeated. Each one sleeps 20 ms, so 500 of them give the program at least 10 seconds
        // before the test gives up. The first good answer ends the loop.
        for (int i = 0; i < 500 && go.is_null(); ++i) {
            // With exceptions turned off, text that is not JSON parses to a discarded value. That
            // is not an object, so an empty or cut-off reply just counts as one more failed try.
            const nlohmann::json j =
                nlohmann::json::parse(k.request("{\"id\":7,\"cmd\":\"game_options\"}", 2000), nullptr, false);
            // A reply without an "ok" key, or with it false, leaves go null and is tried again.
            if (j.is_object() && j.value("ok", false)) go = j["go"];
            else usleep(20000);
        }
    }  // quit and reaped here
    ASSERT_TRUE(go.is_object()) << "the server answered game_options";
    // The fallbacks given to value() differ from the numbers expected, so a key missing from the
    // answer fails its check instead of passing unnoticed.
    EXPECT_EQ(go.value("have_file", 0), 1) << go.dump();
    EXPECT_EQ(go.value("matched", 0), 1) << go.dump();
    // Has to be an ASSERT, as the next lines index element 0. If "fields" is missing, indexing the
    // non-const go adds it as null, whose size is 0, and the test stops here.
    ASSERT_EQ(go["fields"].size(), 1u) << go.dump();
    EXPECT_EQ(go["fields"][0].value("loaded", 0u), 0x1234u) << go.dump();
    EXPECT_EQ(go["fields"][0].value("valid", 0), 1) << go.dump();
}

// The guest address of the fixture program's store of 0x600DF00D (a LUI of
// 0x600D, then the SW of that register at offset 8), 0 when not found.
uint32_t done_store_pc() {
    // The address is searched for in the program image instead of being written down as a
    // constant, so it follows the fixture's code when that changes.
    const std::vector<uint8_t> exe = frames_program(5);
    // Reads four bytes in the host's byte order, which matches the image on a little-endian host.
    // It has no bounds check of its own: the loops below test at + 4 against the size before they
    // call it. memcpy avoids an unaligned or wrongly typed read.
    auto word = [&](size_t at) {
        uint32_t w = 0;
        std::memcpy(&w, &exe[at], 4);
        return w;
    };
    // In a PS-X EXE the header holds the load address at 0x18 and the code starts at file offset
    // 0x800. A store at file offset 0x840 with a load address of 0x80010000 is therefore at guest
    // address 0x80010000 + 0x40 = 0x80010040.
    const uint32_t load = word(0x18);
    for (size_t i = 0x800; i + 4 <= exe.size(); i += 4) {
        const uint32_t w = word(i);
        // The top six bits are the MIPS opcode, 0x0F for LUI, and the low sixteen the immediate.
        // 0x3C08600D passes: 0x3C08600D >> 26 is 0x0F and the low half is 0x600D. It loads
        // register 8.
        if ((w >> 26) != 0x0F || (w & 0xFFFF) != 0x600D) continue;
        // Looks at the next 15 instructions at most, offsets i + 4 to i + 60. If none of them is
        // the store, the outer loop goes on to the next matching LUI.
        for (size_t j = i + 4; j < i + 64 && j + 4 <= exe.size(); j += 4) {
            const uint32_t s = word(j);
            // Opcode 0x2B is SW, and bits 16 to 20 name the register stored, the same bits that
            // name the LUI's target. After 0x3C08600D the word 0xAD280008 matches: opcode 0x2B,
            // register 8, offset 8. The base register is not compared, so the first store of that
            // register at offset 8 is taken.
            if ((s >> 26) == 0x2B && ((s >> 16) & 31) == ((w >> 16) & 31) && (s & 0xFFFF) == 8)
                return load + uint32_t(j - 0x800);
        }
    }
    // Zero cannot be mistaken for a hit, because a hit is the load address plus an offset. The
    // caller has to test for it before using the result.
    return 0;
}

// With the title's initial store named, the restored value is what the
// guest's own store puts into RAM: the run ends holding it, and saves it.
TEST(TitleOptionsProcess, RestoredValueReplacesTheTitlesStore) {
    const uint32_t pc = done_store_pc();
    // Stops here if the search failed; otherwise the run would be given an init_store_pc of
    // 00000000 and fail with a far less helpful message.
    ASSERT_NE(pc, 0u) << "the fixture's store was found";
    char hex[16];
    // Eight upper-case digits with no prefix, the form used for addresses in the options table.
    // The same text is used again in the expected message, which puts its own 0x in front.
    std::snprintf(hex, sizeof hex, "%08X", pc);
    Install in;
    in.title("");
    // init_store_pc is added after size with no new header between them, so it belongs to the same
    // [[option]] entry.
    write_text(in.dir / "game_options.toml",
               std::string("[[option]]\nname = \"done\"\naddr = \"80180008\"\nsize = 2\n") + "init_store_pc = \"" +
                   hex + "\"\n");
    const fs::path file = in.dir / "FIX-1.options";
    // 0x1234 is 4660, the number both the message and the saved file must show. Were the guest's
    // own value to win, the file would end with done=61453, as in the first test.
    write_text(file, "format_version=1\ndone=0x1234\n");
    const RunResult r = in.run();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, std::string("psxmorvek: game options: the title's store at 0x") + hex +
                               " takes the restored done = 4660"))
        << r.err;
    // The guest stored 0x1234 where its code says 0x600DF00D (0xF00D in the option's two bytes).
    EXPECT_EQ(read_text(file),
              "# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\ndone=4660\n");
}

// A file a newer program wrote is not read, so the exit leaves it as it is.
TEST(TitleOptionsProcess, FileOfANewerFormatIsKept) {
    Install in;
    in.title("");
    write_text(in.dir / "game_options.toml", "[[option]]\nname = \"done\"\naddr = \"80180008\"\nsize = 2\n");
    const fs::path file = in.dir / "FIX-1.options";
    // Carries a key that no [[option]] declares as well as the higher version. Rewriting the file
    // from the known options would lose volume_curve, so the byte-for-byte comparison at the end
    // would notice.
    const std::string newer = "format_version=2\ndone=4660\nvolume_curve=3\n";
    write_text(file, newer);
    const RunResult r = in.run();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(
        has(r.err, "psxmorvek: game options: " + file.string() + " is of a newer format; its values are not used"))
        << r.err;
    // The second half of the rule: refusing to read the file at the start must also stop the save
    // at exit, even though the guest has changed the option by then.
    EXPECT_TRUE(has(
        r.err, "psxmorvek: game options not saved: " + file.string() + " is of a newer format and is kept as it is"))
        << r.err;
    EXPECT_EQ(read_text(file), newer);
}

// An options file that is there but cannot be read (far too large, a FIFO)
// is refused with its line, costs nothing, and is not replaced at exit.
TEST(TitleOptionsProcess, AFileThatCannotBeReadIsKept) {
    // The two cases share every check and differ in how the file is made and in the reason given
    // for refusing it. said begins right after the path, since the path itself changes with each
    // Install.
    const struct {
        const char* name;
        bool fifo;
        std::string said;  // after the path
    } cases[] = {
        {"sparse_4GiB", false, ": 4294967296 bytes, more than the 65536-byte limit for a title's options file"},
        {"fifo", true, ": a FIFO, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Install for each case, so the second one does not find the file of the first
        // under the same name.
        Install in;
        in.title("");
        write_text(in.dir / "game_options.toml", "[[option]]\nname = \"done\"\naddr = \"80180008\"\nsize = 2\n");
        const fs::path file = in.dir / "FIX-1.options";
        if (c.fifo) {
            // Nobody ever writes to this FIFO. An ordinary blocking open for reading would wait
            // for a writer without end, so a run that finishes at all shows the program looked at
            // the file's type first.
            ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
        } else {
            // truncate() needs a file that exists, so an empty one is made first and then
            // stretched. The added length is a hole that takes hardly any disk space where the
            // file system supports sparse files.
            write_text(file, "");
            // The cast comes before the shift because 4 << 30 does not fit a 32-bit int. The
            // result is 4294967296, the byte count the case expects in the message.
            ASSERT_EQ(::truncate(file.c_str(), off_t(4) << 30), 0);
        }
        const RunResult r = in.run();
        // The refusal is accepted on either stream, so both are searched together. The line about
        // not saving is looked for on stderr alone.
        const std::string all = r.out + r.err;
        EXPECT_EQ(r.exit_code, 0) << all;
        EXPECT_TRUE(has(all, file.string() + c.said)) << all;
        EXPECT_TRUE(has(
            r.err, "psxmorvek: game options not saved: " + file.string() + " could not be read and is kept as it is"))
            << r.err;
        EXPECT_FALSE(has(r.err, "game options saved")) << r.err;
        // 2L << 20 kilobytes is 2 GiB, half the length of the sparse file. Loading that file whole
        // would push the peak memory past the limit.
        EXPECT_LT(r.max_rss_kb, 2L << 20) << "the file was read";
        // lstat reports on the name itself and does not follow a link, so a symbolic link put in
        // the file's place would not pass for the original.
        struct stat st {};
        ASSERT_EQ(lstat(file.c_str(), &st), 0);
        // Saving by replacement would leave a small regular file here. The type check catches that
        // for the FIFO, and the unchanged length of 4 GiB catches it for the sparse file.
        if (c.fifo) EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
        else EXPECT_EQ(uint64_t(st.st_size), uint64_t(4) << 30) << "the file was written over";
    }
}

// The counterpart of the first test: the option covers a byte that still has its default value at
// exit. The run then has to say that nothing was saved and must not create a file, not even one
// with just the heading.
TEST(TitleOptionsProcess, UntouchedOptionsLeaveNoFile) {
    Install in;
    in.title("");
    write_text(in.dir / "game_options.toml", "[[option]]\nname = \"unused\"\naddr = \"801F0000\"\nsize = 1\n");
    const RunResult r = in.run();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "psxmorvek: game options unchanged from their defaults; nothing saved")) << r.err;
    EXPECT_FALSE(fs::exists(in.dir / "FIX-1.options"));
}

}  // namespace

namespace {

// One title value written into game.toml, or one environment variable set,
// and the lines its run must show (or must not).
struct TitleCase {
    // Becomes the last part of the test's name, so GoogleTest requires it to be unique in the
    // table and made of letters, digits and underscores only.
    const char* name;
    std::string tables;  // after [game] and [recompiler]
    // out_has is looked for on stdout and err_has on stderr, while out_lacks is checked against
    // both streams despite its name. Rows are filled in by position, so a row that needs a later
    // field writes {} for the ones it skips.
    std::vector<std::string> out_has, err_has, out_lacks;
    std::map<std::string, std::string> env = {};
    // Stands for the player's own choice, as opposed to the title's in tables. Rows that set both,
    // or this and env, check which of them wins.
    std::string settings = "";  // settings.toml beside the program, when not empty
};

// The list of accepted values that closes the refusal of both PSX_INTERNAL_RESOLUTION and
// PSX_DYNRES_MIN. A value added to the program's list has to be added here too.
constexpr const char* kIrChoices =
    "(1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a line count 2..8640)";

// An environment variable whose value is taken: its effect line.
TitleCase env_taken(const char* name, const char* var, const char* value, const std::string& effect) {
    // Expects the line on stdout, for example "psxmorvek: environment PSX_VSYNC=0: vsync mode 0".
    // effect is what is in force afterwards, which need not repeat the value:
    // PSX_PRESENT_THREAD_SLOTS=0 is expected to give "present-thread slots 3".
    return {name, "", {std::string("psxmorvek: environment ") + var + "=" + value + ": " + effect},
            {},   {}, {{var, value}}};
}
// A value refused: its one line (on stdout for the video variables that say
// so) naming the value and what stays in force.
TitleCase env_refused(const char* name, const char* var, const char* value, const std::string& line, bool on_stdout) {
    const std::string full = std::string("psxmorvek: ") + var + "=" + value + " " + line;
    // Besides asking for the refusal, it forbids the "environment NAME" line that env_taken looks
    // for, on either stream. A value that is reported as refused and then applied anyway fails the
    // case.
    TitleCase c{name, "", {}, {}, {std::string("psxmorvek: environment ") + var}, {{var, value}}};
    (on_stdout ? c.out_has : c.err_has).push_back(full);
    return c;
}

// The integers beyond 32 bits are chosen so that cutting them would give a plausible value:
// 4294967386 is 2^32 + 90 and 4294967304 is 2^32 + 8, which lies inside the 1..16 that PSX_ANISO
// accepts. The overlay floor 0x11000 follows from title(): load address 0x80010000 plus text size
// 0x1000 is 0x80011000, or 0x11000 as a physical offset. Changing either key there changes these
// rows.
const std::vector<TitleCase>& title_cases() {
    // Built on the first call and kept until the program ends, so the reference returned stays
    // valid. Each row starts the program once, so a new row costs a full run.
    static const std::vector<TitleCase> k = {
        {"disc_speed_2x",
         "[runtime]\ndisc_speed = \"2x\"\n",
         {"psxmorvek: disc speed divisor=2 (applied post-BIOS, instant budget 32/frame)"}},
        {"disc_speed_instant_with_budget",
         "[runtime]\ndisc_speed = \"instant\"\ninstant_max_per_frame = 64\n",
         {"psxmorvek: disc speed divisor=0 (applied post-BIOS, instant budget 64/frame)"}},
        {"disc_speed_console_is_silent", "[runtime]\ndisc_speed = \"1x\"\n", {}, {}, {"disc speed divisor"}},
        {"disc_speed_unknown_keeps_console_speed",
         "[runtime]\ndisc_speed = \"8x\"\n",
         {},
         {"psxmorvek: game.toml [runtime] disc_speed \"8x\" not recognised; the console speed is kept"},
         {"disc speed divisor"}},
        {"warm_routes_armed",
         "[runtime]\n[[runtime.warm_cd_routes]]\narm_lba = 24\nlbas = [25, 26]\ninstant_max_per_frame = 16\n"
         "[[runtime.warm_cd_routes]]\narm_lba = 40\nlbas = [41]\n",
         {"psxmorvek: warm CD route armed at LBA 24 (2 entries, 16 sectors/frame)",
          "psxmorvek: warm CD route armed at LBA 40 (1 entries, 32 sectors/frame)"}},
        {"poll_skip_off_by_title",
         "[runtime]\npoll_skip = false\n",
         {"psxmorvek: poll_skip disabled (title configuration)", "psxmorvek runtime: poll skip: 0 skip(s)"}},
        {"spu_hq_on", "[audio]\nspu_hq = true\n", {"psxmorvek: SPU float-shadow enabled (verified-enhancement)"}},
        {"spu_hq_default_off", "", {}, {}, {"SPU float-shadow"}},
        {"turbo_audio_sink_on",
         "[runtime]\nturbo_audio_sink = true\n",
         {"psxmorvek: turbo_audio_sink enabled (opt-in)"}},
        {"select_shortcuts_off",
         "[controller]\nselect_shortcuts = false\n",
         {"psxmorvek: [controller] select_shortcuts = false: the select-button hotkeys are off"}},
        {"multitap_port_says_it_has_no_adapter",
         "[controller]\nmultitap_port = 2\n",
         {"psxmorvek: game.toml [controller] multitap_port = 2 has no effect: this build has no multitap adapter; 1 "
          "pad(s) are connected"}},
        {"jogcon_force_feedback_title_default",
         "[controller]\nexperimental_jogcon_force_feedback = true\n",
         {"psxmorvek: EXPERIMENTAL JogCon force feedback on by the title's default (wheels only; the player setting "
          "overrides)"}},
        {"direct_shortcut_fast_forward",
         "[controller]\ndirect_shortcut = \"fast_forward\"\ndirect_shortcut_button = \"leftshoulder\"\n",
         {"psxmorvek: [controller] direct shortcut fast_forward on gamepad button 9 (pad code 1512)"}},
        {"direct_shortcut_unknown_button",
         "[controller]\ndirect_shortcut = \"rewind\"\ndirect_shortcut_button = \"paddle9\"\n",
         {},
         {"psxmorvek: [controller] direct_shortcut 'rewind' / button 'paddle9' not recognised; ignored"},
         {"direct shortcut rewind"}},
        {"direct_shortcut_axis_is_no_button",
         "[controller]\ndirect_shortcut = \"rewind\"\ndirect_shortcut_button = \"leftx+\"\n",
         {},
         {"psxmorvek: [controller] direct_shortcut 'rewind' / button 'leftx+' not recognised; ignored"}},
        {"video_aspect_clamped",
         "[video]\naspect_ratio = \" 16:9\"\n",
         {"psxmorvek: widescreen is mod-owned on PSX; clamping display aspect 16:9 -> 4:3"}},
        {"video_auto_skip_fmv_is_the_titles",
         "[video]\nauto_skip_fmv = true\nfmv_skip_total_table = 0x80180000\n",
         {"psxmorvek: movie auto-skip on (table 0x80180000, XA movies)"},
         {},
         {"Skip FMVs is mod-owned"}},
        {"integer_beyond_32_bits_refused",
         "[video]\nframe_interpolation_fps = 4294967386\n",
         {},
         {"psxmorvek: game.toml [video] frame_interpolation_fps = 4294967386 does not fit 32 bits; refused, 0 is "
          "kept"}},
        // The environment, read at start-up and at the session's bring-up.
        env_taken("env_low_latency_input_off", "PSX_LOW_LATENCY_INPUT", "0", "low-latency input off"),
        env_refused("env_low_latency_input_word", "PSX_LOW_LATENCY_INPUT", "yes",
                    "not understood (a whole number, 0 off); low-latency input on is kept", false),
        env_taken("env_vsync_immediate", "PSX_VSYNC", "0", "vsync mode 0"),
        env_refused("env_vsync_out_of_range", "PSX_VSYNC", "7", "not understood (-1, 0, 1 or 2); vsync mode 1 is kept",
                    false),
        env_taken("env_gl_cpu_present", "PSX_GL_FORCE_CPU_PRESENT", "1", "GL frame-buffer present off"),
        {"env_internal_resolution",
         "",
         {"psxmorvek: environment PSX_INTERNAL_RESOLUTION=1080p: internal resolution 1080p"},
         {},
         {},
         {{"PSX_INTERNAL_RESOLUTION", "1080p"}}},
        env_refused("env_internal_resolution_unknown", "PSX_INTERNAL_RESOLUTION", "huge",
                    std::string("not understood ") + kIrChoices + "; internal resolution 4x is kept", true),
        {"env_supersample_with_x",
         "",
         {"psxmorvek: environment PSX_SUPERSAMPLE=2.5x: supersampling (thousandths) 2500",
          "psxmorvek: supersample 2.5x on the internal-resolution target"},
         {},
         {},
         {{"PSX_SUPERSAMPLE", "2.5x"}}},
        env_refused("env_supersample_too_large", "PSX_SUPERSAMPLE", "5",
                    "not understood (1.0..4.0); supersampling (thousandths) 1000 is kept", true),
        env_refused("env_supersample_other_letter", "PSX_SUPERSAMPLE", "2.5y",
                    "not understood (1.0..4.0); supersampling (thousandths) 1000 is kept", true),
        env_taken("env_aa_mode", "PSX_AA_MODE", "fxaa_hq", "post antialiasing 2"),
        env_refused("env_aa_mode_unknown", "PSX_AA_MODE", "smaa",
                    "not understood (off, fxaa, fxaa_hq); post antialiasing 0 is kept", true),
        env_taken("env_dynres_on", "PSX_DYNRES", "yes", "dynamic resolution on"),
        env_taken("env_dynres_min", "PSX_DYNRES_MIN", "1440p", "dynamic resolution floor 1440p"),
        env_refused("env_dynres_trace_absolute", "PSX_DYNRES_TRACE", "/tmp/trace.csv",
                    "not understood (a relative path inside the output folder); dynamic resolution trace off is kept",
                    true),
        env_refused("env_dynres_min_unknown", "PSX_DYNRES_MIN", "tiny",
                    std::string("not understood ") + kIrChoices + "; dynamic resolution floor 720p is kept", true),
        env_taken("env_texture_filter", "PSX_TEXTURE_FILTER", "2", "texture filter 2"),
        env_refused("env_texture_filter_word", "PSX_TEXTURE_FILTER", "bilinear",
                    "not understood (0 nearest, 1 bilinear, 2 stable, 3 xBR); texture filter 0 is kept", false),
        env_taken("env_pgxp_depth", "PSX_PGXP_DEPTH", "1", "precision-geometry depth buffer on"),
        env_taken("env_pgxp_color", "PSX_PGXP_COLOR", "1", "perspective-correct colour on"),
        env_taken("env_pgxp_seam", "PSX_PGXP_SEAM", "2", "seam mode 2"),
        env_taken("env_fmv_chroma", "PSX_FMV_CHROMA", "1", "movie chroma smoothing on"),
        env_taken("env_texture_lod", "PSX_TEXTURE_LOD", "1", "texture level of detail 1"),
        env_taken("env_aniso", "PSX_ANISO", "8", "anisotropic filtering 8"),
        env_refused("env_aniso_beyond_32_bits", "PSX_ANISO", "4294967304",
                    "not understood (1..16); anisotropic filtering 1 is kept", false),
        env_taken("env_accurate_blending_cleared", "PSX_ACCURATE_BLENDING", "0", "accurate blending off"),
        env_taken("env_depth_threshold", "PSX_PGXP_DEPTH_THRESHOLD", "2048.5", "depth threshold 2048.5"),
        env_refused("env_depth_threshold_word", "PSX_PGXP_DEPTH_THRESHOLD", "deep",
                    "not understood (a number); depth threshold 4096 is kept", false),
        env_taken("env_texwin_batch_cleared", "PSX_GL_TEXWIN_BATCH", "0", "texture-window batching off"),
        env_taken("env_render_thread", "PSX_RENDER_THREAD", "1", "render thread on"),
        env_taken("env_present_thread", "PSX_PRESENT_THREAD", "1", "present thread on"),
        env_taken("env_present_slots_below_one", "PSX_PRESENT_THREAD_SLOTS", "0", "present-thread slots 3"),
        env_taken("env_frame_gen_off", "PSX_FRAME_GEN", "1", "frame generation off"),
        env_taken("env_frame_gen_method", "PSX_FRAME_GEN_METHOD", "reprojection",
                  "frame-generation method reprojection"),
        env_refused("env_frame_gen_method_unknown", "PSX_FRAME_GEN_METHOD", "warp",
                    "ignored (redraw|reprojection); frame-generation method redraw is kept", false),
        env_taken("env_render_thread_frames", "PSX_RENDER_THREAD_FRAMES", "4", "render-thread frames in flight 4"),
        env_taken("env_scanlines", "PSX_SCANLINES", "1", "scanlines on"),
        env_taken("env_scanline_strength", "PSX_SCANLINE_STRENGTH", "0.25", "scanline strength 0.25"),
        env_refused("env_scanline_strength_above_one", "PSX_SCANLINE_STRENGTH", "1.5",
                    "not understood (0.0..1.0); scanline strength 0.5 is kept", false),
        env_taken("env_parity_trace", "PSX_PARITY_TRACE", "1", "parity trace on"),
        env_taken("env_parity_tcb", "PSX_PARITY_TCB", "0xA0001000", "parity trace thread record 0xA0001000"),
        env_taken("env_parity_trigger", "PSX_PARITY_TRIGGER", "0x80010000", "parity trace trigger 0x80010000"),
        env_taken("env_parity_watch", "PSX_PARITY_WATCH", "0x80001000,0x80002000",
                  "parity watch addresses 2 address(es)"),
        env_refused("env_parity_watch_seven", "PSX_PARITY_WATCH", "1,2,3,4,5,6,7",
                    "not understood (up to six comma-separated numbers); parity watch addresses 6 address(es) is kept",
                    false),
        env_taken("env_devtrace", "PSX_DEVTRACE", "1", "device-event trace on"),
        // The environment over the player's settings.
        {"env_vsync_over_settings",
         "",
         {"psxmorvek: environment PSX_VSYNC=2: vsync mode 2", "video.vsync=2"},
         {},
         {},
         {{"PSX_VSYNC", "2"}},
         "[video]\nvsync = \"off\"\n"},
        {"env_internal_resolution_over_settings",
         "",
         {"psxmorvek: environment PSX_INTERNAL_RESOLUTION=native: internal resolution native"},
         {},
         {},
         {{"PSX_INTERNAL_RESOLUTION", "native"}},
         "[video]\ninternal_resolution = \"2x\"\n"},
        {"env_internal_resolution_refused_keeps_settings",
         "",
         {std::string("psxmorvek: PSX_INTERNAL_RESOLUTION=8x8 not understood ") + kIrChoices +
          "; internal resolution 2x is kept"},
         {},
         {"psxmorvek: environment PSX_INTERNAL_RESOLUTION"},
         {{"PSX_INTERNAL_RESOLUTION", "8x8"}},
         "[video]\ninternal_resolution = \"2x\"\n"},
        {"settings_vulkan_becomes_opengl",
         "",
         {"psxmorvek: settings requested Vulkan, but this game does not offer Vulkan in the launcher; using OpenGL."},
         {},
         {"Vulkan renderer is not available"},
         {},
         "[video]\nrenderer = \"vulkan\"\n"},
        // The precision-geometry choice the session armed.
        {"geometry_default_off", "", {"psxmorvek: geometry correction off, perspective texturing off\n"}},
        {"geometry_correction_from_settings",
         "",
         {"psxmorvek: geometry correction on, perspective texturing off\n"},
         {},
         {},
         {},
         "[video]\ngeometry_correction = true\n"},
        {"geometry_correction_at_native_resolution",
         "",
         {"psxmorvek: geometry correction on, perspective texturing on (needs an internal resolution of 2x or more "
          "to be visible)"},
         {},
         {},
         {},
         "[video]\ngeometry_correction = true\nperspective_texturing = true\ninternal_resolution = \"native\"\n"},
        {"geometry_correction_from_the_title",
         "[video]\ngeometry_correction = true\n",
         {"psxmorvek: geometry correction on, perspective texturing off\n"}},
        // The screen model: the title's, then the player's over it.
        {"screen_model_from_the_title",
         "[video]\ncrt_filter = \"trinitron\"\n",
         {"psxmorvek: screen-colour model trinitron\n"}},
        {"screen_model_player_over_title",
         "[video]\ncrt_filter = \"trinitron\"\n",
         {"psxmorvek: screen-colour model composite\n"},
         {},
         {"screen-colour model trinitron"},
         {},
         "[video]\ncrt_filter = \"composite\"\n"},
        // Variables the runtime reads itself, shown by its own lines.
        {"env_guest_cycle_scale", "", {}, {"[timing] guest_cycle_scale 2 "}, {}, {{"PSX_GUEST_CYCLE_SCALE", "2"}}},
        {"env_guest_cycle_scale_word",
         "",
         {},
         {"psxmorvek: PSX_GUEST_CYCLE_SCALE=fast not understood (a whole number, 1 or more); guest cycle scale 1 is "
          "kept"},
         {"[timing] guest_cycle_scale"},
         {{"PSX_GUEST_CYCLE_SCALE", "fast"}}},
        {"env_idle_skip_on", "", {"psxmorvek: idle_skip enabled"}, {}, {}, {{"PSX_IDLE_SKIP", "1"}}},
        {"env_idle_skip_true_is_off", "", {"psxmorvek: idle_skip disabled"}, {}, {}, {{"PSX_IDLE_SKIP", "true"}}},
        {"env_fov_scale_out_of_range",
         "",
         {},
         {"psxmorvek: PSX_GTE_FOV_SCALE=\"9\" ignored (must be a number > 0 and <= 8)"},
         {},
         {{"PSX_GTE_FOV_SCALE", "9"}}},
        // The title's projection scale: a bad value keeps 1.0 and says why; a
        // good one is in force under a player value that is refused.
        {"fov_scale_from_the_title_out_of_range",
         "[video]\nfov_scale = 9\n",
         {},
         {"psxmorvek: [video] fov_scale ignored (must be > 0 and <= 8); using 1.0 (faithful)\n"}},
        {"fov_scale_from_the_title_not_a_number",
         "[video]\nfov_scale = \"wide\"\n",
         {},
         {"psxmorvek: [video] fov_scale ignored (must be a number); using 1.0 (faithful)\n"}},
        {"fov_scale_from_the_title_in_force",
         "[video]\nfov_scale = 2\n",
         {"psxmorvek: player settings in effect: video.fov_scale=2\n"},
         {"settings.toml [video] fov_scale 9 ignored (must be > 0 and <= 8)"},
         {"fov_scale ignored"},
         {},
         "[video]\nfov_scale = 9\n"},
        {"env_overlay_region_floor_low_bits_only",
         "",
         {"psxmorvek: overlay_region_floor = 0x11000 (game text end)"},
         {"psxmorvek: PSX_OVERLAY_REGION_FLOOR=0x100 not understood (a guest address of 0x10000 or more, 0x hex); the "
          "floor 0x11000 is kept"},
         {},
         {{"PSX_OVERLAY_REGION_FLOOR", "0x100"}}},
        {"env_overlay_region_floor",
         "",
         {"psxmorvek: overlay_region_floor = 0x120000 (game text end)"},
         {},
         {},
         {{"PSX_OVERLAY_REGION_FLOOR", "0x120000"}}},
        // Named through KSEG0, the floor is the same physical offset.
        {"env_overlay_region_floor_kseg0",
         "",
         {"psxmorvek: overlay_region_floor = 0x120000 (game text end)"},
         {},
         {},
         {{"PSX_OVERLAY_REGION_FLOOR", "0x80120000"}}},
        {"overlay_region_floor_from_the_title_kseg0",
         "[runtime]\noverlay_region_floor = \"80120000\"\n",
         {"psxmorvek: overlay_region_floor = 0x120000 (game text end)"}},
    };
    return k;
}

// Has no state of its own and only carries the row type. Its instantiated suite is called
// Table/TitleValueProcess, so the plain TEST further down can use the bare name without a clash.
class TitleValueProcess : public ::testing::TestWithParam<TitleCase> {};

TEST_P(TitleValueProcess, ReachesItsConsumer) {
    const TitleCase& c = GetParam();
    Install in;
    in.title("", c.tables);
    // No settings.toml is written for an empty string, so most rows show the title's value or the
    // environment with no player settings file from the test.
    if (!c.settings.empty()) write_text(in.dir / "settings.toml", c.settings);
    const RunResult r = in.run(c.env);
    // Both streams go into every failure message, because a line printed on the wrong stream is
    // otherwise hard to tell from one that is missing.
    const std::string log = "stdout:\n" + r.out + "\nstderr:\n" + r.err;
    ASSERT_EQ(r.exit_code, 0) << log;
    for (const std::string& s : c.out_has) EXPECT_TRUE(has(r.out, s)) << s << "\n" << log;
    for (const std::string& s : c.err_has) EXPECT_TRUE(has(r.err, s)) << s << "\n" << log;
    for (const std::string& s : c.out_lacks) EXPECT_FALSE(has(r.out + r.err, s)) << s << "\n" << log;
    // A refused value is reported once, and so is a value taken.
    for (const std::string& s : c.err_has) EXPECT_EQ(r.err.find(s), r.err.rfind(s)) << s;
    // First and last position are equal when the text occurs once, and also when it is absent,
    // which the loops above have already reported. An expected string therefore has to be specific
    // enough to appear only once in its stream, or a correct run fails here.
    for (const std::string& s : c.out_has) EXPECT_EQ(r.out.find(s), r.out.rfind(s)) << s;
}

// Names each test after its row instead of its index, so a filter on disc_speed_2x keeps working
// when rows are added or moved.
INSTANTIATE_TEST_SUITE_P(Table, TitleValueProcess, ::testing::ValuesIn(title_cases()),
                         [](const ::testing::TestParamInfo<TitleCase>& i) { return std::string(i.param.name); });

// The identity table's integers are held to 32 bits the same way.
TEST(TitleValueProcess, PlayersBeyond32BitsKeepTheDefault) {
    Install in;
    // Passed as game_keys since players belongs to [game], which the rows of the table cannot
    // reach. The number is 2^32 + 2, so a reader that dropped the high bits would see 2 players,
    // not the 1 that must be kept.
    in.title("players = 4294967298\n");
    const RunResult r = in.run();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "psxmorvek: game.toml [game] players = 4294967298 does not fit 32 bits; refused, 1 is kept"))
        << r.err;
}

}  // namespace

// A game.toml path that leaves the title's folder, and a load layout the
// console could not hold, end the start with the line naming the key. The
// outside targets are FIFOs: opening one would hold the start forever.
TEST(TitleConfigProcess, APathLeavingTheTitleOrALayoutBeyondRamIsRefused) {
    // Each row supplies the keys that title() would otherwise fix, which is why this test writes
    // game.toml itself.
    struct Row {
        const char* name;
        std::string keys;  // exe, the layout and the discs
        const char* err_has;
    };
    // Leaves out entry_pc and text_size so that the layout rows can give their own. TOML does not
    // allow a key twice in one table, so overriding them after fits would be a syntax error and
    // not the refusal under test.
    const std::string layout = "load_address = \"80010000\"\nstack_base = \"801FFFF0\"\n";
    const std::string fits = layout + "entry_pc = \"80010000\"\ntext_size = \"1000\"\n";
    const std::string disc = "discs = [\"disc.iso\"]\n";
    Install in;
    // Sits beside the install folder under tree.shared, which is what makes ../outside in the rows
    // below lead to it.
    const fs::path outside = in.tree.shared / "outside";
    fs::create_directories(outside);
    // The targets exist under the names the rows use, so a refusal cannot come from a file that
    // was not found.
    for (const char* name : {"MAIN.EXE", "disc.iso"}) ASSERT_EQ(mkfifo((outside / name).c_str(), 0600), 0);
    // A link inside the title's folder that points out of it. The path linked/MAIN.EXE has no ..
    // and is not absolute, so its text alone gives nothing away and only resolving it shows where
    // it ends.
    fs::create_directory_symlink(outside, in.dir / "linked");
    // Each row has one fault and is otherwise complete, so the message can only be about that key.
    // With a text size of 7FFFFFFF the end would be 80010000 + 7FFFFFFF = 10000FFFF, which no
    // longer fits 32 bits, so a sum cut to that width would look like a small address. The row
    // with the absolute name expects only the end of the message, because its path differs from
    // run to run.
    const Row kRows[] = {
        {"exe up and out", "exe = \"../outside/MAIN.EXE\"\n" + fits + disc,
         "game.toml: [game] exe '../outside/MAIN.EXE' leaves the title's folder"},
        {"exe by an absolute name", "exe = \"" + (outside / "MAIN.EXE").string() + "\"\n" + fits + disc,
         "leaves the title's folder"},
        {"exe through a link", "exe = \"linked/MAIN.EXE\"\n" + fits + disc,
         "game.toml: [game] exe 'linked/MAIN.EXE' leaves the title's folder"},
        {"rom up and out", "rom = \"../outside/MAIN.EXE\"\n" + fits + disc,
         "game.toml: [game] rom '../outside/MAIN.EXE' leaves the title's folder"},
        {"disc up and out", "exe = \"MAIN.EXE\"\n" + fits + "discs = [\"../outside/disc.iso\"]\n",
         "game.toml: [game] discs '../outside/disc.iso' leaves the title's folder"},
        {"text beyond main RAM",
         "exe = \"MAIN.EXE\"\n" + layout + "entry_pc = \"80010000\"\ntext_size = \"7FFFFFFF\"\n" + disc,
         "game.toml: [game] load_address 80010000, entry_pc 80010000, text_size 7FFFFFFF refused: Suspicious"},
        {"entry in the scratchpad",
         "exe = \"MAIN.EXE\"\n" + layout + "entry_pc = \"1F800000\"\ntext_size = \"1000\"\n" + disc,
         "game.toml: [game] load_address 80010000, entry_pc 1F800000, text_size 1000 refused: Invalid entry point"},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        // One Install serves all the rows, with game.toml written anew each time. row.keys comes
        // before [recompiler], so its lines still belong to [game].
        write_text(in.dir / "game.toml", "[game]\nname = \"Fixture\"\nid = \"FIX-1\"\n" + row.keys +
                                             "\n[recompiler]\nseeds = \"seeds.txt\"\n");
        const RunResult r = in.run();
        // The checks are EXPECTs, so one row that fails does not keep the rest from running.
        // SCOPED_TRACE adds the row's name to the failure.
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_TRUE(has(r.err, row.err_has)) << r.err;
        EXPECT_FALSE(has(r.err, "tty: boot")) << "refused before the console starts";
    }
}
