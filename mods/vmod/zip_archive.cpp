// ZIP archives held whole in memory: the central-directory walk, the name
// rules, the decoding of one entry and the extraction every installer uses.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "morvek_vmod.h"
#include "morvek_vmod_zip.h"
#include "psx_host_hash.h"
#include "psx_utf8.h"

namespace fs = std::filesystem;

namespace morvek::mods {

namespace {

// Both readers build the value byte by byte, so alignment and host byte order play no part; the
// bytes 50 4B read as 0x4B50. Neither checks a bound, so the caller must have shown that the bytes
// exist.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Answers false so that a caller can report and return in one expression; with a null error the
// text is dropped.
bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

// The fixed part of the end record. Its trailing comment has a 16-bit length, hence the 65535
// below.
constexpr uint64_t kEndRecord = 22;
constexpr uint64_t kEndSearch = kEndRecord + 65535;  // the record and the largest comment

}  // namespace

namespace {

// The walk over the central directory; `rule` sees each entry in order
// before its size counts and may refuse it or rewrite its name.
template <class Rule>
bool walk_directory(const uint8_t* d, uint64_t size, Rule&& rule, std::vector<ZipEntry>* out, std::string* error) {
    out->clear();
    if (size < kEndRecord) return fail(error, "not a ZIP archive");
    uint64_t end = UINT64_MAX;
    // For 70000 bytes the scan runs back from 69978 to 4443. A shorter archive is scanned down to
    // offset 0. The match nearest the end wins.
    const uint64_t lowest = size > kEndSearch ? size - kEndSearch : 0;
    for (uint64_t at = size - kEndRecord;; --at) {
        if (le32(d + at) == 0x06054B50) {
            end = at;
            break;
        }
        // Tested before the decrement, since an unsigned position would wrap below zero.
        if (at == lowest) break;
    }
    if (end == UINT64_MAX) return fail(error, "ZIP end record is missing");
    // The scan starts 22 bytes before the end, so these fixed fields lie inside the buffer
    // wherever the record was found.
    const uint32_t count = le16(d + end + 10);
    const uint64_t dir_size = le32(d + end + 12), dir_offset = le32(d + end + 16);
    if (count > kZipMaxEntries)
        return fail(error, "ZIP central directory is invalid: " + std::to_string(count) + " entries, at most " +
                               std::to_string(kZipMaxEntries));
    // Both values are 32-bit fields widened to 64 bits, so their sum cannot wrap.
    if (dir_offset + dir_size > size) return fail(error, "ZIP central directory is invalid");
    uint64_t at = dir_offset, total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // The order matters: size - at is only meaningful once at <= size is known, and the
        // signature is read only when the 46 fixed bytes are there.
        if (at > size || size - at < 46 || le32(d + at) != 0x02014B50)
            return fail(error, "ZIP entry record is invalid");
        const uint8_t* r = d + at;
        ZipEntry e;
        e.flags = le16(r + 8);
        if (e.flags & 1) return fail(error, "encrypted ZIP entries are not supported");
        e.method = le16(r + 10);
        if (e.method != 0 && e.method != 8) return fail(error, "ZIP compression method is not supported");
        e.crc32 = le32(r + 16);
        e.compressed_size = le32(r + 20);
        e.uncompressed_size = le32(r + 24);
        const uint64_t name_len = le16(r + 28), extra_len = le16(r + 30), comment_len = le16(r + 32);
        e.external_attributes = le32(r + 38);
        e.local_offset = le32(r + 42);
        // The variable parts must fit as well before the name is copied and the walk steps over
        // them.
        if (46 + name_len + extra_len + comment_len > size - at) return fail(error, "ZIP entry name is truncated");
        e.name.assign(reinterpret_cast<const char*>(r + 46), size_t(name_len));
        at += 46 + name_len + extra_len + comment_len;
        // Done before the folder test and the rule, so "a\b\" is seen by both as the folder
        // "a/b/".
        for (char& c : e.name)
            if (c == '\\') c = '/';
        e.directory = !e.name.empty() && e.name.back() == '/';
        if (!rule(e, error)) return false;
        // Sums the declared sizes, so an oversized archive is refused before any entry is decoded.
        // On a refusal, out may still hold the entries accepted earlier.
        total += e.uncompressed_size;
        if (total > kZipMaxExpanded) return fail(error, "expanded archive exceeds the size limit");
        out->push_back(std::move(e));
    }
    return true;
}

// The name with each run of slashes made one, a folder's trailing one kept.
std::string collapsed_slashes(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    // A slash is dropped only when the output already ends in one: "a//b///" becomes "a/b/".
    for (const char c : name)
        if (c != '/' || out.empty() || out.back() != '/') out += c;
    return out;
}

}  // namespace

