// Console behaviour a program can read, seen the way a player's run sees it:
// each guest program goes on a disc made by kv-mkdisc, the built program
// boots it through the boot ROM headless, and the program prints its
// readings as "tty: fid <index>=<hex>" lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

// The headless run's log of `exe_name` booted from its own disc, with
// `settings` as the player's settings.toml when not empty, on the software
// rasteriser or (`opengl`) the OpenGL renderer on llvmpipe.
std::string run_fixture(const std::string& exe_name, const std::string& settings = {}, bool opengl = false,
                        const std::string& mkdisc_options = {}) {
    // Each call gets its own tree, so a settings.toml or disc written for one run is not the one
    // another run starts with. The tree is declared first because the paths below are derived from
    // it, and it has to stay in scope until the program has ended and its output has been
    // collected.
    InstallTree tree;
    const fs::path dir = tree.shared / "install", exe = tree.install(dir);
    fs::create_directories(tree.root / "home");
    write_bios(dir, "bios.rom");
    // With empty settings no file is written at all, so the program starts on its defaults. The
    // plain runs in the tests below depend on that.
    if (!settings.empty()) write_text(dir / "settings.toml", settings);
    // The disc's contents are gathered in a folder apart from the install folder, because the disc
    // tool gets the whole folder as its input. The BIOS, the settings and the finished image thus
    // stay out of the disc's own files.
    const fs::path files = tree.root / "files";
    fs::create_directories(files);
    // Whatever its fixture name, the program goes on the disc as MAIN.EXE, the name the BOOT line
    // below gives, so one SYSTEM.CNF serves them all. This form of copy_file throws when the
    // fixture is missing, which ends the test here and not later with an empty log.
    fs::copy_file(fs::path(KV_BINARY_DIR) / "fixtures" / exe_name, files / "MAIN.EXE");
    // The boot ROM finds the program through this file. The doubled backslash is a single one on
    // the disc, ;1 is the ISO 9660 version number, and the lines end in CR LF. The BOOT name must
    // stay the same as the name the fixture was copied to.
    write_text(files / "SYSTEM.CNF", "BOOT = cdrom:\\MAIN.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n");
    // The command goes through the shell. The options stand outside quotes so that they split into
    // words: "--audio-seconds 0 --data-end 70:25:16" reaches the tool as four arguments, and an
    // empty string adds none. The two folders are quoted, each to stay one argument. The last
    // word, fid, is the image's base name and has to match the fid.cue opened below. Only the
    // tool's standard output is dropped, so its error messages still show in the test's output.
    const std::string cmd = std::string(KV_BINARY_DIR) + "/tools/disc/kv-mkdisc " + mkdisc_options + " \"" +
                            files.string() + "\" \"" + dir.string() + "\" fid >/dev/null";
    // A non-zero value means the shell or the tool failed. The check is an EXPECT because gtest's
    // ASSERT macros return without a value and cannot be used in a function that returns a string.
    // The run therefore goes on after a failure here.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // HOME and PATH name folders of the tree, not those of whoever runs the tests, so personal
    // settings under the real home folder are not what the readings rest on. The map is left
    // non-const for the renderer's variables added next.
    std::map<std::string, std::string> env = {{"HOME", (tree.root / "home").string()},
                                              {"PATH", (tree.root / "bin").string()}};
    // The comma joins both assignments into one statement, so the if governs the two of them. Mesa
    // reads these variables: the first picks its software driver, so the pixels do not depend on
    // the machine's graphics card, and a thread count of 0 makes llvmpipe draw without worker
    // threads.
    if (opengl) env["GALLIUM_DRIVER"] = "llvmpipe", env["LP_NUM_THREADS"] = "0";
    // The renderer is chosen by the first argument alone; BIOS and disc are passed the same way
    // for both, so two runs of one program differ only in how they draw. No frame limit is given,
    // so nothing here cuts a guest program short before its last reading.
    const RunResult r = run_program(exe,
                                    {opengl ? "--headless-opengl" : "--headless", "--bios", (dir / "bios.rom").string(),
                                     "--disc", (dir / "fid.cue").string()},
                                    env, tree.root);
    // This failure does not stop the function either. The log is still returned, and the caller
    // can report which readings came out before the run ended.
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // The guest's tty lines arrive on standard error, so that stream is the log the tests search.
    // Standard output appears only in the failure message above.
    return r.err;
}

}  // namespace

