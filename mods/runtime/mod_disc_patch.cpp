// The committed plan's disc writes and overlays, indexed by sector and
// applied to every sector the drive delivers, and the extents and audio
// tracks plug-ins append behind the disc.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "mod_disc.h"
#include "mod_runtime_state.h"
#include "morvek_image.h"
#include "psx_iso.h"

namespace PSXMorvekV4 {

namespace {

using Extent = ModDiscState::Extent;
using AudioTrack = ModDiscState::AudioTrack;
using BytePatch = ModDiscState::BytePatch;
using Index = ModDiscState::Index;
using DiscMods = ModDiscState;

DiscMods& dm() { return mod_runtime_state().disc; }

// A stored sector is a raw one without its first 16 bytes, the sync pattern and header; the user
// area starts 8 bytes into it.
constexpr uint32_t kStored = 2336, kRaw = 2352, kUser = 2048;

const PsxIsoModOps kIsoOps = {
    .read_extent = mod_runtime_read_disc_extent,
    .patch_sector = mod_runtime_patch_disc_sector,
    .raw_patched = [](uint32_t lba) -> int {
        const DiscMods& d = dm();
        return d.raw_writes.count(lba) || d.raw_overlays.count(lba) ? 1 : 0;
    },
    .sector_count = mod_runtime_disc_sector_count,
    .extent_start = mod_runtime_disc_extent_start,
    .cdda_track_count = mod_runtime_cdda_track_count,
    .cdda_track_start = mod_runtime_cdda_track_start,
    .read_cdda = mod_runtime_read_cdda_sector,
};

bool has_content(const DiscMods& d) {
    return !d.writes.empty() || !d.byte_patches.empty() || !d.overlays.empty() || !d.extents.empty() ||
           !d.tracks.empty();
}

// The drive consults the table only while there is something to blend in.
void attach() {
    // Has to run after each change to enabled or to the content, since the drive holds either the
    // table or null until the next call.
    const DiscMods& d = dm();
    psx_iso_attach_mods(d.enabled && has_content(d) ? &kIsoOps : nullptr);
}

uint8_t bcd(uint32_t v) { return uint8_t((v / 10) * 16 + v % 10); }

// Writes that start in the sector and lie wholly inside the buffer: the
// guard over all first, then the bytes. False when a guard failed.
bool apply_writes(DiscMods& d, const Index& index, uint32_t lba, uint8_t* buf, uint64_t start, uint64_t end) {
    const auto it = index.find(lba);
    if (it == index.end()) return true;
    for (uint32_t i : it->second) {
        const ModResolution::Write& w = d.writes[i];
        // A write that runs past the buffer is skipped whole: 8 bytes at user offset 2044 end at
        // 2052 and are not applied to sector 0. Both loops need the same test, or the second would
        // write bytes the first had not guarded.
        if (w.offset < start || w.offset + w.expected.size() > end) continue;
        if (std::memcmp(buf + (w.offset - start), w.expected.data(), w.expected.size()) != 0) {
            std::fprintf(stderr,
                         "psxmorvek: disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; disc "
                         "overlay disabled)\n",
                         d.fingerprint.c_str(), lba, size_t(w.offset - start));
            std::fflush(stderr);
            // From here on patch() returns at once for every sector, and the two pass functions
            // report false, so mod reads fail as well.
            d.disabled = true;
            return false;
        }
    }
    for (uint32_t i : it->second) {
        const ModResolution::Write& w = d.writes[i];
        if (w.offset < start || w.offset + w.expected.size() > end) continue;
        uint8_t* at = buf + (w.offset - start);
        // With fields present, only those bytes change; the others in the guarded range keep what
        // the buffer holds.
        if (w.fields.empty()) std::memcpy(at, w.replace.data(), w.replace.size());
        for (const auto& f : w.fields) std::memcpy(at + f.offset, f.bytes.data(), f.bytes.size());
    }
    return true;
}

void apply_overlays(const DiscMods& d, const Index& index, uint32_t lba, uint8_t* buf, uint64_t start, uint64_t end) {
    const auto it = index.find(lba);
    if (it == index.end()) return;
    for (uint32_t j : it->second) {
        const ModResolution::Overlay& o = d.overlays[j];
        // An overlay may span sectors and is clipped to the part in this one: 16 bytes at user
        // offset 2040 put 8 at the end of sector 0 and 8 at the start of sector 1.
        const uint64_t lo = std::max(start, o.offset), hi = std::min(end, o.offset + o.bytes.size());
        if (lo < hi) std::memcpy(buf + (lo - start), o.bytes.data() + (lo - o.offset), size_t(hi - lo));
    }
}

void patch(DiscMods& d, uint32_t lba, int raw, uint8_t* buf, uint32_t len) {
    if (!d.ready || d.disabled || !buf || !len) return;
    // Offsets count from the start of the disc in sectors of len bytes, so len must be 2,048 for
    // user data and 2,352 for raw, the sizes the indexes were built with.
    const uint64_t start = uint64_t(lba) * len, end = start + len;
    if (!raw) {
        // Order decides who wins: byte patches land before the guards run, so expected bytes are
        // compared with the repointed record, and overlays land last, over everything else.
        for (const BytePatch& p : d.byte_patches) {
            const uint64_t lo = std::max(start, p.address), hi = std::min(end, p.address + p.bytes.size());
            if (lo < hi) std::memcpy(buf + (lo - start), p.bytes.data() + (lo - p.address), size_t(hi - lo));
        }
        if (apply_writes(d, d.user_writes, lba, buf, start, end))
            apply_overlays(d, d.user_overlays, lba, buf, start, end);
        return;
    }
    if (!apply_writes(d, d.raw_writes, lba, buf, start, end)) return;
    apply_overlays(d, d.raw_overlays, lba, buf, start, end);
    // Mode 2 form 1 carries user data the user records also address.
    if (len >= 24 + kUser && buf[15] == 2 && !(buf[18] & 0x20)) patch(d, lba, 0, buf + 24, kUser);
}

void file_under(Index& index, uint32_t key, uint32_t pos) { index[key].push_back(pos); }

// Opens the disc the appends extend: the derived disc when there is one.
bool open_disc(const DiscMods& d, morvek_image::ImageReader& r) {
    const std::filesystem::path& p = d.effective.empty() ? d.measured : d.effective;
    return !p.empty() && r.Open(p.string().c_str());
}

}  // namespace

void mod_disc_clear() {
    DiscMods& d = dm();
    const bool enabled = d.enabled;
    // Resets everything but the enabled switch; the extents' owned buffers go with it, and
    // attach() then takes the table away from the drive.
    d = DiscMods{};
    d.enabled = enabled;
    attach();
}

void mod_disc_install(const ModResolution& plan, const std::filesystem::path& measured,
                      const std::filesystem::path& effective) {
    DiscMods& d = dm();
    d.writes.clear();
    d.overlays.clear();
    d.raw_writes.clear();
    d.user_writes.clear();
    d.raw_overlays.clear();
    d.user_overlays.clear();
    d.extents.clear();
    d.tracks.clear();
    d.byte_patches.clear();
    d.owned.clear();
    d.extent_start = 0;
    d.fingerprint = plan.fingerprint;
    d.measured = measured;
    d.effective = effective;
    for (const auto& w : plan.writes) {
        if (w.target == ModPatchTarget::main_exe) continue;
        // The indexes hold positions in d.writes, not in plan.writes, because entries for main_exe
        // are left out.
        const uint32_t pos = uint32_t(d.writes.size());
        d.writes.push_back(w);
        if (w.target == ModPatchTarget::disc_raw) file_under(d.raw_writes, uint32_t(w.offset / kRaw), pos);
        else file_under(d.user_writes, uint32_t(w.offset / kUser), pos);
    }
    for (const auto& o : plan.overlays) {
        if (o.target == ModPatchTarget::main_exe) continue;
        const uint32_t pos = uint32_t(d.overlays.size());
        d.overlays.push_back(o);
        // An empty payload touches no sector (its last sector would underflow).
        if (o.bytes.empty()) continue;
        const uint64_t size = o.target == ModPatchTarget::disc_raw ? kRaw : kUser;
        Index& index = o.target == ModPatchTarget::disc_raw ? d.raw_overlays : d.user_overlays;
        // An overlay is filed under each sector it touches: 200 bytes at user offset 4000 end at
        // 4199, so sectors 1 and 2. Writes are filed under their first sector alone.
        for (uint64_t s = o.offset / size; s <= (o.offset + o.bytes.size() - 1) / size; ++s)
            file_under(index, uint32_t(s), pos);
    }
    d.ready = true;
    attach();
}

void mod_runtime_enable_disc_patches() {
    dm().enabled = true;
    attach();
}

const std::filesystem::path& mod_runtime_effective_disc() { return dm().effective; }
const std::filesystem::path& mod_disc_measured_path() { return dm().measured; }
bool mod_disc_overlay_disabled() { return dm().disabled; }

// The plan in force (empty when none): it keys the resident pack cache.
const std::string& mod_runtime_fingerprint() { return dm().fingerprint; }

uint32_t mod_runtime_disc_extent_start() {
    const DiscMods& d = dm();
    return d.enabled && !d.extents.empty() ? d.extent_start : 0;
}

uint32_t mod_runtime_disc_sector_count(uint32_t image_count) {
    const DiscMods& d = dm();
    if (!d.enabled || d.extents.empty() || !d.extent_start) return image_count;
    // Extents are appended end to end, so the last one reaches furthest.
    return std::max(image_count, d.extents.back().start + d.extents.back().count);
}

int mod_runtime_read_disc_extent(uint32_t lba, int raw, uint8_t* buf, uint32_t len) {
    const DiscMods& d = dm();
    if (!d.enabled || !buf || len < (raw ? kRaw : kUser)) return 0;
    for (const Extent& e : d.extents) {
        if (lba < e.start || lba - e.start >= e.count) continue;
        const uint8_t* s = e.data + size_t(lba - e.start) * kStored;
        if (!raw) {
            std::memcpy(buf, s + 8, kUser);
            return 1;
        }
        static const uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
        std::memcpy(buf, kSync, 12);
        // Header addresses run 150 sectors ahead of the LBA: LBA 16 gives 166, which is 00:02:16.
        const uint32_t t = lba + 150;
        buf[12] = bcd(t / 4500);
        buf[13] = bcd(t / 75 % 60);
        buf[14] = bcd(t % 75);
        buf[15] = 2;
        std::memcpy(buf + 16, s, kStored);
        return 1;
    }
    return 0;
}

void mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* buf, uint32_t len) {
    DiscMods& d = dm();
    if (d.enabled) patch(d, lba, raw, buf, len);
}

