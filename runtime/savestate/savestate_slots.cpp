// Save-state slot files: folder per BIOS, names per disc,
// thumbnails, and the slot queries the front end and netplay use.
#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psx_netplay_state.h"
#include "psx_boot_state.h"
#include "psx_gpu.h"
#include "psx_host_atomic_file.h"
#include "psx_host_open.h"
#include "psx_host_paths.h"
#include "psx_le.h"
#include "psx_savestate.h"
#include "savestate_internal.h"

namespace {

// Maps save-state slots to file names and reads, writes and queries those files, with all paths
// built by name_for from the shared s_cfg and s_scope. savestate_configure picks the folder and
// must run before a slot can resolve to a name. Queries such as existence, time, thumbnail and
// compatibility may settle on another disc's file through savestate_slot_disc, while writes and
// savestate_read_slot stay with the current disc. Thumbnails are sampled from the display and
// stored beside the state under the same name with another extension.
struct SlotConfig {
    bool configured;
    uint32_t bios_checksum;
    uint32_t entry_pc;
    char root[512];
    char bios_token[32];
    uint32_t openbios_wordsum;
    char dir[512];
    // 0 means no disc scope: names carry no disc part and savestate_slot_disc returns 0 without
    // looking at files.
    int disc_number;
    int roster[8];
    int roster_count;
    // Stored as "off" so that a zeroed config, as left by savestate_unconfigure, permits falling
    // back to other discs.
    bool cross_disc_off;
};
SlotConfig s_cfg;

// States of a plan whose packages keep their saves apart carry its scope in
// their names; an invalid scope names no file, so nothing is saved or loaded.
struct ContentScope {
    bool invalid;
    // Either empty, for no scope, or exactly 64 lowercase hex digits plus the terminator.
    char text[65];
};
ContentScope s_scope;

void make_dirs(const char* path) { PSXMorvekV4::host_make_dirs(path); }

// The quick slot is the highest valid number, so the range check includes it.
bool slot_ok(int slot) { return slot >= 0 && slot <= SAVESTATE_QUICK_SLOT; }

// Builds the full path for a slot, or returns false and leaves buf as an empty string. With
// entry_pc 0x80010000, disc 2, slot 3 and no scope, the file part is
// "state_80010000_disc2_slot03.pst". The current disc is not consulted here; callers choose which
// disc to name.
bool name_for(int slot, int disc, const char* ext, char* buf, size_t size) {
    if (buf && size) buf[0] = 0;
    if (!s_cfg.configured || !slot_ok(slot) || !buf) return false;
    char name[600], disc_part[24] = "";
    if (s_scope.invalid) return false;
    if (disc > 0) std::snprintf(disc_part, sizeof disc_part, "_disc%d", disc);
    char mods_part[72] = "";
    if (s_scope.text[0]) std::snprintf(mods_part, sizeof mods_part, "_mods_%s", s_scope.text);
    // An empty dir gets no separator, since a leading "/" would turn the relative name into one at
    // the filesystem root.
    const char* sep = s_cfg.dir[0] ? "/" : "";
    int n = slot == SAVESTATE_QUICK_SLOT ? std::snprintf(name, sizeof name, "%s%sstate_%08X%s%s_quick.%s", s_cfg.dir,
                                                         sep, s_cfg.entry_pc, disc_part, mods_part, ext)
                                         : std::snprintf(name, sizeof name, "%s%sstate_%08X%s%s_slot%02d.%s", s_cfg.dir,
                                                         sep, s_cfg.entry_pc, disc_part, mods_part, slot, ext);
    // A path that does not fit is refused rather than cut, because a shortened name could point at
    // a different file.
    if (n < 0 || size_t(n) >= sizeof name || size_t(n) >= size) return false;
    std::memcpy(buf, name, size_t(n) + 1);
    return true;
}

// A zero-length file counts as absent, and so does anything that is not a regular file. mtime is
// written only on success.
bool file_nonempty(const char* path, int64_t* mtime) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return false;
    if (mtime) *mtime = int64_t(st.st_mtime);
    return true;
}

