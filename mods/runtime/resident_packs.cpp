// Resident packs: the PSXRES01 file (header, file, derived and blob tables,
// their digest, then the payload of 16-byte aligned blobs), the builder that
// reads the requested files through the effective disc, and the preparation
// that reuses a cached pack or builds and caches one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "psx_host_atomic_file.h"
#include "psx_host_hash.h"
#include "psx_host_options.h"
#include "psx_mod_disc.h"
#include "psx_mod_services.h"
#include "mod_disc.h"
#include "resident_pack.h"

namespace fs = std::filesystem;

namespace PSXMorvekV4 {

namespace {

// Caps the payload as blobs are added. In resident_read it also caps the tables and the whole
// file, so a damaged size field cannot lead to a huge allocation.
constexpr uint64_t kPayloadLimit = 0x80000000ull;
constexpr uint32_t kMaxFile = 737280000;
// Sizes as resident_publish writes them: the header is 8+2+2+4+4+4+32+8 = 64 bytes, a file record
// five words = 20, a derived record 4+4+16+4 = 28 and a blob record 8+4+4+32 = 48. resident_read
// steps by these numbers, so a new field has to change the writer, the reader and the constant
// together.
constexpr size_t kHeader = 64, kFileRec = 20, kDerivedRec = 28, kBlobRec = 48;

// The put functions append the low byte first whatever the host's byte order, so 0x1234 is stored
// as 34 12; get32 and get64 read the same order back.
void put16(std::vector<uint8_t>& o, uint16_t v) {
    o.push_back(uint8_t(v));
    o.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& o, uint32_t v) {
    for (int i = 0; i < 4; ++i) o.push_back(uint8_t(v >> (8 * i)));
}
void put64(std::vector<uint8_t>& o, uint64_t v) {
    for (int i = 0; i < 8; ++i) o.push_back(uint8_t(v >> (8 * i)));
}
uint32_t get32(const uint8_t* p) {
    // Each byte is widened to uint32_t before the shift, because a plain int would overflow when a
    // byte of 0x80 or more moves up by 24.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }

std::map<std::string, uint64_t>& counters() {
    static std::map<std::string, uint64_t> c;
    return c;
}

// Records are held by pointer, so a ResidentRecord stays at its address when the vector grows, and
// psx_resident_prepare can keep a plain pointer to one.
std::vector<std::unique_ptr<ResidentRecord>>& records() {
    static std::vector<std::unique_ptr<ResidentRecord>> r;
    return r;
}

// The title becomes a folder name in cache_dir. Refusing separators, colons and dots keeps it a
// single path component and rules out "..".
bool valid_title(const char* t) {
    if (!t || !*t) return false;
    for (const char* p = t; *p; ++p)
        if (*p == '.' || *p == '/' || *p == ':' || *p == '\\') return false;
    return true;
}

// The format starts the pack's file name. Dots are allowed here because a dash, the key and
// ".pack" follow, so the name can never be just "..".
bool valid_format(const char* f) {
    if (!f || !*f) return false;
    for (const char* p = f; *p; ++p) {
        const char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.'))
            return false;
    }
    return true;
}

bool valid_spec(const PSXResidentSpec* s) {
    // The size is tested before the other fields are read, so a caller built with a smaller struct
    // is turned away before a field it lacks is touched.
    if (!s || s->size < sizeof(PSXResidentSpec) || !valid_title(s->title) || !valid_format(s->format) || !s->files ||
        !s->file_count || s->strict > 1)
        return false;
    for (uint32_t i = 0; i < s->file_count; ++i) {
        const PSXResidentSpecFile& f = s->files[i];
        if (!f.path || !*f.path || (f.sha256 && std::strlen(f.sha256) != 64)) return false;
    }
    return true;
}

// The key names the cache file and is stored in its header. It covers the mod fingerprint and what
// the spec asks for, but not derive, user or keep_packs. A cached pack is returned without calling
// derive, so a change in what derive emits needs a change in a keyed text, such as the format, to
// take effect.
ResidentDigest pack_key(const PSXResidentSpec& s) {
    vmod_sha256_ctx ctx;
    psx_sha256_init(&ctx);
    // The closing NUL is hashed too and marks where each text ends; without it "ab","c" and
    // "a","bc" would give the same key.
    auto text = [&](const std::string& t) { psx_sha256_update(&ctx, t.c_str(), t.size() + 1); };
    text("PSXRES01");
    text(mod_runtime_fingerprint());
    text(s.title);
    text(s.format);
    text(std::to_string(s.strict) + "/" + std::to_string(s.max_file_bytes));
    for (uint32_t i = 0; i < s.file_count; ++i) {
        text(s.files[i].path);
        text(std::to_string(s.files[i].size));
        text(s.files[i].sha256 ? s.files[i].sha256 : "");
    }
    ResidentDigest d;
    psx_sha256_final(&ctx, d.data());
    return d;
}

// PSX_RESIDENT_CACHE/<title>, else the user's cache folder.
fs::path cache_dir(const std::string& title) {
    // A variable that is set but empty counts as unset and falls through to the next choice. The
    // empty path at the end makes psx_resident_prepare fail with "no cache directory".
    if (const char* c = psx_host_option("PSX_RESIDENT_CACHE"); c && *c) return fs::path(c) / title;
    if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x) return fs::path(x) / "psxmorvek" / title / "seamless";
    if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".cache" / "psxmorvek" / title / "seamless";
    return {};
}

// Every file record names the file the disc now holds at that place.
bool matches_disc(const PSXResidentPack& pack, const PSXResidentSpec& s) {
    // The key holds only the requested paths and expectations, not where the disc has the files,
    // so a pack with the right key can still belong to another layout. This compares LBA and size
    // without reading file contents. Indexing pack.files by i relies on resident_read having
    // matched the file count.
    for (uint32_t i = 0; i < s.file_count; ++i) {
        uint32_t lba = 0, size = 0;
        if (!psx_mod_disc_file_extent(s.files[i].path, &lba, &size) || lba != pack.files[i].lba ||
            size != pack.files[i].size)
            return false;
    }
    return true;
}

}  // namespace

ResidentDigest resident_sha(const uint8_t* bytes, size_t length) {
    ResidentDigest d;
    psx_sha256_compute(bytes, length, d.data());
    return d;
}

std::string resident_hex(const ResidentDigest& d) {
    static const char k[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d) {
        s += k[b >> 4];
        s += k[b & 15];
    }
    return s;
}

const uint8_t* resident_blob_bytes(const PSXResidentPack& pack, uint32_t blob) {
    if (blob >= pack.blobs.size()) return nullptr;
    // A pack being built keeps each blob in its own vector; a pack read from the cache has one
    // payload and finds blobs by offset.
    return pack.separate_blobs ? pack.blob_data[blob].data() : pack.payload.data() + pack.blobs[blob].offset;
}

// For separate blobs memory_bytes includes the alignment gaps, so both forms report the size the
// payload has in the file.
uint64_t resident_payload_size(const PSXResidentPack& pack) {
    return pack.separate_blobs ? pack.memory_bytes : pack.payload.size();
}

// Must run once the files are complete and before psx_resident_find_lba, whose binary search needs
// lba_order sorted. The files keep the spec's order, so indexes given to callers stay the same;
// only this index list is sorted.
void resident_index_lba(PSXResidentPack& pack) {
    pack.lba_order.resize(pack.files.size());
    for (uint32_t i = 0; i < pack.lba_order.size(); ++i) pack.lba_order[i] = i;
    std::sort(pack.lba_order.begin(), pack.lba_order.end(),
              [&](uint32_t a, uint32_t b) { return pack.files[a].lba < pack.files[b].lba; });
    pack.modified = 0;
    for (const PSXResidentFile& f : pack.files) pack.modified += f.stock ? 0 : 1;
}

// Writes header, tables, their digest and then the payload, and throws on failure. The layout must
// stay in step with resident_read, which rejects a file that differs by even one byte in length.
void resident_publish(const fs::path& path, const PSXResidentPack& pack, const ResidentDigest& key) {
    fs::create_directories(path.parent_path());
    const uint64_t payload = resident_payload_size(pack);
    std::vector<uint8_t> head;
    head.insert(head.end(), {'P', 'S', 'X', 'R', 'E', 'S', '0', '1'});
    // The two 16-bit values are read back as one 32-bit word that has to equal 1.
    put16(head, 1);
    put16(head, 0);
    put32(head, uint32_t(pack.files.size()));
    put32(head, uint32_t(pack.derived.size()));
    put32(head, uint32_t(pack.blobs.size()));
    head.insert(head.end(), key.begin(), key.end());
    put64(head, payload);
    for (const PSXResidentFile& f : pack.files)
        for (uint32_t v : {f.lba, f.size, f.bytes, f.stock, f.blob}) put32(head, v);
    for (const PSXResidentDerived& d : pack.derived) {
        put32(head, d.file);
        put32(head, d.kind);
        head.insert(head.end(), d.params, d.params + 16);
        put32(head, d.blob);
    }
    for (const PSXResidentBlob& b : pack.blobs) {
        put64(head, b.offset);
        put32(head, b.size);
        put32(head, 0);
        head.insert(head.end(), b.sha256.begin(), b.sha256.end());
    }
    // Covers the header and tables only. The payload is covered by the digest in each blob record,
    // and those records are themselves under this digest.
    const ResidentDigest digest = resident_sha(head.data(), head.size());
    head.insert(head.end(), digest.begin(), digest.end());
    // The host's atomic replace: a temporary beside the target, synced,
    // renamed over it, and the folder synced.
    morvek_atomic_file* f = morvek_atomic_file_begin(path.string().c_str(), head.size() + payload);
    if (!f) throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
    bool ok = morvek_atomic_file_write(f, head.data(), head.size());
    if (pack.separate_blobs) {
        static const uint8_t kZero[16] = {};
        uint64_t at = 0;
        for (size_t i = 0; ok && i < pack.blobs.size(); ++i) {
            // Fills the gap up to the next 16-byte boundary, which is at most 15 bytes, so kZero
            // is large enough. A blob ending at 100 is followed by 12 zeros and the next starts at
            // 112.
            if (pack.blobs[i].offset > at) ok = morvek_atomic_file_write(f, kZero, size_t(pack.blobs[i].offset - at));
            // The length comes from the blob record, not the vector, because an empty blob may be
            // held as a one-byte placeholder that must not reach the file.
            ok = ok && morvek_atomic_file_write(f, pack.blob_data[i].data(), pack.blobs[i].size);
            at = pack.blobs[i].offset + pack.blobs[i].size;
        }
    } else if (ok && !pack.payload.empty()) {
        ok = morvek_atomic_file_write(f, pack.payload.data(), pack.payload.size());
    }
    if (!ok) {
        morvek_atomic_file_abort(f);
        throw std::runtime_error("cannot write " + path.string());
    }
    if (!morvek_atomic_file_commit(f)) throw std::runtime_error("cannot publish " + path.string());
}

// Returns null for a pack that is absent, damaged or made for another key, and the caller then
// builds a new one. The checks go from cheap to costly: file size, header, table digest, ranges,
// then the digest of every blob.
std::unique_ptr<PSXResidentPack> resident_read(const fs::path& path, const ResidentDigest& key, uint32_t file_count) {
    std::error_code ec;
    const uint64_t size = fs::file_size(path, ec);
    if (ec || size < kHeader || size > kPayloadLimit) return nullptr;
    std::ifstream in(path, std::ios::binary);
    uint8_t h[kHeader];
    if (!in.read(reinterpret_cast<char*>(h), kHeader)) return nullptr;
    if (std::memcmp(h, "PSXRES01", 8) != 0 || get32(h + 8) != 1 || get32(h + 12) != file_count ||
        std::memcmp(h + 24, key.data(), 32) != 0)
        return nullptr;
    const uint64_t F = get32(h + 12), D = get32(h + 16), B = get32(h + 20), P = get64(h + 56);
    // Sizes in 64 bits before anything is allocated.
    const uint64_t T = kFileRec * F + kDerivedRec * D + kBlobRec * B;
    // The file must have exactly the computed length, where 96 is the header plus the table
    // digest. With 2 files, 1 derived record and 3 blobs, T is 40 + 28 + 144 = 212, so the file
    // must be 308 + P bytes. Capping P and T first keeps the sum from wrapping.
    if (P > kPayloadLimit || T > kPayloadLimit || size != 96 + T + P) return nullptr;
    std::vector<uint8_t> all(kHeader + size_t(T) + 32);
    std::memcpy(all.data(), h, kHeader);
    if (!in.read(reinterpret_cast<char*>(all.data() + kHeader), std::streamsize(T + 32))) return nullptr;
    const ResidentDigest digest = resident_sha(all.data(), kHeader + size_t(T));
    // The table contents are used only after their digest matches.
    if (std::memcmp(digest.data(), all.data() + kHeader + T, 32) != 0) return nullptr;
    auto pack = std::make_unique<PSXResidentPack>();
    const uint8_t* p = all.data() + kHeader;
    pack->files.resize(size_t(F));
    for (PSXResidentFile& f : pack->files) {
        f = {get32(p), get32(p + 4), get32(p + 8), get32(p + 12), get32(p + 16)};
        p += kFileRec;
    }
    pack->derived.resize(size_t(D));
    for (PSXResidentDerived& d : pack->derived) {
        d.file = get32(p);
        d.kind = get32(p + 4);
        std::memcpy(d.params, p + 8, 16);
        d.blob = get32(p + 24);
        p += kDerivedRec;
    }
    pack->blobs.resize(size_t(B));
    for (PSXResidentBlob& b : pack->blobs) {
        b.offset = get64(p);
        b.size = get32(p + 8);
        std::memcpy(b.sha256.data(), p + 16, 32);
        p += kBlobRec;
        // Subtracting from P, after the offset is known not to exceed it, avoids the wrap that
        // offset + size could have.
        if (b.offset > P || b.size > P - b.offset) return nullptr;
    }
    // Files are held as whole sectors: a file of 5000 bytes has bytes = 6144, with a tail of 1144.
    // The blob index is tested first because the size comparison uses it, and later accessors use
    // these indexes without testing them again.
    for (const PSXResidentFile& f : pack->files)
        if (f.blob >= B || pack->blobs[f.blob].size != f.bytes || f.bytes % 2048 || f.size > f.bytes ||
            f.bytes - f.size > 2047)
            return nullptr;
    for (const PSXResidentDerived& d : pack->derived)
        if (d.blob >= B || d.file >= F) return nullptr;
    pack->payload.resize(size_t(P));
    if (P && !in.read(reinterpret_cast<char*>(pack->payload.data()), std::streamsize(P))) return nullptr;
    for (const PSXResidentBlob& b : pack->blobs)
        if (resident_sha(pack->payload.data() + b.offset, b.size) != b.sha256) return nullptr;
    resident_index_lba(*pack);
    return pack;
}

// Adds a blob or returns the index of an equal one, so identical contents are stored once. A
// caller may pass a digest it already has, which must be that of bytes. If buffer is given it must
// hold the same bytes; it is moved from only when a new blob is stored, so a duplicate leaves it
// untouched.
uint32_t resident_add_blob(PSXResidentSink& sink, const uint8_t* bytes, uint32_t length, const ResidentDigest* digest,
                           std::vector<uint8_t>* buffer) {
    const ResidentDigest d = digest ? *digest : resident_sha(bytes, length);
    if (const auto it = sink.by_sha.find(d); it != sink.by_sha.end()) return it->second;
    PSXResidentPack& pack = *sink.pack;
    // Rounds up to a multiple of 16: a payload of 100 bytes puts the next blob at 112, and one of
    // 112 adds no gap.
    const uint64_t offset = (resident_payload_size(pack) + 15) & ~uint64_t(15);
    if (offset + length > kPayloadLimit) throw std::runtime_error("pack size limit");
    if (pack.separate_blobs) {
        if (buffer) pack.blob_data.push_back(std::move(*buffer));
        else if (length) pack.blob_data.emplace_back(bytes, bytes + length);
        else pack.blob_data.emplace_back(1, 0);
        pack.memory_bytes = offset + length;
    } else {
        pack.payload.resize(size_t(offset));
        pack.payload.insert(pack.payload.end(), bytes, bytes + length);
    }
    pack.blobs.push_back({offset, length, d});
    const uint32_t index = uint32_t(pack.blobs.size() - 1);
    sink.by_sha[d] = index;
    return index;
}

// Reads the files in spec order, compares each with its expected digest and lets derive add blobs
// made from it. The first failure drops the whole pack and leaves the reason in error, which must
// not be null.
std::unique_ptr<PSXResidentPack> resident_build(const PSXResidentSpec& spec, std::string* error) {
    auto pack = std::make_unique<PSXResidentPack>();
    // Separate vectors keep addresses steady. While derive reads its view, psx_resident_emit may
    // add blobs; growing blob_data moves the inner vectors but not their bytes, whereas one
    // growing payload could be reallocated under the view.
    pack->separate_blobs = true;
    PSXResidentSink sink;
    sink.pack = pack.get();
    sink.file_count = spec.file_count;
    const uint32_t limit = spec.max_file_bytes ? spec.max_file_bytes : kMaxFile;
    for (uint32_t i = 0; i < spec.file_count; ++i) {
        const PSXResidentSpecFile& entry = spec.files[i];
        std::vector<uint8_t> bytes;
        PSXResidentFile rec;
        if (!mod_runtime_read_disc_file_sectors(entry.path, limit, &bytes, &rec.lba, &rec.size, error)) return nullptr;
        const ResidentDigest d = resident_sha(bytes.data(), bytes.size());
        rec.bytes = uint32_t(bytes.size());
        bool differs = true;
        // A file without an expected digest is never stock, and so counts as modified. The digest
        // covers whole sectors including the tail, and it is compared as lower-case hex text. An
        // expected size of 0 means the size is not checked.
        if (entry.sha256) differs = (entry.size && entry.size != rec.size) || resident_hex(d) != entry.sha256;
        if (entry.sha256 && differs && spec.strict) {
            *error = std::string(entry.path) + ": differs from the original disc";
            return nullptr;
        }
        rec.stock = differs ? 0 : 1;
        rec.blob = resident_add_blob(sink, bytes.data(), rec.bytes, &d, &bytes);
        pack->files.push_back(rec);
        if (!spec.derive) continue;
        const size_t before = pack->derived.size();
        // Taken from the pack because bytes may have been moved into it by the call above.
        const uint8_t* view = resident_blob_bytes(*pack, rec.blob);
        if (!spec.derive(&sink, i, view, rec.bytes, int(rec.stock), spec.user)) {
            *error = !sink.error.empty() ? sink.error : std::string(entry.path) + ": derive failed";
            return nullptr;
        }
        // psx_resident_emit accepts any index below file_count, so the records added by this
        // callback are checked here to name the file it was given.
        for (size_t k = before; k < pack->derived.size(); ++k)
            if (pack->derived[k].file != i) {
                *error = std::string(entry.path) + ": derived blob names another file";
                return nullptr;
            }
    }
    resident_index_lba(*pack);
    return pack;
}

void resident_prune(const fs::path& path, const std::string& format, uint32_t keep) {
    std::vector<std::pair<fs::file_time_type, fs::path>> found;
    std::error_code ec;
    for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path p = it->path();
        const std::string name = p.filename().string();
        // The pack in use is left out of the list, so it is never removed and keep counts only the
        // others: with keep 3, up to four packs remain.
        if (p == path || name.rfind(format + "-", 0) != 0 || p.extension() != ".pack") continue;
        std::error_code te;
        found.emplace_back(fs::last_write_time(p, te), p);
    }
    if (found.size() <= keep) return;
    // Newest first, so the entries from keep onwards are the oldest. Removal errors are ignored,
    // as pruning is not needed for a usable pack.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = keep; i < found.size(); ++i) fs::remove(found[i].second, ec);
}

