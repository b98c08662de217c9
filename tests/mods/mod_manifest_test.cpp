// The manifest reader: the fixture manifests (one per rule family) each
// refused with their one message, the good ones read whole, and the edges of
// single rules as a table of small manifests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../fixtures/mods/bad_manifests.h"
#include "packages/mod_package_rules.h"
#include "psx_mod_state.h"

using namespace PSXMorvekV4;
namespace fs = std::filesystem;

namespace {

// Fixtures are read from the source tree named by the build, while the manifests the tests write
// go under the working directory, so a run leaves the tree as it was.
const fs::path kFixtures = fs::path(KV_SOURCE_DIR) / "tests" / "fixtures" / "mods";

// Binary mode keeps the bytes exactly as given. The stream is a temporary, so it is flushed and
// closed at the end of its statement, and the reader that opens the file next sees all of it.
void write_manifest_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// The message `text` is refused with ("" when it is accepted).
std::string refusal(const std::string& text, ModPackage* out = nullptr) {
    // The same path serves every call, so each manifest overwrites the last. Its folder, `edge`,
    // is also the package folder, which is why a test that needs payload files puts them there.
    const fs::path file = fs::current_path() / "edge" / "manifest.toml";
    write_manifest_file(file, text);
    ModPackage p;
    std::string error;
    if (ModPackageManager::read_manifest(file, out ? out : &p, &error)) return "";
    // A refusal starts with the manifest's path and ": ". That prefix is checked and then cut off,
    // so callers compare the rule's text alone. The check is an EXPECT because ASSERT cannot be
    // used in a function that returns a value.
    const std::string head = file.string() + ": ";
    EXPECT_EQ(error.rfind(head, 0), 0u) << error;
    return error.substr(head.size());
}

// The text ends inside the [[target]] table, so a bare key appended to it would belong to the
// target. A top-level key has to go in front of head(), and anything after it must open a table of
// its own.
std::string head(int format) {
    return "format_version = " + std::to_string(format) +
           "\nid = \"kv.edge\"\nversion = \"1.0.0\"\nname = \"Edge\"\n[[target]]\ngame_id = \"*\"\n";
}
// This too ends with its table open: a key put straight after it is read as the feature's, not the
// package's.
const std::string kFeature = "[[feature]]\nid = \"f\"\nname = \"F\"\n";

// `where` is a whole key line, such as "offset = 2350", and `bytes` is the patch length: 3 gives
// "000000". Guard and replacement are the same length, so the place and size of the patch are what
// a case varies.
std::string patch(const std::string& target, const std::string& where, int bytes) {
    std::string hex;
    for (int i = 0; i < bytes; ++i) hex += "00";
    return head(1) + kFeature + "[[patch]]\nfeature = \"f\"\ntarget = \"" + target + "\"\n" + where +
           "\nexpected = \"" + hex + "\"\nreplace = \"" + hex + "\"\n";
}

// The bytes mipsel-linux-gnu-as makes of `source`, or `fallback` (the same
// bytes, written out) when the assembler is not installed.
std::string assembled(const std::string& source, const std::string& fallback) {
    // The shell returns 0 only if it finds the assembler. Without it the written-out bytes are
    // used as they stand.
    if (std::system("command -v mipsel-linux-gnu-as >/dev/null 2>&1") != 0) return fallback;
    const fs::path dir = fs::current_path() / "asm";
    fs::create_directories(dir);
    write_manifest_file(dir / "pair.s", source + "\n");
    // objcopy takes just the .text section as raw bytes, with no object file headers, so the
    // output begins with the first instruction.
    const std::string cmd = "mipsel-linux-gnu-as -mips1 -o " + (dir / "pair.o").string() + " " +
                            (dir / "pair.s").string() + " && mipsel-linux-gnu-objcopy -O binary -j .text " +
                            (dir / "pair.o").string() + " " + (dir / "pair.bin").string();
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(dir / "pair.bin", std::ios::binary);
    std::string hex;
    char b;
    while (in.get(b)) {
        char two[3];
        // The cast matters where char is signed: byte 0x84 would otherwise widen to a negative int
        // and print as FFFFFF84, of which the buffer keeps "FF".
        std::snprintf(two, sizeof two, "%02X", uint8_t(b));
        hex += two;
    }
    // Taking the smaller size means this can only shorten. Output that is too short stays short
    // and fails the comparison below, instead of being filled out with NUL characters.
    hex.resize(std::min(hex.size(), fallback.size()));  // the section is padded
    EXPECT_EQ(hex, fallback);
    return hex;
}

// Address, option range and version are fixed to values the reader accepts, so the guard alone
// decides the outcome. It is given as hex digits, 16 of them for a pair of instructions.
std::string lui_ori_patch(const std::string& guard) {
    return head(3) + kFeature +
           "[[option]]\nfeature = \"f\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\nmax = 255\n"
           "default = 0\n[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x80010000\nexpected = \"" +
           guard + "\"\nreplace_from = { option = \"n\", encoding = \"mips_lui_ori_u32\" }\n";
}

}  // namespace