bool disc_file_nonempty(int slot, int disc, int64_t* mtime) {
    char path[600];
    return name_for(slot, disc, "pst", path, sizeof path) && file_nonempty(path, mtime);
}

// The disc whose file a slot reads: the chosen disc, else the current one.
int effective_disc(int slot) {
    // With no file found on any disc this still yields the current disc, so callers get a definite
    // name and then fail on the missing file.
    const int d = savestate_slot_disc(slot);
    return d > 0 ? d : s_cfg.disc_number;
}

bool has_legacy_name(const char* name) {
    // "state_" + 1..8 hex digits + "_slot" + two digits + ".pst"
    if (std::strncmp(name, "state_", 6) != 0) return false;
    const char* p = name + 6;
    int hex = 0;
    while (std::isxdigit(static_cast<unsigned char>(p[hex]))) ++hex;
    if (hex < 1 || hex > 8) return false;
    p += hex;
    // The tests run left to right, so p[5] and p[6] are read only once the characters before them
    // have matched. Names with a disc, scope or quick part fail here and are left where they are.
    return std::strncmp(p, "_slot", 5) == 0 && std::isdigit(static_cast<unsigned char>(p[5])) &&
           std::isdigit(static_cast<unsigned char>(p[6])) && std::strcmp(p + 7, ".pst") == 0;
}

// Older builds kept every state in the root: move each into the folder of
// the BIOS it was taken with, once per root (a marker file records it).
void migrate_legacy(const char* root, uint32_t openbios_wordsum) {
    char marker[600];
    std::snprintf(marker, sizeof marker, "%s/.pst_bios_isolated", root);
    struct stat st;
    if (stat(marker, &st) == 0) return;
    PSXMorvekV4::host_make_dirs(root);
    int moved = 0, skipped = 0;
    if (DIR* d = opendir(root)) {
        while (const dirent* e = readdir(d)) {
            if (!has_legacy_name(e->d_name)) continue;
            char from[800];
            std::snprintf(from, sizeof from, "%s/%s", root, e->d_name);
            if (stat(from, &st) != 0 || !S_ISREG(st.st_mode)) continue;
            // Zeroed so that a file that cannot be opened or is too short still gives defined
            // values below; such a file goes to the "scph1001" folder.
            uint8_t head[12] = {};
            FILE* f = std::fopen(from, "rb");
            const bool got = f && std::fread(head, 1, sizeof head, f) == sizeof head;
            // Closed before the rename, which some platforms refuse while the file is open.
            if (f) std::fclose(f);
            const uint32_t version = psx_le32(head + 4);
            // Counts as openbios only if magic, a known version and the word sum at offset 8 all
            // match. A caller passing 0 as the word sum has no reference value, so every legacy
            // file then goes to "scph1001".
            const bool openbios = got && psx_le32(head) == BOOT_STATE_MAGIC &&
                                  (version == BOOT_STATE_VERSION || version == BOOT_STATE_VERSION_MOD) &&
                                  openbios_wordsum != 0 && psx_le32(head + 8) == openbios_wordsum;
            char dir[600], to[900];
            std::snprintf(dir, sizeof dir, "%s/%s", root, openbios ? "openbios" : "scph1001");
            PSXMorvekV4::host_make_dirs(dir);
            std::snprintf(to, sizeof to, "%s/%s", dir, e->d_name);
            // The target is checked first because a POSIX rename would silently replace a state
            // already there. A skipped file stays in the root.
            if (stat(to, &st) != 0 && std::rename(from, to) == 0) ++moved;
            else ++skipped;
        }
        closedir(d);
    }
    char text[128];
    const int n =
        std::snprintf(text, sizeof text, "psxmorvek-pst-bios-isolated-v1\nmoved=%d\nskipped=%d\n", moved, skipped);
    // Written even when files were skipped, so a later configure of the same root does not try
    // those again.
    morvek_atomic_file_store(marker, text, size_t(n));
    if (moved || skipped)
        std::fprintf(stderr, "psxmorvek: savestate BIOS isolate — migrated %d legacy .pst (skipped %d) under %s\n",
                     moved, skipped, root);
}

