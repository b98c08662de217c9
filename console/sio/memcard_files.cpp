// Memory-card images and their files: binding, loading and creating card
// files, the blank format, sector access, write-back by atomic replace with
// the extension trailer, rebinding, replay mode, raw import/export, the
// launcher's file summary.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "psx_host_atomic_file.h"
#include "psx_host_open.h"
#include "memcard_writer.h"
#include "psx_memcard.h"

namespace {

struct MemcardSlot {
    uint8_t image[MEMCARD_SIZE];
    char path[MEMCARD_PATH_MAX];
    int32_t present;
    int32_t dirty;
    uint8_t* trailer;  // owned; null when none
    uint32_t trailer_len;
    int32_t trailer_unreadable;
    int32_t last_flush_result;
    int32_t writing;  // handed to the card writer, outcome not taken yet
};

struct MemcardState {
    MemcardSlot cards[2];
    MemcardSlot player_cards[2];  // the player's cards while a replay's stand in
    int32_t replay_active;
};

MemcardState s_memcard;
MemcardState& M = s_memcard;

bool slot_ok(int slot) { return slot == 0 || slot == 1; }
bool empty(const char* s) { return !s || !*s; }

void drop_trailer(MemcardSlot& c) {
    std::free(c.trailer);
    c.trailer = nullptr;
    c.trailer_len = 0;
}

void clear_slot(MemcardSlot& c) {
    drop_trailer(c);
    std::memset(&c, 0, sizeof c);
}

// Copies a path into a slot's buffer; a path that does not fit is refused.
bool set_path(MemcardSlot& c, int slot, const char* path) {
    const size_t n = std::strlen(path);
    if (n >= MEMCARD_PATH_MAX) {
        std::fprintf(stderr, "psxmorvek: memcard: slot %d: card path of %zu characters is longer than %u; refused\n",
                     slot + 1, n, MEMCARD_PATH_MAX - 1);
        return false;
    }
    std::memcpy(c.path, path, n + 1);
    return true;
}

// "<folder>/card<n>.mcd"; false with a message when it does not fit.
bool default_path(char* out, const char* folder, int slot) {
    const int n = std::snprintf(out, MEMCARD_PATH_MAX, "%s/card%d.mcd", folder, slot + 1);
    if (n >= 0 && (unsigned)n < MEMCARD_PATH_MAX) return true;
    std::fprintf(stderr, "psxmorvek: memcard: slot %d: card folder path is too long (%zu characters); refused\n",
                 slot + 1, std::strlen(folder));
    out[0] = '\0';
    return false;
}

// Reads a card file into a slot. -1 when the file holds less than a card
// (the slot then has no card; the file is not touched). A trailer that
// cannot be read whole keeps the card usable but read-only.
int load_card_image(int slot, FILE* f) {
    MemcardSlot& c = M.cards[slot];
    drop_trailer(c);
    c.trailer_unreadable = 0;
    const size_t got = std::fread(c.image, 1, MEMCARD_SIZE, f);
    if (got != MEMCARD_SIZE) {
        if (std::ferror(f))
            std::fprintf(stderr, "psxmorvek: memcard: slot %d: cannot read \"%s\" (%s); no card in the slot\n",
                         slot + 1, c.path, std::strerror(errno));
        else
            std::fprintf(stderr,
                         "psxmorvek: memcard: slot %d: \"%s\" holds %zu bytes, less than a card (131072); no card in "
                         "the slot, file left as it is\n",
                         slot + 1, c.path, got);
        return -1;
    }
    const int first = std::fgetc(f);
    if (first == EOF) {
        if (std::ferror(f)) c.trailer_unreadable = 1;
    } else {
        uint8_t* t = static_cast<uint8_t*>(std::malloc(MEMCARD_TRAILER_MAX + 1));
        if (!t) {
            c.trailer_unreadable = 1;
        } else {
            t[0] = (uint8_t)first;
            const size_t more = std::fread(t + 1, 1, MEMCARD_TRAILER_MAX, f);
            const size_t len = 1 + more;
            if (std::ferror(f) || len > MEMCARD_TRAILER_MAX) {
                std::free(t);
                c.trailer_unreadable = 1;
            } else {
                c.trailer = t;
                c.trailer_len = (uint32_t)len;
            }
        }
    }
    if (c.trailer_unreadable) {
        std::fprintf(stderr,
                     "psxmorvek: memcard: slot %d: the data after the card in \"%s\" cannot be carried over; the card "
                     "is read-only\n",
                     slot + 1, c.path);
    }
    return 0;
}

// Opens the bound file and loads it. A missing file is reported as ENOENT
// through *missing; every other failure is told once here.
bool open_and_load(int slot, bool* missing) {
    MemcardSlot& c = M.cards[slot];
    *missing = false;
    errno = 0;
    std::string why;
    FILE* f = PSXMorvekV4::host_fopen_regular(c.path, &why);
    if (!f) {
        if (errno == ENOENT) {
            *missing = true;
            return false;
        }
        std::fprintf(stderr,
                     "psxmorvek: memcard: slot %d: cannot open \"%s\" (%s); no card in the slot, file left as it is\n",
                     slot + 1, c.path, why.empty() ? std::strerror(errno) : why.c_str());
        return false;
    }
    const bool ok = load_card_image(slot, f) == 0;
    std::fclose(f);
    return ok;
}

// A crash mid-save leaves the card's temporary beside it; the next start
// clears it away.
void sweep_card_folder(const char* path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    morvek_atomic_file_sweep_leftovers(folder.empty() ? "." : folder.c_str());
}

// Creates a missing card file as a blank card. Never replaces a file.
bool create_blank(int slot) {
    MemcardSlot& c = M.cards[slot];
    memcard_format(c.image);
    if (morvek_file_create_exclusive(c.path, c.image, MEMCARD_SIZE)) return true;
    std::fprintf(stderr, "psxmorvek: memcard: slot %d: cannot create \"%s\" (%s); no card in the slot\n", slot + 1,
                 c.path, std::strerror(errno ? errno : EIO));
    return false;
}

// Waits for the slot's writes handed to the writer and takes their outcome;
// a failed one leaves the card dirty, so the next flush tries again.
void settle(int slot) {
    MemcardSlot& c = M.cards[slot];
    if (!c.writing) return;
    const MemcardWriteOutcome o = memcard_writer_wait(slot);
    c.writing = 0;
    c.last_flush_result = o.result;
    if (o.result != MEMCARD_FLUSH_OK) c.dirty = 1;
}

// Hands a dirty, bound slot's file to the card writer; `wait` also waits for
// the disk, and first takes the outcome of the writes before, so one that
// failed goes again. What can be known at once: MEMCARD_FLUSH_OK when the
// copy was handed over (or nothing was due), else the refusal or failure.
int flush_slot(int slot, bool wait) {
    MemcardSlot& c = M.cards[slot];
    if (wait) settle(slot);
    int verdict = MEMCARD_FLUSH_OK;
    if (c.dirty && c.path[0]) {
        if (c.trailer_unreadable) {
            verdict = MEMCARD_FLUSH_REFUSED;
        } else if ((c.trailer_len && !c.trailer) ||
                   !memcard_writer_queue(slot, c.path, c.image, c.trailer, c.trailer_len)) {
            verdict = MEMCARD_FLUSH_FAILED;
            std::fprintf(stderr, "psxmorvek: memcard: slot %d: cannot write \"%s\" (out of memory)\n", slot + 1,
                         c.path);
        } else {
            c.dirty = 0;
            c.writing = 1;
        }
        if (verdict != MEMCARD_FLUSH_OK) c.last_flush_result = verdict;
    }
    if (wait) settle(slot);
    return verdict;
}

void make_parent_dir(const char* path) {
    const char* a = std::strrchr(path, '/');
    const char* b = std::strrchr(path, '\\');
    const char* cut = a > b ? a : b;
    if (!cut || cut == path) return;
    char dir[MEMCARD_PATH_MAX];
    const size_t n = (size_t)(cut - path);
    std::memcpy(dir, path, n);
    dir[n] = '\0';
    memcard_ensure_dir(dir);
}

bool has_trailer(const MemcardSlot& c) { return c.trailer_len || c.trailer || c.trailer_unreadable; }

// Two cards in one file would each write their own image over the other's
// saves; the second slot stays empty instead.
bool shares_slot_one_file(int slot) {
    const MemcardSlot& first = M.cards[0];
    if (slot != 1 || !first.present || !first.path[0]) return false;
    std::error_code ec;
    if (!std::filesystem::equivalent(first.path, M.cards[1].path, ec) || ec) return false;
    std::fprintf(stderr,
                 "psxmorvek: memcard: slot 2: \"%s\" is slot 1's card file; no card in the slot, file left as it "
                 "is\n",
                 M.cards[1].path);
    return true;
}

}  // namespace

