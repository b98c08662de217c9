// BIOS profiles and finding a BIOS image by its model.
#include <gtest/gtest.h>

#include "config_test_util.h"
#include "psx_bios_config.h"
#include "psx_bios_rom.h"

namespace fs = std::filesystem;
using namespace PSXMorvekV4;

namespace {

// The text ends inside [program], so a test can append more keys of that table directly or start
// the next table.
constexpr const char* kProgram = R"([program]
name = "OpenBIOS"
rom = "bios/openbios-scph1001.bin"
load_address = "BFC00000"
text_size = "80000"
)";
constexpr const char* kRecompiler = "[recompiler]\nseeds = \"bios/seeds.txt\"\n";

// The token is the part of the file name after its last dash, without the extension and in
// capitals. With no dash it is the whole name; with nothing after the dash, or no file name at
// all, it is empty.
TEST(BiosRom, ModelTokens) {
    EXPECT_EQ(bios_model_token("x/openbios-scph1001.bin"), "SCPH1001");
    EXPECT_EQ(bios_model_token("SCPH1001.ROM"), "SCPH1001");
    EXPECT_EQ(bios_model_token("scph5501"), "SCPH5501");
    EXPECT_EQ(bios_model_token("a-b-c.bin"), "C");
    EXPECT_EQ(bios_model_token("bios-.bin"), "");
    EXPECT_EQ(bios_model_token("folder/"), "");
    EXPECT_EQ(bios_model_token(""), "");
}

// The folder holds one near miss for SCPH1001 by extension and one by being a folder, so a search
// by name alone would wrongly find something.
TEST(BiosRom, FolderSearch) {
    TempTree t;
    t.write("b/scph1001.txt", "");
    t.mkdir("b/SCPH1001.bin");  // a folder, not an image
    t.write("b/other-scph7001.BIN", "");
    EXPECT_EQ(bios_rom_folder_search(t.path("b"), "SCPH7001"), t.path("b/other-scph7001.BIN"));
    EXPECT_EQ(bios_rom_folder_search(t.path("b"), "SCPH1001"), fs::path());
    // An empty model finds nothing, so a name without a token cannot pick up some unrelated image.
    EXPECT_EQ(bios_rom_folder_search(t.path("b"), ""), fs::path());
    // A missing folder, or a path that is a file, gives an empty path and not an exception.
    EXPECT_EQ(bios_rom_folder_search(t.path("none"), "SCPH7001"), fs::path());
    EXPECT_EQ(bios_rom_folder_search(t.path("b/scph1001.txt"), "SCPH1001"), fs::path());
}