TEST(ModManifest, EachBadFixtureIsRefusedWithItsMessage) {
    size_t folders = 0;
    // is_directory() adds 0 or 1. The count catches a folder without a row; a row without a folder
    // fails in the loop below, where its message cannot match.
    for (const auto& e : fs::directory_iterator(kFixtures / "bad")) folders += e.is_directory();
    EXPECT_EQ(folders, std::size(kBadManifests)) << "every fixture has its row";
    for (const BadManifest& c : kBadManifests) {
        const fs::path file = kFixtures / "bad" / c.folder / "manifest.toml";
        ModPackage p;
        std::string error;
        EXPECT_FALSE(ModPackageManager::read_manifest(file, &p, &error)) << c.folder;
        // The whole string is compared, path included, so a second message added to the first
        // would fail too.
        EXPECT_EQ(error, file.string() + ": " + c.message);
    }
}

TEST(ModManifest, TheGoodFixturesAreReadWhole) {
    ModPackage p;
    std::string error;
    const fs::path full = kFixtures / "good" / "kv.full" / "1.0.0";
    ASSERT_TRUE(ModPackageManager::read_manifest(full / "manifest.toml", &p, &error)) << error;
    // The record remembers the manifest's own folder, and the overlay path further down is
    // expected to be joined to it.
    EXPECT_EQ(p.directory, full);
    EXPECT_EQ(p.channel, ModChannel::experimental);
    EXPECT_EQ(p.source_name, "Project page");
    // The count is an ASSERT because the next lines index the list: going on with a shorter one
    // would read past its end.
    ASSERT_EQ(p.feature.size(), 2u);
    EXPECT_TRUE(p.feature[0].vsync_off);
    EXPECT_EQ(p.feature[0].channel, ModChannel::experimental) << "a feature takes the package's channel";
    EXPECT_EQ(p.feature[1].channel, ModChannel::stable);
    ASSERT_EQ(p.option.size(), 6u);
    EXPECT_EQ(p.option[1].default_value, "-1");
    EXPECT_EQ(p.option[1].display_divisor, 10);
    ASSERT_EQ(p.patch.size(), 3u);
    EXPECT_EQ(p.patch[1].target, ModPatchTarget::disc_raw) << "\"disc\" is disc_raw";
    // Order 1 stands before order 0 here: reading does not sort the patches by their order.
    EXPECT_EQ(p.patch[1].order, 1);
    EXPECT_EQ(p.patch[2].order, 0);
    EXPECT_TRUE(p.patch[1].has_when_integer);
    EXPECT_EQ(p.patch[1].when, (ModConditions{{"mode", "fast"}}));
    ASSERT_EQ(p.patch[2].fields.size(), 2u);
    EXPECT_EQ(p.patch[0].replace_from_encoding, ModValueEncoding::mips_lui_ori_u32);
    ASSERT_EQ(p.overlay.size(), 1u);
    EXPECT_EQ(p.overlay[0].file, full / "payload.bin");
    // The expected size is asked of the payload on disk, not written out as a number.
    EXPECT_EQ(p.overlay[0].size, fs::file_size(full / "payload.bin"));
    EXPECT_TRUE(p.overlay[0].has_when_feature);
    ASSERT_EQ(p.plugin.size(), 2u);
    EXPECT_TRUE(p.plugin[1].netplay_local_view);
    EXPECT_EQ(p.resource[1].size, 1051200000u);
    ASSERT_EQ(p.constraint.size(), 2u);
    EXPECT_EQ(p.constraint[1].kind, ModConstraintKind::requires_feature);

    ModPackage legacy;
    const fs::path old = kFixtures / "good" / "kv.legacy" / "2.1.0";
    ASSERT_TRUE(ModPackageManager::read_manifest(old / "manifest.toml", &legacy, &error)) << error;
    // A legacy manifest gives one feature that carries the legacy flag, and its options refer to
    // that feature by the id "legacy".
    ASSERT_EQ(legacy.feature.size(), 1u);
    EXPECT_TRUE(legacy.feature[0].legacy);
    EXPECT_EQ(legacy.feature[0].id, "legacy");
    EXPECT_EQ(legacy.feature[0].name, "Converted disc");
    EXPECT_EQ(legacy.option[0].feature, "legacy");
    ASSERT_EQ(legacy.derived_disc.size(), 1u);
    EXPECT_EQ(legacy.derived_disc[0].patch, old / "patches" / "disc.vcdiff");
}