// States of a multi-disc title that carry no disc token cannot be offered.
void note_unscoped(const char* dir) {
    int count = 0;
    if (DIR* d = opendir(dir)) {
        while (const dirent* e = readdir(d)) {
            const size_t n = std::strlen(e->d_name);
            // The length test keeps the suffix comparison from starting before the beginning of
            // the name.
            if (std::strncmp(e->d_name, "state_", 6) == 0 && n > 4 && std::strcmp(e->d_name + n - 4, ".pst") == 0 &&
                !std::strstr(e->d_name, "_disc"))
                ++count;
        }
        closedir(d);
    }
    if (count)
        std::fprintf(stderr,
                     "psxmorvek: %d savestate(s) in %s predate per-disc naming and are not listed; nothing in them "
                     "says which disc they were taken on, so rename with the disc token to use one.\n",
                     count, dir);
}

// On success the caller owns *buf and releases it with std::free; on failure neither output is
// touched. Empty files, files above max and short reads all fail.
bool read_whole_file(const char* path, size_t max, uint8_t** buf, size_t* len) {
    FILE* f = PSXMorvekV4::host_fopen_regular(path);
    if (!f) return false;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < 1 || size_t(size) > max || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return false;
    }
    auto* p = static_cast<uint8_t*>(std::malloc(size_t(size)));
    const bool ok = p && std::fread(p, 1, size_t(size), f) == size_t(size);
    std::fclose(f);
    if (!ok) {
        std::free(p);
        return false;
    }
    *buf = p;
    *len = size_t(size);
    return true;
}

}  // namespace

bool savestate_read_whole(const char* path, size_t max, uint8_t** buf, size_t* len) {
    return path && buf && len && read_whole_file(path, max, buf, len);
}

// Set the disc scope before calling this, as the notice about states without a disc token is given
// only if a disc number is already known. May be called again to switch BIOS or root.
void savestate_configure(const char* root, uint32_t bios_checksum, uint32_t entry_pc, const char* bios_token,
                         uint32_t openbios_wordsum) {
    s_cfg.configured = true;
    s_cfg.bios_checksum = bios_checksum;
    s_cfg.entry_pc = entry_pc;
    s_cfg.dir[0] = 0;
    // Without a root the slots still count as configured; dir stays empty and names resolve
    // against the working directory.
    if (!root || !root[0]) return;
    std::snprintf(s_cfg.root, sizeof s_cfg.root, "%s", root);
    size_t n = std::strlen(s_cfg.root);
    while (n > 1 && (s_cfg.root[n - 1] == '/' || s_cfg.root[n - 1] == '\\')) s_cfg.root[--n] = 0;
    if (bios_token && bios_token[0]) {
        std::snprintf(s_cfg.bios_token, sizeof s_cfg.bios_token, "%s", bios_token);
        s_cfg.openbios_wordsum = openbios_wordsum;
        // Runs before dir is set up and works on the trimmed root, moving old files into the token
        // folders beneath it.
        migrate_legacy(s_cfg.root, openbios_wordsum);
        const int w = std::snprintf(s_cfg.dir, sizeof s_cfg.dir, "%s/%s", s_cfg.root, s_cfg.bios_token);
        // If root plus token does not fit, the root itself serves as the folder instead of a
        // truncated path.
        if (w < 0 || size_t(w) >= sizeof s_cfg.dir) std::snprintf(s_cfg.dir, sizeof s_cfg.dir, "%s", s_cfg.root);
        make_dirs(s_cfg.dir);
        // Slots are replaced atomically here; a run killed mid-save left its temporary.
        morvek_atomic_file_sweep_leftovers(s_cfg.dir);
        if (s_cfg.disc_number > 0) note_unscoped(s_cfg.dir);
        return;
    }
    // With no BIOS token the states live directly in the root and no legacy files are moved.
    std::snprintf(s_cfg.dir, sizeof s_cfg.dir, "%s", s_cfg.root);
    make_dirs(s_cfg.dir);
    morvek_atomic_file_sweep_leftovers(s_cfg.dir);
}

