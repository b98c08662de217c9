// Small readers shared by every title-configuration file: where relative
// paths are resolved from, how a stored path is shortened, the stem of the
// title's executable and hex words. All run on the main thread and keep no
// state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace PSXMorvekV4 {

// A configured path made absolute: used unchanged when the host's rule calls
// it absolute (POSIX: a leading '/'; Windows: a drive and a root, or a
// network share), else made absolute against the current folder.
std::filesystem::path config_absolute(const std::filesystem::path& p);

// A UTF-8 text from a configuration file as a path.
std::filesystem::path config_path_from_utf8(std::string_view text);

// The folder relative paths of a configuration file resolve against: the
// file's own folder when it holds licenses/psxmorvek-LICENSE, else the
// nearest of it and its 7 ancestors holding .gitignore, .git or
// CMakeLists.txt, else the file's own folder. A file-system error other
// than "not found" while looking propagates.
std::filesystem::path find_project_root(const std::filesystem::path& config_file);

// `p` relative to `folder` when `p` lies inside it, or inside `alt_folder`
// when that is `folder`'s parent (the result then starts with ".."); else
// `p` unchanged. Never throws for canonicalisation failures.
std::filesystem::path relative_to_folder(const std::filesystem::path& p, const std::filesystem::path& folder,
                                         const std::filesystem::path& alt_folder);

// The file name without a trailing ".bin" or ".exe" (any case).
std::string derive_out_stem(const std::string& file_name);

// A hex word as the C library's strtoul reads it with a 32-bit unsigned long:
// leading blanks, optional sign, optional 0x, digits up to the first non-hex
// character; a leading minus negates modulo 2^32. No digits, or a magnitude
// above 0xFFFFFFFF, raises "config field '{field}': expected hex string, got
// '{text}' (stoul)". The result never depends on the host's long width.
uint32_t parse_hex(const std::string& text, const std::string& field_name);

// The last component of a path as written in a file, with either separator
// (the file may come from the other platform); empty when the text ends in
// one.
std::string config_file_name_part(const std::string& text);

// True unless the file-system status of `p` is "not found" or "none".
bool config_file_present(const std::filesystem::path& p);

// "W:H" with W and H whole decimal numbers 1..99 (each part converted whole)
// and a ratio from 4:3 to 32:9 inclusive: true with both outputs set; else
// false with the outputs unchanged. Never throws.
bool parse_aspect_ratio(const std::string& text, int* w, int* h);

// Per-byte ASCII lower case (the C locale's tolower).
std::string config_lower(std::string_view text);

}  // namespace PSXMorvekV4
