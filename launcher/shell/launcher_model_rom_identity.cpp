// A cartridge's identity: consoles whose games come on cartridges have the
// launcher hash the chosen file itself and compare it with what the game
// declared (its digests and its known dumps), say when the file is an
// archive chosen by mistake, and write a status line and a report. Disc
// consoles (this title's) ask the game's disc hook instead.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher_model.h"
#include "psx_host_atomic_file.h"
#include "psx_host_hash.h"

namespace {

// The array size is taken from the argument's type, so this works on real char arrays and not on
// pointers. Longer text is cut and null becomes an empty string. The source must not lie inside
// dst.
template <size_t N>
void put(char (&dst)[N], const char* s) {
    std::snprintf(dst, N, "%s", s ? s : "");
}

// Compares without regard to case, for hex digests written either way. Null equals nothing, not
// even another null.
bool ieq(const char* a, const char* b) {
    if (!a || !b) return false;
    for (; *a && *b; ++a, ++b)
        if (std::tolower((unsigned char)*a) != std::tolower((unsigned char)*b)) return false;
    // The loop stops at the end of the shorter text, so "AB" and "ABC" are told apart here: one
    // has ended and the other has not.
    return *a == *b;
}

const char* noun(const LauncherModel* m) { return m->media_noun && *m->media_noun ? m->media_noun : "ROM"; }
const char* title(const LauncherModel* m) { return m->info.title && *m->info.title ? m->info.title : "This game"; }

// A crc32 of 0 stands for "not given", as a null or empty string does for the other two.
bool dump_has_digest(const MorvekLauncherCRomDump& d) {
    return (d.sha256 && *d.sha256) || (d.sha1 && *d.sha1) || d.crc32 != 0;
}

// Every digest the dump gives must agree, and those it leaves out are passed over. The file's
// digests are read as hex text from the model, so they must have been written there first.
bool dump_matches(const LauncherModel* m, const MorvekLauncherCRomDump& d) {
    // Without this, an entry with no digest at all would pass every test below and match any file.
    if (!dump_has_digest(d)) return false;
    if (d.sha256 && *d.sha256 && !ieq(d.sha256, m->rom_sha256_hex)) return false;
    if (d.sha1 && *d.sha1 && !ieq(d.sha1, m->rom_sha1_hex)) return false;
    // Eight hex digits and the terminator.
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X", d.crc32);
    return d.crc32 == 0 || ieq(crc, m->rom_crc32_hex);
}

bool any_supported(const MorvekLauncherCGameInfo& g) {
    for (int32_t i = 0; g.rom_dumps && i < g.rom_dump_count; ++i)
        if (g.rom_dumps[i].supported) return true;
    return false;
}

// "ZIP", "7-Zip", "RAR" or "gzip" by the file's first bytes, else null.
const char* archive_kind(const uint8_t* p, size_t n) {
    // Each test looks at n before the bytes, so a file shorter than a signature is not read past
    // its end.
    if (n >= 4 && p[0] == 'P' && p[1] == 'K' &&
        ((p[2] == 3 && p[3] == 4) || (p[2] == 5 && p[3] == 6) || (p[2] == 7 && p[3] == 8)))
        return "ZIP";
    static const uint8_t k7z[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
    if (n >= 6 && !std::memcmp(p, k7z, 6)) return "7-Zip";
    if (n >= 6 && !std::memcmp(p, "Rar!\x1A\x07", 6)) return "RAR";
    if (n >= 2 && p[0] == 0x1F && p[1] == 0x8B) return "gzip";
    return nullptr;
}

void append_note(LauncherModel* m) {
    const char* note = m->info.rom_mismatch_note;
    if (!note || !*note) return;
    // The joined text is built in a separate string because put() cannot read from the buffer it
    // is writing.
    const std::string s = std::string(m->rom_message) + " " + note;
    put(m->rom_message, s.c_str());
}

}  // namespace

bool launcher_model_disc_road(const LauncherModel* m) {
    // A null model, system or id gives false, which means the cartridge way.
    const char* id = m && m->system ? m->system->id : nullptr;
    return id && (!std::strcmp(id, "psx") || !std::strcmp(id, "ps2"));
}

// Names what the game accepts, for messages and the report; m must not be null. Supported dumps
// come first, joined by "or", such as "A (CRC32 0000ABCD) or B (SHA-1 ...)". If there are none,
// the declared digests are used, and with nothing declared the text is empty.
std::string launcher_model_rom_requirement(const LauncherModel* m) {
    const MorvekLauncherCGameInfo& g = m->info;
    std::string out;
    for (int32_t i = 0; g.rom_dumps && i < g.rom_dump_count; ++i) {
        const MorvekLauncherCRomDump& d = g.rom_dumps[i];
        if (!d.supported) continue;
        if (!out.empty()) out += " or ";
        out += d.name && *d.name ? d.name : "the supported ROM";
        // Each dump shows one digest, the first it has of SHA-256, SHA-1 and CRC32. The longest
        // case is 75 characters, so 96 is enough.
        char digest[96] = "";
        if (d.sha256 && *d.sha256) std::snprintf(digest, sizeof digest, " (SHA-256 %s)", d.sha256);
        else if (d.sha1 && *d.sha1) std::snprintf(digest, sizeof digest, " (SHA-1 %s)", d.sha1);
        else if (d.crc32) std::snprintf(digest, sizeof digest, " (CRC32 %08X)", d.crc32);
        out += digest;
    }
    // The SHA-256 list is raw bytes, 32 for each entry, unlike the SHA-1 list, which holds
    // strings. Only the first entry of either list is named here.
    if (out.empty() && g.rom_sha256_list && g.rom_sha256_count > 0) {
        out = "the ROM it was built from (SHA-256 ";
        char hex[3];
        for (int i = 0; i < 32; ++i) {
            std::snprintf(hex, sizeof hex, "%02x", g.rom_sha256_list[i]);
            out += hex;
        }
        out += ")";
    } else if (out.empty() && g.rom_sha1_list && g.rom_sha1_count > 0 && g.rom_sha1_list[0]) {
        out = std::string("the ROM it was built from (SHA-1 ") + g.rom_sha1_list[0] + ")";
    } else if (out.empty() && g.rom_crc32_present) {
        char text[64];
        std::snprintf(text, sizeof text, "the ROM it was built from (CRC32 %08X)", g.rom_crc32);
        out = text;
    }
    // A long list of dumps is cut at 639 characters, even in the middle of a digest.
    if (out.size() > 639) out.resize(639);
    return out;
}

// Hashes the file, compares it with what the game declared, and sets rom_status: 1 verified, 2
// nothing to compare with, 3 a known but wrong dump, 4 unknown, 5 an archive. The numbers index
// the headline table in launcher_model_rom_headline.
void launcher_model_identify_rom(LauncherModel* m, const uint8_t* data, size_t size) {
    if (!m || !data) return;
    const MorvekLauncherCGameInfo& g = m->info;
    // Headers some dumps carry are left out of the digests.
    size_t skip = 0;
    // The length test also protects the code below: more than 16 bytes means that the 4-byte
    // comparison and a 16-byte skip both stay inside the data.
    const bool no_skip = (m->system && m->system->id && !std::strcmp(m->system->id, "3ds")) || size <= 16;
    if (!no_skip) {
        // The marker is tested first and wins whatever the size. Otherwise the size decides:
        // 262656 bytes is 256 * 1024 + 512, so the first 512 are left out.
        if (!std::memcmp(data, "NES\x1A", 4)) skip = 16;
        else if (size % 1024 == 512) skip = 512;
    }
    const uint8_t* p = data + skip;
    const size_t n = size - skip;
    uint8_t sha256[32], sha1[20];
    psx_sha256_compute(p, n, sha256);
    psx_sha1_compute(p, n, sha1);
    const uint32_t crc = crc32_compute(p, n);
    // Each call writes two digits and a terminator that the next call overwrites, so the buffers
    // need 65 and 41 characters.
    for (int i = 0; i < 32; ++i) std::snprintf(m->rom_sha256_hex + 2 * i, 3, "%02x", sha256[i]);
    for (int i = 0; i < 20; ++i) std::snprintf(m->rom_sha1_hex + 2 * i, 3, "%02x", sha1[i]);
    std::snprintf(m->rom_crc32_hex, sizeof m->rom_crc32_hex, "%08X", crc);

    // The CRC flag is assigned afresh, but the two SHA flags below are only ever raised, so they
    // have to be false on entry.
    m->rom_crc_match = g.rom_crc32_present && g.rom_crc32 == crc;
    // Entry i starts at byte 32 * i of one flat block. One matching entry is enough.
    for (int64_t i = 0; g.rom_sha256_list && i < g.rom_sha256_count; ++i)
        if (!std::memcmp(g.rom_sha256_list + 32 * i, sha256, 32)) m->rom_sha256_match = true;
    for (int64_t i = 0; g.rom_sha1_list && i < g.rom_sha1_count; ++i)
        if (g.rom_sha1_list[i] && *g.rom_sha1_list[i] && ieq(g.rom_sha1_list[i], m->rom_sha1_hex))
            m->rom_sha1_match = true;

    // The first matching dump, unless a later supported one replaces an
    // unsupported first.
    const MorvekLauncherCRomDump* dump = nullptr;
    // dump_matches reads the hex texts written above, so this search has to stay after the
    // hashing.
    for (int32_t i = 0; g.rom_dumps && i < g.rom_dump_count; ++i) {
        const MorvekLauncherCRomDump& d = g.rom_dumps[i];
        if (!dump_matches(m, d)) continue;
        if (!dump || (!dump->supported && d.supported)) dump = &d;
        if (dump->supported) break;
    }
    const bool sha1_declared = g.rom_sha1_list && g.rom_sha1_count > 0;
    const bool sha256_declared = g.rom_sha256_list && g.rom_sha256_count > 0;
    const bool declared = g.rom_crc32_present || sha256_declared || sha1_declared;
    // Each kind of digest that is declared must match, and undeclared kinds are ignored. With a
    // CRC32 and a SHA-1 declared, a file matching the CRC32 alone is not met; with nothing
    // declared, met is false.
    const bool met = declared && (!g.rom_crc32_present || m->rom_crc_match) &&
                     (!sha256_declared || m->rom_sha256_match) && (!sha1_declared || m->rom_sha1_match);
    const std::string need = launcher_model_rom_requirement(m);
    // Reads dump without a test, so it may be called only when a dump was found.
    auto wrong_dump = [&] {
        m->rom_status = 3;
        std::string text = std::string("This is ") + (dump->name && *dump->name ? dump->name : "a different ROM") +
                           ". " + title(m) + " needs " + need + ".";
        if (dump->note && *dump->note) text += std::string(" ") + dump->note;
        put(m->rom_message, text.c_str());
        append_note(m);
    };
    auto unknown = [&] {
        m->rom_status = 4;
        char described[256] = {};
        std::string text;
        // The hook sees the bytes without the skipped header. If it returns false or writes no
        // text, the general wording is used.
        if (g.rom_describe && g.rom_describe(g.rom_describe_user, p, n, described, sizeof described) && described[0]) {
            described[sizeof described - 1] = '\0';
            text =
                std::string("This file matches no known dump. ") + described + " " + title(m) + " needs " + need + ".";
        } else {
            text = std::string(
                       "This file matches no known dump: it may be another revision or region, a hack, a "
                       "translation or a bad dump. ") +
                   title(m) + " needs " + need + ".";
        }
        put(m->rom_message, text.c_str());
        append_note(m);
    };
    if (dump) {
        // The name is kept for a right and a wrong dump alike, because the report shows it in both
        // cases.
        if (dump->name) put(m->rom_identified_name, dump->name);
        // Met digests verify the file even if the matching dump is not marked supported. An
        // unsupported match is a wrong dump only if the game said what it wants; otherwise the
        // file is known but cannot be verified.
        if (met || dump->supported) m->rom_status = 1;
        else if (declared || any_supported(g)) wrong_dump();
        else m->rom_status = 2;
        return;
    }
    // The declared digests go before the archive test, so a file that matches them is not turned
    // away for how it begins.
    if (met) {
        m->rom_status = 1;
    } else if (const char* kind = archive_kind(data, size)) {
        // The signature was looked for in data rather than p, since a skipped header would have
        // taken the file's first bytes with it.
        m->rom_status = 5;
        char text[256];
        std::snprintf(text, sizeof text,
                      "This is a %s archive, not a %s. Extract it first, then select the %s file that was inside.",
                      kind, noun(m), noun(m));
        put(m->rom_message, text);
    } else if (declared || any_supported(g)) {
        unknown();
    } else {
        // The game declares nothing to compare with, so the file is neither confirmed nor
        // rejected.
        m->rom_status = 2;
    }
}

// Reads the file named by image_path, through the game's loader if it has one, notes its size and
// passes it to launcher_model_identify_rom. A file that cannot be read gets status 6 and a
// message.
void launcher_model_set_cartridge(LauncherModel* m) {
    if (!m || !m->image_path[0]) return;
    const MorvekLauncherCGameInfo& g = m->info;
    // One Mbit is 131072 bytes, so 4194304 bytes reads "4.00 MB (32 Mbit)". The Mbit figure is a
    // whole-number division and drops any rest.
    auto size_text = [m](size_t size) {
        std::snprintf(m->image_size_text, sizeof m->image_size_text, "%.2f MB (%zu Mbit)",
                      double(size) / (1024.0 * 1024.0), size / 131072);
    };
    // A game with its own loader has the last word: if that fails, the file is not tried directly.
    if (g.rom_load) {
        uint8_t* data = nullptr;
        size_t size = 0;
        char error[1024] = {};
        // Success needs a true return, a buffer and a size above 0; anything less is handled as a
        // failed load.
        if (g.rom_load(g.rom_load_user, m->image_path, &data, &size, error, sizeof error) && data && size) {
            size_text(size);
            launcher_model_identify_rom(m, data, size);
        } else {
            m->rom_status = 6;
            error[sizeof error - 1] = '\0';
            put(m->rom_message, error[0] ? error : "This file could not be read.");
        }
        // The buffer belongs to the hook and goes back after its last use, also when the load
        // failed but still gave one. The release call gets the loader's own user pointer.
        if (data && g.rom_release) g.rom_release(g.rom_load_user, data);
        return;
    }
    std::FILE* f = std::fopen(m->image_path, "rb");
    if (!f) {
        m->rom_status = 6;
        put(m->rom_message, "This file could not be opened. It may have been moved or deleted.");
        return;
    }
    // Stays -1 if the seek fails, and ftell gives -1 on failure too. The next test stops these
    // along with an empty file, so the vector below has a size above 0.
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size <= 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        m->rom_status = 6;
        put(m->rom_message, "This file is empty.");
        return;
    }
    size_text(size_t(size));
    std::vector<uint8_t> data(static_cast<size_t>(size));
    // A short read counts as a failure, because digests of part of a file would name the wrong
    // dump.
    const bool read = std::fread(data.data(), 1, data.size(), f) == data.size();
    std::fclose(f);
    if (!read) {
        m->rom_status = 6;
        put(m->rom_message, "This file could not be read.");
        return;
    }
    launcher_model_identify_rom(m, data.data(), data.size());
}