TEST(ModManifest, AFileThatCannotBeReadLeavesTheRecordAlone) {
    ModPackage p;
    // The id is set beforehand so that a failed read which cleared or partly filled the record
    // would show.
    p.id = "kept";
    std::string error;
    const fs::path missing = fs::current_path() / "none" / "manifest.toml";
    EXPECT_FALSE(ModPackageManager::read_manifest(missing, &p, &error));
    EXPECT_EQ(error, missing.string() + ": cannot open the file: No such file or directory");
    EXPECT_EQ(p.id, "kept");
    // 20000 open brackets must meet a depth limit; a parser that recursed once for each could run
    // out of stack. rfind from position 0 can match only at the start, so this tests how the
    // message begins, not all of it.
    EXPECT_EQ(refusal("a = " + std::string(20000, '[')).rfind("arrays and inline tables nest too deep (line 1)", 0),
              0u);
}

// Rows often come in pairs on either side of a limit, so that the accepted one shows the rest of
// the manifest is sound and the refused one differs only in the point tested.
TEST(ModManifest, EdgesOfSingleRules) {
    // Left open after the label, so each row adds its own type, bounds and default to the same
    // option.
    const std::string option = "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\n";
    // Worked limits: a raw sector has 2352 bytes, so 2350 + 2 ends on its edge and 2350 + 3
    // crosses it. 0xFFFFFFFC + 4 is exactly 2^32 and still fits, while + 5 does not; a 32-bit sum
    // would wrap and miss this. A u8 option of 0 to 255 with addend 1 reaches 256. Steps of 3 from
    // 0 go 0, 3, 6, 9, so a default of 5 falls between them.
    const struct {
        const char* name;
        std::string text;
        // Some rows break several rules at once, and the message then fixes which is checked
        // first: "Stable" is reported before version 99, and an empty link name before the id "X".
        // Reordering checks in the reader changes these results.
        const char* message;  // "" accepted
    } cases[] = {
        {"version 14", head(14) + kFeature, ""},
        {"version 0", head(0) + kFeature, "unsupported format_version"},
        {"version -1", head(-1) + kFeature, "unsupported format_version"},
        {"bad channel before bad version",
         "format_version = 99\nid = \"X\"\nversion = \"1\"\nname = \"\"\nchannel = \"Stable\"\n",
         "channel must be stable, experimental or developer"},
        {"empty link name before bad id",
         "format_version = 1\nid = \"X\"\nversion = \"1.0.0\"\nname = \"N\"\n[[author_link]]\nname = \"\"\nurl = "
         "\"x\"\n",
         "empty or duplicate author link name"},
        {"url with a space", head(1) + kFeature + "source_url = \"https://a b\"\n", ""},  // under [[feature]]: ignored
        {"top url with a space", "source_url = \"https://a b\"\n" + head(1) + kFeature,
         "source URL must use http or https"},
        {"feature key empty", "feature = []\n" + head(1), "package has no [[feature]] entries"},
        {"disc_raw 2350 + 2", patch("disc_raw", "offset = 2350", 2), ""},
        {"disc_raw 2350 + 3", patch("disc_raw", "offset = 2350", 3), "disc patch may not cross a sector boundary"},
        {"disc_user 2047 + 1", patch("disc_user", "offset = 2047", 1), ""},
        {"main_exe top + 4", patch("main_exe", "address = 0xFFFFFFFC", 4), ""},
        {"main_exe top + 5", patch("main_exe", "address = 0xFFFFFFFC", 5),
         "main_exe patch exceeds 32-bit guest address space"},
        {"disc in an overlay",
         head(4) + kFeature + "[[overlay]]\nfeature = \"f\"\ntarget = \"disc\"\noffset = 0\nfile = \"x\"\n",
         "overlay target must be disc_raw or disc_user"},
        {"choice without choices", head(1) + kFeature + option + "type = \"choice\"\ndefault = \"a\"\nchoice = []\n",
         "choice default is not declared"},
        {"decimal bounds", head(1) + kFeature + option + "type = \"decimal\"\nmin = 5\nmax = 1\ndefault = \"2\"\n",
         "invalid decimal bounds/default"},
        {"wheel on a binding",
         head(12) + kFeature + option + "type = \"binding\"\nallow_wheel = true\ndefault = \"none\"\n", ""},
        {"wheel on an integer",
         head(12) + kFeature + option + "type = \"integer\"\nallow_wheel = true\nmin = 0\nmax = 1\ndefault = 0\n",
         "allow_wheel requires a binding option"},
        {"slider of an unknown type", head(12) + kFeature + option + "type = \"colour\"\nslider = true\n",
         "slider requires an integer option"},
        {"step as a string reads as 1",
         head(1) + kFeature + option + "type = \"integer\"\nmin = 0\nmax = 10\nstep = \"3\"\ndefault = 5\n", ""},
        {"step 3 off the step",
         head(1) + kFeature + option + "type = \"integer\"\nmin = 0\nmax = 10\nstep = 3\ndefault = 5\n",
         "invalid integer bounds/default"},
        {"boolean true as TOML", head(1) + kFeature + option + "type = \"boolean\"\ndefault = true\n", ""},
        {"u8 with addend 1",
         head(2) + kFeature + option +
             "type = \"integer\"\nmin = 0\nmax = 255\ndefault = 0\n[[patch]]\nfeature = \"f\"\ntarget = "
             "\"main_exe\"\naddress = 16\nexpected = \"00\"\nreplace_from = { option = \"o\", encoding = \"u8\", "
             "addend "
             "= 1 }\n",
         "replace_from option range/addend does not fit encoding"},
        {"fields at 0 and 2",
         head(4) + kFeature +
             "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 16\nexpected = \"00000000\"\nfields = "
             "[{ offset = 0, replace = \"0102\" }, { offset = 2, replace = \"03\" }]\n",
         ""},
        {"plug-in condition", head(5) + kFeature + "[[plugin]]\nfeature = \"f\"\nid = \"p\"\nwhen_option = \"x\"\n",
         "plugin condition requires both when_option and when_value"},
        {"conflicting conditions",
         head(1) + kFeature + option +
             "type = \"boolean\"\n[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 16\nexpected = "
             "\"00\"\nreplace = \"01\"\nwhen_option = \"o\"\nwhen_value = \"true\"\nwhen = { o = \"false\" }\n",
         "patch has conflicting conditions for o"},
        {"input without a preparer",
         head(9) + kFeature + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\ninput_only = true\n",
         "source inputs require a trusted preparer"},
        {"default on an input",
         head(9) + kFeature +
             "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\ninput_only = true\ndefault = \"a.bin\"\n",
         "resource default must be a safe package-relative file or folder"},
        {"disabled_by declared later",
         head(1) + kFeature + option + "type = \"boolean\"\ndisabled_by = \"p\"\n" +
             "[[option]]\nfeature = \"f\"\nid = \"p\"\nlabel = \"P\"\ntype = \"boolean\"\n",
         ""},
    };
    // EXPECT lets the remaining rows run after a failure, and the name tells which row it was.
    for (const auto& c : cases) EXPECT_EQ(refusal(c.text), c.message) << c.name;
}