// One profile sets nearly every key and leaves a few out on purpose, so both the readings and the
// defaults are checked.
TEST(BiosConfig, CompleteProfile) {
    TempTree t;
    // CMakeLists.txt marks the project root. The profile lies in cfg/, yet its relative paths are
    // resolved from the folder that holds this file.
    t.write("CMakeLists.txt", "");
    t.write("bios/SCPH1001.ROM", "rom");  // the named image is missing: found by its model
    // The raw text continues [program], so id and exe belong to that table. It brings its own
    // [recompiler], because TOML does not allow the same table to be defined twice and kRecompiler
    // could not be added.
    const std::string text = std::string(kProgram) + R"(id = "openbios"
exe = "ignored.bin"
[program.image]
sha256 = "abc"
redistributable = true
[recompiler]
seeds = "bios/seeds.txt"
strict = false
[[recompiler.bios_vectors]]
ram_addr = "A0"
index_reg = 9
table_rom_addr = "BFC10000"
table_count = 192
[[recompiler.bios_vectors]]
ram_addr = "B0"
index_reg = 9
table_rom_addr = "BFC10400"
table_count = 94
table_ram_addr = "874"
[[recompiler.bios_aliases]]
ram_addr = "C0"
target_key = "BFC0D000"
[recompiler.address_model]
normalize_mask = "0x1FFFFFFF"
[[recompiler.address_model.copy]]
name = "kernel"
rom_lo = "BFC10000"
rom_hi = "BFC18000"
ram_lo = "500"
runtime_base = "500"
dispatch_key = "ram"
kernel_bless = true
[[recompiler.install_slots]]
ram_addr = "80"
[[recompiler.install_slots]]
ram_addr = "C80"
len = "20"
resume = "none"
[recompiler.runtime_exports]
shell_entry_phys = "30000"
)";
    const BiosConfig c = load_bios_config(t.write("cfg/openbios.toml", text));
    EXPECT_EQ(c.config_path, t.path("cfg/openbios.toml"));
    EXPECT_EQ(c.project_root, t.root());
    EXPECT_EQ(c.name, "OpenBIOS");
    EXPECT_EQ(c.id, "openbios");
    EXPECT_EQ(c.image_path, t.path("bios/SCPH1001.ROM")) << "rom wins over exe, then the model search";
    EXPECT_EQ(c.load_address, 0xBFC00000u);
    // The profile gives no entry_pc, so the load address is used.
    EXPECT_EQ(c.entry_pc, 0xBFC00000u);
    EXPECT_EQ(c.text_size, 0x80000u);
    EXPECT_EQ(c.sha256, "abc");
    EXPECT_TRUE(c.redistributable);
    EXPECT_EQ(c.seeds_path, t.path("bios/seeds.txt"));
    EXPECT_EQ(c.out_dir, t.path("generated"));
    EXPECT_FALSE(c.strict);
    // The stem comes from the name written in the profile, not from the file the search found,
    // which would have given SCPH1001. The output names thus do not depend on which image a user
    // has.
    EXPECT_EQ(c.out_stem, "openbios-scph1001");
    ASSERT_EQ(c.bios_vectors.size(), 2u);
    EXPECT_EQ(c.bios_vectors[1].table_count, 94u);
    // A table_ram_addr that is left out reads as 0; the second vector shows a given one.
    EXPECT_EQ(c.bios_vectors[0].table_ram_addr, 0u);
    EXPECT_EQ(c.bios_vectors[1].table_ram_addr, 0x874u);
    ASSERT_EQ(c.bios_aliases.size(), 1u);
    EXPECT_EQ(c.bios_aliases[0].target_key, 0xBFC0D000u);
    ASSERT_EQ(c.copy_ranges.size(), 1u);
    EXPECT_TRUE(c.copy_ranges[0].dispatch_by_ram);
    EXPECT_TRUE(c.copy_ranges[0].kernel_bless);
    ASSERT_EQ(c.install_slots.size(), 2u);
    // The first slot gives only its address, so it shows the defaults: 16 for the length and 0 for
    // resume. The second sets both, and there "none" is read as 2.
    EXPECT_EQ(c.install_slots[0].len, 16u);
    EXPECT_EQ(c.install_slots[0].resume, 0u);
    EXPECT_EQ(c.install_slots[1].len, 0x20u);
    EXPECT_EQ(c.install_slots[1].resume, 2u);
    EXPECT_EQ(c.shell_entry_phys, 0x30000u);
    EXPECT_EQ(c.deliver_event_ret, 0u);
}

// The tree grows step by step: first no image, then images of the right model, and last the named
// file itself. The profile is rewritten and loaded again after each step, so the order of the
// steps matters.
TEST(BiosConfig, ImageResolution) {
    TempTree t;
    t.write("CMakeLists.txt", "");
    // exe alone is used; with no image of that model the missing path stays.
    BiosConfig c =
        load_bios_config(t.write("p.toml", replace_all(std::string(kProgram), "rom = ", "exe = ") + kRecompiler));
    EXPECT_EQ(c.image_path, t.path("bios/openbios-scph1001.bin"));
    // An image beside the named one in the same folder is found first.
    t.write("bios/SCPH1001.bin", "");
    // This image has the same model but lies one folder deeper. It is there to show that the
    // folder of the named image is searched first.
    t.write("bios/bios/scph1001.rom", "");
    c = load_bios_config(t.write("p.toml", std::string(kProgram) + kRecompiler));
    EXPECT_EQ(c.image_path, t.path("bios/SCPH1001.bin"));
    // An existing file is the image as named.
    t.write("bios/openbios-scph1001.bin", "");
    c = load_bios_config(t.write("p.toml", std::string(kProgram) + kRecompiler));
    EXPECT_EQ(c.image_path, t.path("bios/openbios-scph1001.bin"));
}

