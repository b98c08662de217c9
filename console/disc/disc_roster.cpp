// The title's disc roster: which roster disc a chosen path is, which serial
// it must carry, which discs this program plays, and serials as messages
// show them. Pure functions of their arguments.
#include "psx_disc_identity.h"

#include "disc/disc_names.h"
#include "psx_host_paths.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace PSXMorvekV4 {
namespace {

// Only these prefixes let disc_roster_serial_key drop a letter that follows them. Each must be
// four characters long, the length compared there.
const char* const kKnownPrefixes[] = {"SCUS", "SLUS", "SCES", "SLES", "SCED", "SLED",
                                      "SCPS", "SLPS", "SLPM", "SCPM", "ESPM"};

// Cuts at the last separator of either kind and at the last dot, so C:\Games\Game.v2.bin gives
// GAME.V2. A leading dot is kept, or a name like .bin would become empty.
std::string stem_upper(const fs::path& p) {
    std::string name = psx_path::utf8(p);
    const size_t sep = name.find_last_of("/\\");
    if (sep != std::string::npos) name = name.substr(sep + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) name = name.substr(0, dot);
    return disc_upper(name);
}

}  // namespace

std::string disc_roster_key(fs::path path) {
    // Roster entries are often written with Windows separators; compare
    // either separator as one on every host.
    std::string text = psx_path::utf8(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    // Going through char8_t makes the path constructor read the bytes as UTF-8 instead of the
    // host's narrow encoding.
    fs::path p = fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
    if (!host_path_is_absolute_windows(text) && !host_path_is_absolute_posix(text)) {
        std::error_code ec;
        fs::path a = host_absolute(p, ec);
        if (!ec) p = a;
    }
    p = p.lexically_normal();
    std::string s = psx_path::utf8(fs::path(p.generic_u8string()));
    std::replace(s.begin(), s.end(), '\\', '/');
    const size_t slash = s.rfind('/');
    const size_t dot = s.rfind('.');
    const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    // The dot must come after the first character of the file name; a dot in a folder name, as in
    // /disc.set/game, cuts nothing.
    if (dot != std::string::npos && dot > name_at) s.erase(dot);
    return disc_upper(s);
}

// Returns a zero-based index or -1. A full key match wins; otherwise the bare stem decides, which
// finds a disc moved to another folder, but only if one entry has that stem.
int disc_roster_index(const std::vector<fs::path>& roster, const fs::path& path) {
    if (path.empty()) return -1;
    const std::string key = disc_roster_key(path);
    for (size_t i = 0; i < roster.size(); ++i)
        if (disc_roster_key(roster[i]) == key) return int(i);
    const std::string stem = stem_upper(path);
    int found = -1;
    for (size_t i = 0; i < roster.size(); ++i) {
        if (stem_upper(roster[i]) != stem) continue;
        // Two entries share the stem, as a/disc1.cue and b/disc1.cue do, so the choice would be
        // arbitrary.
        if (found >= 0) return -1;
        found = int(i);
    }
    return found;
}

// Reduces spellings of a serial to one form: SLUS_012.34;1 loses its ";1" and punctuation and
// becomes SLUS-01234. Text without that form comes back whole, only in upper case.
std::string disc_roster_serial_key(const std::string& serial) {
    const std::string head = serial.substr(0, serial.find(';'));
    std::string k;
    for (char c : head)
        if (disc_is_letter(c) || disc_is_digit(c)) k.push_back(disc_ascii_upper(c));
    bool known = false;
    for (const char* p : kKnownPrefixes) known = known || k.compare(0, 4, p) == 0;
    // An extra letter after a known prefix is dropped, so SLUSP01234 becomes SLUS01234.
    if (known && k.size() == 10 && disc_is_letter(k[4])) k.erase(4, 1);
    std::string form;
    if (disc_catalogue_form(k, &form)) return form;
    return disc_upper(serial);
}

std::string disc_roster_serial_list(const std::vector<std::string>& serials) {
    std::string out;
    for (const std::string& s : serials) {
        if (s.empty()) continue;
        if (!out.empty()) out += ", ";
        const std::string k = disc_roster_serial_key(s);
        // A dash at position 4 of ten characters marks the catalogue form; other serials are shown
        // as written.
        out += k.size() == 10 && k[4] == '-' ? k : s;
    }
    return out;
}

std::vector<fs::path> disc_roster_program_subset(const std::vector<fs::path>& roster,
                                                 const std::vector<int>& program_discs) {
    // An empty list means no restriction.
    if (program_discs.empty()) return roster;
    std::vector<fs::path> out;
    // Disc numbers count from 1. Numbers off the roster are skipped, and the result follows the
    // order of program_discs.
    for (int n : program_discs)
        if (n >= 1 && size_t(n) <= roster.size()) out.push_back(roster[size_t(n - 1)]);
    return out;
}

std::string disc_roster_expected_serial(const std::vector<fs::path>& roster, const std::vector<std::string>& serials,
                                        const std::vector<int>& program_discs, const fs::path& disc_path,
                                        const std::string& default_serial) {
    if (serials.empty()) return default_serial;
    const int i = disc_roster_index(roster, disc_path);
    // A roster disc that this program does not play gets the default serial, even if the roster
    // lists one for it.
    if (!program_discs.empty() && i >= 0 &&
        std::find(program_discs.begin(), program_discs.end(), i + 1) == program_discs.end())
        return default_serial;
    if (i >= 0 && size_t(i) < serials.size() && !serials[size_t(i)].empty()) return serials[size_t(i)];
    // The disc is not on the roster or has no serial there.
    return std::string();
}

}  // namespace PSXMorvekV4