void memcard_ensure_dir(const char* folder) {
    if (empty(folder)) return;
    const size_t len = std::strlen(folder);
    if (len >= MEMCARD_PATH_MAX) {
        std::fprintf(stderr, "psxmorvek: memcard: card folder path of %zu characters is longer than %u; not created\n",
                     len, MEMCARD_PATH_MAX - 1);
        return;
    }
    char p[MEMCARD_PATH_MAX];
    size_t n = 0;
    for (; n < len; ++n) p[n] = folder[n] == '\\' ? '/' : folder[n];
    p[n] = '\0';
    while (n > 1 && p[n - 1] == '/') p[--n] = '\0';
    std::error_code ec;
    for (size_t i = 1; i < n; ++i) {
        if (p[i] != '/') continue;
        if (i == 2 && p[1] == ':') continue;  // a drive letter alone
        p[i] = '\0';
        std::filesystem::create_directory(p, ec);
        p[i] = '/';
    }
    std::filesystem::create_directory(p, ec);
}

void memcard_format(uint8_t* image) {
    std::memset(image, 0xFF, MEMCARD_SIZE);
    auto frame = [&](int f) { return image + f * MEMCARD_SECTOR_SIZE; };
    auto seal = [](uint8_t* fr) {
        uint8_t x = 0;
        for (int i = 0; i < 127; ++i) x ^= fr[i];
        fr[127] = x;
    };
    std::memset(frame(0), 0, MEMCARD_SECTOR_SIZE);
    frame(0)[0] = 'M';
    frame(0)[1] = 'C';
    seal(frame(0));
    for (int f = 1; f <= 15; ++f) {
        uint8_t* fr = frame(f);
        std::memset(fr, 0, MEMCARD_SECTOR_SIZE);
        fr[0] = 0xA0;
        fr[8] = fr[9] = 0xFF;
        seal(fr);
    }
    for (int f = 16; f <= 35; ++f) {
        uint8_t* fr = frame(f);
        std::memset(fr, 0, MEMCARD_SECTOR_SIZE);
        std::memset(fr, 0xFF, 4);
        fr[8] = fr[9] = 0xFF;
        seal(fr);
    }
    for (int f = 36; f <= 62; ++f) std::memset(frame(f), 0, MEMCARD_SECTOR_SIZE);
    std::memcpy(frame(63), frame(0), MEMCARD_SECTOR_SIZE);
}

