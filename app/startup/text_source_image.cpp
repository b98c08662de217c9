// The text image guard (see psx_text_source.h).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "psx_code_tracking.h"
#include "psx_disc_boot.h"
#include "psx_game_tables.h"
#include "psx_host_open.h"
#include "psx_text_source.h"

namespace {

// Bytes in front of the program text in an executable file; they are cut off before the text is
// registered.
constexpr uint32_t kExeHeader = 2048;

struct TextGuard {
    // The tracker holds a raw pointer into this vector, so it must not be resized or freed while
    // registered.
    std::vector<uint8_t> image;  // what the tracker points at while armed
};
TextGuard s_guard;

// Any failure gives an empty vector, which arm_text_image_guard takes as "no local executable".
std::vector<uint8_t> read_local_text(const std::string& path) {
    if (path.empty()) return {};
    constexpr uint64_t kLimit = 64u << 20;
    std::string bytes;
    uint64_t size = 0;
    if (!PSXMorvekV4::host_read_regular_file(path, &bytes, nullptr, kLimit, &size)) return {};
    // A file of 2048 bytes or fewer has no text, and begin() + kExeHeader needs that many bytes to
    // be there.
    if (size <= kExeHeader || size > kLimit) return {};
    return std::vector<uint8_t>(bytes.begin() + kExeHeader, bytes.end());
}

}  // namespace

// Returns how many pages differ; 0 also comes back when there is nothing to compare.
uint32_t note_text_source_image(const uint8_t* bytes, uint32_t address, uint32_t count, const char* what) {
    uint32_t pages = 0, base = 0, size = 0;
    const uint32_t* crcs = psx_game_source_page_crc32(&pages, &base, &size);
    if (!bytes || count == 0 || !crcs || pages == 0) return 0;
    uint32_t first = 0;
    const uint32_t differ = dirty_ram_text_note_source_image(bytes, address, count, crcs, pages, base, size, &first);
    if (differ)
        std::printf(
            "psxmorvek: text image guard: %u page(s) of the %s differ from the executable this build was generated "
            "from (first 0x%08X); code on those pages runs from RAM\n",
            differ, what ? what : "executable", first | 0x80000000u);
    return differ;
}

void text_image_guard_release() {
    // The tracker lets go first, as it would otherwise point at freed memory.
    dirty_ram_clear_text_image();
    s_guard.image.clear();
    s_guard.image.shrink_to_fit();
}

// The local file is preferred for the guard, and the disc's image stands in when there is none.
// With both, the disc's image is still the one compared.
void arm_text_image_guard(const std::string& local_exe, uint32_t load_address, const std::string& disc_path) {
    text_image_guard_release();
    uint32_t disc_size = 0;
    std::string disc_label;
    uint8_t* disc_text =
        disc_path.empty() ? nullptr : psx_read_disc_boot_image(local_exe, disc_path, &disc_size, &disc_label);
    // Drops the top three address bits: 0x80010000 becomes 0x00010000.
    const uint32_t phys = load_address & 0x1FFFFFFFu;
    std::vector<uint8_t> local = read_local_text(local_exe);
    if (!local.empty()) {
        // Moved into place before data() is taken, so that the registered pointer is the lasting
        // one.
        s_guard.image = std::move(local);
        const uint32_t n = uint32_t(s_guard.image.size());
        dirty_ram_register_text_image(phys, s_guard.image.data(), n);
        std::printf("psxmorvek: text image guard armed (0x%08X..0x%08X, local EXE)\n", load_address, load_address + n);
        if (disc_text) note_text_source_image(disc_text, phys, disc_size, "mounted disc's boot executable");
        else note_text_source_image(s_guard.image.data(), phys, n, "local boot executable");
    } else if (disc_text) {
        // Copied, because disc_text is freed below while the tracker keeps its pointer.
        s_guard.image.assign(disc_text, disc_text + disc_size);
        dirty_ram_register_text_image(phys, s_guard.image.data(), disc_size);
        std::printf("psxmorvek: text image guard armed (0x%08X..0x%08X, disc %s)\n", load_address,
                    load_address + disc_size, disc_label.c_str());
        note_text_source_image(s_guard.image.data(), phys, disc_size, "mounted disc's boot executable");
    } else {
        std::printf(
            "psxmorvek: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) — no statically compiled "
            "game function will run; the game's own code is interpreted\n");
    }
    // Reached from each branch; free accepts null.
    std::free(disc_text);
}