// Also a mod counter, so mod_counters lists the preparations beside the
// plug-ins' own counts.
void resident_count(const char* name) {
    ++counters()[name];
    psx_mod_counter_add(name, 1);
}

const std::vector<std::unique_ptr<ResidentRecord>>& resident_records() { return records(); }

}  // namespace PSXMorvekV4

using namespace PSXMorvekV4;

uint64_t psx_resident_counter(const char* name) {
    // Uses find rather than [], so asking for an unknown name gives 0 without creating a counter.
    const auto it = counters().find(name ? name : "");
    return it == counters().end() ? 0 : it->second;
}

// Called from a derive callback. Exceptions are caught here and become a 0 result, with the text
// left in the sink; resident_build reports that text if the callback then returns 0 itself.
int psx_resident_emit(PSXResidentSink* sink, uint32_t file, uint32_t kind, const uint8_t params[16],
                      const uint8_t* bytes, uint32_t length) {
    if (!sink || file >= sink->file_count || (!bytes && length)) return 0;
    uint32_t blob = 0;
    try {
        static const uint8_t kNone[1] = {0};
        blob = resident_add_blob(*sink, bytes ? bytes : kNone, length);
    } catch (const std::exception& e) {
        sink->error = e.what();
        return 0;
    }
    PSXResidentDerived d;
    d.file = file;
    d.kind = kind;
    if (params) std::memcpy(d.params, params, 16);
    d.blob = blob;
    sink->pack->derived.push_back(d);
    return 1;
}

