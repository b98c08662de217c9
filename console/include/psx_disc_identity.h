// Naming a chosen disc before the console starts: boot serial, region,
// volume id, table of contents with its fingerprint, optional CRC-32 and a
// netplay session's disc expectation; the content digest of the disc data;
// the title's disc roster; and the check against the accepted dumps.
//
// Everything here is stateless except the two accepted lists, which start-up
// assigns once before the first check. Bad or missing images never throw:
// failures come back in result records, flags and message texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace morvek_image {
class ImageReader;
}

namespace PSXMorvekV4 {

struct DiscIdentity {
    bool opened = false;
    bool iso_header = false;
    std::string volume_id;
    std::string serial;  // catalogue form ABCD-12345, or empty
    std::string region;  // "NTSC-U", "PAL", "NTSC-J" or empty
    bool expected_serial_given = false;
    bool serial_matches = false;
    bool crc_computed = false;
    uint32_t crc32 = 0;
    bool crc_check_requested = false;
    bool crc_matches = false;
    bool via_cue = false;
    bool cue_fallback = false;
    bool redirected_to_cue = false;
    bool toc_opened = false;
    int32_t track_count = 0;
    uint32_t leadout_lba = 0;
    std::string toc_fingerprint;
    bool netplay_ok = true;
    std::string netplay_message;
    std::string error;
};

struct NetplayDiscExpect {
    bool require_full_cue = false;
    int32_t track_count = 0;  // below 1: no requirement
    bool check_leadout = false;
    uint32_t leadout_lba = 0;
    std::string toc_fingerprint;  // empty: no requirement
};

DiscIdentity identify_disc(const std::filesystem::path& image_path, const std::string& expected_serial,
                           uint32_t expected_crc, bool check_crc, bool compute_crc, const NetplayDiscExpect* expect);
void apply_netplay_disc_expect(DiscIdentity& identity, const NetplayDiscExpect& expect);

// Why a disc image that mounts looks cut short, "" when it does not: a track
// file that ends inside a sector, or a data track with fewer sectors than its
// ISO9660 volume says it holds. The mount goes on either way; the guest may
// then stop where the image ends.
std::string disc_image_shortfall(const std::filesystem::path& image_path);

// SHA-256 (64 lower-case hex digits) of the canonical "psxmorvek-toc-v1" text
// of an open reader's table of contents.
std::string disc_toc_fingerprint(const morvek_image::ImageReader& reader);
// SHA-256 of the disc data: the decoded raw sectors of a CHD, else the bytes
// of the data file. True (with an empty digest) for an empty path.
bool disc_content_sha256(const std::filesystem::path& disc_path, std::string* digest_out, std::string* error_out);

// ---- disc roster --------------------------------------------------------

std::string disc_roster_key(std::filesystem::path path);
int disc_roster_index(const std::vector<std::filesystem::path>& roster, const std::filesystem::path& path);
std::string disc_roster_serial_key(const std::string& serial);
std::string disc_roster_serial_list(const std::vector<std::string>& serials);
std::vector<std::filesystem::path> disc_roster_program_subset(const std::vector<std::filesystem::path>& roster,
                                                              const std::vector<int>& program_discs);
std::string disc_roster_expected_serial(const std::vector<std::filesystem::path>& roster,
                                        const std::vector<std::string>& serials, const std::vector<int>& program_discs,
                                        const std::filesystem::path& disc_path, const std::string& default_serial);

// ---- required-disc checks ------------------------------------------------

std::vector<std::string>& required_disc_sha256();
std::vector<std::string>& required_disc_fps();
bool required_disc_content_matches(const std::filesystem::path& disc_path,
                                   const std::vector<std::string>& accepted_digests, std::string* error_out,
                                   const std::vector<std::string>& accepted_fingerprints);
bool required_original_disc_matches(const std::filesystem::path& disc_path, std::string* error_out);

}  // namespace PSXMorvekV4
