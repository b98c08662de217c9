// Native saves, password records, ROM patches and the small per-game
// extras (see launcher_model_extras.h).
#include "launcher_model_extras.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher_binds.h"
#include "launcher_fixed_constants.h"
#include "launcher_rom_patch.h"
#include "psx_host_atomic_file.h"

namespace {

// The array reference lets the compiler supply the size, so this works on array fields but not on
// pointers. Null is stored as "", and longer text is cut to fit with its terminator.
template <size_t N>
void copy_text(char (&out)[N], const char* text) {
    std::snprintf(out, N, "%s", text ? text : "");
}

// The whole file, false when it cannot be read (or is over 256 MiB).
bool read_whole(const char* path, std::vector<uint8_t>* out) {
    out->clear();
    std::FILE* f = path && *path ? std::fopen(path, "rb") : nullptr;
    if (!f) return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long n = ok ? std::ftell(f) : -1;
    // The size is checked before the buffer is resized, so an oversized file costs no memory. An
    // empty file passes and yields an empty vector, which callers must handle if it matters to
    // them.
    ok = ok && n >= 0 && size_t(n) <= LAUNCHER_PATCH_TARGET_MAX && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        out->resize(size_t(n));
        ok = std::fread(out->data(), 1, out->size(), f) == out->size();
    }
    std::fclose(f);
    return ok;
}

// A copy over `target` in one rename, the old file kept when anything fails.
bool write_atomic(const char* target, const std::vector<uint8_t>& bytes) {
    morvek_atomic_file* f = morvek_atomic_file_begin(target, LAUNCHER_PATCH_TARGET_MAX);
    if (!f) return false;
    // A failed write has to be aborted to give up the pending file; after the commit the handle is
    // not used again, whatever the result.
    if (!morvek_atomic_file_write(f, bytes.data(), bytes.size())) {
        morvek_atomic_file_abort(f);
        return false;
    }
    return morvek_atomic_file_commit(f) == 1;
}

bool exists(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f) std::fclose(f);
    return f != nullptr;
}

// Number 0 is the newest backup: "game.srm.bak", followed by "game.srm.bak.1" and so on.
std::string backup_name(const std::string& target, int n) {
    return n == 0 ? target + ".bak" : target + ".bak." + std::to_string(n);
}

// Each step multiplies by 33 before mixing in the next digit, so the order of the digits counts as
// well as their values. Reload and commit share this function, and changing it would make stored
// records unreadable. Unsigned overflow simply wraps, and the low byte is kept.
uint8_t password_check(const uint8_t digits[12]) {
    uint32_t h = LAUNCHER_PASSWORD_SEED ^ digits[0];
    for (int i = 1; i < 12; ++i) h = (h * 33u) ^ digits[i];
    return uint8_t(h);
}

// Accepts both kinds of slash. A path that ends in one gives an empty name, which the patch
// preparation refuses.
std::string file_name_of(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

}  // namespace

// Null or an empty name selects the system default, as the label function shows.
void launcher_model_set_audio_device(LauncherModel* m, const char* name) { copy_text(m->settings.audio_device, name); }

const char* launcher_model_audio_device_label(const LauncherModel* m) {
    return m->settings.audio_device[0] ? m->settings.audio_device : "(system default)";
}

// -1 is a file that cannot be opened or measured, while 0 is an existing empty file.
long launcher_native_save_size(const char* path) {
    std::FILE* f = path && *path ? std::fopen(path, "rb") : nullptr;
    if (!f) return -1;
    const long n = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
    std::fclose(f);
    return n;
}

const char* launcher_model_native_save_path(const LauncherModel* m) {
    if (!m) return nullptr;
    // The callback wins over the fixed path and receives the current image, so the save path can
    // change with the selected ROM. Callers test the result for null and empty.
    if (m->info.native_save_path_fn) return m->info.native_save_path_fn(m->info.native_save_user, m->image_path);
    return m->info.native_save_path;
}