// On success bytes points into the archive itself for a stored entry and into scratch for a
// deflated one. It is good only while the archive lives and until scratch is used again.
bool zip_entry_bytes(const uint8_t* d, uint64_t size, const ZipEntry& e, std::vector<uint8_t>* scratch,
                     const uint8_t** bytes, std::string* error) {
    const uint64_t local = e.local_offset;
    if (local > size || size - local < 30 || le32(d + local) != 0x04034B50)
        return fail(error, "ZIP local entry is invalid");
    // The name and extra lengths come from the local header, because they may differ from those in
    // the central directory. Method, sizes and checksum are taken from the directory entry.
    const uint64_t start = local + 30 + uint64_t(le16(d + local + 26)) + uint64_t(le16(d + local + 28));
    if (start > size || size - start < e.compressed_size) return fail(error, "ZIP entry payload is invalid");
    const uint8_t* payload = d + start;
    if (e.method == 8) {
        // The checksum below reads uncompressed_size bytes from scratch, so success here has to
        // mean that many were produced.
        if (!inflate_deflate(payload, e.compressed_size, e.uncompressed_size, scratch))
            return fail(error, "cannot inflate ZIP entry: " + zip_name_text(e.name));
        payload = scratch->data();
    } else if (e.compressed_size != e.uncompressed_size) {
        // Only compressed_size was checked against the archive's end; this equality keeps the
        // checksum and the later write within it.
        return fail(error, "stored ZIP entry has inconsistent size");
    }
    if (crc32_compute(payload, e.uncompressed_size) != e.crc32)
        return fail(error, "ZIP entry checksum failed: " + zip_name_text(e.name));
    *bytes = payload;
    return true;
}

// Makes a name printable for messages: visible ASCII and well-formed multi-byte UTF-8 are copied,
// any other byte becomes an escape, so a line feed shows as \x0A. A backslash is copied as it is,
// so the result cannot be turned back reliably.
std::string zip_name_text(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    const unsigned char* s = reinterpret_cast<const unsigned char*>(name.data());
    for (size_t i = 0; i < name.size();) {
        const unsigned char c = s[i];
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
            ++i;
            continue;
        }
        // A length of 0 marks a byte that starts no valid sequence. Just that byte is escaped and
        // decoding resumes at the next one.
        const int len = c >= 0x80 ? psx_utf8_multibyte_length(s + i, name.size() - i) : 0;
        if (len) {
            out.append(name, i, size_t(len));
            i += size_t(len);
            continue;
        }
        static const char kHex[] = "0123456789ABCDEF";
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
        ++i;
    }
    return out;
}

// Accepts relative names that mean the same on Unix and Windows hosts. One trailing slash is
// allowed for folders.
bool safe_archive_name(const std::string& name) {
    if (name.empty() || name.size() > kZipMaxName) return false;
    if (name[0] == '/' || name[0] == '\\') return false;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (name.size() >= 2 && letter(name[0]) && name[1] == ':') return false;
    for (const char ch : name) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || std::strchr("\"*:<>?\\|", ch)) return false;
    }
    // The installers write these names on the host's file system as given.
    if (!psx_utf8_valid(name.data(), name.size())) return false;
    // Only one slash is removed, so "a/" passes and "a//" does not.
    std::string rest = name;
    if (rest.back() == '/') rest.pop_back();
    if (rest.empty() || rest.back() == '/') return false;
    size_t at = 0;
    // The last part sets at to size + 1, which ends the loop.
    while (at <= rest.size()) {
        size_t end = rest.find('/', at);
        if (end == std::string::npos) end = rest.size();
        const std::string part = rest.substr(at, end - at);
        at = end + 1;
        if (part.empty()) continue;  // a run of slashes is one separator
        // Besides the dot folders, this refuses "a." and "a ", which Windows would store as "a".
        if (part == "." || part == ".." || part.back() == '.' || part.back() == ' ') return false;
        // Windows reserves device names whatever the extension, so only the text before the first
        // dot counts: "NUL.txt" gives "nul". In the four-letter test "com1" is refused, while
        // "com10" passes.
        std::string stem = part.substr(0, part.find('.'));
        for (char& c : stem)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return false;
        if (stem.size() == 4 && (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0) && stem[3] >= '1' &&
            stem[3] <= '9')
            return false;
    }
    return true;
}

