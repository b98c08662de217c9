// A build may accept only the dumps it was made from: the layout stage
// compares the TOC fingerprint (cheap: one sector and the track table), the
// content stage the full-disc digest. A wrong layout is refused before the
// disc is hashed.
#include "psx_disc_identity.h"

#include "disc/disc_names.h"
#include "morvek_image.h"
#include "psx_disc_path.h"

#include <algorithm>
#include <cstring>

namespace PSXMorvekV4 {

// A disc is checked against two process-wide lists, one of content digests and one of layout
// fingerprints. Both are function-local statics handed out by mutable reference, so whatever fills
// them must do so before required_original_disc_matches runs. That call passes them to
// required_disc_content_matches, which skips the stage of an empty list and accepts any disc when
// both are empty.
std::vector<std::string>& required_disc_sha256() {
    static std::vector<std::string> list;
    return list;
}

std::vector<std::string>& required_disc_fps() {
    static std::vector<std::string> list;
    return list;
}

// With both lists filled the disc must pass both stages. On refusal error_out, if given, receives
// the message; on success it is left untouched.
bool required_disc_content_matches(const std::filesystem::path& disc_path,
                                   const std::vector<std::string>& accepted_digests, std::string* error_out,
                                   const std::vector<std::string>& accepted_fingerprints) {
    if (accepted_digests.empty() && accepted_fingerprints.empty()) return true;
    auto refuse = [&](const std::string& text) {
        if (error_out) *error_out = text;
        return false;
    };
    auto listed = [](const std::vector<std::string>& list, const std::string& v) {
        return std::find(list.begin(), list.end(), v) != list.end();
    };
    static const char kSelect[] = "Select the original supported disc image.";
    if (!accepted_fingerprints.empty()) {
        const std::string cannot = std::string("Cannot verify the required original disc layout. ") + kSelect;
        if (disc_path.empty()) return refuse(cannot);
        const DiscPathResolution res = resolve_disc_path(disc_path);
        morvek_image::ImageReader r;
        uint8_t pvd[2048];
        // The order matters: the reader must be open before sector 16 is read, and pvd holds data
        // only after that read succeeds.
        if (!r.Open(morvek_image::path_to_utf8(res.mount_path)) || !r.ReadSector(16, pvd) ||
            !disc_is_primary_volume_descriptor(pvd))
            return refuse(cannot);
        if (!listed(accepted_fingerprints, disc_toc_fingerprint(r)))
            return refuse(
                "Unsupported disc layout. Use the original disc and track layout; apply changes through Mods.");
        // With no digests listed, a matching layout is enough and the disc is not hashed.
        if (accepted_digests.empty()) return true;
    }
    const std::string cannot = "Cannot verify the required original disc. ";
    if (disc_path.empty()) return refuse(cannot + kSelect);
    std::string digest, why;
    // The hashing step's own reason is shown when it gives one; otherwise the user is asked to
    // pick another image.
    if (!disc_content_sha256(disc_path, &digest, &why))
        return refuse(cannot + (why.empty() ? std::string(kSelect) : why));
    if (listed(accepted_digests, digest)) return true;
    // The computed digest is part of the message, so it can be compared with the accepted ones.
    return refuse("Unsupported disc image. Use the verified original disc; apply changes through Mods. Disc SHA-256: " +
                  digest);
}

bool required_original_disc_matches(const std::filesystem::path& disc_path, std::string* error_out) {
    return required_disc_content_matches(disc_path, required_disc_sha256(), error_out, required_disc_fps());
}

}  // namespace PSXMorvekV4
