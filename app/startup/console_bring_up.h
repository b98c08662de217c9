// Console bring-up for one session: the title profiles the devices wait for,
// the console itself (psx_console_init: every device in the console's order,
// the disc in the drive, the CPU context and the BIOS back end). `rematch`
// marks a second or later session of the process in the BIOS line;
// `renderer` is the player's choice (-1 none, else a GR_KIND_*); a match
// (`netplay`) refuses a renderer the title's netplay profile does not allow.
#pragma once

#include <string>

// 0 when the console is up (its context is psx_console_cpu()); otherwise the
// exit code, after a FATAL line or a refusal was reported.
int startup_console_bring_up(const std::string& bios_path, const std::string& disc_path, unsigned message_seq_before,
                             bool rematch, int renderer = -1, bool netplay = false);
// The backend a session asks for (and says so): software when headless,
// OpenGL in place of Vulkan (not built), else the choice (OpenGL by default).
int startup_renderer_choice(int renderer);
