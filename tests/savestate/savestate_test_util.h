// A console booted on the project's ROM with the frame-paced fixture placed,
// and the pieces of machine state the save-state tests compare.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CPUState;

namespace sstest {

std::string fixture_path(const char* name);
// Powers the console on, places frames.exe and configures save states
// (no folder: in-memory images only). False when the fixtures are not built.
bool boot_frames(std::string* err);
uint32_t bios_checksum();
uint32_t entry_pc();
CPUState* cpu();

struct Machine {
    std::vector<uint8_t> ram;
    std::vector<uint16_t> vram;
    std::vector<uint8_t> spu_ram;
};
Machine machine();
uint32_t ram_word(uint32_t addr);

// Vertical blanks since the last boot_frames; `at_frame` runs once at that count.
void on_frame(uint32_t frame, void (*at_frame)());
uint32_t frames_seen();

// CRC-32 of the SPU's output drained at every vertical blank since the last
// audio_restart (boot_frames restarts it).
void audio_restart();
uint32_t audio_digest();  // drains what is waiting first
uint64_t audio_frames();
bool audio_heard();  // some sample was not zero

// A temporary folder removed with everything in it.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
};

}  // namespace sstest
