// The package manager's rules over the program's one ZIP reader and
// DEFLATE decoder (morvek_vmod_zip.h): its names are normalised, and a
// folder may be listed twice.
#include "packages/mod_zip.h"

#include <map>

#include "morvek_vmod_zip.h"
#include "packages/mod_package_rules.h"
#include "psx_utf8.h"

namespace PSXMorvekV4 {

namespace {

bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

// An entry name the installer can write on every host: no NUL or control
// byte, valid UTF-8, no ":" (a stream or drive on Windows), no part ending
// in "." or " " (Windows drops those, so two names would meet), and
// relative with no "." or ".." part once normalised. The normal form, or
// empty when refused.
std::string normal_name(const std::string& name) {
    if (!safe_archive_name(name)) return {};
    for (const char ch : name) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || c == ':') return {};
    }
    if (!psx_utf8_valid(name.data(), name.size())) return {};
    std::string out;
    size_t at = 0;
    std::vector<std::string> parts;
    while (at <= name.size()) {
        size_t end = name.find('/', at);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (parts.empty()) return {};
            parts.pop_back();
            continue;
        }
        if (part.back() == '.' || part.back() == ' ') return {};
        parts.push_back(std::move(part));
    }
    if (parts.empty()) return {};
    for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

std::string ascii_folded(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

}  // namespace

bool parse_zip(const ModBytes& image, std::vector<ZipEntry>* entries, std::string* error) {
    entries->clear();
    // Normalised, case-folded name -> whether a file holds it.
    std::map<std::string, bool> seen;
    auto rule = [&](morvek::mods::ZipRecord& e, std::string* why) {
        const std::string checked = e.directory ? e.name.substr(0, e.name.size() - 1) : e.name;
        const std::string normal = normal_name(checked);
        if (normal.empty()) return fail(why, "unsafe ZIP path: " + e.name);
        // A later entry of the same name would replace a file checked
        // earlier (the manifest among them).
        auto [it, fresh] = seen.try_emplace(ascii_folded(normal), !e.directory);
        if (!fresh && (it->second || !e.directory)) return fail(why, "ZIP archive holds two entries named " + e.name);
        it->second = it->second || !e.directory;
        e.name = e.directory ? normal + "/" : normal;
        return true;
    };
    std::vector<morvek::mods::ZipRecord> records;
    const bool ok = morvek::mods::walk_zip_directory(image.data(), image.size(), rule, &records, error);
    for (const morvek::mods::ZipRecord& r : records)
        entries->push_back(
            {r.name, r.method, r.crc32, r.compressed_size, r.uncompressed_size, r.local_offset, r.directory});
    return ok;
}

// A dynamic block may hold literals alone: its distance lengths all zero.
bool inflate_deflate(const uint8_t* data, uint64_t size, uint64_t expected_size, ModBytes* out) {
    return morvek::mods::inflate_deflate(data, size, expected_size, out, true);
}

bool zip_entry_bytes(const ModBytes& image, const ZipEntry& entry, ModBytes* scratch, const uint8_t** bytes,
                     std::string* error) {
    morvek::mods::ZipRecord r;
    r.name = entry.name;
    r.method = entry.method;
    r.crc32 = entry.crc32;
    r.compressed_size = entry.compressed_size;
    r.uncompressed_size = entry.uncompressed_size;
    r.local_offset = entry.local_header_offset;
    return morvek::mods::zip_entry_bytes(image.data(), image.size(), r, true, scratch, bytes, error);
}

}  // namespace PSXMorvekV4
