// The text image guard: the executable text the title's translated code was
// generated from is registered with the dirty-RAM tracker, so a translated
// function runs only while its guest RAM pages still hold those bytes; code
// on any other page runs from RAM through the interpreter.
#pragma once

#include <cstdint>
#include <string>

// Registers the title's text for this session: the local executable's bytes
// after its 2,048-byte header, else the mounted disc's boot executable; with
// neither a warning says the whole game is interpreted. Compares what the
// disc boots with the build's source pages. The guard keeps its own copy
// until text_image_guard_release or the next arm.
void arm_text_image_guard(const std::string& local_exe, uint32_t load_address, const std::string& disc_path);
// Drops the registration and the copy (session end).
void text_image_guard_release();
// Compares `count` text bytes at guest physical `address` with the build's
// page checksums; prints how many pages differ (naming `what`) and returns it.
uint32_t note_text_source_image(const uint8_t* bytes, uint32_t address, uint32_t count, const char* what);
