// Boot executable reader: finds the executable under the build's own name or
// the name SYSTEM.CNF boots, and returns its body (header stripped).
#include "psx_disc_boot.h"

#include "morvek_image.h"

#include <cstdlib>
#include <cstring>
#include <vector>

// Locates the boot executable on a disc image and returns its contents past the first 2,048 bytes
// in a malloc'd buffer. psx_read_disc_boot_image lists candidate names in order of preference: the
// last part of the local path, the same with its parent folder, then the name parsed out of
// SYSTEM.CNF, with and without its folder. The first one the reader finds as a plain file is
// taken, and there is no return to later names if its size or read then fails. Failures return
// null and leave the output parameters untouched.
std::string psx_disc_last_component(const std::string& text) {
    size_t p = text.find_last_of("/\\");
    return p == std::string::npos ? text : text.substr(p + 1);
}

// Matches the key in either case and cuts the name at a blank, line end, NUL or semicolon:
// "cdrom:\DIR\MAIN.EXE;1" gives "DIR/MAIN.EXE". The result is empty when the key is missing or
// nothing follows it.
std::string psx_disc_boot_name(const char* text, size_t len) {
    static const char kKey[] = "cdrom:";
    size_t at = len;
    for (size_t i = 0; i + 6 <= len; ++i) {
        bool m = true;
        for (size_t k = 0; k < 6 && m; ++k) {
            char c = text[i + k];
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            m = (c == kKey[k]);
        }
        if (m) {
            at = i + 6;
            break;
        }
    }
    std::string name;
    if (at >= len) return name;
    while (at < len && (text[at] == '/' || text[at] == '\\')) ++at;
    while (at < len && name.size() < 65) {
        char c = text[at];
        if (c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
        name.push_back(c == '\\' ? '/' : c);
        ++at;
    }
    return name;
}

uint8_t* psx_read_disc_boot_image(const std::string& local_exe_path, const std::string& disc_path, uint32_t* out_size,
                                  std::string* out_name) {
    if (disc_path.empty()) return nullptr;
    morvek_image::ImageReader reader;
    if (!reader.Open(disc_path)) return nullptr;

    std::vector<std::string> candidates;
    if (!local_exe_path.empty()) {
        const std::string last = psx_disc_last_component(local_exe_path);
        candidates.push_back(last);
        size_t sep = local_exe_path.find_last_of("/\\");
        // A separator at index 0, as in "/MAIN.EXE", has no folder name before it.
        if (sep != std::string::npos && sep != 0) {
            std::string folder = psx_disc_last_component(local_exe_path.substr(0, sep));
            if (!folder.empty()) candidates.push_back(folder + "/" + last);
        }
    }
    {
        std::vector<uint8_t> cnf(2048, 0);
        uint64_t got = reader.ReadFile(std::string("SYSTEM.CNF"), cnf.data(), 2047);
        if (got > 0) {
            std::string boot = psx_disc_boot_name(reinterpret_cast<const char*>(cnf.data()), size_t(got));
            if (!boot.empty()) {
                candidates.push_back(boot);
                if (boot.find('/') != std::string::npos) candidates.push_back(psx_disc_last_component(boot));
            }
        }
    }

    morvek_image::ISOFileEntry entry;
    // Points into candidates, which must not change until the name is copied out below.
    const std::string* chosen = nullptr;
    for (const std::string& c : candidates) {
        if (c.empty()) continue;
        morvek_image::ISOFileEntry e;
        if (reader.FindFile(c, &e) && !e.is_directory) {
            entry = e;
            chosen = &c;
            break;
        }
    }
    if (!chosen) return nullptr;
    // The size comes from the disc: refuse what guest RAM could never hold
    // instead of allocating whatever a damaged directory claims.
    if (entry.size <= 2048 || entry.size - 2048 > kDiscBootBodyLimit) return nullptr;

    uint8_t* whole = static_cast<uint8_t*>(std::malloc(entry.size));
    if (!whole) return nullptr;
    uint64_t got = reader.ReadFile(entry, 0, whole, entry.size);
    // A short read (an extent running past the image end, a failing sector)
    // is a failure, not a shorter executable.
    if (got <= 2048 || got != entry.size) {
        std::free(whole);
        return nullptr;
    }
    const uint32_t body_size = uint32_t(got - 2048);
    uint8_t* body = static_cast<uint8_t*>(std::malloc(body_size));
    if (!body) {
        std::free(whole);
        return nullptr;
    }
    std::memcpy(body, whole + 2048, body_size);
    std::free(whole);
    if (out_size) *out_size = body_size;
    if (out_name) *out_name = *chosen;
    // The caller owns this buffer and releases it with free().
    return body;
}