// Every row is one reading looked up in the log of the program it names. A program is booted when
// the first of its rows comes up and its log serves the rest, so adding a row for a program
// already listed costs no further run. Most programs also have a row for an end marker,
// 0x600DF00D, which tells a program that stopped early from one that read a wrong value. Some
// printed indexes may have no row, and those are not checked.
TEST(ConsoleFidelityProcess, GuestProgramsReadTheConsoleValues) {
    struct Row {
        // The text is shown with a failure of the row. Many names carry on from the row before,
        // such as "and FLAG" or "timer 1", so a row that is moved or inserted between two others
        // can change what a name seems to say.
        const char* name;
        // Both the fixture's file name and the key its log is kept under. The name
        // fid_cdrom_long.exe also selects the disc's options in the loop below, so renaming that
        // fixture means changing it there too.
        const char* program;
        // The number the guest program prints before the equals sign, in decimal. It belongs to
        // the program and not to the row's place in the table, which is why some programs' rows
        // are out of numerical order. Renumbering a program's readings means changing its rows
        // here.
        unsigned index;
        // Compared as a full 32-bit word, however it is written here: 1011 is looked for as
        // 000003F3. In the CD rows the drive's first answer byte is the lowest one and times are
        // BCD, so GetlocL's 0x02210200 reads from the low end as minute 00, second 02, frame 21,
        // mode 2.
        uint32_t expect;
    };
    // Exception rows hold the code as the CPU's Cause register does, from bit 2 up: 9 is a
    // breakpoint, 11 coprocessor unusable, 6 a bus error on a fetch. Dots a line are video clocks
    // over the width's divisor: NTSC 320 gives 3,413 / 8 = 426.6, so 426, and NTSC 256 gives 3,413
    // / 10 = 341.3, so 341. In the load rows 32 bodies are timed together, so a step of 32 is one
    // cycle a body: 164, 196 and 228 for none, one and two added instructions, then 228 again
    // while further ones are hidden.
    const Row kRows[] = {
        {"RTPT as recorded on a console: SZ3 saturates high", "fid_gte.exe", 19, 0xFFFF},
        {"and FLAG", "fid_gte.exe", 31, 0x93C7E000u},
        {"RTPT sf=0 with a Z row of 2^31: SZ3 saturates high", "fid_gte.exe", 35, 0xFFFF},
        {"while MAC3 wraps negative", "fid_gte.exe", 36, 0x80000000u},
        {"and FLAG has SZ3 and IR3 saturated, no divide overflow", "fid_gte.exe", 38, 0x80440000u},
        {"SH of 0x12345678 to I_MASK writes the word, masked to its bits", "fid_io.exe", 0, 0x678},
        {"SB to I_MASK likewise", "fid_io.exe", 1, 0x678},
        {"SH to a counter target writes 16 bits of the word", "fid_io.exe", 2, 0x5678},
        {"SB to a counter target likewise", "fid_io.exe", 3, 0x5678},
        {"a word read of CDROM_STAT repeats the byte in every lane", "fid_io.exe", 4, 0x18181818u},
        {"a textured polygon's texpage bit 11 sets GPUSTAT bit 15", "fid_io.exe", 5, 1},
        {"one without it clears the bit", "fid_io.exe", 6, 0},
        {"set again", "fid_io.exe", 7, 1},
        {"with the polygon's page", "fid_io.exe", 8, 5},
        {"the program reached its end", "fid_io.exe", 9, 0x600DF00Du},
        {"SWC0 with COP0 unusable (CU0 clear) raises coprocessor unusable", "fid_cpu.exe", 22, 11u << 2},
        {"LWC0 likewise", "fid_cpu.exe", 23, 11u << 2},
        {"the CPU program reached its end", "fid_cpu.exe", 24, 0x600DF00Du},
        // A branch in a branch's delay slot runs as the pipeline runs it.
        {"J in a J's delay slot: the first target once, then the second", "fid_cpu.exe", 0, 0x101},
        {"B in a B's delay slot: the same", "fid_cpu.exe", 1, 0x101},
        {"the first taken, the second not: its slot is the first target", "fid_cpu.exe", 25, 0x111},
        {"the first not taken, the second taken: its slot is the next word", "fid_cpu.exe", 26, 0x11},
        {"neither taken: straight on", "fid_cpu.exe", 27, 0x111},
        {"the delay-slot part reached its end", "fid_cpu.exe", 28, 0x600DF00Du},
        {"a word store at the data write breakpoint raises the debug exception", "fid_cop0.exe", 0, 9u << 2},
        {"through the debug vector", "fid_cop0.exe", 1, 0x40},
        {"with EPC at the store", "fid_cop0.exe", 2, 1},
        {"DCIC notes the break, its data address and the write", "fid_cop0.exe", 3, 0x15},
        {"the store is made before the break is taken", "fid_cop0.exe", 4, 0x22222222u},
        {"a byte store inside the masked word breaks", "fid_cop0.exe", 5, 9u << 2},
        {"a halfword store likewise", "fid_cop0.exe", 6, 9u << 2},
        {"an unaligned SWL likewise", "fid_cop0.exe", 7, 9u << 2},
        {"each of them is made", "fid_cop0.exe", 8, 0x44445555u},
        {"a store outside the range raises nothing", "fid_cop0.exe", 9, 0xDEAD},
        {"and is made", "fid_cop0.exe", 10, 0x66666666u},
        {"without DCIC's trap bit nothing is raised", "fid_cop0.exe", 11, 0xDEAD},
        {"but the status is noted", "fid_cop0.exe", 12, 0x15},
        {"and the store is made", "fid_cop0.exe", 13, 0x77777777u},
        {"a read breakpoint lets a store through", "fid_cop0.exe", 14, 0xDEAD},
        {"made", "fid_cop0.exe", 15, 0x88888888u},
        {"the COP0 program reached its end", "fid_cop0.exe", 16, 0x600DF00Du},
        {"DCIC 0xCA800000, BDA 0x58, BDAM 0xFFFFFFF0: sw $0, 0x58($0) breaks", "fid_cop0.exe", 23, 9u << 2},
        {"through the debug vector", "fid_cop0.exe", 24, 0x40},
        {"with EPC at the store", "fid_cop0.exe", 25, 1},
        {"and the word is written", "fid_cop0.exe", 26, 0},
        {"sb $0, 0x59($0) breaks: the compare is under the mask", "fid_cop0.exe", 27, 9u << 2},
        {"and the byte is written", "fid_cop0.exe", 28, 0x25},
        {"the same word through 0x80000058 does not match", "fid_cop0.exe", 29, 0xDEAD},
        {"nor through 0x00200058", "fid_cop0.exe", 31, 0xDEAD},
        {"nor a byte through 0x80000059", "fid_cop0.exe", 32, 0xDEAD},
        {"those stores are made", "fid_cop0.exe", 33, 0x725},
        {"code in the SPU's registers runs, its jump and delay slot too", "fid_cop0.exe", 17, 0x112},
        {"without an exception", "fid_cop0.exe", 18, 0},
        {"code in DMA channel 0's registers runs", "fid_cop0.exe", 19, 0x201},
        {"code in the DMA control registers runs", "fid_cop0.exe", 20, 0x301},
        {"a fetch from the root counters' registers is a bus error", "fid_cop0.exe", 21, 6u << 2},
        {"at the fetched address", "fid_cop0.exe", 22, 0xBF801100u},
        {"isolated data cache: a full sweep of stores reads back", "fid_cache.exe", 0, 0},
        {"RAM under it is untouched", "fid_cache.exe", 1, 0xC0DE0007u},
        {"the lines are the scratchpad's words", "fid_cache.exe", 2, 1},
        {"a stride-16 sweep reads back", "fid_cache.exe", 3, 0},
        {"addresses 1 KiB apart share a line: the later store is read", "fid_cache.exe", 4, 0x22222222u},
        {"and the other way round", "fid_cache.exe", 5, 0x44444444u},
        {"scratchpad as data cache: a full sweep of loads fills every slot", "fid_cache.exe", 6, 0},
        {"a stride-16 sweep fills one slot in four", "fid_cache.exe", 7, 64},
        {"with the loaded words", "fid_cache.exe", 8, 0},
        {"loads 1 KiB apart fill one slot, the later one stays", "fid_cache.exe", 9, 0xC0DE0100u},
        {"a byte load fills its whole word", "fid_cache.exe", 10, 0xC0DE0004u},
        {"uncached loads fill nothing", "fid_cache.exe", 11, 0},
        {"a load fills only its own slot", "fid_cache.exe", 12, 0x5C5C5C5Cu},
        {"the cache program reached its end", "fid_cache.exe", 13, 0x600DF00Du},
        {"a load right behind a counter's mode write reads below 10: timer 0", "fid_counters.exe", 0, 2},
        {"timer 1", "fid_counters.exe", 1, 2},
        {"timer 2", "fid_counters.exe", 2, 2},
        {"timer 2 on the system clock / 8", "fid_counters.exe", 3, 0},
        {"timer 0 on the dot clock", "fid_counters.exe", 4, 0},
        {"a 1,000-cycle busy wait reads 1,011 on the system clock", "fid_counters.exe", 5, 1011},
        {"and 200 on the 320-wide dot clock: the reset costs no dot", "fid_counters.exe", 6, 200},
        // A line of 2,146 cycles holds 3,413 video clocks NTSC, one of 2,157
        // holds 3,406 PAL; the counter takes a line's whole dots, the
        // resolution's divisor of them rounded down (PAL 320 rounds up).
        {"20,000 cycles: NTSC 320 dots", "fid_counters.exe", 7, 3972},
        {"NTSC 640", "fid_counters.exe", 8, 7954},
        {"PAL 256: PAL's own video clock", "fid_counters.exe", 9, 3154},
        {"PAL 320", "fid_counters.exe", 10, 3952},
        {"PAL 368", "fid_counters.exe", 11, 4508},
        {"PAL 512", "fid_counters.exe", 12, 6317},
        {"PAL 640", "fid_counters.exe", 13, 7894},
        // Dots a line, timer 0 on the dot clock over 50 lines timer 1 counts.
        {"dots a line: NTSC 256", "fid_counters.exe", 14, 341},
        {"NTSC 320", "fid_counters.exe", 15, 426},
        {"NTSC 512", "fid_counters.exe", 16, 682},
        {"NTSC 640", "fid_counters.exe", 17, 853},
        {"NTSC 368", "fid_counters.exe", 18, 487},
        {"PAL 256", "fid_counters.exe", 19, 340},
        {"PAL 320: 425.75 dots a line count 426", "fid_counters.exe", 20, 426},
        {"PAL 512", "fid_counters.exe", 21, 681},
        {"PAL 640", "fid_counters.exe", 22, 851},
        {"PAL 368", "fid_counters.exe", 23, 486},
        {"10 lines of 640 dots: at most 860 a line", "fid_counters.exe", 24, 853},
        {"a mode write costs no line: 50 counted lines span 50", "fid_counters.exe", 25, 50},
        {"the counter program reached its end", "fid_counters.exe", 26, 0x600DF00Du},
        // 32 bodies on the system clock, as read between the two counter
        // reads around them (lhu; nop; andi ... lhu; nop; subu): the console's
        // readings, the reads included.
        {"32 on-die loads back to back", "fid_shadow.exe", 0, 164},
        {"32 of a load and 1 independent instruction", "fid_shadow.exe", 1, 196},
        {"and 2: the load after them waits for the bus", "fid_shadow.exe", 2, 228},
        {"and 3: hidden in the load's wait", "fid_shadow.exe", 3, 228},
        {"and 4: hidden", "fid_shadow.exe", 4, 228},
        {"and 5: the wait is used up", "fid_shadow.exe", 5, 260},
        {"and 6", "fid_shadow.exe", 6, 292},
        {"and 7", "fid_shadow.exe", 7, 324},
        {"a load and 8 instructions, the delay slot reading the loaded register", "fid_shadow.exe", 8, 420},
        {"the one after the slot reading it: no overlap", "fid_shadow.exe", 9, 420},
        {"the third: it waits out the load all the same", "fid_shadow.exe", 10, 420},
        {"the fourth: one instruction hides", "fid_shadow.exe", 11, 388},
        {"the fifth: the wait is over", "fid_shadow.exe", 12, 356},
        {"the sixth", "fid_shadow.exe", 13, 356},
        {"the seventh", "fid_shadow.exe", 14, 356},
        {"the eighth", "fid_shadow.exe", 15, 356},
        {"the load program reached its end", "fid_shadow.exe", 16, 0x600DF00Du},
        {"a second nop in place of the andi: 32 loads read the same", "fid_shadow.exe", 17, 164},
        // 256 loads back to back beyond 256 nops in the same bracket: 4.0
        // cycles each, root counters as any other on-die register.
        {"256 reads of the interrupt status", "fid_shadow.exe", 19, 1024},
        {"of the DMA control register", "fid_shadow.exe", 20, 1024},
        {"of root counter 0's value", "fid_shadow.exe", 21, 1024},
        {"of root counter 2's value", "fid_shadow.exe", 22, 1024},
        {"SeekL completes with the motor on", "fid_cdrom.exe", 1, 0x0202u},
        {"GetStat after the seek: motor on", "fid_cdrom.exe", 4, 0x02u},
        {"ReadN's first answer while its seek runs", "fid_cdrom.exe", 5, 0x0342u},
        {"GetStat after ReadN: seeking, motor on", "fid_cdrom.exe", 6, 0x42u},
        {"GetStat while data arrives: reading, motor on", "fid_cdrom.exe", 16, 0x22u},
        {"Pause during ReadN's seek answers first with the seek under way", "fid_cdrom.exe", 21, 0x0342u},
        {"Pause while data arrives answers first reading", "fid_cdrom.exe", 22, 0x0322u},
        {"and second with the read ended", "fid_cdrom.exe", 23, 0x0202u},
        {"GetlocL during ReadN from 00:02:20, two sectors in", "fid_cdrom.exe", 13, 0x02210200u},
        {"GetlocP: track 01 index 01, relative 00:00", "fid_cdrom.exe", 14, 0x00000101u},
        {"GetlocP names the same sector: relative 00:00:21, absolute 00:02:21", "fid_cdrom.exe", 15, 0x21020021u},
        {"the CD program reached its end", "fid_cdrom.exe", 12, 0x600DF00Du},
        // A full-length disc, its data track to 70:25:16 (fid_cdrom_long.exe).
        {"GetTD(0): the lead-out starts in 70:25", "fid_cdrom_long.exe", 0, 0x7025},
        {"SeekL to 70:20:00 completes", "fid_cdrom_long.exe", 1, 0x0202u},
        {"GetlocL there: 70:20:00, mode 2", "fid_cdrom_long.exe", 2, 0x02002070u},
        {"GetlocP: track 01 index 01, relative 70:18", "fid_cdrom_long.exe", 3, 0x18700101u},
        {"relative frame 00, absolute 70:20:00", "fid_cdrom_long.exe", 4, 0x00207000u},
        {"ReadN from 70:24:00, two sectors in: GetlocL 70:24:01", "fid_cdrom_long.exe", 5, 0x02012470u},
        {"GetlocP's absolute time the same sector", "fid_cdrom_long.exe", 6, 0x01247001u},
        {"ReadN from 70:25:10 near the end: GetlocL 70:25:11", "fid_cdrom_long.exe", 7, 0x02112570u},
        {"SeekL to the lead-out's first sector completes", "fid_cdrom_long.exe", 8, 0x0202u},
        {"GetlocP: track AAh, index 01, relative 00:00", "fid_cdrom_long.exe", 9, 0x000001AAu},
        {"at 70:25:17", "fid_cdrom_long.exe", 10, 0x17257000u},
        {"the long-disc program reached its end", "fid_cdrom_long.exe", 11, 0x600DF00Du},
        {"a million nops after SetLoc 40:00:16 and ReadN GetStat still says seeking", "fid_cdrom_long.exe", 12, 0x42u},
        {"its first sector in, GetStat says reading", "fid_cdrom_long.exe", 13, 0x22u},
        {"and GetlocP names that sector: track 01 index 01, relative 39:58", "fid_cdrom_long.exe", 15, 0x58390101u},
        {"relative frame 16, absolute 40:00:16", "fid_cdrom_long.exe", 16, 0x16004016u},
        {"the far read's part reached its end", "fid_cdrom_long.exe", 14, 0x600DF00Du},
        {"after Init GetlocL succeeds", "fid_cdrom.exe", 17, 3},
        {"the head rests in track 1's pregap: 00:01:68, mode 2", "fid_cdrom.exe", 18, 0x02680100u},
        {"GetlocP: track 01 index 00", "fid_cdrom.exe", 19, 0x00000001u},
        {"relative 00:00:06 counting down, absolute 00:01:68", "fid_cdrom.exe", 20, 0x68010006u},
        // Pixels read back through GPUREAD, two a word (the left one low).
        {"a textured rectangle reads its texels left to right", "fid_sprite.exe", 0, 0x00020001u},
        {"the rest of the row", "fid_sprite.exe", 1, 0x00040003u},
        {"E1 bit 12 flips it: right to left from u + 1", "fid_sprite.exe", 2, 0x00030004u},
        {"to the row's first texel", "fid_sprite.exe", 3, 0x00010002u},
        {"E1 bit 13 flips it: bottom to top from v", "fid_sprite.exe", 4, 0x00130014u},
        {"to the column's first texel", "fid_sprite.exe", 5, 0x00110012u},
        {"texel x colour / 128: white by 100 is 24, half white 12", "fid_sprite.exe", 6, 0x318C6318u},
        {"a colour of 0x81 leaves texels as they are", "fid_sprite.exe", 7, 0x42107FFFu},
        {"channels apart: 0xC0 saturates, 0x80 keeps, 0x40 halves", "fid_sprite.exe", 8, 0x22183FFFu},
        {"a 4-bit sprite reads its palette: 0x0101, 0x0102", "fid_sprite.exe", 9, 0x01020101u},
        {"a fill over the palette leaves the cached entries in use", "fid_sprite.exe", 10, 0x01020101u},
        {"so does E1 going 4-bit, 8-bit, 4-bit with nothing drawn", "fid_sprite.exe", 11, 0x01020101u},
        {"a sprite over its own palette row writes the cached entries", "fid_sprite.exe", 12, 0x01020103u},
        {"and the draws after it keep them", "fid_sprite.exe", 13, 0x01020101u},
        {"a draw with another palette position loads that one", "fid_sprite.exe", 14, 0x03E003E0u},
        {"and going back reads the palette's VRAM again", "fid_sprite.exe", 15, 0x01010102u},
        {"the sprite program reached its end", "fid_sprite.exe", 16, 0x600DF00Du},
        {"a line over a loaded palette leaves the cached entries in use", "fid_sprite.exe", 17, 0x01020101u},
        {"GP0(01h) clears the CLUT cache: the line's colour is loaded", "fid_sprite.exe", 18, 0x001F001Fu},
        {"an 8-bit sprite reads entries 3 and 20 of its palette", "fid_sprite.exe", 19, 0x02140203u},
        {"a 4-bit sprite after a fill uses that 8-bit load's entries", "fid_sprite.exe", 20, 0x02020201u},
        {"a 4-bit load of another palette", "fid_sprite.exe", 21, 0x03020301u},
        {"an 8-bit sprite after it loads the rest of that palette", "fid_sprite.exe", 22, 0x03140303u},
        {"the CLUT part reached its end", "fid_sprite.exe", 23, 0x600DF00Du},
        // Every pixel of three flipped rectangles: u0 + 1 - dx, v0 - dy.
        {"a 256x256 x-flipped rectangle samples u0 + 1 - dx: all its pixels", "fid_flip.exe", 0, 65536},
        {"a 256x252 xy-flipped one, v0 - dy", "fid_flip.exe", 1, 64512},
        {"a 64x64 xy-flipped one", "fid_flip.exe", 2, 4096},
        {"134,144 pixels in all", "fid_flip.exe", 3, 134144},
        {"the flip program reached its end", "fid_flip.exe", 7, 0x600DF00Du},
        // Lines: a half step of the minor axis stays toward the start.
        {"from (0, 0) to (3, 10) the console lights (1, 5)", "fid_lines.exe", 0, 1},
        {"and not (2, 5)", "fid_lines.exe", 1, 0},
        {"from (0, 0) to (10, 3) it lights (5, 1)", "fid_lines.exe", 2, 1},
        {"and not (5, 2)", "fid_lines.exe", 3, 0},
        {"every line of the slope sweep, all octants both ways", "fid_lines.exe", 4, 625},
        {"none differs", "fid_lines.exe", 5, 0xFFFFFFFFu},
        {"the line program reached its end", "fid_lines.exe", 6, 0x600DF00Du},
        {"a 24-bit macroblock read by CPU loads is 192 words", "fid_mdec.exe", 0, 192},
        {"its first block's grey", "fid_mdec.exe", 1, 0x70707070u},
        {"the CPU reads Y1 as an 8x8 block: word 6 is its second row", "fid_mdec.exe", 2, 1},
        {"Y2 follows Y1", "fid_mdec.exe", 3, 1},
        {"then Y3 and Y4", "fid_mdec.exe", 4, 1},
        {"and the data-out FIFO is empty after them", "fid_mdec.exe", 5, 1},
        {"the MDEC program reached its end", "fid_mdec.exe", 6, 0x600DF00Du},
        {"a 320x240 decode read by DMA1 ends", "fid_mdec_frame.exe", 0, 1},
        {"read by CPU loads every one of its 20 stripes ends", "fid_mdec_frame.exe", 1, 20},
        {"and its copy loop builds the picture DMA1 built", "fid_mdec_frame.exe", 2, 0},
        {"a picture whose first and last stripes differ", "fid_mdec_frame.exe", 3, 1},
        {"the data-out FIFO is empty after it", "fid_mdec_frame.exe", 4, 1},
        {"the frame program reached its end", "fid_mdec_frame.exe", 5, 0x600DF00Du},
        {"a command counting more parameters than arrive: every stripe is read", "fid_mdec_frame.exe", 6, 20},
        {"while its count says 64 words are still to come", "fid_mdec_frame.exe", 7, 1},
        {"stripes of their own commands in one DMA0 transfer: all 20 read", "fid_mdec_frame.exe", 8, 20},
        {"with both DMA requests on and the last command counting past the data: all 20 read", "fid_mdec_frame.exe", 9,
         20},
        {"a 15-bit decode of the picture read by DMA1 ends", "fid_mdec_frame.exe", 10, 1},
        {"read by CPU loads every one of its 20 stripes ends", "fid_mdec_frame.exe", 11, 20},
        {"with the words DMA1 read", "fid_mdec_frame.exe", 12, 0},
        {"and the data-out FIFO empty after it", "fid_mdec_frame.exe", 13, 1},
        {"the 15-bit part reached its end", "fid_mdec_frame.exe", 14, 0x600DF00Du},
        // A movie player's frame: varied run-level data, the command heading a
        // DMA0 transfer rounded up to whole blocks; 15-bit rows, then 24-bit.
        {"15-bit: the picture read by DMA1 ends", "fid_mdec_stripes.exe", 0, 1},
        {"and is not one colour", "fid_mdec_stripes.exe", 1, 1},
        {"read by CPU loads with DMA1 armed and its request off, all 20 stripes end", "fid_mdec_stripes.exe", 2, 20},
        {"the FIFO is empty after the last word", "fid_mdec_stripes.exe", 3, 1},
        {"the armed DMA1 moved no word", "fid_mdec_stripes.exe", 4, 1},
        {"the CPU's words are DMA1's", "fid_mdec_stripes.exe", 5, 0},
        {"a command a stripe: each of the 20 ends with the FIFO empty", "fid_mdec_stripes.exe", 6, 20},
        {"with DMA1's words", "fid_mdec_stripes.exe", 7, 0},
        {"24-bit: the picture read by DMA1 ends", "fid_mdec_stripes.exe", 8, 1},
        {"read by CPU loads with DMA1 armed and its request off, all 20 stripes end", "fid_mdec_stripes.exe", 10, 20},
        {"the FIFO is empty after the last word", "fid_mdec_stripes.exe", 11, 1},
        {"the armed DMA1 moved no word", "fid_mdec_stripes.exe", 12, 1},
        {"the CPU's words are DMA1's", "fid_mdec_stripes.exe", 13, 0},
        {"a command a stripe: each of the 20 ends with the FIFO empty", "fid_mdec_stripes.exe", 14, 20},
        {"with DMA1's words", "fid_mdec_stripes.exe", 15, 0},
        {"the stripe program reached its end", "fid_mdec_stripes.exe", 16, 0x600DF00Du},
        // Type << 16 | status << 8 | error code of a seek's second response.
        {"SeekL past the lead-out's end: the first response passes", "fid_disc_end.exe", 0, 0x0342u},
        {"the second is INT5, status 0x04 (seek error, the motor stopped), code 04h", "fid_disc_end.exe", 1, 0x050404u},
        {"and the motor has stopped", "fid_disc_end.exe", 2, 0x00u},
        {"SeekP to 70:00:00 fails the same way", "fid_disc_end.exe", 4, 0x050404u},
        {"so does ReadN's seek", "fid_disc_end.exe", 6, 0x050404u},
        {"the motor stopped again", "fid_disc_end.exe", 7, 0x00u},
        {"a seek inside the disc completes with the motor on", "fid_disc_end.exe", 8, 0x0202FFu},
        {"and GetStat reads it on", "fid_disc_end.exe", 9, 0x02u},
        {"after the failed seek GetlocL fails", "fid_disc_end.exe", 11, 0x0580u},
        {"and so does GetlocP", "fid_disc_end.exe", 12, 0x0580u},
        {"a seek that finds its target gives GetlocL its header back", "fid_disc_end.exe", 13, 0x03160200u},
        {"SeekL to the lead-out's start completes", "fid_disc_end.exe", 14, 0x0202FFu},
        {"SeekP a minute into the lead-out completes", "fid_disc_end.exe", 15, 0x0202FFu},
        {"GetlocP there: track AAh, index 01", "fid_disc_end.exe", 16, 0x01AAu},
        {"relative to the lead-out's start, absolute at the target", "fid_disc_end.exe", 17, 3},
        {"the seek program reached its end", "fid_disc_end.exe", 10, 0x600DF00Du},
    };
    // Logs by program name, kept for this test only. The key is a std::string, so rows match on
    // the name's text and not on the address of a literal. It holds nothing but the name, which is
    // enough because a program's disc options follow from its name and no row has settings of its
    // own.
    std::map<std::string, std::string> logs;
    for (const Row& row : kRows) {
        // Set before the program is run, so a failed disc build or a bad exit code is reported
        // under the name of the first row that uses the program. The fault then concerns all of
        // that program's rows, not that one reading.
        SCOPED_TRACE(row.name);
        auto it = logs.find(row.program);
        // The conversion to std::string makes this a comparison of text; two const char pointers
        // would be compared by address. The value is worked out for each row but matters only when
        // the program has not run yet.
        const bool long_disc = std::string(row.program) == "fid_cdrom_long.exe";
        // The empty settings and the false are spelled out only to reach the fourth parameter. The
        // long disc's rows are tied to its data end: with the last data sector at 70:25:16 the
        // lead-out starts at 70:25:17, the position GetlocP is expected to give there. Another
        // data end would need other values in those rows. For the other programs the tool gets no
        // options and uses its defaults.
        if (it == logs.end())
            it = logs.emplace(row.program, run_fixture(row.program, {}, false,
                                                       long_disc ? "--audio-seconds 0 --data-end 70:25:16" : ""))
                     .first;
        // Room to spare: with a ten-digit index the line takes 29 characters and its terminator.
        char line[64];
        // The whole line is built so that a part of another cannot match: the equals sign keeps
        // index 1 from matching 10, and the line feed closes the value. Eight upper-case digits
        // with leading zeros is the form the programs print. Row 21 of fid_cop0.exe, 6u << 2,
        // becomes "tty: fid 21=00000018".
        std::snprintf(line, sizeof line, "tty: fid %u=%08X\n", row.index, row.expect);
        // The line may stand anywhere in the log, so the order in which a program prints its
        // readings is not tested. A miss shows the wanted line first and then the full log, where
        // the value actually read can be found. The check is not fatal, and the remaining rows are
        // still tried.
        EXPECT_NE(it->second.find(line), std::string::npos) << line << it->second;
    }
}

