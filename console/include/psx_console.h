// The console as one unit: bring-up of every device in the console's order,
// the CPU context, and placing a PS-X EXE for the boot ROM to start.
//
// Bring-up order (psx_console_init): clock reset, memory and boot ROM, DMA,
// root counters, interrupt controller and its scheduled events, GPU, MDEC,
// serial port, SPU, CD-ROM drive, CPU context, interpreter BIOS back end.
// Each device fills its own clock slot and bus hooks at its init; the
// services above the core (psx_services.h) register themselves afterwards.
//
// An executable is placed through the boot record the project's boot ROM
// reads at 0x800001F0: magic "KVBT", entry PC, initial SP, GP. The ROM jumps
// to the entry once its own start-up is done.
//
// Emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct CPUState;

enum : uint32_t {
    PSX_CONSOLE_BOOT_RECORD = 0x800001F0u,
    PSX_CONSOLE_BOOT_MAGIC = 0x5442564Bu,  // "KVBT"
    PSX_CONSOLE_DEFAULT_SP = 0x801FFF00u,  // when the header names no stack
};

struct PsxConsoleConfig {
    const char* bios_path;  // boot ROM image (512 KiB)
    const char* disc_path;  // null: the drive starts empty
};

// Brings the console up; false with a message in err (when given) if the ROM
// cannot be read or the BIOS back end refuses. Safe to call again: a second
// call is a fresh power-on.
bool psx_console_init(const PsxConsoleConfig* config, char* err, size_t err_size);
// The console's CPU context (valid after a successful psx_console_init).
CPUState* psx_console_cpu();
// Detaches the CPU context's status words from the bus and the interrupt
// controller and empties the clock's device slots.
void psx_console_shutdown();

// Header fields of a PS-X EXE (offsets 0x10..0x34 of its 2 KiB header).
struct PsxExeHeader {
    uint32_t pc, gp, load, size, sp;  // sp: base + offset, or the default
};

// Checks a PS-X EXE image, copies its body to RAM at its load address and
// writes the boot record. False with a message when the image is not a PS-X
// EXE, is cut short, or its body does not fit in RAM above the kernel
// (0x10000..2 MiB). RAM outside the body and the record is left alone.
bool psx_console_load_exe(const uint8_t* image, size_t size, PsxExeHeader* out, char* err, size_t err_size);