int memcard_format_file(const char* path) {
    if (empty(path)) return -1;
    uint8_t* image = static_cast<uint8_t*>(std::malloc(MEMCARD_SIZE));
    if (!image) return -1;
    memcard_format(image);
    const int ok = morvek_atomic_file_store(path, image, MEMCARD_SIZE);
    std::free(image);
    return ok ? 0 : -1;
}

void memcard_init_slots(const char* folder, const MemcardSlotPath bindings[2]) {
    if (M.replay_active) return;
    // The files as the last binding left them, before they are read again.
    settle(0);
    settle(1);
    for (MemcardSlot& c : M.cards) clear_slot(c);
    if (!empty(folder)) memcard_ensure_dir(folder);
    for (int slot = 0; slot < 2; ++slot) {
        MemcardSlot& c = M.cards[slot];
        if (bindings && !bindings[slot].enabled) continue;
        if (bindings && !empty(bindings[slot].path)) {
            if (!set_path(c, slot, bindings[slot].path)) continue;
        } else if (!empty(folder)) {
            if (!default_path(c.path, folder, slot)) continue;
        } else {
            continue;
        }
        if (shares_slot_one_file(slot)) {
            c.path[0] = '\0';
            continue;
        }
        sweep_card_folder(c.path);
        bool missing = false;
        if (open_and_load(slot, &missing)) {
            c.present = 1;
        } else if (missing && create_blank(slot)) {
            c.present = 1;
        }
    }
}