// Returns the cached or newly built pack, or null on failure. The record owns the pack, so callers
// must not free it.
PSXResidentPack* psx_resident_prepare(const PSXResidentSpec* spec) {
    if (!valid_spec(spec)) {
        resident_count("resident.invalid_spec");
        return nullptr;
    }
    // Opened after the spec check, so the early return needs no matching end. Exceptions from the
    // preparation are caught below, so that path reaches the end call too.
    mod_disc_read_session_begin();
    ResidentRecord* rec = nullptr;
    for (auto& r : records())
        if (r->title == spec->title && r->format == spec->format) rec = r.get();
    if (rec) {
        // Preparing the same title and format again frees the earlier pack, so pointers to it or
        // its bytes are invalid from here on, even if this preparation fails.
        rec->pack.reset();
        rec->error.clear();
        rec->path.clear();
    } else {
        records().push_back(std::make_unique<ResidentRecord>());
        rec = records().back().get();
        rec->title = spec->title;
        rec->format = spec->format;
    }
    const auto t0 = std::chrono::steady_clock::now();
    try {
        const ResidentDigest key = pack_key(*spec);
        std::unique_ptr<PSXResidentPack> pack;
        // Without a fingerprint there is nothing to tie a cached pack to the active mods, so the
        // pack is built each time and no file is read or written.
        if (mod_runtime_fingerprint().empty()) {
            pack = resident_build(*spec, &rec->error);
            if (!pack) throw std::runtime_error(rec->error);
            rec->state = "prepared (uncached: no mod plan)";
            resident_count("resident.prepared");
        } else {
            const fs::path dir = cache_dir(spec->title);
            if (dir.empty()) throw std::runtime_error("no cache directory");
            const fs::path path = dir / (std::string(spec->format) + "-" + resident_hex(key) + ".pack");
            rec->path = path.string();
            const uint32_t keep = spec->keep_packs ? spec->keep_packs : 3;
            pack = resident_read(path, key, spec->file_count);
            if (pack && !matches_disc(*pack, *spec)) pack.reset();
            if (pack) {
                rec->state = "verified";
                std::error_code ec;
                // Marks the pack as just used, so pruning orders packs by last use rather than by
                // when they were written.
                fs::last_write_time(path, fs::file_time_type::clock::now(), ec);
                resident_prune(path, spec->format, keep);
                resident_count("resident.verified");
            } else {
                std::error_code ec;
                // A missing file is an ordinary first run; anything else at the path means a pack
                // was there and was refused. symlink_status does not follow links, so a dangling
                // link counts as present.
                if (fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec)
                    resident_count("resident.cache_rejected");
                pack = resident_build(*spec, &rec->error);
                if (!pack) throw std::runtime_error(rec->error);
                // The inner try keeps a failed write from failing the preparation: the pack in
                // memory is still returned and only the state and a counter tell of it.
                try {
                    resident_publish(path, *pack, key);
                    resident_prune(path, spec->format, keep);
                    rec->state = "prepared";
                } catch (const std::exception& e) {
                    rec->state = std::string("prepared (memory only: ") + e.what() + ")";
                    resident_count("resident.cache_write_failed");
                }
                resident_count("resident.prepared");
            }
        }
        rec->pack = std::move(pack);
    } catch (const std::exception& e) {
        rec->pack.reset();
        rec->state = "failed";
        // Keeps the more exact text from resident_build when there is one.
        if (rec->error.empty()) rec->error = e.what();
        resident_count("resident.prepare_failed");
    }
    rec->ms =
        double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count()) /
        1000000.0;
    mod_disc_read_session_end();
    return rec->pack.get();
}