int mod_runtime_cdda_track_count() {
    const DiscMods& d = dm();
    // Appended audio tracks are numbered from 2, so the count adds one for track 1.
    return d.enabled && !d.tracks.empty() ? int(d.tracks.size()) + 1 : 0;
}

uint32_t mod_runtime_cdda_track_start(int track) {
    const DiscMods& d = dm();
    if (!d.enabled || d.tracks.empty()) return 0;
    // Track 0 asks for the end of the last track; track 1 yields 0 like any unknown number.
    if (track == 0) return d.tracks.back().start + d.tracks.back().count;
    if (track < 2 || size_t(track - 2) >= d.tracks.size()) return 0;
    return d.tracks[size_t(track - 2)].start;
}

// Returns 1 when buf was filled, 2 when the caller must read *image_lba from the image instead,
// and 0 when no appended track holds the sector. A track at 150 with source 20000 maps 160 to
// 20010.
int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t* buf, uint32_t len, uint32_t* image_lba) {
    const DiscMods& d = dm();
    if (!buf || len < kRaw || !image_lba || !d.enabled || d.tracks.empty()) return 0;
    for (const AudioTrack& t : d.tracks) {
        if (lba < t.start || lba - t.start >= t.count) continue;
        if (t.data) {
            std::memcpy(buf, t.data + size_t(lba - t.start) * kRaw, kRaw);
            return 1;
        }
        *image_lba = lba - t.start + t.source_lba;
        return 2;
    }
    return 0;
}