void launcher_model_import_sram(LauncherModel* m, const char* source) {
    const char* target = launcher_model_native_save_path(m);
    if (!target || !*target || !source || !*source) return;
    char* msg = m->extras.save_message;
    const size_t cap = sizeof m->extras.save_message;
    // This compares the path text alone.
    if (!std::strcmp(source, target)) {
        std::snprintf(msg, cap, "That file is already the current save.");
        return;
    }
    const long size = launcher_native_save_size(source);
    const size_t expected = m->info.native_save_size;
    // An expected size of 0 means the game set none, and then any non-empty file is accepted.
    if (size <= 0 || (expected && size_t(size) != expected)) {
        if (expected)
            std::snprintf(msg, cap, "Save import rejected: %ld bytes; expected %zu native save bytes.", size, expected);
        else std::snprintf(msg, cap, "Save import rejected: the file is empty or unreadable.");
        std::fprintf(stderr, "[launcher:save-import] rejected source=\"%s\" target=\"%s\" bytes=%ld expected=%zu\n",
                     source, target, size, expected);
        return;
    }
    std::vector<uint8_t> bytes;
    // The source is opened a second time here, so its length is compared again in case it changed
    // since it was measured. The target is replaced only once the whole source is in memory.
    if (read_whole(source, &bytes) && long(bytes.size()) == size && write_atomic(target, bytes)) {
        std::snprintf(msg, cap, "Imported %ld native save bytes.", size);
        std::fprintf(stderr, "[launcher:save-import] imported source=\"%s\" target=\"%s\" bytes=%ld\n", source, target,
                     size);
    } else {
        std::snprintf(msg, cap, "Could not import the save; the existing save was kept.");
        std::fprintf(stderr, "[launcher:save-import] failed source=\"%s\" target=\"%s\"\n", source, target);
    }
}

// Moves the current save into the backup chain and then deletes it. A missing or unreadable save
// ends the call early, before the existing backups are shifted.
void launcher_model_clear_sram(LauncherModel* m) {
    const char* target = launcher_model_native_save_path(m);
    if (!target || !*target || std::strlen(target) + 4 >= 600) return;
    std::vector<uint8_t> bytes;
    if (!read_whole(target, &bytes)) return;
    const std::string t = target;
    // Older backups move up one number (the oldest dropped), so the newest
    // is always .bak and no backup is ever written over.
    std::remove(backup_name(t, LAUNCHER_SAVE_BACKUPS - 1).c_str());
    // Runs from the highest number down so that each rename finds its new name free. With three
    // backups, .bak.2 is removed, .bak.1 becomes .bak.2 and .bak becomes .bak.1. If a rename fails
    // the call stops with the current save still in place.
    for (int n = LAUNCHER_SAVE_BACKUPS - 2; n >= 0; --n)
        if (exists(backup_name(t, n)) && std::rename(backup_name(t, n).c_str(), backup_name(t, n + 1).c_str()) != 0)
            return;
    // The save is deleted only after its backup has been committed.
    if (!write_atomic(backup_name(t, 0).c_str(), bytes)) return;
    std::remove(target);
}