// Writes the short status line into out and returns it. Without a buffer it returns an empty
// literal instead, so the result can be printed in either case.
const char* launcher_model_rom_headline(const LauncherModel* m, char* out, size_t size) {
    if (!out || !size) return "";
    // Indexed by rom_status from 0 to 6. Each form must hold exactly one %s, which takes the media
    // noun: status 3 with "ROM" gives "Wrong ROM".
    static const char* const kHeadlines[7] = {"%s not recognized", "%s verified",       "%s not verified", "Wrong %s",
                                              "%s not recognized", "Archive, not a %s", "%s unreadable"};
    if (!m) {
        out[0] = '\0';
        return out;
    }
    const int32_t s = m->rom_status;
    // Status 0 has two readings: no file chosen, or a file that was not judged. A status outside
    // the table falls back to the first form.
    const char* form = s == 0 && !m->image_path[0] ? "No %s loaded" : s >= 0 && s <= 6 ? kHeadlines[s] : kHeadlines[0];
    std::snprintf(out, size, form, noun(m));
    return out;
}

size_t launcher_model_rom_report(const LauncherModel* m, char* out, size_t size) {
    if (!m || !out || !size) return 0;
    char headline[64];
    launcher_model_rom_headline(m, headline, sizeof headline);
    std::string r = std::string(m->info.title ? m->info.title : "") + ": " + headline + "\n";
    r += std::string("File: ") + (m->image_path[0] ? m->image_path : "(none)") + "\n";
    // The three digests are written together by launcher_model_identify_rom, so the first one
    // tells whether the file was hashed.
    if (m->rom_sha256_hex[0]) {
        r += std::string("SHA-256: ") + m->rom_sha256_hex + "\n";
        r += std::string("SHA-1: ") + m->rom_sha1_hex + "\n";
        r += std::string("CRC32: ") + m->rom_crc32_hex + "\n";
    }
    if (m->rom_identified_name[0]) r += std::string("Identified as: ") + m->rom_identified_name + "\n";
    const std::string need = launcher_model_rom_requirement(m);
    if (!need.empty()) r += "Required: " + need + "\n";
    if (m->rom_message[0]) r += std::string(m->rom_message) + "\n";
    std::snprintf(out, size, "%s", r.c_str());
    // Returns the characters that are really in out, without the terminator: a report of 300
    // characters in a buffer of 128 gives 127.
    return r.size() < size ? r.size() : size - 1;
}

