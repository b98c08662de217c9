// The Hashes.ini-format pack: opening the folder, the replacement map and
// the pack identity.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "hashes_pack_internal.h"
#include "psx_host_open.h"
#include "psx_host_options.h"
#include "psx_host_paths.h"

namespace fs = std::filesystem;

namespace hdpack {

// Opens a texture pack folder and builds a map from a 64-bit key, texture hash in the high word
// and CLUT hash in the low, to the PNG that replaces it. Creation resolves the root, finds which
// directory holds the PNGs, reads the optional values from Hashes.ini, then fills the map in
// sorted path order. Files whose names parse to the same key share one entry marked ambiguous,
// which lookups report but do not resolve. The identity is computed last, from the finished map.
// Destruction stops the decode worker before the memory goes.
void write_message(char* msg, size_t size, const std::string& text) {
    if (msg && size) std::snprintf(msg, size, "%s", text.c_str());
}

namespace {

// Six fixed ASCII characters, so the result does not depend on the locale and bytes of multi-byte
// UTF-8 characters do not count as space.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The second loop stops at a, so a string of nothing but spaces gives an empty one.
std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && is_space(s[a])) ++a;
    while (b > a && is_space(s[b - 1])) --b;
    return s.substr(a, b - a);
}

// Changes ASCII letters alone; UTF-8 names keep their other bytes.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Takes one to eight hex digits with no sign, prefix or space, and writes *out only on success.
// Leading zeros are optional: "1F" and "0000001f" give the same value.
bool parse_hex_component(const std::string& s, uint32_t* out) {
    if (s.empty() || s.size() > 8) return false;
    uint32_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = v << 4 | static_cast<uint32_t>(d);
    }
    *out = v;
    return true;
}