// Refreshes the shown password from disk. The text is emptied first, so every early return leaves
// it blank rather than out of date. A configured record file takes precedence, and the text file
// is not tried even when the record is invalid.
void launcher_model_password_reload(LauncherModel* m) {
    char* shown = m->extras.password_text;
    shown[0] = '\0';
    const char* record = m->info.password_record_path;
    if (record && *record) {
        std::FILE* f = std::fopen(record, "rb");
        if (!f) return;
        // The record has 22 bytes: an 8-byte tag, the version at 8, twelve digits at 9 to 20 and
        // their check byte at 21. The commit function writes the same layout, so both must change
        // together.
        uint8_t r[22] = {};
        const bool placed =
            m->info.password_record_offset <= 0 || std::fseek(f, long(m->info.password_record_offset), SEEK_SET) == 0;
        const bool read = placed && std::fread(r, 1, sizeof r, f) == sizeof r;
        std::fclose(f);
        if (!read || std::memcmp(r, LAUNCHER_PASSWORD_TAG, 8) || r[8] != LAUNCHER_PASSWORD_VERSION) return;
        // Digits are stored as the numbers 1 to 8 and not as characters; the text is built only
        // after the check byte agrees too.
        for (int i = 0; i < 12; ++i)
            if (r[9 + i] < 1 || r[9 + i] > 8) return;
        if (password_check(r + 9) != r[21]) return;
        const uint8_t* d = r + 9;
        // Digits 1 to 8 followed by 1 to 4 are shown as "1234-5678-1234".
        std::snprintf(shown, sizeof m->extras.password_text, "%u%u%u%u-%u%u%u%u-%u%u%u%u", d[0], d[1], d[2], d[3], d[4],
                      d[5], d[6], d[7], d[8], d[9], d[10], d[11]);
        return;
    }
    const char* text = m->info.password_text_path;
    if (!text || !*text) return;
    std::FILE* f = std::fopen(text, "r");
    if (!f) return;
    char line[128] = {};
    // Only the first line counts, up to 127 characters, with its line ending removed.
    if (std::fgets(line, sizeof line, f)) {
        size_t n = std::strlen(line);
        while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
        copy_text(m->extras.password_text, line);
    }
    std::fclose(f);
}

// Stores a typed password in the record file or, when none is configured, as a line of plain text.
// The text form takes any content, and null writes an empty line. Both paths end with a reload, so
// the display shows what the file really holds.
void launcher_model_password_commit(LauncherModel* m, const char* text) {
    const char* record = m->info.password_record_path;
    if (!record || !*record) {
        const char* path = m->info.password_text_path;
        if (!path || !*path) return;
        std::FILE* f = std::fopen(path, "w");
        if (!f) return;
        std::fprintf(f, "%s\n", text ? text : "");
        std::fclose(f);
        launcher_model_password_reload(m);
        return;
    }
    if (!text || !*text) return;
    uint8_t digits[12];
    int n = 0;
    for (const char* p = text; *p; ++p) {
        // Blanks and dashes are skipped, so the grouped form that reload displays can be typed
        // back in.
        if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '-') continue;
        // A wrong character or a thirteenth digit ends the call before the file is opened, so bad
        // input cannot disturb an existing record.
        if (*p < '1' || *p > '8' || n == 12) return;
        digits[n++] = uint8_t(*p - '0');
    }
    if (n != 12) return;
    // "r+b" keeps the rest of an existing file, since the record may sit among other data. "w+b"
    // would empty it and is therefore the second attempt, for creating the file.
    std::FILE* f = std::fopen(record, "r+b");
    if (!f) f = std::fopen(record, "w+b");
    if (!f) return;
    const long offset = m->info.password_record_offset < 0 ? 0 : long(m->info.password_record_offset);
    const long min_size = m->info.password_record_min_size <= 0 ? 2048 : long(m->info.password_record_min_size);
    // The file must reach both the minimum size and the end of the record. With offset 0 and no
    // minimum set, that is 2048; with offset 4096 it is 4118.
    const long need = std::max(min_size, offset + 22);
    // Leaves the position at the end, so the zeros below extend the file without touching its
    // present contents. A file that is already long enough gets no padding.
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    static const uint8_t kZeros[256] = {};
    while (size >= 0 && size < need) {
        const long piece = std::min<long>(256, need - size);
        if (std::fwrite(kZeros, 1, size_t(piece), f) != size_t(piece)) break;
        size += piece;
    }
    uint8_t r[22] = {};
    std::memcpy(r, LAUNCHER_PASSWORD_TAG, 8);
    r[8] = LAUNCHER_PASSWORD_VERSION;
    std::memcpy(r + 9, digits, 12);
    r[21] = password_check(digits);
    if (std::fseek(f, offset, SEEK_SET) == 0) std::fwrite(r, 1, sizeof r, f);
    std::fclose(f);
    launcher_model_password_reload(m);
}

