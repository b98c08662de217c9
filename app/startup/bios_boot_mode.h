// The BIOS boot mode of a session: whether kernel event calls are emulated
// and whether the BIOS intro (its shell) is skipped. The player's settings
// and the title's entry PC say what is wanted; the image's anchors (from its
// known model, or the anchor record the project's boot ROM carries) say what
// is possible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct BiosBootPrefs {
    bool bios_hle = false;  // settings "video.bios_hle"
    bool keep_intro = false;  // "runtime.bios_hle_keep_intro"
    bool fast_boot = false;  // "video.fast_boot"
    uint32_t title_entry = 0;  // the title configuration's entry PC
};
extern BiosBootPrefs g_bios_boot_prefs;

struct BiosAnchors {
    uint32_t shell_entry_phys = 0;
    uint32_t deliver_event_ret = 0;
};
// The anchor record of a 512 KiB image in its last 32 bytes (0x7FFE0): "KVAN", layout 1, the shell
// entry (physical, in RAM), the event-handler return (in the ROM), "KVND".
// False (and out untouched) for any other bytes.
bool bios_anchor_record(const uint8_t* image, size_t size, BiosAnchors* out);
// Before power-on: hands the interpreter back end the anchors of the image's
// known model, else of its anchor record (none for another image).
void startup_bios_anchors(const std::string& bios_path);
// After power-on: plans and configures call emulation and boot skip
// (PSX_BIOS_HLE and PSX_BIOS_HLE_KEEP_INTRO override the settings) and
// reports the outcome.
void startup_bios_boot_mode();