// The size test comes first because the subtraction would wrap for a name shorter than the suffix.
bool ends_with_replacements(const std::string& name) {
    static const std::string kSuffix = "-texture-replacements";
    const std::string l = lower(name);
    return l.size() >= kSuffix.size() && l.compare(l.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

// The error_code overload makes an unreadable or vanished path count as no file instead of
// throwing.
bool regular_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

}  // namespace

// Needs exactly one dash with text on both sides. "1A2B-3c" gives 0x1A2B and 0x3C, so the key is
// 0x00001A2B0000003C. An empty left side is refused by parse_hex_component.
bool parse_key_text(const std::string& text, uint64_t* key) {
    const size_t dash = text.find('-');
    if (dash == std::string::npos || text.find('-', dash + 1) != std::string::npos || dash + 1 >= text.size())
        return false;
    uint32_t tex = 0, clut = 0;
    if (!parse_hex_component(text.substr(0, dash), &tex)) return false;
    const std::string second = text.substr(dash + 1);
    // The word "index" takes the value 0xFFFFFFFF, so "12-index" and "12-ffffffff" are the same
    // key.
    if (lower(second) == "index") clut = kIndexClut;
    else if (!parse_hex_component(second, &clut)) return false;
    *key = static_cast<uint64_t>(tex) << 32 | clut;
    return true;
}

bool parse_png_filename(const std::string& name, uint64_t* key) {
    // Splits at the last dot; an earlier dot stays in the stem and makes the hex parse fail.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    if (lower(name.substr(dot)) != ".png") return false;
    return parse_key_text(name.substr(0, dot), key);
}

namespace {

// One line a texture, some 40 bytes: room for several hundred thousand.
constexpr PSXMorvekV4::HostFileKind kHashesIni{"a texture pack's Hashes.ini", 32u << 20};

// A Hashes.ini that is missing, no regular file (a FIFO would hold the
// open until a writer came) or larger than its limit reads as empty.
std::map<uint64_t, std::string> read_hashes_ini(const fs::path& file) {
    std::map<uint64_t, std::string> out;
    std::string bytes;
    if (!PSXMorvekV4::host_read_bounded(file, kHashesIni, &bytes)) return out;
    std::istringstream in(bytes);
    std::string line;
    while (in && std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line = trim(line);
        if (line.empty() || line[0] == '[' || line[0] == '#') continue;
        // Splits at the first equals sign, so the value may contain more of them.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        uint64_t key = 0;
        if (!parse_key_text(trim(line.substr(0, eq)), &key)) continue;
        const std::string value = trim(line.substr(eq + 1));
        if (value.empty()) continue;
        // A later line for the same key replaces the earlier one, so the map's size counts
        // distinct keys, not lines.
        out[key] = value;
    }
    return out;
}

// A 32-bit FNV-1a hash over the keys alone; paths, ini values and ambiguity do not change it. The
// keys are sorted first because the unordered map has no fixed order.
uint32_t identity_of(const HdTexturePack& pack) {
    std::vector<uint64_t> keys;
    keys.reserve(pack.replacements.size());
    for (const auto& kv : pack.replacements) keys.push_back(kv.first);
    std::sort(keys.begin(), keys.end());
    uint32_t h = 0x811C9DC5u;
    for (uint64_t k : keys)
        for (int i = 0; i < 8; ++i) {
            // Shifts feed the low byte first whatever the byte order of the host.
            h ^= static_cast<uint8_t>(k >> (8 * i));
            h *= 16777619u;
        }
    // Zero is what hd_texture_pack_identity returns for a null pack, so a real pack gets 1
    // instead.
    return h ? h : 1;
}

// Fills the pack from its root; the failure text on failure.
bool open_pack(HdTexturePack& pack, const fs::path& root, std::string* why) {
    fs::path replacement_dir, ini;
    bool flat = false;
    {
        std::error_code ec;
        fs::directory_iterator it(root, ec), end;
        // An error here just ends the search, and the root is then tried as the nested layout.
        for (; !ec && it != end; it.increment(ec)) {
            uint64_t key = 0;
            if (regular_file(it->path()) && parse_png_filename(psx_path::utf8(it->path().filename()), &key)) {
                flat = true;
                break;
            }
        }
    }
    if (flat) {
        replacement_dir = root;
        // In the flat layout the ini beside the PNGs wins over the one in the parent folder, and
        // neither has to exist.
        ini = regular_file(root / "Hashes.ini") ? root / "Hashes.ini" : root.parent_path() / "Hashes.ini";
    } else {
        if (!regular_file(root / "Hashes.ini")) {
            *why = "no numeric PNGs or Hashes.ini + replacement directory found";
            return false;
        }
        std::vector<fs::path> dirs;
        std::error_code ec;
        fs::directory_iterator it(root, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code dec;
            if (fs::is_directory(it->path(), dec) && ends_with_replacements(psx_path::utf8(it->path().filename())))
                dirs.push_back(it->path());
        }
        if (dirs.size() != 1) {
            *why = "pack root must contain exactly one *-texture-replacements directory";
            return false;
        }
        replacement_dir = dirs[0];
        ini = root / "Hashes.ini";
    }
    const std::map<uint64_t, std::string> values = read_hashes_ini(ini);
    std::vector<fs::path> pngs;
    std::error_code ec;
    fs::directory_iterator it(replacement_dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        uint64_t key = 0;
        if (regular_file(it->path()) && parse_png_filename(psx_path::utf8(it->path().filename()), &key))
            pngs.push_back(it->path());
    }
    // A scan cut short would give a partial map and a different identity, so the open fails.
    if (ec) {
        *why = "failed to scan replacement directory";
        return false;
    }
    if (pngs.empty()) {
        *why = "replacement directory has no numeric PNGs";
        return false;
    }
    // Directory order is unspecified; sorting settles which file an ambiguous key keeps.
    // "01-2.png" and "1-2.png" share a key, and the first of them supplies the path.
    std::sort(pngs.begin(), pngs.end());
    for (const fs::path& p : pngs) {
        ++pack.png_count;
        uint64_t key = 0;
        parse_png_filename(psx_path::utf8(p.filename()), &key);
        auto found = pack.replacements.find(key);
        if (found != pack.replacements.end()) {
            // Counts keys, not files: three PNGs with one key add 3 to png_count and 1 here.
            if (!found->second.ambiguous) ++pack.ambiguous_count;
            found->second.ambiguous = true;
            continue;
        }
        EntryRecord e;
        e.texture_hash = static_cast<uint32_t>(key >> 32);
        e.clut_hash = static_cast<uint32_t>(key);
        e.path = psx_path::utf8(p.lexically_normal());
        auto v = values.find(key);
        if (v != values.end()) e.ini_value = v->second;
        pack.replacements.emplace(key, std::move(e));
        // Inserted with the first file of a key, so hashes whose keys later turn ambiguous are
        // included.
        pack.texture_hashes.insert(static_cast<uint32_t>(key >> 32));
    }
    pack.root = psx_path::utf8(root);
    pack.replacement_dir = psx_path::utf8(replacement_dir.lexically_normal());
    // Includes ini keys that have no PNG.
    pack.hashes_ini_count = values.size();
    pack.identity = identity_of(pack);
    return true;
}

}  // namespace
}  // namespace hdpack