bool parse_zip(const uint8_t* data, uint64_t size, std::vector<ZipEntry>* entries, std::string* error,
               const ZipNameTexts& texts) {
    // Shared by all calls of the rule during one walk, which is how a later entry is compared with
    // the earlier ones.
    std::set<std::string> seen;
    auto rule = [&](ZipEntry& e, std::string* why) {
        // Without its slash, a folder "a/" collides with a file "a". For the name "/" this is
        // empty, and safe_archive_name refuses it before back() is reached.
        const std::string checked = e.directory ? e.name.substr(0, e.name.size() - 1) : e.name;
        // The high half holds the Unix mode, whose top four bits are the file type: a link of mode
        // 0120777 is 0xA1FF there, which gives 0xA.
        const uint32_t type = e.external_attributes >> 28;
        // A link (Unix mode, or a Windows reparse point) would let a later
        // entry write through it.
        if (!safe_archive_name(checked) || checked.back() == '/' || type == 0xA || (e.external_attributes & 0x400))
            return fail(why, texts.unsafe + zip_name_text(e.name));
        // A later entry of one name would replace a file checked earlier
        // (the manifest among them), and hosts that fold case meet them.
        std::string folded = collapsed_slashes(checked);
        for (char& c : folded)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (!seen.insert(folded).second) return fail(why, texts.duplicate + zip_name_text(e.name));
        // The stored name keeps its case and a folder's trailing slash; only the comparison key is
        // folded. It changes after the checks, so messages show the name before collapsing.
        e.name = collapsed_slashes(e.name);
        return true;
    };
    return walk_directory(data, size, rule, entries, error);
}

namespace {

std::string system_text(const std::error_code& ec) { return ec.message(); }

// Succeeds only when the whole buffer was written to a regular file and the close succeeded. Size
// 0 makes an empty file.
bool write_file(const fs::path& target, const uint8_t* data, uint64_t size) {
    // Created or truncated, never through a link.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    struct stat st;
    // O_NONBLOCK keeps the open from waiting on a pipe without a reader; this test then turns away
    // anything that is not a regular file.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    for (uint64_t done = 0; ok && done < size;) {
        // A write may take fewer bytes than asked, so the loop goes on from done, at most 1 GiB at
        // a time.
        const ssize_t n = ::write(fd, data + done, size_t(std::min<uint64_t>(size - done, 1u << 30)));
        if (n <= 0) ok = false;
        else done += uint64_t(n);
    }
    // The close comes first in the expression so that the descriptor is released on failure too.
    return ::close(fd) == 0 && ok;
}

}  // namespace

// The entries must come from parse_zip over these same bytes: offsets are applied to them, and
// names are not checked again here. An absolute name would replace folder in the join. On failure,
// files already written stay in place.
bool extract_zip(const std::vector<uint8_t>& bytes, const std::vector<ZipEntry>& entries, const fs::path& folder,
                 std::string* error) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(error, "cannot create staging directory: " + system_text(ec));
    // Reused by every entry, so each one's data must be written out before the next is decoded.
    std::vector<uint8_t> scratch;
    for (const ZipEntry& e : entries) {
        const fs::path target = folder / fs::path(e.name);
        if (e.directory) {
            fs::create_directories(target, ec);
            if (ec) return fail(error, "cannot create archive directory: " + system_text(ec));
            continue;
        }
        const uint8_t* data = nullptr;
        // Decoding and checksum come before any path is made, so a damaged entry leaves no file of
        // its own.
        if (!zip_entry_bytes(bytes.data(), bytes.size(), e, &scratch, &data, error)) return false;
        // An archive need not list its folders, or may list them after their files.
        fs::create_directories(target.parent_path(), ec);
        if (ec) return fail(error, "cannot create archive parent directory: " + system_text(ec));
        if (!write_file(target, data, e.uncompressed_size))
            return fail(error, "cannot extract archive entry: " + zip_name_text(e.name));
    }
    return true;
}

}  // namespace morvek::mods

// A count of 0 answers 0, the CRC-32 of no data, without looking at bytes, which may then be null.
extern "C" uint32_t vmod_crc32_compute(const void* bytes, uint64_t count) {
    return count ? crc32_compute(bytes, size_t(count)) : 0;
}
