// Disc images: cue sheets, the flat 2,352-byte sector space over the track
// files of one image, and ISO9660 access on top of it.
//
// Every user builds its own ImageReader; readers share nothing and use no
// locks. Bad image content never throws and is never logged: failures come
// back as false / 0 / empty results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace morvek_chd {
struct chd_file;
}

namespace morvek_image {

// ---------------------------------------------------------------- cue sheets

struct CueFile {
    std::string name;  // as written in the sheet, without quotes
    std::filesystem::path path;  // resolved by resolve_cue_relative_file
    bool binary = false;  // type word is BINARY (ASCII case ignored)
    bool present = false;  // path exists and is not a folder
    bool folder = false;  // path names a folder
    // The name tries to leave the sheet's folder (absolute, drive, network
    // or ".." name). Such an entry is never opened; `path` stays empty.
    bool refused = false;
};

struct CueTrack {
    int32_t number = 0;
    bool audio = false;
    size_t file_index = 0;
    uint32_t index1 = 0;
    uint32_t index0 = 0;
    bool has_index0 = false;
    uint32_t pregap = 0;
    uint32_t postgap = 0;
    uint32_t sector_size = 0;  // 2352, 2048, 2336, or 0 when not stated
};

struct CueSheet {
    bool valid = true;
    bool opened = false;
    std::string why;  // the first reason it is not opened or not valid, for the player
    std::vector<CueFile> files;
    std::vector<CueTrack> tracks;

    bool usable() const;
    bool has_non_binary_file() const;
    bool has_refused_file() const;
    size_t data_file_index() const;
};

CueSheet parse_cue_sheet(const std::filesystem::path& cue_path);

// Resolves one FILE name inside `cue_folder`. Names that would leave the
// folder give an empty path (see cue_name_refusal).
std::filesystem::path resolve_cue_relative_file(const std::filesystem::path& cue_folder, const std::string& name);

// Empty when a cue FILE name may be resolved inside the sheet's folder;
// otherwise the reason it is refused, for the user.
std::string cue_name_refusal(const std::string& name);

bool path_has_extension_ci(const std::filesystem::path& path, const char* ext);

// UTF-8 text <-> path, the same on every platform.
std::filesystem::path path_from_utf8(const std::string& text);
std::string path_to_utf8(const std::filesystem::path& path);

// ------------------------------------------------------------- image reader

enum morvek_image_view : int {
    view_cooked = 0,  // 2,048 user-data bytes
    view_raw = 1,  // the whole 2,352-byte sector
    view_mode2 = 2,  // 2,336 bytes from offset 16 (mode 2 sectors)
    view_form2 = 3,  // 2,324 bytes from offset 24 (mode 2 form 2 sectors)
};

constexpr uint32_t kRawSectorSize = 2352;
constexpr uint32_t kUserSectorSize = 2048;

struct ImageTrack {
    int32_t number = 0;
    bool audio = false;
    uint32_t start_lba = 0;  // INDEX 01
    uint32_t pregap_lba = 0;  // first LBA that belongs to the track
};

struct BinSegment {
    std::string path;  // UTF-8
    std::ifstream stream;
    uint32_t start_lba = 0;
    uint32_t sector_count = 0;
    bool raw = false;
};

struct ImageSpan {
    uint32_t start_lba = 0;
    uint32_t sector_count = 0;
    int32_t file_index = -1;  // -1: a gap that reads as zeros
    uint32_t file_sector = 0;
};

struct ISOFileEntry {
    std::string name;
    uint32_t lba = 0;
    uint32_t size = 0;
    bool is_directory = false;
};

// ------------------------------------------------------------- CHD backend

// The TYPE word of a CHD track (compared exactly, case included).
enum CHDTrackMode : int32_t {
    CHD_MODE1 = 0,  // 2,048 user bytes stored per frame
    CHD_MODE1_RAW = 1,
    CHD_MODE2 = 2,  // 2,336 bytes (subheader onwards) stored
    CHD_MODE2_FORM1 = 3,  // 2,048 user bytes stored
    CHD_MODE2_FORM2 = 4,  // 2,324 user bytes stored
    CHD_MODE2_FORM_MIX = 5,  // 2,336 bytes stored
    CHD_MODE2_RAW = 6,
    CHD_AUDIO = 7,
};

struct CHDExtent {
    uint32_t start_lba = 0;
    uint32_t frame_count = 0;
    uint64_t chd_frame = 0;  // frame of the first sector in the CHD (0 when not stored)
    CHDTrackMode mode = CHD_MODE1;  // gaps carry their track's mode
    bool stored = false;  // false: the sectors read as zeros
};

struct CHDState {
    morvek_chd::chd_file* handle = nullptr;
    uint32_t hunk_bytes = 0;
    uint32_t frames_per_hunk = 0;
    int32_t cached_hunk = -1;
    uint32_t sector_count = 0;
    std::vector<uint8_t> hunk_buffer;
    std::vector<CHDExtent> extents;