void memcard_init(const char* folder) { memcard_init_slots(folder, nullptr); }

int memcard_read_sector(int slot, uint32_t sector, uint8_t* out) {
    if (!slot_ok(slot) || !M.cards[slot].present || sector >= MEMCARD_SECTORS || !out) return -1;
    std::memcpy(out, M.cards[slot].image + sector * MEMCARD_SECTOR_SIZE, MEMCARD_SECTOR_SIZE);
    return 0;
}

int memcard_write_sector(int slot, uint32_t sector, const uint8_t* data) {
    if (!slot_ok(slot) || !M.cards[slot].present || sector >= MEMCARD_SECTORS || !data) return -1;
    std::memcpy(M.cards[slot].image + sector * MEMCARD_SECTOR_SIZE, data, MEMCARD_SECTOR_SIZE);
    M.cards[slot].dirty = 1;
    return 0;
}

void memcard_flush(int slot) {
    if (slot_ok(slot)) flush_slot(slot, true);
}

int memcard_flush_later(int slot) { return slot_ok(slot) ? flush_slot(slot, false) : MEMCARD_FLUSH_FAILED; }

void memcard_flush_all(void) {
    // A write that failed leaves its card dirty: it goes again here. Both
    // are handed over before either is waited for.
    settle(0);
    settle(1);
    flush_slot(0, false);
    flush_slot(1, false);
    settle(0);
    settle(1);
}

int memcard_last_flush_result(int slot) {
    if (!slot_ok(slot)) return -1;
    settle(slot);
    return M.cards[slot].last_flush_result;
}
int memcard_is_present(int slot) { return slot_ok(slot) ? M.cards[slot].present : 0; }
int memcard_is_dirty(int slot) {
    if (!slot_ok(slot)) return 0;
    MemcardSlot& c = M.cards[slot];
    if (c.writing && !memcard_writer_busy(slot)) settle(slot);
    return c.dirty || c.writing;
}

int memcard_export_raw(int slot, uint8_t* out) {
    if (!slot_ok(slot) || !M.cards[slot].present || !out) return -1;
    std::memcpy(out, M.cards[slot].image, MEMCARD_SIZE);
    return 0;
}

int memcard_import_raw(int slot, const uint8_t* image) {
    if (!slot_ok(slot) || !M.cards[slot].path[0] || !image) return -1;
    MemcardSlot& c = M.cards[slot];
    std::memmove(c.image, image, MEMCARD_SIZE);
    drop_trailer(c);
    c.trailer_unreadable = 0;
    c.present = 1;
    c.dirty = 1;
    flush_slot(slot, true);
    return c.last_flush_result;
}

int memcard_rebind_dir(const char* folder) {
    if (M.replay_active || empty(folder)) return -1;
    char paths[2][MEMCARD_PATH_MAX];
    for (int slot = 0; slot < 2; ++slot)
        if (!default_path(paths[slot], folder, slot)) return -1;
    memcard_ensure_dir(folder);
    for (int slot = 0; slot < 2; ++slot) {
        MemcardSlot& c = M.cards[slot];
        if (!c.present && !c.path[0]) continue;
        std::memcpy(c.path, paths[slot], MEMCARD_PATH_MAX);
        // A bound slot without a card has no image worth a file.
        if (!c.present) continue;
        c.dirty = 1;
        flush_slot(slot, true);
    }
    return 0;
}

int memcard_rebind_path(int slot, const char* path) {
    if (M.replay_active || !slot_ok(slot)) return -1;
    MemcardSlot& c = M.cards[slot];
    settle(slot);
    if (empty(path)) {
        c.path[0] = '\0';
        c.present = 0;
        c.dirty = 0;
        return 0;
    }
    if (!set_path(c, slot, path)) return -1;
    make_parent_dir(c.path);
    return 0;
}

int memcard_rebind_paths(const char* path0, const char* path1) {
    if (M.replay_active) return -1;
    const char* p[2] = {path0, path1};
    for (int slot = 0; slot < 2; ++slot)
        if (!empty(p[slot]) && std::strlen(p[slot]) >= MEMCARD_PATH_MAX) {
            std::fprintf(stderr,
                         "psxmorvek: memcard: slot %d: card path of %zu characters is longer than %u; refused\n",
                         slot + 1, std::strlen(p[slot]), MEMCARD_PATH_MAX - 1);
            return -1;
        }
    for (int slot = 0; slot < 2; ++slot)
        if (!empty(p[slot])) set_path(M.cards[slot], slot, p[slot]);
    return 0;
}

