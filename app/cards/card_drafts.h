// The game's card service behind the memory card manager: two editable
// drafts of card files, single saves copied, imported, exported and deleted
// in the drafts, and a draft written back only after verified backups.
//
// A save is never lost: the disk file changes only on save, by atomic
// replace (the old card or the new, never a mix), and only once the card
// that is replaced sits, byte for byte verified, in both backup folders.
// A backup that is already there under its content's name is re-read and
// reused; one with other bytes under that name refuses the save. Save As
// and export never replace an existing file. A request made against an
// older revision of its draft is refused. The two backup folders must lie
// on two different local volumes, so one failing drive or an unreachable
// share cannot take both copies.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "morvek_card_service.h"

namespace cards {

struct Save {
    std::string file_name, title, region, game_id, raw_title;
    uint64_t size_bytes = 0;
    std::vector<int> chain;  // block indices 0..14, first to last
    uint32_t icon_frames = 0;
    std::array<std::array<uint8_t, 1024>, 3> icons{};
};

struct Draft {
    std::string path, error, message;
    bool loaded = false, valid = false, structure_ok = false, writable = false, dirty = false;
    std::vector<uint8_t> image;  // 131,072 bytes when loaded
    std::vector<uint8_t> trailer;  // carried over unchanged on save
    std::vector<uint8_t> disk;  // the file's bytes when it was read (what a save replaces)
    bool disk_exists = false;
    uint64_t revision = 0;
    std::vector<Save> saves;
    uint16_t used_mask = 0;
    int free_blocks = 0;
};

// Reads a card image into the draft's listing (valid, structure, saves).
void parse_image(Draft& d);
// Shift-JIS title bytes (up to 64) as UTF-8: ASCII and the full-width
// Latin letters, digits and punctuation; anything else becomes '?'.
std::string title_utf8(const uint8_t* sjis, size_t n);
// The name a card file's backup takes in a backup folder: the file's name
// and its content's hash, so the same card is backed up once.
std::string backup_name(const std::string& card_path, const std::vector<uint8_t>& bytes);

// What the backup rule knows of a folder: whether its volume could be told,
// which device it is, and whether that device is local (not a network
// share).
struct FolderVolume {
    bool known = false;
    uint64_t device = 0;
    bool local = false;
};
using VolumeOf = FolderVolume (*)(const std::string& folder);
// The folder's volume as the system reports it (stat and statfs).
FolderVolume volume_of(const std::string& folder);
// Why two backup folders cannot hold backups, "" when they can: one folder
// twice, a volume not told or not local, or both on one volume.
std::string backup_folders_refusal(const std::string& first, const std::string& second, VolumeOf volume);

class CardDrafts {
  public:
    // Each false result leaves `error` with the reason and the drafts as
    // they were.
    bool open(int slot, const std::string& path, std::string& error);
    bool discard(int slot, std::string& error);
    bool copy(int slot, uint64_t index, int target, uint64_t expected, std::string& error);
    bool remove(int slot, uint64_t index, uint64_t expected, std::string& error);
    bool import_save(int slot, const std::string& path, std::string& error);
    bool export_save(int slot, uint64_t index, const std::string& path, uint64_t expected, std::string& error);
    bool save(int slot, const std::string& target, std::string& error);  // target "" = the draft's own file
    bool set_backup_folder(int index, const std::string& path, std::string& error);

    const Draft& draft(int slot) const { return d_[slot & 1]; }
    const std::string& backup_folder(int index) const { return backup_[index & 1]; }
    // Where the volume rule asks a folder's volume (tests give their own).
    void set_volume_of(VolumeOf volume) { volume_ = volume ? volume : volume_of; }

  private:
    bool insert(Draft& d, const std::vector<uint8_t>& dir_first, const std::vector<uint8_t>& data, std::string& error);
    bool back_up(const Draft& d, std::string& error);
    void changed(Draft& d);
    Draft d_[2];
    std::string backup_[2];
    VolumeOf volume_ = volume_of;
    uint64_t next_revision_ = 1;
};

}  // namespace cards

// The table handed to the launcher (version 1).
const MorvekCardService* card_service_table();
// Where the sessions the table opens from now on ask a folder's volume
// (null: the system's answer); the tests' stand-in volumes come in here.
void card_service_set_volume_of(cards::VolumeOf volume);