void mod_disc_set_append_open(bool open) { dm().append_open = open; }

// Keeps the pointer without copying, so data must stay valid as long as the extent is listed.
// Returns the first sector of the extent, or 0 when refused.
uint32_t mod_disc_append_extent(const uint8_t* data, size_t size, uint32_t count) {
    DiscMods& d = dm();
    if (!d.append_open || !data || !count || size / kStored < count) return 0;
    uint32_t start;
    if (d.extents.empty()) {
        morvek_image::ImageReader r;
        // The extent becomes one more track, and a disc has at most 99.
        if (!open_disc(d, r) || r.TrackCount() > 98 || r.GetSectorCount() == 0) return 0;
        start = r.GetSectorCount();
    } else {
        start = d.extents.back().start + d.extents.back().count;
    }
    // Keeps the last header address at or below 449999, which is 99:59:74, the largest that
    // two-digit minutes can hold.
    if (uint64_t(start) + count + 150 > 450000) return 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* s = data + size_t(i) * kStored;
        // Both subheader copies must agree in each sector; the check comes before any state
        // changes, so a refusal leaves nothing behind.
        if (std::memcmp(s, s + 4, 4) != 0) return 0;
    }
    if (d.extents.empty()) d.extent_start = start;
    d.extents.push_back({start, count, data});
    attach();
    return start;
}