// The OpenGL renderer draws the sprite programs' rectangles as the
// rasteriser does: flipped texels, the console's modulation and the CLUT
// cache (fills and draws over the palette leave it in use, GP0(01h) clears
// it, an 8-bit load serves a 4-bit draw), read back the same through GPUREAD.
TEST(ConsoleFidelityProcess, TheSpriteProgramReadsTheSameUnderOpenGl) {
    const struct {
        const char* program;
        // The last index compared, which in each of these programs is an end marker.
        // fid_sprite.exe prints two, 16 and 23, and the later one counts. When a program gains
        // readings this number has to grow with them, or the new ones are not compared between the
        // renderers.
        int last;
    } kPrograms[] = {{"fid_sprite.exe", 23}, {"fid_flip.exe", 7}, {"fid_lines.exe", 6}};
    for (const auto& p : kPrograms) {
        SCOPED_TRACE(p.program);
        // Two fresh runs that differ only in the renderer; logs from the test above are not
        // reused. The software run is the reference here, and its readings are held to fixed
        // values in that test, so a value wrong in both renderers shows up there and not in this
        // comparison.
        const std::string sw = run_fixture(p.program), gl = run_fixture(p.program, {}, true);
        // The reference has to be complete before anything is compared with it. An ASSERT leaves
        // the whole test, so the programs after this one are not tried once it fails.
        ASSERT_NE(sw.find("tty: fid " + std::to_string(p.last) + "=600DF00D"), std::string::npos) << sw;
        // The bound is inclusive, so the end marker is compared as well and the OpenGL run is
        // shown to have reached its end too. The loop takes the indexes without a gap: a program
        // listed here has to print each one from 0 to its last, including those that have no row
        // in the table above.
        for (int i = 0; i <= p.last; ++i) {
            SCOPED_TRACE(i);
            // The equals sign ends the key, so the search for index 1 does not stop at 10 or 12.
            const std::string key = "tty: fid " + std::to_string(i) + "=";
            const size_t a = sw.find(key), b = gl.find(key);
            // Fatal, because substr throws std::out_of_range when it is given the npos of a failed
            // search.
            ASSERT_NE(b, std::string::npos) << gl;
            // Both pieces start with the key and end after the eight digits, so a mismatch prints
            // the index together with the two values. A wrong pixel does not end the loop, and the
            // other readings are still compared.
            EXPECT_EQ(gl.substr(b, key.size() + 8), sw.substr(a, key.size() + 8));
        }
    }
}

