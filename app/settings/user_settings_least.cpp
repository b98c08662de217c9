/*
 * Turns a TOML file into the settings record start-up uses. load_user_settings checks and parses
 * the bytes first, and a failure there ends in the defaults plus file_unreadable. After that,
 * table_of yields a table pointer or null, and with_key runs a small reader on one key, which
 * stores the value and raises its presence flag. The table pointers point into the parsed root, so
 * they are good only while that local value lives.
 */
#include <toml.hpp>

#include <fstream>
#include <sstream>

#include "psx_host_paths.h"
#include "psx_utf8.h"
#include "user_settings.h"

namespace PSXMorvekV4 {
namespace {

const toml::value* table_of(const toml::value& root, const char* name) {
    if (!root.contains(name)) return nullptr;
    const toml::value& t = root.at(name);
    return t.is_table() ? &t : nullptr;
}

// A null table, an absent key and a throwing reader all leave the field untouched, so callers can
// pass the result of table_of straight in. A reader must convert before it assigns, or a throw
// would leave a half-written field.
template <class Fn>
void with_key(const toml::value* table, const char* key, Fn&& fn) {
    if (!table || !table->contains(key)) return;
    try {
        fn(table->at(key));
    } catch (const std::exception&) {
        // a value of the wrong type keeps the default
    }
}

void read_path(const toml::value* table, const char* key, bool& has, std::filesystem::path& out) {
    with_key(table, key, [&](const toml::value& v) {
        const std::string& s = v.as_string().str;
        if (s.empty()) return;
        out = std::filesystem::path(s);
        has = true;
    });
}

void read_bool(const toml::value* table, const char* key, bool& has, bool& out) {
    with_key(table, key, [&](const toml::value& v) {
        out = v.as_boolean();
        has = true;
    });
}

}  // namespace

UserSettings load_user_settings(const std::filesystem::path& file) {
    UserSettings s;
    std::error_code ec;
    if (file.empty() || !std::filesystem::exists(file, ec)) return s;
    // Read here, and only well-formed UTF-8 (as TOML demands) reaches the
    // library: its parser reads past its buffer on some malformed bytes.
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    toml::value root;
    try {
        // A file that exists but cannot be opened leaves the stream failed without end-of-file, so
        // it counts as unreadable and not as an empty file.
        if (!in.good() && !in.eof()) throw std::runtime_error("cannot read");
        if (!std::filesystem::is_regular_file(file, ec)) throw std::runtime_error("not a file");
        if (!psx_utf8_valid(bytes.data(), bytes.size())) throw std::runtime_error("not UTF-8");
        std::istringstream text(bytes);
        root = toml::parse(text, psx_path::utf8(file));
    } catch (const std::exception&) {
        s.file_unreadable = true;
        return s;
    }
    with_key(table_of(root, "audio"), "volume", [&](const toml::value& v) {
        const int64_t n = v.as_integer();
        s.volume = int32_t(n < 0 ? 0 : n > 100 ? 100 : n);
        s.has_volume = true;
    });
    read_bool(table_of(root, "launcher"), "skip_launcher", s.has_skip_launcher, s.skip_launcher);
    read_path(table_of(root, "bios"), "path", s.has_bios_path, s.bios_path);
    const toml::value* disc = table_of(root, "disc");
    read_path(disc, "path", s.has_disc_path, s.disc_path);
    with_key(disc, "selected", [&](const toml::value& v) {
        const int64_t n = v.as_integer();
        // The clamp comes before the cast to 32 bits: 0 and -3 become 1, and 5000000000 becomes
        // INT32_MAX.
        s.disc_selected = n <= 0 ? 1 : int32_t(n > INT32_MAX ? INT32_MAX : n);
        s.has_disc_selected = true;
    });
    const toml::value* mc = table_of(root, "memcard");
    read_path(mc, "dir", s.has_memcard_dir, s.memcard_dir);
    read_path(mc, "card1", s.has_card1, s.card1);
    read_path(mc, "card2", s.has_card2, s.card2);
    read_bool(mc, "enable1", s.has_enable1, s.enable1);
    read_bool(mc, "enable2", s.has_enable2, s.enable2);
    return s;
}

}  // namespace PSXMorvekV4
