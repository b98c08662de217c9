/*
 * Builds the text of the [guncon] ini section, one line per row of kPsxGunconBinds, from the
 * caller's codes or the table's own.
 */
#include "psx_guncon_binds.h"

#include <cstdio>

#include "launcher_key_codes.h"

std::string psx_guncon_section_text(const uint32_t* primary, const uint32_t* alternate) {
    std::string out =
        "[guncon]\n"
        "# GunCon light gun (a player whose device is \"guncon\"). The pointer\n"
        "# aims. a / b are the gun's side buttons (A left side, B right side).\n"
        "# no_light: held, the gun sees no light (aim off-screen, e.g. reload).\n"
        "# offscreen_shot: held, no light AND trigger (one key to reload).\n";
    for (int c = 0; c < PSX_GUNCON_BIND_ROWS; ++c) {
        // Each array falls back separately, so a caller may pass just one of them. A non-null
        // array needs PSX_GUNCON_BIND_ROWS entries.
        const uint32_t a = primary ? primary[c] : kPsxGunconBinds[c].primary;
        const uint32_t b = alternate ? alternate[c] : kPsxGunconBinds[c].alternate;
        char line[256];
        // An alternate of 0 means there is none, and the comma is left out with it.
        if (b)
            std::snprintf(line, sizeof line, "%-14s = %s, %s\n", kPsxGunconBinds[c].name,
                          launcher_key_code_name(int32_t(a)), launcher_key_code_name(int32_t(b)));
        else
            std::snprintf(line, sizeof line, "%-14s = %s\n", kPsxGunconBinds[c].name,
                          launcher_key_code_name(int32_t(a)));
        out += line;
    }
    out += "\n";
    return out;
}