// The player's field-of-view scale divides the projection distance the guest
// set: 2 projects with half of it (a wider view), 0.5 with twice it. The
// program projects one vertex with H at 256, 128 and 512 (fid 0, 1, 2).
TEST(ConsoleFidelityProcess, TheFieldOfViewScaleWidensTheView) {
    // Gives the eight hex digits of one reading, or an empty string when the log has no such line.
    // An empty string never equals eight digits, so a run that stopped before printing fails its
    // comparison below without a separate check for its end.
    auto sxy = [](const std::string& log, int index) {
        const std::string key = "tty: fid " + std::to_string(index) + "=";
        const size_t at = log.find(key);
        return at == std::string::npos ? std::string() : log.substr(at + key.size(), 8);
    };
    // The run without a scale supplies every reference value: index 0 is the vertex at the
    // distance the scaled runs start from, 1 and 2 the same vertex at half and at twice that
    // distance. Nothing is compared with coordinates written into the test.
    const std::string plain = run_fixture("fid_fov.exe");
    // The three readings take indexes 0 to 2, so the end marker is index 3. Finding it shows that
    // the reference run got past all of them.
    ASSERT_NE(plain.find("tty: fid 3=600DF00D"), std::string::npos) << plain;
    // Shows that the distance matters for this vertex. If it landed on the same point at 256 and
    // at 128, as one in the middle of the view would, the check with scale 2 would pass even if
    // the setting did nothing.
    ASSERT_NE(sxy(plain, 0), sxy(plain, 1));
    const std::string wider = run_fixture("fid_fov.exe", "[video]\nfov_scale = 2\n");
    // 256 / 2 = 128, so the scaled run's first reading has to equal the plain run's second. The
    // match is exact, on the whole printed word and with no tolerance, so the scaled distance must
    // project just as one set by the guest does.
    EXPECT_EQ(sxy(wider, 0), sxy(plain, 1)) << wider;
    const std::string narrower = run_fixture("fid_fov.exe", "[video]\nfov_scale = 0.5\n");
    // The other direction: 256 / 0.5 = 512, the plain run's third reading. It catches a scale that
    // is multiplied in where it should divide, and one that takes effect only above 1.
    EXPECT_EQ(sxy(narrower, 0), sxy(plain, 2)) << narrower;
}