// Also clears the disc scope, roster and cross-disc setting, which must be set again afterwards.
// The content scope is held in s_scope and survives.
void savestate_unconfigure() { s_cfg = SlotConfig{}; }

void savestate_bios_token_for_image(const char* image_id, int builtin, char* buf, size_t size) {
    if (!buf || !size) return;
    if (builtin) {
        std::snprintf(buf, size, "openbios");
        return;
    }
    size_t n = 0;
    // Keeps letters and digits only, lowercased, so "SCPH-1001" becomes "scph1001". The n + 1
    // bound reserves room for the terminator.
    for (const char* p = image_id; p && *p && n + 1 < size; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) buf[n++] = char(std::tolower(static_cast<unsigned char>(*p)));
    buf[n] = 0;
    // An image whose name reduces to "openbios" must not share the built-in BIOS's folder. It
    // falls back, like an empty name, to the folder migrate_legacy uses for states it cannot tie
    // to openbios.
    if (n == 0 || std::strcmp(buf, "openbios") == 0) std::snprintf(buf, size, "scph1001");
}

void savestate_set_disc_scope(int n) { s_cfg.disc_number = n < 0 ? 0 : n; }
int savestate_disc_scope() { return s_cfg.disc_number; }

// Replaces the whole roster; entries of zero or less are dropped and those beyond eight are
// ignored. A null list leaves it empty.
void savestate_set_disc_roster(const int* discs, int count) {
    s_cfg.roster_count = 0;
    for (int i = 0; discs && i < count && s_cfg.roster_count < 8; ++i)
        if (discs[i] > 0) s_cfg.roster[s_cfg.roster_count++] = discs[i];
}

// The roster here lists the discs this program plays, by their numbers in
// the title's disc list; the drive's roster is that whole list, so a disc's
// number is its place there (a program of discs 2 and 3 has disc 3 second).
int savestate_disc_roster_position(int disc) {
    for (int i = 0; i < s_cfg.roster_count; ++i)
        if (s_cfg.roster[i] == disc) return disc;
    return 0;
}

void savestate_set_cross_disc(bool allowed) { s_cfg.cross_disc_off = !allowed; }

// Returns the disc whose state fills the slot, or 0 if there is none. The current disc's own file
// wins even when another disc has a newer one.
int savestate_slot_disc(int slot) {
    if (s_cfg.disc_number <= 0) return 0;
    if (disc_file_nonempty(slot, s_cfg.disc_number, nullptr)) return s_cfg.disc_number;
    if (s_cfg.cross_disc_off || psx_netplay_match_running()) return 0;  // a match loads only its own disc's states
    int best = 0;
    int64_t best_time = 0;
    for (int i = 0; i < s_cfg.roster_count; ++i) {
        const int d = s_cfg.roster[i];
        int64_t t = 0;
        if (d == s_cfg.disc_number || !disc_file_nonempty(slot, d, &t)) continue;
        // The best == 0 test accepts the first candidate whatever its timestamp. On equal times
        // the earlier roster entry stays.
        if (best == 0 || t > best_time) {
            best = d;
            best_time = t;
        }
    }
    return best;
}

const char* savestate_dir() { return s_cfg.dir; }
bool savestate_configured() { return s_cfg.configured; }