void launcher_model_toggle_msu1(LauncherModel* m) {
    if (m->info.offer_msu1) m->settings.msu1_enabled = !m->settings.msu1_enabled;
}

void launcher_model_set_msu1_dir(LauncherModel* m, const char* dir) { copy_text(m->settings.msu1_dir, dir); }

// Writes a patched copy beside the ROM and selects that copy, leaving the original file unchanged.
void launcher_model_apply_msu1_patch(LauncherModel* m) {
    const char* patch = m->info.msu1_patch_path;
    if (!m->extras.msu1_offer || !m->image_path[0] || !patch || !*patch) return;
    std::vector<uint8_t> image, ips;
    if (!read_whole(m->image_path, &image) || !read_whole(patch, &ips)) return;
    uint8_t* out = nullptr;
    size_t out_size = 0;
    if (!ips_apply(image.data(), image.size(), ips.data(), ips.size(), &out, &out_size)) {
        std::fprintf(stderr, "launcher: IPS patch failed (%s)\n", patch);
        return;
    }
    const std::string path = m->image_path;
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    // A dot counts as an extension only after the last slash. "v1.0/game" has none and becomes
    // "v1.0/game.msu1", while "roms/game.sfc" becomes "roms/game.msu1.sfc".
    const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string stem = path.substr(folder.size(), (has_ext ? dot : path.size()) - folder.size());
    const std::string copy = folder + stem + ".msu1" + (has_ext ? path.substr(dot) : "");
    std::FILE* f = std::fopen(copy.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "launcher: cannot write %s\n", copy.c_str());
        std::free(out);
        return;
    }
    const bool written = std::fwrite(out, 1, out_size, f) == out_size;
    // The close is checked as well because buffered bytes may reach the disk only then. It stands
    // on the left so that it runs even after a short write.
    const bool whole = std::fclose(f) == 0 && written;
    // The patcher hands over a buffer that must be released with free; the branch for a failed
    // open does the same.
    std::free(out);
    if (!whole) {
        std::fprintf(stderr, "launcher: short write to %s\n", copy.c_str());
        return;
    }
    std::fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", copy.c_str());
    m->extras.msu1_done = 1;
    launcher_model_set_rom(m, copy.c_str());
}

// Declining withdraws the offer and also marks the step as done.
void launcher_model_skip_msu1_patch(LauncherModel* m) {
    if (!m->extras.msu1_offer) return;
    m->extras.msu1_offer = 0;
    m->extras.msu1_done = 1;
}

namespace {

// Strips spaces and tabs at both ends, so "  us " is stored as "us", and cuts the rest to fit. The
// input must not overlap the output, because snprintf cannot copy between overlapping buffers.
void trimmed(char* out, size_t cap, const char* in) {
    const char* a = in ? in : "";
    while (*a == ' ' || *a == '\t') ++a;
    size_t n = std::strlen(a);
    while (n && (a[n - 1] == ' ' || a[n - 1] == '\t')) --n;
    std::snprintf(out, cap, "%.*s", int(std::min(n, cap - 1)), a);
}

}  // namespace

void launcher_model_set_solar_zip(LauncherModel* m, const char* zip) {
    if (m->info.offer_solar) trimmed(m->settings.solar_zip, sizeof m->settings.solar_zip, zip);
}
void launcher_model_set_solar_country(LauncherModel* m, const char* cc) {
    if (m->info.offer_solar) trimmed(m->settings.solar_country, sizeof m->settings.solar_country, cc);
}
void launcher_model_set_solar_source(LauncherModel* m, int32_t source) {
    // Any nonzero source is stored as 1.
    if (m->info.offer_solar) m->settings.solar_source = source ? 1 : 0;
}
void launcher_model_set_solar_manual_step(LauncherModel* m, int32_t step) {
    if (m->info.offer_solar) m->settings.solar_manual_step = std::clamp(step, 0, 8);
}
void launcher_model_set_solar_full_sun(LauncherModel* m, int32_t watts) {
    // Values outside the range are pulled to its ends: 0 becomes 300 and 5000 becomes 1200.
    if (m->info.offer_solar) m->settings.solar_full_sun = std::clamp(watts, 300, 1200);
}
// Integer scale and the HD pack switch are the Display card's rows
// (launcher_display_rows.cpp).