    CHDState() = default;
    CHDState(const CHDState&) = delete;
    CHDState& operator=(const CHDState&) = delete;
    ~CHDState();
};

// The raw 2,352-byte sector of `lba` (audio as little-endian samples, like a
// .bin track). Tracks stored with fewer bytes per frame are rebuilt where the
// frame holds everything a raw sector carries (MODE1, MODE2, MODE2_FORM_MIX);
// MODE2_FORM1 and MODE2_FORM2 tracks keep no subheader, so their raw reads
// fail, as for a 2,048-byte-sector image.
bool read_chd_raw(CHDState& state, uint32_t lba, uint8_t* buf, CHDTrackMode* mode_out = nullptr);
// The 2,048 user-data bytes of `lba`.
bool read_chd_user(CHDState& state, uint32_t lba, uint8_t* buf);

class ImageReader {
  public:
    ImageReader();
    ~ImageReader();
    ImageReader(const ImageReader&) = delete;
    ImageReader& operator=(const ImageReader&) = delete;

    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return is_open; }
    // Why the last Open of a CHD image failed (empty otherwise).
    const std::string& OpenError() const { return open_error; }

    uint32_t GetSectorCount() const;
    int TrackCount() const;
    uint32_t TrackStartLBA(int n) const;
    uint32_t TrackPregapLBA(int n) const;
    bool TrackIsAudio(int n) const;
    std::string GetBinPath() const { return bin_path; }
    const ImageSpan* SpanForLBA(uint32_t lba) const;

    bool ReadSector(uint32_t lba, uint8_t* buf);
    bool ReadRawSector(uint32_t lba, uint8_t* buf);
    bool ReadView(uint32_t lba, int view, uint8_t* buf, size_t buf_len);

    static bool FirstFileIsRaw(const std::string& path, bool* raw_out);

    // ISO9660
    bool ParseVolumeDescriptor();
    std::string GetVolumeID() const { return volume_id; }
    uint64_t GetRootDirectory() const { return root_directory; }
    static uint32_t Read733(const uint8_t* bytes);
    static bool ParseDirectoryRecord(const uint8_t* record, ISOFileEntry* entry);
    std::vector<ISOFileEntry> ListFilesByLBA(uint32_t lba, uint32_t size);
    std::vector<ISOFileEntry> ListFiles(const std::string& dir);
    bool FindFile(const std::string& path, ISOFileEntry* entry);
    uint64_t ReadFile(const ISOFileEntry& entry, uint64_t offset, uint8_t* buf, uint64_t len);
    uint64_t ReadFile(const std::string& path, uint8_t* buf, uint64_t len);
    uint64_t GetFileSize(const std::string& path);

    // Subchannel Q position record of an LBA (12 bytes) and the identity
    // digest over the whole image (32 bytes).
    bool ReadSubChannelQ(uint32_t lba, uint8_t* q, bool* flag_out) const;
    bool Identity(uint8_t* digest_out);

    // Fields (kept public: the drive's sector interface and the mod layer
    // read the track table directly).
    bool is_open = false;
    std::string volume_id;
    std::string bin_path;
    uint64_t root_directory = 0;
    std::vector<ImageTrack> tracks;
    std::vector<std::unique_ptr<BinSegment>> files;
    std::vector<ImageSpan> spans;
    uint32_t sector_count = 0;
    std::unique_ptr<CHDState> chd;
    std::string open_error;

  private:
    bool OpenChd(const std::string& path);
};

// Builds the 12-byte subchannel Q record for one position. `index` is 0 or 1.
void build_subq(uint8_t control, int track, int index, uint32_t relative, uint32_t absolute_lba, uint8_t* q);
uint16_t subq_crc(const uint8_t* q10);

}  // namespace morvek_image
