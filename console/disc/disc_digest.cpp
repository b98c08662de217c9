// The two names of a disc image that do not depend on file names: the TOC
// fingerprint (layout) and the content digest (data). Both texts are stored
// in title configurations and sent to netplay peers, so their form is fixed.
#include "psx_disc_identity.h"

#include "morvek_image.h"
#include "psx_disc_path.h"
#include "psx_host_hash.h"

#include <cstring>
#include <sstream>

namespace PSXMorvekV4 {

using morvek_image::ImageReader;

static std::string hex_of(const uint8_t digest[32]) {
    char hex[65];
    psx_sha256_hex(digest, hex);
    return std::string(hex, 64);
}

std::string disc_toc_fingerprint(const ImageReader& reader) {
    int n = reader.TrackCount();
    if (n < 1) n = 1;
    std::ostringstream t;
    t << "psxmorvek-toc-v1\n";
    t << "tracks=" << n << "\n";
    t << "leadout=" << reader.GetSectorCount() << "\n";
    for (int i = 1; i <= n; ++i) {
        // A track number the reader does not know reads as 0 throughout.
        t << "t=" << i << ",a=" << (reader.TrackIsAudio(i) ? 1 : 0) << ",start=" << reader.TrackStartLBA(i)
          << ",pregap=" << reader.TrackPregapLBA(i) << "\n";
    }
    const std::string text = t.str();
    uint8_t d[32];
    psx_sha256_compute(text.data(), text.size(), d);
    return hex_of(d);
}

bool disc_content_sha256(const std::filesystem::path& disc_path, std::string* digest_out, std::string* error_out) {
    if (digest_out) digest_out->clear();
    if (disc_path.empty()) return true;
    const DiscPathResolution res = resolve_disc_path(disc_path);
    auto refuse = [&](const std::string& text) {
        if (error_out) *error_out = text;
        return false;
    };
    uint8_t d[32];
    if (morvek_image::path_has_extension_ci(res.mount_path, ".chd")) {
        const std::string mount = morvek_image::path_to_utf8(res.mount_path);
        ImageReader r;
        if (!r.Open(mount)) return refuse("cannot decode image fingerprint: " + mount);
        vmod_sha256_ctx ctx;
        psx_sha256_init(&ctx);
        uint8_t sector[morvek_image::kRawSectorSize];
        for (uint32_t lba = 0; lba < r.GetSectorCount(); ++lba) {
            if (!r.ReadRawSector(lba, sector)) return refuse("cannot finish decoding image fingerprint: " + mount);
            psx_sha256_update(&ctx, sector, sizeof sector);
        }
        psx_sha256_final(&ctx, d);
    } else {
        const std::string data = morvek_image::path_to_utf8(res.data_file_path);
        const PsxFileHashResult h = psx_sha256_file(data.c_str(), d);
        if (h == PSX_FILE_HASH_UNAVAILABLE) return refuse("cannot fingerprint image: " + data);
        if (h != PSX_FILE_HASH_OK) return refuse("cannot finish fingerprinting image: " + data);
    }
    if (digest_out) *digest_out = hex_of(d);
    return true;
}

}  // namespace PSXMorvekV4
