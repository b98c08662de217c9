// Writes small but complete PS1 disc images: an ISO9660 volume with its
// files, as 2,048-byte user-data sectors (.iso) and as raw 2,352-byte Mode 2
// sectors with sync, header, subheader, EDC and ECC (.bin/.cue), optionally
// followed by a CD audio track. Used by the mkdisc tool and by the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace disc_fixture {

struct FileSpec {
    std::string path;  // "NAME.EXT" or "DIR/NAME.EXT" (one folder level)
    std::vector<uint8_t> data;
};

struct PlacedFile {
    std::string path;  // as given
    uint32_t lba = 0;
    uint32_t size = 0;
    bool is_directory = false;
};

struct IsoImage {
    std::vector<uint8_t> sectors;  // 2,048 bytes per sector
    std::vector<uint8_t> submodes;  // XA submode of each sector in raw form
    std::vector<PlacedFile> placed;  // every file and directory, root first
    uint32_t root_lba = 0;
    uint32_t root_size = 0;
    uint32_t sector_count() const { return uint32_t(sectors.size() / 2048); }
    uint8_t* sector(uint32_t lba) { return sectors.data() + size_t(lba) * 2048; }
};

// Lays out an ISO9660 volume. Names are raised to upper case; files get the
// ";1" version suffix. False with a reason for names that do not fit.
bool build_iso(const std::string& volume_id, const std::vector<FileSpec>& files, IsoImage* out, std::string* error);

// CD-ROM EDC (the sector CRC-32) and the P/Q Reed-Solomon parity.
uint32_t edc_compute(const uint8_t* data, size_t len);
void ecc_generate(uint8_t* sector);  // fills bytes 2076-2351 from bytes 12-2075

void encode_mode1(uint32_t lba, const uint8_t* user2048, uint8_t* out2352);
void encode_mode2_form1(uint32_t lba, const uint8_t subheader[4], const uint8_t* user2048, uint8_t* out2352);
void encode_mode2_form2(uint32_t lba, const uint8_t subheader[4], const uint8_t* user2324, uint8_t* out2352);

// The ISO volume as raw Mode 2 Form 1 sectors.
std::vector<uint8_t> iso_to_raw_mode2(const IsoImage& iso);

// `sectors` sectors of 16-bit stereo PCM: a sine of `hz` on the left and a
// sine of 2 x `hz` on the right.
std::vector<uint8_t> make_tone_pcm(uint32_t sectors, double hz);

// A tiny PS-X EXE (header plus a 2,048-byte body that loops forever) and a
// SYSTEM.CNF booting `exe_name`.
std::vector<uint8_t> make_demo_exe(uint32_t load_address = 0x80010000u);
std::string make_system_cnf(const std::string& exe_name);

struct DiscSet {
    std::string iso_path, data_bin_path, audio_bin_path, cue_path;
};

// Writes <dir>/<base>.iso, <base>.bin, <base> (Track 2).bin (when audio is
// given) and <base>.cue. The audio track stores a 2-second INDEX 00 region of
// silence before its INDEX 01. `postgap_sectors` more sectors of the data
// track follow its files in the cue sheet only (a POSTGAP: they read as
// zeros), so a full-length disc costs no more than a small one.
bool write_disc_set(const std::string& dir, const std::string& base, const IsoImage& iso,
                    const std::vector<uint8_t>& audio_pcm, DiscSet* out, std::string* error,
                    uint32_t postgap_sectors = 0);

// Writes the set's sectors to `path` as a raw reader dumps them, 2,448 bytes each: the
// 2,352-byte sector and 96 bytes of interleaved P-W subchannel, whose Q
// channel gives each sector's track, index and times (with its CRC). The
// data track comes first, then the audio track when the set has one.
bool write_raw_2448_dump(const DiscSet& set, const std::string& path, uint32_t* sectors, std::string* error);

// Loads every regular file of a folder (and of its direct subfolders) as
// FileSpecs.
bool load_folder(const std::string& folder, std::vector<FileSpec>* files, std::string* error);

}  // namespace disc_fixture
