// The BIOS boot mode of a session: whether kernel event calls are emulated
// and whether the BIOS intro (its shell) is skipped. The player's settings
// and the title's entry PC say what is wanted; the image's anchors (from its
// known model) say what is possible.
#pragma once

#include <cstdint>
#include <string>

struct BiosBootPrefs {
    bool bios_hle = false;  // settings "video.bios_hle"
    bool keep_intro = false;  // "runtime.bios_hle_keep_intro"
    bool fast_boot = false;  // "video.fast_boot"
    uint32_t title_entry = 0;  // the title configuration's entry PC
};
extern BiosBootPrefs g_bios_boot_prefs;

// Before power-on: hands the interpreter back end the anchors of the image's
// known model (none for an unknown image).
void startup_bios_anchors(const std::string& bios_path);
// After power-on: plans and configures call emulation and boot skip
// (PSX_BIOS_HLE and PSX_BIOS_HLE_KEEP_INTRO override the settings) and
// reports the outcome.
void startup_bios_boot_mode();