void launcher_model_toggle_zapper_mouse(LauncherModel* m) {
    if (!m->info.offer_zapper) return;
    m->nes_zapper_mouse = !m->nes_zapper_mouse;
    // With per-game bindings, off is stored as -1, which keeps it distinct from a zeroed setting.
    // Otherwise the shared bindings are updated, and that call takes both zapper flags together.
    if (m->info.per_game_bindings) m->settings.zapper_mouse_override = m->nes_zapper_mouse ? 1 : -1;
    else launcher_binds_set_zapper(m->nes_zapper_mouse, m->nes_zapper_crosshair);
}

void launcher_model_toggle_zapper_crosshair(LauncherModel* m) {
    if (!m->info.offer_zapper) return;
    m->nes_zapper_crosshair = !m->nes_zapper_crosshair;
    if (m->info.per_game_bindings) m->settings.zapper_crosshair_override = m->nes_zapper_crosshair ? 1 : -1;
    else launcher_binds_set_zapper(m->nes_zapper_mouse, m->nes_zapper_crosshair);
}

// Choosing a patch also switches it on, and an empty or null path switches it off.
void launcher_model_set_rom_patch(LauncherModel* m, const char* path) {
    if (!m || !m->info.offer_rom_patch) return;
    copy_text(m->settings.rom_patch_path, path);
    m->settings.rom_patch_enabled = m->settings.rom_patch_path[0] ? 1 : 0;
    // The prepared copy belonged to the previous patch, so its path and digest must not outlive
    // the change.
    m->extras.prepared_rom_path[0] = m->extras.prepared_rom_sha1[0] = m->extras.rom_patch_message[0] = '\0';
}

// Unlike the other patch setters this works even when the game offers no patching, so leftover
// settings can still be cleared.
void launcher_model_clear_rom_patch(LauncherModel* m) {
    if (!m) return;
    MorvekLauncherCSettings& s = m->settings;
    s.rom_patch_enabled = 0;
    s.rom_patch_path[0] = s.patched_rom_source[0] = s.patched_rom_sha1[0] = s.patched_rom_crc32[0] = '\0';
    m->extras.prepared_rom_path[0] = m->extras.prepared_rom_sha1[0] = m->extras.rom_patch_message[0] = '\0';
}

void launcher_model_toggle_rom_patch(LauncherModel* m) {
    if (!m || !m->info.offer_rom_patch) return;
    if (!m->settings.rom_patch_path[0]) {
        m->settings.rom_patch_enabled = 0;
        copy_text(m->extras.rom_patch_message, "Select a patch file first.");
        return;
    }
    m->settings.rom_patch_enabled = !m->settings.rom_patch_enabled;
    // Either direction drops the prepared copy, so it has to be prepared again before use.
    m->extras.prepared_rom_path[0] = m->extras.prepared_rom_sha1[0] = '\0';
}

