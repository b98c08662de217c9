// ISO9660 on the reader's 2,048-byte user-data reads. The lookup is shallow
// (root and one directory below it) and never recurses, so directory records
// pointing back at a parent cannot loop; every record is bounds-checked
// against its extent and its sector before it is read.
#include "morvek_image.h"

#include <cstring>

#include "psx_le.h"

namespace morvek_image {

// Files are found by reading the volume descriptor for the root extent, listing directory extents
// and comparing names without regard to ASCII case. The path-based calls go through FindFile,
// which asks ListFiles for one directory and fills an entry with LBA and size; ReadFile then turns
// those into sector reads. The root's location is kept packed in root_directory, so
// ParseVolumeDescriptor has to succeed before any listing is useful. Failures come back as false,
// an empty list or a short byte count.
static char up(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

static bool ieq(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (up(a[i]) != up(b[i])) return false;
    return true;
}

uint32_t ImageReader::Read733(const uint8_t* b) {
    return psx_le32(b);  // the little-endian half of the both-endian field
}

bool ImageReader::ParseVolumeDescriptor() {
    uint8_t pvd[kUserSectorSize];
    if (!ReadSector(16, pvd)) return false;
    // Type 1 and the CD001 signature mark a primary volume descriptor; volume_id and
    // root_directory keep their old values if the check fails.
    if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0) return false;
    volume_id.clear();
    for (int i = 0; i < 32; ++i) {
        uint8_t c = pvd[40 + i];
        // Spaces and NULs are dropped wherever they stand, not just at the end, so "MY DISC" is
        // stored as "MYDISC".
        if (c != 0x00 && c != 0x20) volume_id.push_back(char(c));
    }
    // The root's directory record starts at byte 156, so 158 is its LBA field and 166 its size.
    // The size goes in the high 32 bits and the LBA in the low 32, and ListFiles unpacks them the
    // same way.
    root_directory = (uint64_t(Read733(pvd + 166)) << 32) | Read733(pvd + 158);
    return true;
}

bool ImageReader::ParseDirectoryRecord(const uint8_t* rec, ISOFileEntry* entry) {
    if (!rec || !entry) return false;
    const uint32_t L = rec[0];
    const uint32_t n = rec[32];
    // The 33 fixed bytes plus the name must fit in the record: L = 34 allows n = 1 at most.
    // Testing L > 32 first keeps L - 32 from wrapping.
    if (!(L > 32 && n < L - 32)) return false;
    if (n == 0) return false;
    entry->lba = Read733(rec + 2);
    entry->size = Read733(rec + 10);
    entry->is_directory = (rec[25] & 0x02) != 0;
    // One-byte names 0 and 1 are the directory itself and its parent; they get dot names so that
    // ListFilesByLBA can filter them out.
    if (n == 1 && rec[33] == 0x00) {
        entry->name = ".";
        return true;
    }
    if (n == 1 && rec[33] == 0x01) {
        entry->name = "..";
        return true;
    }
    entry->name.clear();
    // The version suffix is cut at the semicolon, so "SYSTEM.CNF;1" becomes "SYSTEM.CNF".
    for (uint32_t i = 0; i < n && rec[33 + i] != ';'; ++i) entry->name.push_back(char(rec[33 + i]));
    return true;
}

std::vector<ISOFileEntry> ImageReader::ListFilesByLBA(uint32_t lba, uint32_t size) {
    std::vector<ISOFileEntry> out;
    if (!is_open || lba == 0 || size == 0) return out;
    const uint32_t count = GetSectorCount();
    // Rounds up to whole sectors: 2,048 bytes need 1, 2,049 need 2. The buffer therefore covers
    // every offset below size.
    const uint64_t k = (uint64_t(size) + kUserSectorSize - 1) / kUserSectorSize;
    // The extent must lie wholly on the disc and be 64 MiB or less before memory is allocated for
    // it. lba < count is tested before the subtraction so that count - lba cannot wrap.
    if (!(k <= count && lba < count && uint64_t(count - lba) >= k && size <= 67108864u)) return out;

    std::vector<uint8_t> buf(size_t(k) * kUserSectorSize, 0);
    for (uint64_t i = 0; i < k; ++i)
        if (!ReadSector(lba + uint32_t(i), buf.data() + i * kUserSectorSize)) return out;

    uint64_t e = 0;
    while (e < size) {
        uint64_t L = buf[size_t(e)];
        uint64_t at, next;
        if (L != 0) {
            // A record may not cross a sector boundary; a bad length ends the walk and keeps the
            // entries found so far.
            if (L < 33 || e + L > size || kUserSectorSize - (e % kUserSectorSize) < L) break;
            at = e;
            next = e + L;
        } else {
            // A zero length is padding up to the next sector: at e = 2000 the walk resumes at
            // 2048. A zero at the very start of a sector ends the directory.
            if (e % kUserSectorSize == 0) break;
            uint64_t s = (e / kUserSectorSize + 1) * kUserSectorSize;
            if (s >= size) break;
            L = buf[size_t(s)];
            if (L < 33) break;
            at = s;
            next = s + L;
            if (next > size) break;
        }
        const uint8_t* rec = buf.data() + at;
        // L is at least 33 on both branches, so L - 32 cannot wrap and rec[32] lies inside the
        // record.
        if (rec[32] < L - 32) {
            ISOFileEntry ent;
            if (ParseDirectoryRecord(rec, &ent) && ent.name != "." && ent.name != "..") out.push_back(std::move(ent));
        }
        if (next >= size) break;
        e = next;
    }
    return out;
}

std::vector<ISOFileEntry> ImageReader::ListFiles(const std::string& dir) {
    std::vector<ISOFileEntry> none;
    if (!is_open) return none;
    const uint32_t root_lba = uint32_t(root_directory);
    const uint32_t root_size = uint32_t(root_directory >> 32);
    if (dir.empty()) return ListFilesByLBA(root_lba, root_size);
    std::vector<ISOFileEntry> root = ListFilesByLBA(root_lba, root_size);
    for (const ISOFileEntry& e : root) {
        // A directory recorded with size 0 is still read as one sector, because ListFilesByLBA
        // returns nothing for size 0.
        if (e.is_directory && ieq(e.name, dir)) return ListFilesByLBA(e.lba, e.size == 0 ? kUserSectorSize : e.size);
    }
    return none;
}

bool ImageReader::FindFile(const std::string& path, ISOFileEntry* entry) {
    if (!is_open || !entry) return false;
    size_t sep = path.find('/');
    // A backslash counts as separator only when the path has no slash. Just the first separator
    // splits, and a leading one leaves dir empty, which means the root.
    if (sep == std::string::npos) sep = path.find('\\');
    std::string dir, name;
    if (sep == std::string::npos) {
        name = path;
    } else {
        dir = path.substr(0, sep);
        name = path.substr(sep + 1);
    }
    for (const ISOFileEntry& e : ListFiles(dir)) {
        if (ieq(e.name, name)) {
            *entry = e;
            return true;
        }
    }
    return false;
}

// Returns the bytes copied, which is less than len at the end of the file or after a failed sector
// read. For offset 3000 the first sector is lba + 1 at position 952, giving up to 1,096 bytes;
// later sectors start at position 0.
uint64_t ImageReader::ReadFile(const ISOFileEntry& entry, uint64_t offset, uint8_t* buf, uint64_t len) {
    if (!buf || entry.is_directory || offset >= entry.size) return 0;
    if (len > entry.size - offset) len = entry.size - offset;
    if (len == 0) return 0;
    uint64_t sector = uint64_t(entry.lba) + offset / kUserSectorSize;
    if (sector > 0xFFFFFFFFull) return 0;
    uint32_t pos = uint32_t(offset % kUserSectorSize);
    uint64_t done = 0;
    uint8_t scratch[kUserSectorSize];
    while (done < len) {
        if (sector > 0xFFFFFFFFull) break;
        uint64_t chunk = len - done;
        if (chunk > kUserSectorSize - pos) chunk = kUserSectorSize - pos;
        // Whole sectors go straight into buf; partial ones pass through scratch, since ReadSector
        // delivers a full sector and could run past the caller's len.
        if (pos == 0 && chunk == kUserSectorSize) {
            if (!ReadSector(uint32_t(sector), buf + done)) break;
        } else {
            if (!ReadSector(uint32_t(sector), scratch)) break;
            std::memcpy(buf + done, scratch + pos, size_t(chunk));
        }
        done += chunk;
        pos = 0;
        ++sector;
    }
    return done;
}

uint64_t ImageReader::ReadFile(const std::string& path, uint8_t* buf, uint64_t len) {
    if (!buf) return 0;
    ISOFileEntry e;
    if (!FindFile(path, &e)) return 0;
    return ReadFile(e, 0, buf, len);
}

// Returns 0 for a missing file as well as for an empty one.
uint64_t ImageReader::GetFileSize(const std::string& path) {
    ISOFileEntry e;
    if (!FindFile(path, &e)) return 0;
    return e.size;
}

}  // namespace morvek_image
