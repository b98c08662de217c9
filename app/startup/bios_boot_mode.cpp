#include "bios_boot_mode.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bios_resolution.h"
#include "psx_bios.h"
#include "psx_host_open.h"
#include "psx_host_options.h"
#include "psx_interp.h"
#include "psx_le.h"

BiosBootPrefs g_bios_boot_prefs;

namespace {

// Read once per process, as every switch of the core.
int env_override(const char* name, int* cache) {
    if (*cache == -2) *cache = psx_bios_hle_env_switch(psx_host_option(name));
    return *cache;
}
int s_env_hle = -2, s_env_keep = -2;

}  // namespace

bool bios_anchor_record(const uint8_t* image, size_t size, BiosAnchors* out) {
    if (!image || size != 0x80000) return false;
    auto word = [&](size_t i) { return psx_le32(image + 0x7FFE0 + 4 * i); };
    const uint32_t shell = word(2), ret = word(3);
    if (word(0) != 0x4E41564Bu || word(1) != 1 || word(4) != 0x444E564Bu) return false;
    // The shell is called in RAM (above the kernel's vectors), 0 when the ROM
    // has none; handlers return into the ROM.
    if ((shell != 0 && (shell < 0x1000 || shell >= 0x200000 || (shell & 3))) || ret < 0xBFC00000u ||
        ret >= 0xBFC80000u || (ret & 3))
        return false;
    out->shell_entry_phys = shell;
    out->deliver_event_ret = ret;
    return true;
}

void startup_bios_anchors(const std::string& bios_path) {
    uint32_t crc = 0;
    uint64_t size = 0;
    bios_backend_for_file(bios_path, &crc, &size);
    BiosAnchors a;
    if (const PsxKnownBiosImage* m = psx_known_bios_model(crc, size)) {
        a = {m->shell_entry_phys, m->deliver_event_ret};
    } else if (size == 0x80000) {
        // Read again for the record; a file that grew since is not the image measured.
        static constexpr PSXMorvekV4::HostFileKind kBiosImage{"a BIOS image", 0x80000};
        std::vector<uint8_t> image;
        if (PSXMorvekV4::host_read_bounded(bios_path, kBiosImage, &image) && image.size() == 0x80000 &&
            !bios_anchor_record(image.data(), image.size(), &a))
            a = {};
    }
    interp_bios_backend_set_anchors(a.shell_entry_phys, a.deliver_event_ret);
}

void startup_bios_boot_mode() {
    const BiosBootPrefs& p = g_bios_boot_prefs;
    const int env_hle = env_override("PSX_BIOS_HLE", &s_env_hle);
    const int env_keep = env_override("PSX_BIOS_HLE_KEEP_INTRO", &s_env_keep);
    PsxBiosHlePlanInput in{};
    in.hle_wanted = env_hle >= 0 ? uint32_t(env_hle) : p.bios_hle;
    in.keep_intro = env_keep >= 0 ? uint32_t(env_keep) : p.keep_intro;
    in.fast_boot = p.fast_boot;
    in.has_deliver_anchor = psx_bios_image.deliver_event_ret != 0;
    in.has_shell_anchor = psx_bios_image.shell_entry_phys != 0;
    in.has_entry_pc = p.title_entry != 0;
    PsxBiosHlePlan plan;
    psx_bios_hle_plan(&plan, &in);
    psx_bios_hle_configure(int(plan.hle_on), int(plan.boot_skip_on));
    const char* id = psx_bios_image.image_id ? psx_bios_image.image_id : "?";
    std::printf("psxmorvek: bios_backend=%s  bios_boot=%s  image=%s\n", psx_bios_hle_backend_name(),
                psx_bios_hle_boot_skip_enabled() ? "HLE (shell skipped)" : "LLE (real intro)", id);
    if (plan.hle_unavailable)
        std::printf(
            "psxmorvek: bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls "
            "stay LLE\n",
            id);
    if (plan.boot_skip_unavailable)
        std::printf("psxmorvek: BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro\n",
                    id);
    std::fflush(stdout);
}
