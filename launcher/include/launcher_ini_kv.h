// One "key = value" line set in one section of an ini file, every other line
// kept as it was. The launcher's binding stores change single entries this
// way; the file is replaced through the host's atomic writer, so a crash or a
// full disk leaves the old file whole.
#pragma once

#include <cstddef>
#include <string>

// Sets `key = value` in [section] of the file at path (created when missing).
// A null value is the empty text. Outside text is cleaned first: CR, LF, NUL
// and other control bytes go, "]" never enters the section name and "=" never
// the key. False when the file could not be read or written; the old file
// then stays as it was.
bool launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value);

// The cleaning the writer applies, for stores that write whole files: drops
// bytes below 0x20 and 0x7F, and `also` (a list of bytes, may be null).
std::string launcher_ini_clean(const char* text, const char* also = nullptr);

// At most `max` bytes of `text`, cut before a UTF-8 character rather than
// inside one, so a bounded name never ends in a broken byte.
std::string launcher_ini_cut(const std::string& text, size_t max);
