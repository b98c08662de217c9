// Shared by the device-snapshot targets: a console brought up once on the
// project's boot ROM, and a frame of GP0 words that exercises the GPU.
#pragma once

#include <cstdint>
#include <string>

#include "psx_console.h"

namespace kv_fuzz {

inline bool console_once() {
    static const bool up = [] {
        const std::string rom = std::string(KV_BINARY_DIR) + "/fixtures/bootrom.rom";
        const PsxConsoleConfig cfg{rom.c_str(), nullptr};
        char err[256];
        return psx_console_init(&cfg, err, sizeof err);
    }();
    return up;
}

inline constexpr uint32_t kFrameWords[] = {
    0xE3000000u, 0xE407FFFFu, 0xE5000000u, 0x020000FFu, 0x00000000u, 0x00100010u, 0x30FF0000u, 0x00100010u, 0x0000FF00u,
    0x00100080u, 0x000000FFu, 0x00800040u, 0x2C808080u, 0x00200020u, 0x00000000u, 0x00200060u, 0x00050010u, 0x00600020u,
    0x00001010u, 0x00600060u, 0x00001010u, 0x6000FF00u, 0x00200020u, 0x00080008u, 0x40FFFFFFu, 0x00000000u, 0x00300030u,
};

}  // namespace kv_fuzz
