// Turns the disc a user chose (a cue sheet, one track file of a dump, a
// single raw image or a CHD) into what the drive mounts, and words a message
// when the choice was changed or cannot be used.
#pragma once

#include <filesystem>
#include <string>

namespace PSXMorvekV4 {

struct DiscPathResolution {
    std::filesystem::path requested_path;
    std::filesystem::path mount_path;
    std::filesystem::path data_file_path;
    bool via_cue = false;
    bool redirected_to_cue = false;
    bool cue_fallback = false;
    std::string message;  // UTF-8; empty when there is nothing to say
    std::string cue_problem;  // why a cue sheet was not used ("line 3: ..."), with cue_fallback
};

// Never fails; file-system errors count as missing files or folders.
DiscPathResolution resolve_disc_path(const std::filesystem::path& chosen);

}  // namespace PSXMorvekV4