uint32_t psx_resident_file_count(const PSXResidentPack* p) { return p ? uint32_t(p->files.size()) : 0; }

// size is the file's own length and bytes the whole-sector length that may be read from the
// returned pointer.
const uint8_t* psx_resident_file(const PSXResidentPack* p, uint32_t i, uint32_t* size, uint32_t* bytes) {
    if (!p || i >= p->files.size()) return nullptr;
    if (size) *size = p->files[i].size;
    if (bytes) *bytes = p->files[i].bytes;
    return resident_blob_bytes(*p, p->files[i].blob);
}

uint32_t psx_resident_file_lba(const PSXResidentPack* p, uint32_t i) {
    return p && i < p->files.size() ? p->files[i].lba : 0;
}

uint32_t psx_resident_file_stock(const PSXResidentPack* p, uint32_t i) {
    return p && i < p->files.size() ? p->files[i].stock : 0;
}

uint32_t psx_resident_modified_files(const PSXResidentPack* p) { return p ? p->modified : 0; }

// Finds the bytes of a run that lies within one file. With a 4096-byte file at LBA 100, LBA 101
// gives offset 2048, so a length of 2048 succeeds and 4096 returns null. The result and file are
// set only on success.
const uint8_t* psx_resident_find_lba(const PSXResidentPack* p, uint32_t lba, uint32_t length, uint32_t* file) {
    if (!p || p->files.empty()) return nullptr;
    // The last file in LBA order that starts at or before `lba`.
    const auto it = std::upper_bound(p->lba_order.begin(), p->lba_order.end(), lba,
                                     [&](uint32_t v, uint32_t idx) { return v < p->files[idx].lba; });
    if (it == p->lba_order.begin()) return nullptr;
    const uint32_t idx = *(it - 1);
    const PSXResidentFile& f = p->files[idx];
    // The search ensures that lba is not below f.lba, so the subtraction cannot wrap; the 64-bit
    // product holds the offset even for a distant lba.
    const uint64_t offset = uint64_t(lba - f.lba) * 2048;
    if (offset > f.bytes || f.bytes - offset < length) return nullptr;
    if (file) *file = idx;
    return resident_blob_bytes(*p, f.blob) + offset;
}

uint32_t psx_resident_derived_count(const PSXResidentPack* p) { return p ? uint32_t(p->derived.size()) : 0; }

const uint8_t* psx_resident_derived(const PSXResidentPack* p, uint32_t i, uint32_t* file, uint32_t* kind,
                                    uint8_t params[16], uint32_t* size) {
    if (!p || i >= p->derived.size()) return nullptr;
    const PSXResidentDerived& d = p->derived[i];
    if (file) *file = d.file;
    if (kind) *kind = d.kind;
    if (params) std::memcpy(params, d.params, 16);
    if (size) *size = p->blobs[d.blob].size;
    return resident_blob_bytes(*p, d.blob);
}