// Audio positions form their own run from 150 and do not follow the data extents. Null data marks
// a track read from the image at source_lba.
uint32_t mod_disc_append_audio(const uint8_t* data, uint32_t count, uint32_t source_lba) {
    DiscMods& d = dm();
    if (!d.append_open || !count || d.tracks.size() >= 98) return 0;
    const uint32_t start = d.tracks.empty() ? 150 : d.tracks.back().start + d.tracks.back().count;
    if (uint64_t(start) + count + 150 >= 450000) return 0;
    d.tracks.push_back({start, count, source_lba, data});
    attach();
    return start;
}

bool mod_disc_append_image_track(int track, uint32_t* start, uint32_t* count) {
    DiscMods& d = dm();
    morvek_image::ImageReader r;
    if (!start || !count || !d.append_open || !open_disc(d, r)) return false;
    if (track < 1 || track > r.TrackCount() || !r.TrackIsAudio(track)) return false;
    const uint32_t from = r.TrackStartLBA(track);
    // Stops at the next track's pregap so that its gap is not taken along; the last track runs to
    // the end of the image.
    const uint32_t to = track < r.TrackCount() ? r.TrackPregapLBA(track + 1) : r.GetSectorCount();
    if (to <= from) return false;
    const uint32_t at = mod_disc_append_audio(nullptr, to - from, from);
    if (!at) return false;
    *start = at;
    *count = to - from;
    return true;
}

bool mod_disc_append_open() { return dm().append_open; }

// Unlike mod_runtime_patch_disc_sector, this ignores enabled, so mod reads can see the patches
// before the drive does. False means a guard has failed, on this sector or an earlier one.
bool mod_disc_user_pass(uint32_t lba, uint8_t* buf) {
    DiscMods& d = dm();
    patch(d, lba, 0, buf, kUser);
    return !d.disabled;
}

bool mod_disc_raw_pass(uint32_t lba, uint8_t* buf) {
    DiscMods& d = dm();
    patch(d, lba, 1, buf, kRaw);
    return !d.disabled;
}

const uint8_t* mod_disc_extent_sector(uint32_t lba) {
    for (const Extent& e : dm().extents)
        if (lba >= e.start && lba - e.start < e.count) return e.data + size_t(lba - e.start) * kStored;
    return nullptr;
}

uint32_t mod_disc_next_free_lba(uint32_t image_count) {
    const DiscMods& d = dm();
    return d.extents.empty() ? image_count : d.extents.back().start + d.extents.back().count;
}

bool mod_disc_replace_extent(uint32_t start, std::vector<uint8_t> sectors, uint64_t record, const uint8_t field[16]) {
    DiscMods& d = dm();
    if (!d.append_open || sectors.empty() || sectors.size() % kStored) return false;
    // Passing start as the image count makes this hold trivially while there are no extents;
    // afterwards start must be the end of the last one.
    if (start != mod_disc_next_free_lba(start)) return false;
    const uint64_t lo = record, hi = record + 16;
    BytePatch* same = nullptr;
    for (BytePatch& p : d.byte_patches) {
        if (p.address >= hi || p.address + p.bytes.size() <= lo) continue;
        // The same 16-byte field may be replaced again, but a partial overlap is refused before
        // anything has changed.
        if (p.address != lo || p.bytes.size() != 16) return false;
        same = &p;
    }
    // The vector lives on the heap under a unique_ptr, so the pointer kept in the extent stays
    // valid when owned grows.
    auto image = std::make_unique<std::vector<uint8_t>>(std::move(sectors));
    if (d.extents.empty()) d.extent_start = start;
    d.extents.push_back({start, uint32_t(image->size() / kStored), image->data()});
    d.owned.push_back(std::move(image));
    if (same) same->bytes.assign(field, field + 16);
    else d.byte_patches.push_back({lo, ModBytes(field, field + 16)});
    attach();
    return true;
}

size_t mod_disc_audio_track_count() { return dm().tracks.size(); }

// With mod_disc_audio_track_count this gives a way to undo: note the count, append, then cut back
// to it. A larger count changes nothing.
void mod_disc_truncate_audio(size_t count) {
    DiscMods& d = dm();
    if (count < d.tracks.size()) d.tracks.resize(count);
    attach();
}

// Drops the appends but keeps the plan's writes and overlays. Extents go before owned, whose
// buffers they may point into.
void mod_disc_clear_appends() {
    DiscMods& d = dm();
    d.extents.clear();
    d.tracks.clear();
    d.byte_patches.clear();
    d.owned.clear();
    d.extent_start = 0;
    attach();
}

}  // namespace PSXMorvekV4