// The messages are compared whole. {path} stands for the profile's path, which is known only once
// the scratch tree exists.
struct BrokenProfile {
    const char* name;
    std::string toml;
    std::string message;
};

// Apart from its one fault, a row is complete up to the point where the loader should stop, so the
// message shows which check refused it. The expected texts also fix how values are printed: the
// slot address "c80" comes back as 0x00000C80, and the dispatch key "RAM" is refused because case
// matters.
const BrokenProfile kBroken[] = {
    {"runtime block, everything else valid", std::string(kProgram) + kRecompiler + "[runtime]\nfast_boot = true\n",
     "{path}: a BIOS profile has no [runtime] block \u2014 it describes an image, not a preference. Runtime options "
     "belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
     "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
     "kernel-call HLE tier.)"},
    {"no program table", kRecompiler, "{path}: missing [program] (or [game]) block"},
    {"no image", "[game]\nname = \"B\"\n", "{path}: [program] missing 'rom' or 'exe' field"},
    {"no recompiler", kProgram, "{path}: missing [recompiler] block"},
    {"no seeds", std::string(kProgram) + "[recompiler]\nstrict = true\n", "{path}: [recompiler] missing 'seeds' field"},
    {"normalize mask other than the physical mask",
     std::string(kProgram) + kRecompiler + "[recompiler.address_model]\nnormalize_mask = \"1FFFFFFE\"\n",
     "{path}: address_model.normalize_mask must be 0x1FFFFFFF"},
    {"dispatch key",
     std::string(kProgram) + kRecompiler +
         "[[recompiler.address_model.copy]]\nname = \"k\"\nrom_lo = \"0\"\nrom_hi = \"0\"\n"
         "ram_lo = \"0\"\nruntime_base = \"0\"\ndispatch_key = \"RAM\"\n",
     "{path}: address_model.copy 'k': dispatch_key must be \"ram\" or \"rom\", got 'RAM'"},
    {"resume word",
     std::string(kProgram) + kRecompiler + "[[recompiler.install_slots]]\nram_addr = \"c80\"\nresume = \"jr\"\n",
     "{path}: install_slots 0x00000C80: resume must be \"jalr\", \"fallthrough\" or \"none\", got 'jr'"},
    {"hex context",
     std::string(kProgram) + kRecompiler + "[[recompiler.bios_aliases]]\nram_addr = \"x\"\ntarget_key = \"0\"\n",
     "config field 'bios_aliases.ram_addr': expected hex string, got 'x' (stoul)"},
};

TEST(BiosConfig, BrokenProfilesRefused) {
    for (const BrokenProfile& b : kBroken) {
        SCOPED_TRACE(b.name);
        TempTree t;
        const fs::path p = t.write("profile.toml", b.toml);
        // The placeholder is filled with the same path string the loader was given, so the
        // comparison does not depend on where the scratch tree lies.
        EXPECT_EQ(thrown_text([&] { load_bios_config(p); }), replace_all(b.message, "{path}", p.string()));
    }
    TempTree t;
    EXPECT_EQ(thrown_text([&] { load_bios_config(t.path("none.toml")); }),
              "config file not found: " + t.path("none.toml").string());
    // The profile lacks load_address. Only the key's name and the absence of line breaks are
    // required here, so the rest of the wording is free to change.
    const std::string missing_key =
        thrown_text([&] { load_bios_config(t.write("p.toml", "[program]\nname = \"B\"\nrom = \"r\"\n")); });
    EXPECT_NE(missing_key.find("load_address"), std::string::npos) << missing_key;
    EXPECT_EQ(missing_key.find('\n'), std::string::npos) << missing_key;
}

}  // namespace