int memcard_reload_bound(void) {
    if (M.replay_active) return 0;
    settle(0);
    settle(1);
    for (int slot = 0; slot < 2; ++slot) {
        MemcardSlot& c = M.cards[slot];
        bool missing = false;
        if (c.path[0] && open_and_load(slot, &missing)) {
            c.present = 1;
            c.dirty = 0;
            continue;
        }
        drop_trailer(c);
        c.present = c.dirty = 0;
        c.trailer_unreadable = 0;
    }
    return 0;
}

int memcard_replay_supported(void) {
    const MemcardSlot* player = M.replay_active ? M.player_cards : M.cards;
    return has_trailer(player[0]) || has_trailer(player[1]) ? 0 : 1;
}

int memcard_replay_begin(const uint8_t* images, uint32_t mask) {
    if (!images || mask > 3 || !memcard_replay_supported()) return -1;
    if (!M.replay_active) {
        memcard_flush_all();
        std::memcpy(M.player_cards, M.cards, sizeof M.cards);
        M.replay_active = 1;
    }
    // Plain copies: no record owns a trailer here (cards with one refuse
    // replay mode) and the replay's records are never bound.
    std::memset(M.cards, 0, sizeof M.cards);
    for (int slot = 0; slot < 2; ++slot) {
        if (!(mask & (1u << slot))) continue;
        std::memcpy(M.cards[slot].image, images + slot * MEMCARD_SIZE, MEMCARD_SIZE);
        M.cards[slot].present = 1;
    }
    return 0;
}

void memcard_replay_end(void) {
    if (!M.replay_active) return;
    std::memcpy(M.cards, M.player_cards, sizeof M.cards);
    M.replay_active = 0;
}

int memcard_replay_active(void) { return M.replay_active; }

int memcard_debug_info(int slot, const char** path_out, uint8_t first_bytes_out[2], int* present_out, int* dirty_out) {
    if (!slot_ok(slot)) return -1;
    const MemcardSlot& c = M.cards[slot];
    if (path_out) *path_out = c.path;
    if (first_bytes_out) {
        first_bytes_out[0] = c.image[0];
        first_bytes_out[1] = c.image[1];
    }
    if (present_out) *present_out = c.present;
    if (dirty_out) *dirty_out = memcard_is_dirty(slot);
    return 0;
}

uint32_t memcard_debug_read_buffer(int slot, uint32_t offset, uint32_t length, uint8_t* out) {
    if (!slot_ok(slot) || !M.cards[slot].present || !out || !length || offset >= MEMCARD_SIZE) return 0;
    const uint32_t n = length < MEMCARD_SIZE - offset ? length : MEMCARD_SIZE - offset;
    std::memcpy(out, M.cards[slot].image + offset, n);
    return n;
}

int memcard_summary_path(const char* path, MemcardFileSummary* summary) {
    if (!summary) return -1;
    *summary = MemcardFileSummary{};
    summary->total_blocks = 15;
    if (empty(path)) return 0;
    FILE* f = PSXMorvekV4::host_fopen_regular(path);
    if (!f) return 0;
    summary->exists = 1;
    uint8_t* image = static_cast<uint8_t*>(std::malloc(MEMCARD_SIZE));
    if (!image) {
        std::fclose(f);
        return 0;
    }
    const size_t got = std::fread(image, 1, MEMCARD_SIZE, f);
    summary->file_size = (int64_t)got;
    if (got == MEMCARD_SIZE && image[0] == 'M' && image[1] == 'C') {
        summary->formatted = 1;
        for (int b = 1; b <= 15; ++b) {
            if ((image[b * MEMCARD_SECTOR_SIZE] & 0xF0) != 0x50) continue;
            summary->block_used[b - 1] = 1;
            ++summary->used_blocks;
        }
    }
    std::free(image);
    struct stat st;
    if (::fstat(fileno(f), &st) == 0) {
        summary->modified_time = (int64_t)st.st_mtime;
        summary->file_size = (int64_t)st.st_size;
    }
    std::fclose(f);
    return 0;
}