using namespace hdpack;

// Returns 1 and hands the caller a pack to destroy, or 0 with *out_pack null (when out_pack is
// given) and the reason in msg.
int hd_texture_pack_create(const char* root, HdTexturePack** out_pack, char* msg, size_t msg_size) {
    if (msg && msg_size) msg[0] = 0;
    if (!out_pack) {
        write_message(msg, msg_size, "out_pack is null");
        return 0;
    }
    *out_pack = nullptr;
    // Declared outside the try so that the handler can destroy a half-filled pack; destroying null
    // does nothing.
    HdTexturePack* pack = nullptr;
    try {
        std::string text = root && root[0] ? root : "";
        if (text.empty()) {
            const char* env = psx_host_option("PSXMORVEK_HD_TEXTURE_ROOT");
            if (env && env[0]) text = env;
        }
        if (text.empty()) {
            write_message(msg, msg_size, "HD asset root is unset (PSXMORVEK_HD_TEXTURE_ROOT)");
            return 0;
        }
        std::error_code ec;
        // The bytes are taken as UTF-8, not as the platform's narrow encoding.
        fs::path path = fs::absolute(fs::path(std::u8string(text.begin(), text.end())), ec);
        if (ec || !fs::is_directory(path = path.lexically_normal(), ec)) {
            write_message(msg, msg_size, "HD asset root is not a directory");
            return 0;
        }
        // Lexically normal leaves a trailing separator as an empty last name.
        if (!path.has_filename() && path.has_parent_path()) path = path.parent_path();
        pack = new HdTexturePack();
        std::string why;
        if (!open_pack(*pack, path, &why)) {
            write_message(msg, msg_size, why);
            hd_texture_pack_destroy(pack);
            return 0;
        }
    } catch (const std::exception& e) {
        write_message(msg, msg_size, e.what());
        hd_texture_pack_destroy(pack);
        return 0;
    }
    *out_pack = pack;
    return 1;
}

// The stop flag is set under the mutex so the worker cannot miss it between testing its condition
// and sleeping. The join must precede the delete because the worker uses the pack; it may wait for
// a decode in progress.
void hd_texture_pack_destroy(HdTexturePack* pack) {
    if (!pack) return;
    {
        std::lock_guard<std::mutex> lock(pack->decode.mutex);
        pack->decode.stop = true;
    }
    pack->decode.wake.notify_all();
    pack->decode.done.notify_all();
    if (pack->decode.worker.joinable()) pack->decode.worker.join();
    delete pack;
}

// The strings point into the pack and die with it.
void hd_texture_pack_get_info(const HdTexturePack* pack, HdTexturePackInfo* out) {
    if (!out) return;
    *out = HdTexturePackInfo{};
    if (!pack) return;
    out->root = pack->root.c_str();
    out->replacement_dir = pack->replacement_dir.c_str();
    out->png_count = pack->png_count;
    // The map holds ambiguous keys too. Five PNGs of which two share a key make 4 entries, 1
    // ambiguous and 3 usable.
    out->replacements = pack->replacements.size() - pack->ambiguous_count;
    out->ambiguous = pack->ambiguous_count;
    out->hashes_ini_entries = pack->hashes_ini_count;
}

// Returns -1 for a null pack, 0 for no entry, 1 for a usable one and 2 for an ambiguous one, where
// out stays cleared. The key must match exactly; the fallback to the index key belongs to
// hd_texture_pack_match.
int hd_texture_pack_lookup(const HdTexturePack* pack, uint32_t texture_hash, uint32_t clut_hash, HdTextureLookup* out) {
    if (out) *out = HdTextureLookup{};
    if (!pack) return -1;
    auto it = pack->replacements.find(static_cast<uint64_t>(texture_hash) << 32 | clut_hash);
    if (it == pack->replacements.end()) return 0;
    if (it->second.ambiguous) return 2;
    if (out) *out = {texture_hash, clut_hash, it->second.path.c_str(), it->second.ini_value.c_str()};
    return 1;
}

uint32_t hd_texture_pack_identity(const HdTexturePack* pack) { return pack ? pack->identity : 0; }

int hd_texture_pack_has_texture(const HdTexturePack* pack, uint32_t texture_hash) {
    return pack && pack->texture_hashes.count(texture_hash) ? 1 : 0;
}
