// Start-up's check of the title executable against the text the build was
// generated from.
#pragma once

#include <cstdint>

// Hands the executable's text (data, its length, the RAM size it occupies)
// and the build's page checksums to the text-image guard. When pages differ
// it prints how many, and code on those pages runs from RAM (interpreted).
// Returns the number of differing pages.
uint32_t note_text_source_image(const uint8_t* data, uint32_t length, uint32_t size, const char* label);