// Null or malformed text makes the scope invalid, which blocks every slot name, whereas an empty
// string is valid and means no scope. Uppercase hex is refused.
int savestate_set_content_scope(const char* scope) {
    bool ok = scope != nullptr;
    size_t n = ok ? std::strlen(scope) : 0;
    if (ok && n != 0) {
        ok = n == 64;
        for (size_t i = 0; ok && i < n; ++i)
            ok = (scope[i] >= '0' && scope[i] <= '9') || (scope[i] >= 'a' && scope[i] <= 'f');
    }
    const ContentScope before = s_scope;
    s_scope.invalid = !ok;
    // For a refused scope the single byte copied is the terminator, so the old text does not
    // linger.
    std::memcpy(s_scope.text, ok ? scope : "", ok ? n + 1 : 1);
    // Pending work is cancelled only on a real change, because slot names resolve through s_scope
    // and would now lead to other files. Setting the same scope again leaves it alone.
    if (before.invalid != s_scope.invalid || std::strcmp(before.text, s_scope.text) != 0) savestate_cancel_pending();
    return ok ? 1 : 0;
}
// "invalid" cannot be mistaken for a real scope, which is either empty or 64 hex digits.
const char* savestate_content_scope() { return s_scope.invalid ? "invalid" : s_scope.text; }
void savestate_get_integrity(uint32_t* bios_checksum, uint32_t* entry_pc) {
    if (bios_checksum) *bios_checksum = s_cfg.bios_checksum;
    if (entry_pc) *entry_pc = s_cfg.entry_pc;
}

// Names the file for the current disc only, so a save never lands on a state that a query borrowed
// from another disc.
bool savestate_slot_file(int slot, const char* ext, char* buf, size_t size) {
    return name_for(slot, s_cfg.disc_number, ext, buf, size);
}
bool savestate_slot_path(int slot, char* buf, size_t size) { return savestate_slot_file(slot, "pst", buf, size); }

bool savestate_slot_exists(int slot) {
    // A save still in flight counts as existing before its file appears; savestate_slot_mtime, by
    // contrast, needs the file on disk.
    return savestate_slot_save_in_flight(slot) || disc_file_nonempty(slot, effective_disc(slot), nullptr);
}

bool savestate_slot_mtime(int slot, int64_t* time) {
    if (time) *time = 0;
    return disc_file_nonempty(slot, effective_disc(slot), time);
}

bool savestate_slot_disc_path(int slot, int disc, char* buf, size_t size) {
    return name_for(slot, disc, "pst", buf, size);
}

// pixels must hold SAVESTATE_THUMB_W * SAVESTATE_THUMB_H entries. Each takes the nearest source
// pixel without filtering, and a missing display size is treated as 320x240.
void savestate_render_thumb(uint32_t* pixels, uint32_t disabled_pixel) {
    GpuDisplayInfo info = {};
    gpu_get_display_info(&info);
    const int w = info.width > 0 ? info.width : 320;
    const int h = info.height > 0 ? info.height : 240;
    for (uint32_t y = 0; y < SAVESTATE_THUMB_H; ++y)
        for (uint32_t x = 0; x < SAVESTATE_THUMB_W; ++x)
            pixels[y * SAVESTATE_THUMB_W + x] =
                !info.disabled
                    ? (gpu_display_pixel_argb(&info, int((x * uint32_t(w)) >> 7), int(y * uint32_t(h) / 96)) |
                       0xFF000000u)
                    : disabled_pixel;
}

// out receives a 12-byte header of magic, width and height, then four bytes per pixel, all
// little-endian whatever the host. The pixel buffer is static, so calls must not overlap.
void savestate_encode_thumb(uint8_t* out) {
    static uint32_t pixels[SAVESTATE_THUMB_W * SAVESTATE_THUMB_H];
    savestate_render_thumb(pixels, 0xFF000000u);
    psx_put_le32(out, SAVESTATE_THUMB_MAGIC);
    psx_put_le32(out + 4, SAVESTATE_THUMB_W);
    psx_put_le32(out + 8, SAVESTATE_THUMB_H);
    for (uint32_t i = 0; i < SAVESTATE_THUMB_W * SAVESTATE_THUMB_H; ++i) psx_put_le32(out + 12 + 4 * i, pixels[i]);
}

bool savestate_capture_thumb(int slot) {
    char path[600];
    // Resolving the name first avoids rendering for a slot that cannot be stored.
    if (!savestate_slot_file(slot, "thumb", path, sizeof path)) return false;
    static uint8_t out[SAVESTATE_THUMB_BYTES];
    savestate_encode_thumb(out);
    return morvek_atomic_file_store(path, out, sizeof out) != 0;
}

