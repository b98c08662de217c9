// Compares the title executable's text with the pages the translated code
// was generated from, so foreign pages run interpreted.
#include <cstdio>

#include "psx_code_tracking.h"
#include "psx_game_tables.h"
#include "psx_text_source.h"

uint32_t note_text_source_image(const uint8_t* data, uint32_t length, uint32_t size, const char* label) {
    uint32_t count = 0, base = 0, source_size = 0;
    const uint32_t* crcs = psx_game_source_page_crc32(&count, &base, &source_size);
    if (!data || length == 0 || !crcs || count == 0) return 0;
    uint32_t covered = length < size || size == 0 ? length : size;
    uint32_t first = 0;
    uint32_t foreign = dirty_ram_text_note_source_image(data, base, covered, crcs, count, base, source_size, &first);
    if (foreign)
        std::printf(
            "psxmorvek: %s: %u page(s) of the executable differ from the one this build was "
            "generated from (first at 0x%05X); code on those pages runs from RAM\n",
            label ? label : "title", foreign, first);
    return foreign;
}
