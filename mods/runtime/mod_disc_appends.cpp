// The plug-in services that append behind the disc: a data extent, and audio
// tracks from a plug-in's resources or from the image's own audio.
#include "mod_disc.h"

namespace PSXMorvekV4 {

namespace {
bool (*g_resource)(const char*, const uint8_t**, uint64_t*) = nullptr;

// Fails until a source has been set, and also when the source reports success but leaves the data
// pointer null.
bool resource(const char* id, const uint8_t** data, uint64_t* size) {
    return id && *id && g_resource && g_resource(id, data, size) && *data;
}
}  // namespace

void mod_disc_set_resource_source(bool (*find)(const char*, const uint8_t**, uint64_t*)) { g_resource = find; }

}  // namespace PSXMorvekV4

using namespace PSXMorvekV4;

int psx_mod_append_disc_extent(const char* id, uint64_t offset, uint32_t sectors, uint32_t* start) {
    // Cleared before any check, so a refused call leaves 0 in *start.
    if (start) *start = 0;
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    if (!start || !mod_disc_append_open() || !sectors || !resource(id, &data, &size)) return 0;
    // The first test keeps size - offset from wrapping. Three sectors need 7,008 bytes, so a
    // resource of 8,000 with offset 1,000 leaves 7,000 and is refused.
    if (offset > size || size - offset < uint64_t(sectors) * 2336) return 0;
    const uint32_t at = mod_disc_append_extent(data + offset, size_t(size - offset), sectors);
    *start = at;
    return at ? 1 : 0;
}

int psx_mod_append_cdda_tracks(const PSXModCddaTrackSource* tracks, uint32_t count, uint32_t* starts,
                               uint32_t* counts) {
    // An out-of-range count returns before the output arrays are touched.
    if (count < 1 || count > 98 || !starts || !counts) return 0;
    for (uint32_t i = 0; i < count; ++i) starts[i] = counts[i] = 0;
    // The mark that undo cuts back to, making the call all or nothing: if the third track fails,
    // the first two go as well.
    const size_t before = mod_disc_audio_track_count();
    // The limit covers earlier calls too: with 90 tracks present, 8 more fit and 9 are refused.
    if (!mod_disc_append_open() || !tracks || before + count > 98) return 0;
    auto undo = [&] {
        mod_disc_truncate_audio(before);
        for (uint32_t i = 0; i < count; ++i) starts[i] = counts[i] = 0;
        return 0;
    };
    for (uint32_t i = 0; i < count; ++i) {
        const PSXModCddaTrackSource& t = tracks[i];
        // Without a resource the image's own track is taken whole, so an offset or length is
        // refused.
        if (!t.resource) {
            if (t.offset || t.sectors || !mod_disc_append_image_track(int(t.disc_track), &starts[i], &counts[i]))
                return undo();
            continue;
        }
        const uint8_t* data = nullptr;
        uint64_t size = 0;
        if (t.disc_track || !t.sectors || !resource(t.resource, &data, &size) || t.offset > size ||
            size - t.offset < uint64_t(t.sectors) * 2352)
            return undo();
        const uint32_t at = mod_disc_append_audio(data + t.offset, t.sectors, 0);
        if (!at) return undo();
        starts[i] = at;
        counts[i] = t.sectors;
    }
    return 1;
}
