// Card drafts: the card image's directory read into saves, and the edits the
// card manager asks for. Layout: block 0 is the directory (frame 0 the "MC"
// header, frames 1..15 one entry per block), blocks 1..15 hold the saves,
// 8,192 bytes each; a save's first block starts with its "SC" title frame
// and up to three 16-colour icon frames.
#include "card_drafts.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "psx_host_atomic_file.h"
#include "psx_host_open.h"
#include "psx_host_paths.h"

namespace fs = std::filesystem;

namespace cards {
namespace {

// Keeps two card images in memory as editable drafts and moves single saves between them and
// files. A file is split into the card and whatever trails it, and parse_image turns the directory
// into the list of saves. An edit changes the image bytes and then parses them again, so the
// listing follows from the image. A revision number, renewed by open and by each edit, ties a
// request to the listing it was made from. Saving checks the draft and its target, makes both
// backups and writes the card last.
constexpr size_t kCard = 131072, kBlock = 8192, kFrame = 128, kTrailerMax = 131072;

// Blocks are counted from 0 without the directory block, so the + 1 steps over the header frame:
// block 0 has its entry at byte 128, block 14 at byte 1,920. Callers must pass a full card image
// and a block of 0..14.
uint8_t* entry(std::vector<uint8_t>& img, int block) { return img.data() + (block + 1) * kFrame; }
const uint8_t* entry(const std::vector<uint8_t>& img, int block) { return img.data() + (block + 1) * kFrame; }
const uint8_t* block_data(const std::vector<uint8_t>& img, int block) { return img.data() + (block + 1) * kBlock; }

uint8_t frame_xor(const uint8_t* f) {
    uint8_t x = 0;
    for (size_t i = 0; i < kFrame - 1; ++i) x ^= f[i];
    return x;
}
// Must follow the last change to a directory entry; parse_image clears structure_ok on a wrong
// checksum, and insert and remove then refuse the card.
void seal(uint8_t* f) { f[kFrame - 1] = frame_xor(f); }
// The top byte is widened before the shift, since 0x80 or more shifted by 24 does not fit in an
// int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

std::string entry_name(const uint8_t* e) {
    std::string n;
    for (int i = 0x0A; i < 0x1F && e[i]; ++i) n += (e[i] >= 0x20 && e[i] < 0x7F) ? char(e[i]) : '?';
    return n;
}

// The size is looked at before anything is read: a card file far past a
// card (a sparse one, say) is refused without reading it, and a FIFO or
// device is refused without waiting on it.
bool read_file(const std::string& path, size_t limit, std::vector<uint8_t>& out, std::string& error) {
    std::string bytes, why;
    uint64_t size = 0;
    // Cleared so that an errno left by an earlier call is not taken for the cause; if it is still
    // 0 after a failure without a reason, EIO is reported.
    errno = 0;
    if (!PSXMorvekV4::host_read_regular_file(fs::u8path(path), &bytes, &why, limit, &size)) {
        if (why.empty() && errno == ENOENT) error = "No such file: " + path;
        else error = "Cannot read " + path + ": " + (why.empty() ? std::strerror(errno ? errno : EIO) : why);
        return false;
    }
    if (size > limit) {
        error = path + " is too large (" + std::to_string(size) + " bytes)";
        return false;
    }
    out.assign(bytes.begin(), bytes.end());
    return true;
}

std::string hex64(uint64_t v) {
    char b[17];
    std::snprintf(b, sizeof b, "%016llx", (unsigned long long)v);
    return b;
}
uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

void decode_icons(const uint8_t* first, Save& s) {
    const uint8_t* title = first;
    const int flag = title[2];
    // 0x11, 0x12 and 0x13 mean one, two and three frames. Any other value gives 0, which keeps f
    // below inside the three slots of s.icons.
    s.icon_frames = flag >= 0x11 && flag <= 0x13 ? uint32_t(flag - 0x10) : 0;
    uint8_t pal[16][4];
    for (int i = 0; i < 16; ++i) {
        const uint16_t c = le16(title + 0x60 + i * 2);
        // Stretches 5 bits to 8 with rounding: 0 stays 0, 31 gives 255, and 16 gives (4080 + 15) /
        // 31 = 132.
        auto up = [](int v) { return uint8_t((v * 255 + 15) / 31); };
        pal[i][0] = up(c & 31);
        pal[i][1] = up((c >> 5) & 31);
        pal[i][2] = up((c >> 10) & 31);
        pal[i][3] = c == 0 ? 0 : 255;
    }
    for (uint32_t f = 0; f < s.icon_frames; ++f) {
        const uint8_t* bits = first + (1 + f) * kFrame;
        for (int p = 0; p < 256; ++p) {
            // Two pixels share a byte, the left one in the low half: for 0x21 the even pixel takes
            // colour 1 and the odd one colour 2.
            const int idx = (p & 1) ? bits[p / 2] >> 4 : bits[p / 2] & 15;
            std::memcpy(&s.icons[f][size_t(p) * 4], pal[idx], 4);
        }
    }
}

}  // namespace

std::string backup_name(const std::string& card_path, const std::vector<uint8_t>& bytes) {
    return psx_path::utf8(fs::u8path(card_path).filename()) + "." + hex64(fnv1a(bytes)) + ".bak";
}

std::string title_utf8(const uint8_t* t, size_t n) {
    static const char kPunct[] = " ,.,.:;?!";  // 81 40 .. 81 48
    std::string out;
    for (size_t i = 0; i < n && t[i];) {
        const uint8_t a = t[i];
        if (a < 0x80) {
            out += (a >= 0x20 && a < 0x7F) ? char(a) : '?';
            ++i;
            continue;
        }
        // A lead byte in the last position has no partner inside the field, so the walk ends
        // instead of reading past n.
        if (i + 1 >= n) break;
        const uint8_t b = t[i + 1];
        i += 2;
        if (a == 0x81 && b >= 0x40 && b <= 0x48) out += kPunct[b - 0x40];
        else if (a == 0x81 && b == 0x5B) out += '-';
        else if (a == 0x81 && b == 0x5E) out += '/';
        else if (a == 0x81 && b == 0x69) out += '(';
        else if (a == 0x81 && b == 0x6A) out += ')';
        else if (a == 0x81 && b == 0x7B) out += '+';
        else if (a == 0x81 && b == 0x81) out += '=';
        else if (a == 0x82 && b >= 0x4F && b <= 0x58) out += char('0' + (b - 0x4F));
        else if (a == 0x82 && b >= 0x60 && b <= 0x79) out += char('A' + (b - 0x60));
        else if (a == 0x82 && b >= 0x81 && b <= 0x9A) out += char('a' + (b - 0x81));
        else out += '?';
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Works in two passes: the first reads each entry's state and checksum, the second follows the
// chain from each first block. The first problem found sets message; later ones only clear
// structure_ok. A full-size image with a bad header still gets its saves listed, but structure_ok
// stays false and blocks edits.
void parse_image(Draft& d) {
    d.saves.clear();
    d.used_mask = 0;
    d.message.clear();
    const std::vector<uint8_t>& img = d.image;
    d.valid = img.size() == kCard && img[0] == 'M' && img[1] == 'C' && frame_xor(img.data()) == img[kFrame - 1];
    d.structure_ok = d.valid;
    if (!d.valid) d.message = "The card has no valid memory card header.";
    if (img.size() != kCard) return;
    uint8_t state[15];
    for (int b = 0; b < 15; ++b) {
        const uint8_t* e = entry(img, b);
        state[b] = e[0];
        if (frame_xor(e) != e[kFrame - 1]) {
            d.structure_ok = false;
            if (d.message.empty()) d.message = "Directory entry " + std::to_string(b + 1) + " has a bad checksum.";
        }
        // 0x51 is a first block, 0x52 a middle one and 0x53 a last one. 0xA0..0xA3, which include
        // deleted blocks, count as free.
        const bool used = state[b] >= 0x51 && state[b] <= 0x53;
        const bool free_state = state[b] >= 0xA0 && state[b] <= 0xA3;
        if (used) d.used_mask = uint16_t(d.used_mask | 1u << b);
        if (!used && !free_state) {
            d.structure_ok = false;
            if (d.message.empty()) d.message = "Block " + std::to_string(b + 1) + " has an unknown state.";
        }
    }
    d.free_blocks = 15 - __builtin_popcount(d.used_mask);
    // One bit for each block a chain has claimed. It spans all saves, so it catches a chain that
    // loops back on itself as well as two saves sharing a block.
    uint16_t owned = 0;
    for (int b = 0; b < 15; ++b) {
        if (state[b] != 0x51) continue;
        const uint8_t* e = entry(img, b);
        const uint32_t size = le32(e + 4);
        const size_t want = size / kBlock;
        Save s;
        s.file_name = entry_name(e);
        s.size_bytes = size;
        bool ok = size % kBlock == 0 && want >= 1 && want <= 15;
        // Follows the links until 0xFFFF or a fault. For 16,384 bytes in blocks 0 and 4, want is
        // 2; entry 0 has state 0x51 and link 4, entry 4 has state 0x53 and link 0xFFFF, and chain
        // ends as {0, 4}. Blocks claimed before a fault stay claimed.
        for (int at = b; ok;) {
            if (owned & (1u << at)) {
                ok = false;
                break;
            }
            owned = uint16_t(owned | 1u << at);
            s.chain.push_back(at);
            const uint16_t next = le16(entry(img, at) + 8);
            const bool last = next == 0xFFFF;
            const uint8_t st = state[at];
            const bool first = s.chain.size() == 1;
            if (last) {
                ok = s.chain.size() == want && (first ? st == 0x51 : st == 0x53);
                break;
            }
            // Stepping on needs a link inside the card, room left in the expected length and a
            // continuation block at the other end. The range test must stay ahead of state[next],
            // which has 15 entries.
            if (next >= 15 || s.chain.size() >= want || (!first && st != 0x52) ||
                !(state[next] == 0x52 || state[next] == 0x53)) {
                ok = false;
                break;
            }
            at = next;
        }
        if (!ok) {
            d.structure_ok = false;
            if (d.message.empty()) d.message = "The block chain of " + s.file_name + " is broken.";
            continue;
        }
        const uint8_t* first = block_data(img, b);
        if (first[0] == 'S' && first[1] == 'C') {
            s.title = title_utf8(first + 4, 64);
            for (int i = 4; i < 0x44 && first[i]; ++i) {
                char h[5];
                if (first[i] >= 0x20 && first[i] < 0x7F) s.raw_title += char(first[i]);
                else {
                    std::snprintf(h, sizeof h, "\\x%02X", first[i]);
                    s.raw_title += h;
                }
            }
            decode_icons(first, s);
        }
        if (s.title.empty()) s.title = s.file_name;
        // BASLUS-01234GAME gives America from its first two letters and SLUS-01234 from the next
        // ten. The length test keeps substr from starting past the end of a very short name.
        const std::string r = s.file_name.substr(0, 2);
        s.region = r == "BI" ? "Japan" : r == "BE" ? "Europe" : r == "BA" ? "America" : "";
        s.game_id = s.file_name.size() > 2 ? s.file_name.substr(2, 10) : "";
        d.saves.push_back(std::move(s));
    }
    // Catches used blocks that no chain reached, such as a 0x52 without a first block; remove goes
    // by chains and could not free them.
    if (owned != d.used_mask) {
        d.structure_ok = false;
        if (d.message.empty()) d.message = "Blocks in use belong to no save.";
    }
}

// The counter serves both drafts and only grows, so a request holding an old number cannot match a
// later state of either draft by chance.
void CardDrafts::changed(Draft& d) {
    d.dirty = true;
    d.revision = next_revision_++;
}

// Builds the new draft aside and moves it into the slot at the end, so a failed open leaves the
// slot as it was.
bool CardDrafts::open(int slot, const std::string& path, std::string& error) {
    if (slot != 0 && slot != 1) return error = "No such card draft", false;
    if (path.empty()) return error = "No card file chosen", false;
    std::vector<uint8_t> bytes;
    if (!read_file(path, kCard + kTrailerMax + 1, bytes, error)) return false;
    if (bytes.size() < kCard)
        return error = path + " is not a memory card image (" + std::to_string(bytes.size()) + " bytes)", false;
    Draft d;
    d.path = path;
    d.loaded = true;
    d.image.assign(bytes.begin(), bytes.begin() + kCard);
    d.trailer.assign(bytes.begin() + kCard, bytes.end());
    d.disk = std::move(bytes);
    d.disk_exists = true;
    d.writable = d.trailer.size() <= kTrailerMax && access(fs::u8path(path).c_str(), W_OK) == 0;
    parse_image(d);
    d.revision = next_revision_++;
    d_[slot] = std::move(d);
    return true;
}

// Returns to the bytes of the last open or save, held in disk, without reading the file again. The
// revision moves forward and not back, so a request made against the discarded listing is refused.
bool CardDrafts::discard(int slot, std::string& error) {
    if (slot != 0 && slot != 1) return error = "No such card draft", false;
    Draft& d = d_[slot];
    if (!d.loaded) return error = "No card in this draft", false;
    if (!d.dirty) return true;
    d.image.assign(d.disk.begin(), d.disk.begin() + kCard);
    parse_image(d);
    d.revision = next_revision_++;
    d.dirty = false;
    return true;
}

// Callers must pass a 128-byte entry and one or more whole blocks of data. All checks come before
// the first write. Only the file name is taken from the source entry; state, links and size are
// worked out for the blocks used here.
bool CardDrafts::insert(Draft& d, const std::vector<uint8_t>& dir_first, const std::vector<uint8_t>& data,
                        std::string& error) {
    if (!d.loaded) return error = "No card in the receiving draft", false;
    if (!d.structure_ok) return error = "The receiving card has errors; it cannot be edited", false;
    const std::string name = entry_name(dir_first.data());
    for (const Save& s : d.saves)
        if (s.file_name == name) return error = "The card already holds a save named " + name, false;
    const int count = int(data.size() / kBlock);
    if (count > d.free_blocks)
        return error = "Not enough free blocks: the save needs " + std::to_string(count) + ", the card has " +
                       std::to_string(d.free_blocks) + " free",
               false;
    std::vector<int> blocks;
    // Takes the lowest free blocks, which need not be neighbours. With blocks 0 and 2 in use, a
    // two-block save goes to 1 and 3; entry 1 then links to 3 and entry 3 holds 0xFFFF.
    for (int b = 0; b < 15 && int(blocks.size()) < count; ++b)
        if (!(d.used_mask & (1u << b))) blocks.push_back(b);
    for (int k = 0; k < count; ++k) {
        uint8_t* e = entry(d.image, blocks[k]);
        std::memset(e, 0, kFrame);
        // The first block is tested before the last, so a save of one block gets 0x51, the state
        // parse_image expects there.
        e[0] = k == 0 ? 0x51 : k == count - 1 ? 0x53 : 0x52;
        if (k == 0) {
            const uint32_t size = uint32_t(data.size());
            for (int i = 0; i < 4; ++i) e[4 + i] = uint8_t(size >> (8 * i));
            std::memcpy(e + 0x0A, dir_first.data() + 0x0A, 0x1F - 0x0A);
        }
        const uint16_t next = k + 1 < count ? uint16_t(blocks[k + 1]) : 0xFFFF;
        e[8] = uint8_t(next);
        e[9] = uint8_t(next >> 8);
        seal(e);
        std::memcpy(d.image.data() + (blocks[k] + 1) * kBlock, data.data() + k * kBlock, kBlock);
    }
    parse_image(d);
    changed(d);
    return true;
}

// The expected revision is the source's, because index points into its listing. The entry and
// blocks are copied out before insert changes anything. A damaged source can still give the saves
// that parsed, and copying within one card is refused because the name is already there.
bool CardDrafts::copy(int slot, uint64_t index, int target, uint64_t expected, std::string& error) {
    if ((slot != 0 && slot != 1) || (target != 0 && target != 1)) return error = "No such card draft", false;
    const Draft& src = d_[slot];
    if (!src.loaded) return error = "No card in the source draft", false;
    if (expected != src.revision) return error = "The card draft changed; select the save again", false;
    if (index >= src.saves.size()) return error = "No such save on the card", false;
    const Save& s = src.saves[index];
    std::vector<uint8_t> dir(entry(src.image, s.chain[0]), entry(src.image, s.chain[0]) + kFrame), data;
    for (int b : s.chain) data.insert(data.end(), block_data(src.image, b), block_data(src.image, b) + kBlock);
    return insert(d_[target], dir, data, error);
}

// Marks the blocks of the chain as deleted but leaves their data and links in place. The loop must
// finish before parse_image runs, since that clears the list holding the chain.
bool CardDrafts::remove(int slot, uint64_t index, uint64_t expected, std::string& error) {
    if (slot != 0 && slot != 1) return error = "No such card draft", false;
    Draft& d = d_[slot];
    if (!d.loaded || !d.structure_ok) return error = "This card cannot be edited", false;
    if (expected != d.revision) return error = "The card draft changed; select the save again", false;
    if (index >= d.saves.size()) return error = "No such save on the card", false;
    for (int b : d.saves[index].chain) {
        uint8_t* e = entry(d.image, b);
        e[0] = uint8_t(e[0] + 0x50);  // 51..53 in use -> A1..A3 deleted
        seal(e);
    }
    parse_image(d);
    changed(d);
    return true;
}

bool CardDrafts::import_save(int slot, const std::string& path, std::string& error) {
    if (slot != 0 && slot != 1) return error = "No such card draft", false;
    std::vector<uint8_t> bytes;
    if (!read_file(path, kFrame + 15 * kBlock, bytes, error)) return false;
    const size_t n = bytes.size() > kFrame ? bytes.size() - kFrame : 0;
    // The test for n == 0 comes first and stops the byte reads on a file too short for them. The
    // size in the entry must match the data that follows, so a cut file is refused.
    if (n == 0 || n % kBlock || bytes[0] != 0x51 || le32(&bytes[4]) != n || entry_name(bytes.data()).empty())
        return error = path + " is not a single PS1 save", false;
    std::vector<uint8_t> dir(bytes.begin(), bytes.begin() + kFrame), data(bytes.begin() + kFrame, bytes.end());
    return insert(d_[slot], dir, data, error);
}

bool CardDrafts::export_save(int slot, uint64_t index, const std::string& path, uint64_t expected, std::string& error) {
    if (slot != 0 && slot != 1) return error = "No such card draft", false;
    const Draft& d = d_[slot];
    if (!d.loaded) return error = "No card in this draft", false;
    if (expected != d.revision) return error = "The card draft changed; select the save again", false;
    if (index >= d.saves.size()) return error = "No such save on the card", false;
    std::error_code ec;
    if (path.empty() || fs::exists(fs::u8path(path), ec))
        return error = path + " exists; exports never replace a file", false;
    const Save& s = d.saves[index];
    std::vector<uint8_t> out(entry(d.image, s.chain[0]), entry(d.image, s.chain[0]) + kFrame);
    // The link names a block on this card and means nothing in a file, so it becomes the end mark
    // and the entry is sealed again.
    out[8] = out[9] = 0xFF;
    seal(out.data());
    for (int b : s.chain) out.insert(out.end(), block_data(d.image, b), block_data(d.image, b) + kBlock);
    if (!morvek_atomic_file_create(path.c_str(), out.data(), out.size()))
        return error = "Cannot write " + path + ": " + std::strerror(errno ? errno : EIO), false;
    return true;
}

// Stores the resolved path, so a relative one keeps its meaning if the working directory changes.
// The pair of folders is not judged until back_up runs.
bool CardDrafts::set_backup_folder(int index, const std::string& path, std::string& error) {
    std::error_code ec;
    if (!fs::is_directory(fs::u8path(path), ec)) return error = "Backup folder does not exist: " + path, false;
    backup_[index & 1] = psx_path::utf8(fs::weakly_canonical(fs::u8path(path), ec));
    return true;
}

FolderVolume volume_of(const std::string& folder) {
    FolderVolume v;
    struct stat st {};
    struct statfs fsinfo {};
    if (::stat(folder.c_str(), &st) != 0 || ::statfs(folder.c_str(), &fsinfo) != 0) return v;
    v.known = true;
    v.device = uint64_t(st.st_dev);
    // Network file systems: NFS, SMB, CIFS, SMB2, 9P, AFS, Coda, Ceph.
    static const uint32_t kNetwork[] = {0x6969u,     0x517Bu,     0xFF534D42u, 0xFE534D42u,
                                        0x01021997u, 0x5346414Fu, 0x73757245u, 0x00C36400u};
    v.local = true;
    // The cast compares the low 32 bits whatever the width and sign of f_type, which matters for
    // values like 0xFF534D42. A file system outside the list counts as local.
    for (uint32_t magic : kNetwork)
        if (uint32_t(fsinfo.f_type) == magic) v.local = false;
    return v;
}

// fs::equivalent recognises one folder behind two paths, such as a link; if it fails, the volume
// tests decide. known is checked before device, because two volumes that could not be read both
// have device 0 and would pass for the same drive.
std::string backup_folders_refusal(const std::string& first, const std::string& second, VolumeOf volume) {
    std::error_code ec;
    if (fs::equivalent(fs::u8path(first), fs::u8path(second), ec))
        return "The two backup folders must be different folders";
    const FolderVolume v[2] = {volume(first), volume(second)};
    const std::string* names[2] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
        if (!v[i].known) return "Cannot tell which volume the backup folder " + *names[i] + " is on";
        if (!v[i].local) return "The backup folder " + *names[i] + " is not on a local volume";
    }
    if (v[0].device == v[1].device)
        return "The two backup folders are on the same volume; choose folders on two different drives";
    return "";
}

// Puts the disk bytes the save replaces into both backup folders and reads
// each copy back; a copy already there under the same content name is
// reused when its bytes match.
bool CardDrafts::back_up(const Draft& d, std::string& error) {
    for (const std::string& b : backup_)
        if (b.empty()) return error = "Choose both backup folders before saving", false;
    const std::string refusal = backup_folders_refusal(backup_[0], backup_[1], volume_);
    if (!refusal.empty()) return error = refusal, false;
    std::error_code ec;
    if (!d.disk_exists) return true;
    const std::string name = backup_name(d.path, d.disk);
    for (const std::string& folder : backup_) {
        const std::string p = psx_path::utf8(fs::u8path(folder) / fs::u8path(name));
        std::vector<uint8_t> back;
        std::string why;
        if (!fs::exists(fs::u8path(p), ec)) {
            if (!morvek_atomic_file_create(p.c_str(), d.disk.data(), d.disk.size()))
                return error = "Cannot write the backup " + p + ": " + std::strerror(errno ? errno : EIO), false;
        }
        // Runs for new and reused copies alike, and compares bytes instead of relying on the hash
        // in the name. A mismatch stops save before it writes the card.
        if (!read_file(p, kCard + kTrailerMax + 1, back, why) || back != d.disk)
            return error = "The backup " + p + " does not match the card; nothing was saved", false;
    }
    return true;
}

// The card is written only after the checks and both backups. The draft's fields change only once
// that write succeeds, so after a failure the edits are still there and still marked dirty.
bool CardDrafts::save(int slot, const std::string& target, std::string& error) {
    if (slot != 0 && slot != 1) return error = "No such card draft", false;
    Draft& d = d_[slot];
    if (!d.loaded) return error = "No card in this draft", false;
    Draft check;
    check.image = d.image;
    parse_image(check);
    if (!check.valid || !check.structure_ok) return error = "The draft has errors; it was not saved", false;
    std::error_code ec;
    const std::string dest = target.empty() ? d.path : target;
    if (target.empty()) {
        if (!d.writable) return error = "The card file is read-only: use Save Card As", false;
        // The file must still hold what the draft was read from (the game
        // may have written it since), or that newer card would be lost.
        std::vector<uint8_t> now;
        std::string why;
        if (d.disk_exists && (!read_file(d.path, kCard + kTrailerMax + 1, now, why) || now != d.disk))
            return error = "The card file changed on disk since it was opened; open it again", false;
    } else if (fs::exists(fs::u8path(target), ec)) {
        return error = target + " exists; Save As never replaces a file", false;
    }
    if (!back_up(d, error)) return false;
    std::vector<uint8_t> bytes = d.image;
    bytes.insert(bytes.end(), d.trailer.begin(), d.trailer.end());
    const int ok = target.empty() ? morvek_atomic_file_store(dest.c_str(), bytes.data(), bytes.size())
                                  : morvek_atomic_file_create(dest.c_str(), bytes.data(), bytes.size());
    if (!ok) return error = "Cannot write " + dest + ": " + std::strerror(errno ? errno : EIO), false;
    // After Save As the draft belongs to the new file. disk takes the bytes just written, which
    // the next save backs up and discard returns to.
    d.path = dest;
    d.disk = std::move(bytes);
    d.disk_exists = true;
    d.writable = access(fs::u8path(dest).c_str(), W_OK) == 0;
    d.dirty = false;
    return true;
}

}  // namespace cards