// A LUI/ORI guard: the pair the assembler makes of `lui $4,0; ori $4,$4,0`
// is accepted; one whose ORI names another register is not.
TEST(ModManifest, LuiOriGuardsAreLinkedPairs) {
    // Instructions are stored low byte first: `lui $4,0` is the word 3C040000, written 0000043C,
    // and `ori $4,$4,0` is 34840000, written 00008434. With $5 as the ORI's destination the byte
    // 84 becomes 85, the only difference between the two guards.
    const std::string linked = assembled("lui $4,0\nori $4,$4,0", "0000043C00008434");
    const std::string other = assembled("lui $4,0\nori $5,$4,0", "0000043C00008534");
    EXPECT_EQ(refusal(lui_ori_patch(linked)), "");
    EXPECT_EQ(refusal(lui_ori_patch(other)), "typed MIPS encoding guard is not a linked LUI/ORI register pair");
    // Four more bytes make the guard 12 long, no longer one complete pair, so the refusal is about
    // its shape and not its registers.
    EXPECT_EQ(refusal(lui_ori_patch(linked + "00000000")),
              "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero "
              "without an addend");
}

// A payload is opened only as a regular file inside the package.
TEST(ModManifest, PayloadsStayInsideThePackage) {
    const fs::path dir = fs::current_path() / "edge";
    // Links and FIFOs left by an earlier run must go first, since creating either fails when the
    // name already exists.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The link's own name is plain and lies in the package; only following it leads outside. The
    // target exists, so the refusal cannot come from a missing file.
    fs::create_symlink("/etc/passwd", dir / "link.bin");
    // The [[overlay]] table is left open for the file key, so the refusals below differ only in
    // the payload they name. Each digest is 64 characters, the length of a SHA-256 in hex.
    const std::string overlay =
        head(4) + "[[target]]\ngame_id = \"x\"\ndisc_sha256 = \"" + std::string(64, '0') + "\"\n" + kFeature +
        "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nsha256 = \"" + std::string(64, '0') + "\"\n";
    EXPECT_EQ(refusal(overlay + "file = \"link.bin\"\n"), "overlay file path is unsafe");
    // Nothing ever writes to this FIFO, so an ordinary blocking open for reading would wait
    // forever: a reader that lost its file type check would hang here, not fail.
    ASSERT_EQ(::mkfifo((dir / "fifo.bin").c_str(), 0600), 0);
    EXPECT_EQ(refusal(overlay + "file = \"fifo.bin\"\n"), "cannot open " + (dir / "fifo.bin").string());
    write_manifest_file(dir / "empty.bin", "");
    EXPECT_EQ(refusal(overlay + "file = \"empty.bin\"\n"), "overlay payload is empty");
    // The same link and FIFO are tried through [[derived_disc]], which has messages of its own: a
    // file that is not regular counts as missing and is named relative to the package, not by its
    // full path.
    const std::string derived = head(1) + "[[derived_disc]]\npatch_sha256 = \"" + std::string(64, '0') +
                                "\"\noutput_size = 1\noutput_sha256 = \"" + std::string(64, '0') + "\"\n";
    EXPECT_EQ(refusal(derived + "patch = \"link.bin\"\n"), "derived_disc patch path is unsafe");
    EXPECT_EQ(refusal(derived + "patch = \"fifo.bin\"\n"), "derived_disc patch asset is missing: fifo.bin");
}
