// The card slots' choices: a chosen file, a new blank card (never made over
// an existing file) and what the game's hook says of each.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "launcher_model.h"

namespace {

// Stores the XOR of the first 127 bytes in the last one, so it has to run after the frame's other
// bytes are set. The header, with 'M' (0x4D) and 'C' (0x43) as its nonzero bytes, gets 0x0E.
void checksum(uint8_t* frame) {
    uint8_t x = 0;
    for (int i = 0; i < 127; ++i) x ^= frame[i];
    frame[127] = x;
}

void inspect(LauncherModel* m, int32_t slot) {
    LauncherModel::CardState& c = m->cards[slot];
    // Reset before the tests, so a slot with no path, no hook or a failed inspection does not go
    // on showing the previous card's state.
    c = {};
    const char* path = m->settings.memcard_path[slot];
    MorvekLauncherCMemcard card{};
    if (!m->info.card_inspect || !path[0] || !m->info.card_inspect(path, &card)) return;
    c.inspected = true;
    c.formatted = card.formatted != 0;
    for (int b = 0; b < 15; ++b)
        if (card.block_used[b]) c.used_mask = uint16_t(c.used_mask | (1u << b));
}

}  // namespace

// The caller must supply LAUNCHER_CARD_BYTES bytes. Frames are 128 bytes long, so frame f starts
// at f * 128.
void launcher_card_blank(uint8_t* image) {
    std::memset(image, 0, LAUNCHER_CARD_BYTES);
    // Header frame, repeated at frame 63.
    image[0] = 'M', image[1] = 'C';
    checksum(image);
    // Fifteen free directory frames: no next block.
    for (int f = 1; f <= 15; ++f) {
        uint8_t* d = image + f * 128;
        d[0] = 0xA0;
        d[8] = 0xFF, d[9] = 0xFF;
        checksum(d);
    }
    // The broken-sector list: twenty empty entries.
    for (int f = 16; f <= 35; ++f) {
        uint8_t* d = image + f * 128;
        std::memset(d, 0xFF, 4);
        d[8] = 0xFF, d[9] = 0xFF;
        checksum(d);
    }
    // Copied after the header was checksummed, so the repeat carries a valid checksum too.
    std::memcpy(image + 63 * 128, image, 128);
}

int32_t launcher_card_create(const char* path) {
    if (!path || !*path) return -1;
    // O_EXCL makes the open itself fail on an existing path, which leaves no gap between a test
    // and the creation.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    std::vector<uint8_t> image(LAUNCHER_CARD_BYTES);
    launcher_card_blank(image.data());
    size_t done = 0;
    // A write may take part of the buffer, so each round continues from what is already stored; an
    // interrupted call is repeated.
    while (done < image.size()) {
        const ssize_t n = ::write(fd, image.data() + done, image.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    const bool ok = done == image.size() && ::fsync(fd) == 0;
    // The close stands first so that it runs whether or not the write succeeded. The unlink can
    // only hit the file this call created, because the exclusive open succeeded.
    if (::close(fd) != 0 || !ok) {
        ::unlink(path);
        return -1;
    }
    return 0;
}

void launcher_model_set_memcard_path(LauncherModel* m, int32_t slot, const char* path) {
    if (!m || slot < 0 || slot > 1 || !path) return;
    // Those cards are the card service's: it chooses them.
    if (launcher_model_cards_hosted(m)) {
        launcher_model_select_card_path(m, slot, path, 0);
        return;
    }
    // Refused rather than cut, since a shortened path would name a different file. The slot keeps
    // its earlier card.
    if (std::strlen(path) >= sizeof m->settings.memcard_path[slot]) {
        std::snprintf(m->card_message, sizeof m->card_message, "That card path is too long.");
        return;
    }
    std::snprintf(m->settings.memcard_path[slot], sizeof m->settings.memcard_path[slot], "%s", path);
    m->card_message[0] = '\0';
    // An empty path also gets here and leaves the slot cleared.
    inspect(m, slot);
}

int32_t launcher_model_new_memcard(LauncherModel* m, int32_t slot, const char* path) {
    if (!m || slot < 0 || slot > 1 || !path || !*path) return -1;
    if (launcher_model_cards_hosted(m)) return launcher_model_select_card_path(m, slot, path, 1) == 1 ? 0 : -1;
    // Tested before creation, otherwise a new file could be left on disk that the slot cannot
    // hold.
    if (std::strlen(path) >= sizeof m->settings.memcard_path[slot]) {
        std::snprintf(m->card_message, sizeof m->card_message, "That card path is too long.");
        return -1;
    }
    if (launcher_card_create(path) != 0) {
        const bool exists = ::access(path, F_OK) == 0;
        std::snprintf(
            m->card_message, sizeof m->card_message, "%s",
            exists ? "That file already exists and was left unchanged." : "The new card could not be written there.");
        return -1;
    }
    std::fprintf(stderr, "[launcher] new memory card in slot %d: %s\n", slot + 1, path);
    launcher_model_set_memcard_path(m, slot, path);
    return 0;
}

// -1 means the card was not inspected, while 0 is an inspected card with no used blocks. A mask of
// 0x0005 gives 2.
int32_t launcher_model_card_blocks_used(const LauncherModel* m, int32_t slot) {
    if (!m || slot < 0 || slot > 1 || !m->cards[slot].inspected) return -1;
    return __builtin_popcount(m->cards[slot].used_mask & 0x7FFFu);
}