// Returns 1 when there is nothing to patch or the patched copy is ready, and 0 with a message
// otherwise. The steps are ordered so that the cache file is written only after the source, the
// patch and the result have passed their checks.
int32_t launcher_model_prepare_rom_patch(LauncherModel* m) {
    if (!m) return 1;
    MorvekLauncherCSettings& s = m->settings;
    LauncherModel::Extras& x = m->extras;
    auto refuse = [&](const char* why) {
        copy_text(x.rom_patch_message, why);
        return 0;
    };
    if (!m->info.offer_rom_patch || !s.rom_patch_enabled) {
        // Nothing to patch: the game loads the image itself.
        x.prepared_rom_path[0] = x.prepared_rom_sha1[0] = '\0';
        copy_text(s.patched_rom_source, m->image_path);
        s.patched_rom_sha1[0] = s.patched_rom_crc32[0] = '\0';
        return 1;
    }
    const std::string file = m->image_path[0] ? file_name_of(m->image_path) : std::string();
    // The patch is applied only to an image whose status is already 1, so the ROM check has to run
    // before this call.
    if (!m->image_path[0] || x.rom_status != 1 || file.empty())
        return refuse("The source ROM must verify before applying a patch.");
    const char* cache = m->info.rom_patch_cache_dir;
    if (!s.rom_patch_path[0] || !cache || !*cache) return refuse("Patch file or cache directory is unavailable.");
    std::vector<uint8_t> image, patch;
    if (!read_whole(m->image_path, &image) || !read_whole(s.rom_patch_path, &patch))
        return refuse("Could not read the source ROM or patch file.");
    uint8_t* out = nullptr;
    size_t out_size = 0;
    if (!rom_patch_apply(image.data(), image.size(), patch.data(), patch.size(), &out, &out_size))
        return refuse("Patch rejected: wrong source, invalid data, or checksum failure.");
    uint8_t digest[20];
    char patch_hex[41], patched_hex[41];
    morvekui_sha1_compute(patch.data(), patch.size(), digest);
    // The patch digest is turned into text at once, because the same buffer then receives the
    // digest of the patched image.
    morvekui_sha1_hex(digest, patch_hex);
    morvekui_sha1_compute(out, out_size, digest);
    morvekui_sha1_hex(digest, patched_hex);
    // Copying into a vector lets the patcher's buffer be freed here, so the later refusals have
    // nothing to release.
    const std::vector<uint8_t> patched(out, out + out_size);
    std::free(out);
    const char* expected = m->info.rom_patch_expected_sha1;
    // The comparison is case-sensitive, so the expected digest must use the letter case that the
    // hex function writes.
    if (expected && *expected && std::strcmp(expected, patched_hex) != 0)
        return refuse("This executable was built for a different patch release.");
    std::snprintf(s.patched_rom_crc32, sizeof s.patched_rom_crc32, "%08x",
                  morvekui_crc32_compute(patched.data(), patched.size()));
    const size_t slash = std::string(m->image_path).find_last_of("/\\");
    const std::string tail = slash == std::string::npos ? m->image_path : std::string(m->image_path).substr(slash + 1);
    const size_t dot = tail.rfind('.');
    // An extension of up to 12 characters, dot included, is kept; a longer or missing one becomes
    // ".rom".
    const std::string ext = dot != std::string::npos && tail.size() - dot < 13 ? tail.substr(dot) : ".rom";
    const size_t cn = std::strlen(cache);
    const bool sep = cache[cn - 1] == '/' || cache[cn - 1] == '\\';
    // The patch digest in the name gives different patches separate cache files. For "game.sfc" in
    // cache "/c" the result is "/c/game.sfc-", the 40 hex digits, then ".sfc".
    const std::string path = std::string(cache) + (sep ? "" : "/") + file + "-" + patch_hex + ext;
    if (path.size() >= 512) return refuse("The patched-ROM cache path is too long.");
    // Published by one rename over the old cache file, never removed first.
    morvek_atomic_file* f = morvek_atomic_file_begin(path.c_str(), LAUNCHER_PATCH_TARGET_MAX);
    if (!f) return refuse("Could not write the patched-ROM cache.");
    if (!morvek_atomic_file_write(f, patched.data(), patched.size())) {
        morvek_atomic_file_abort(f);
        return refuse("Could not write the patched-ROM cache.");
    }
    if (morvek_atomic_file_commit(f) != 1) return refuse("Could not publish the patched-ROM cache.");
    // The prepared path and digests are recorded after the commit, so they describe a file that
    // has been published.
    copy_text(x.prepared_rom_path, path.c_str());
    copy_text(x.prepared_rom_sha1, patched_hex);
    copy_text(s.patched_rom_source, m->image_path);
    copy_text(s.patched_rom_sha1, patched_hex);
    copy_text(x.rom_patch_message, "Patch prepared and checksum-verified.");
    return 1;
}