// The requested size must equal the stored one, as nothing is scaled. pixels is left untouched on
// failure.
bool savestate_read_thumb(int slot, uint32_t* pixels, int width, int height) {
    if (!pixels || width != int(SAVESTATE_THUMB_W) || height != int(SAVESTATE_THUMB_H)) return false;
    char path[600];
    // Follows the same disc choice as the state queries, so the picture belongs to the state on
    // offer.
    if (!name_for(slot, effective_disc(slot), "thumb", path, sizeof path)) return false;
    uint8_t* buf = nullptr;
    size_t len = 0;
    if (!read_whole_file(path, SAVESTATE_THUMB_BYTES, &buf, &len)) return false;
    // The read limit already rejects longer files; the length test rejects shorter ones before the
    // header and pixels are read.
    const bool ok = len == SAVESTATE_THUMB_BYTES && psx_le32(buf) == SAVESTATE_THUMB_MAGIC &&
                    psx_le32(buf + 4) == SAVESTATE_THUMB_W && psx_le32(buf + 8) == SAVESTATE_THUMB_H;
    if (ok)
        for (uint32_t i = 0; i < SAVESTATE_THUMB_W * SAVESTATE_THUMB_H; ++i) pixels[i] = psx_le32(buf + 12 + 4 * i);
    std::free(buf);
    return ok;
}

bool savestate_read_slot(int slot, uint8_t** buf, size_t* len) {
    char path[600];
    if (!buf || !len || !savestate_slot_path(slot, path, sizeof path)) return false;
    return read_whole_file(path, SAVESTATE_SLOT_MAX_BYTES, buf, len);
}

bool savestate_slot_compatible(int slot, char* reason, size_t size) {
    if (reason && size) reason[0] = 0;
    if (!s_cfg.configured) {
        if (reason && size) std::snprintf(reason, size, "not_configured");
        return false;
    }
    uint8_t* buf = nullptr;
    size_t len = 0;
    char path[600];
    // An unusable slot number, an invalid scope or an oversized file is also reported as
    // "missing", as is a first save whose file is not yet written.
    if (!name_for(slot, effective_disc(slot), "pst", path, sizeof path) ||
        !read_whole_file(path, SAVESTATE_SLOT_MAX_BYTES, &buf, &len)) {
        if (reason && size) std::snprintf(reason, size, "missing");
        return false;
    }
    const bool ok = boot_state_check_buffer(buf, len, s_cfg.bios_checksum, s_cfg.entry_pc, reason, size);
    std::free(buf);
    return ok;
}

bool savestate_write_slot(int slot, const uint8_t* buf, size_t len) {
    char path[600];
    if (!buf || len == 0 || !savestate_slot_path(slot, path, sizeof path)) {
        std::fprintf(stderr, "savestate: write_slot=%d failed (not configured / bad slot) dir='%s' configured=%d\n",
                     slot, s_cfg.dir, s_cfg.configured ? 1 : 0);
        return false;
    }
    // Repeated here because the folder may have been removed since savestate_configure created it.
    if (s_cfg.dir[0]) make_dirs(s_cfg.dir);
    if (!morvek_atomic_file_store(path, buf, len)) {
        std::fprintf(stderr, "savestate: write_slot publish('%s') failed: %s\n", path, std::strerror(errno));
        return false;
    }
    return true;
}

// A null or empty blob means there is nothing to keep: the file is removed and the call succeeds.
// An oversized blob also removes it but returns false, so older data does not remain beside a
// newer state.
bool savestate_write_hdres_file(const char* path, const uint8_t* blob, size_t len) {
    if (!blob || len == 0 || len > SAVESTATE_HDRES_MAX_BYTES) {
        std::remove(path);
        return !blob || len == 0;
    }
    morvek_atomic_file* f = morvek_atomic_file_begin(path, SAVESTATE_HDRES_MAX_BYTES);
    if (!f) return false;
    // Each successful begin ends in exactly one abort or commit; a failed write aborts, so partial
    // data is not published under path.
    if (!morvek_atomic_file_write(f, blob, len)) {
        morvek_atomic_file_abort(f);
        return false;
    }
    return morvek_atomic_file_commit(f) != 0;
}