// Stores the chosen path in the user folder as a single line. Disc consoles, a missing path or a
// missing user folder end it at once.
void launcher_model_remember_cartridge(const LauncherModel* m) {
    if (!m || !m->system || launcher_model_disc_road(m) || !m->image_path[0] || !m->user_dir[0]) return;
    const MorvekLauncherCGameInfo& g = m->info;
    // These games either keep the choice themselves, have a setup flow, or come with more than one
    // disc, so no path is written for them.
    if (g.game_persists_choices || g.setup_flow || m->disc_count > 1) return;
    bool expects = g.rom_crc32_present || (g.rom_sha256_list && g.rom_sha256_count > 0) ||
                   (g.rom_sha1_list && g.rom_sha1_count > 0) || any_supported(g);
    // If the game says which file it wants, just a verified one is remembered. If it says nothing,
    // any file that opens will do.
    if (expects && m->rom_status != 1) return;
    // Opened only to see that the file is still there; nothing is read from it.
    std::FILE* f = std::fopen(m->image_path, "rb");
    if (!f) return;
    std::fclose(f);
    const char* name = g.remembered_image_file && *g.remembered_image_file ? g.remembered_image_file : "rom.cfg";
    // The folder and the name are joined as they are, so user_dir must end with its own separator.
    const std::string file = std::string(m->user_dir) + name, line = std::string(m->image_path) + "\n";
    morvek_atomic_file_store(file.c_str(), line.data(), line.size());
}
