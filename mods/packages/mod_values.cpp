// The value rules of manifests: ids, links, hex bytes, digests, value
// encodings and the MIPS LUI/ORI guard.
#include <cctype>

#include "packages/mod_package_rules.h"
#include "psx_host_hash.h"

namespace PSXMorvekV4 {

// Checks and converts the text values a manifest may carry, in small functions that share no
// mutable state. Validators answer with a bool, and parsers write their result through an out
// pointer. The encoding table is a constant searched by mod_encoding_named, and
// linked_lui_ori_pair tests the eight bytes its widest row covers. Channel names are read back by
// comparing with mod_channel_name, whose default turns an unlisted channel into "stable".
const char* mod_channel_name(ModChannel channel) {
    switch (channel) {
        case ModChannel::experimental: return "experimental";
        case ModChannel::developer: return "developer";
        default: return "stable";
    }
}

bool mod_channel_from_name(const std::string& text, ModChannel* out) {
    // Comparing with mod_channel_name keeps each spelling in one place; a new channel must join
    // this list as well as the switch, or its name is refused.
    for (ModChannel c : {ModChannel::stable, ModChannel::experimental, ModChannel::developer}) {
        if (text == mod_channel_name(c)) {
            *out = c;
            return true;
        }
    }
    return false;
}

bool valid_id(const std::string& id) {
    if (id.empty() || id.size() > 96 || id.front() == '.' || id.back() == '.') return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')) return false;
    return true;
}

bool valid_web_url(const std::string& text) {
    if (text.rfind("https://", 0) != 0 && text.rfind("http://", 0) != 0) return false;
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7F) return false;  // a link is handed to the system's opener
    return true;
}

bool parse_hex_bytes(const std::string& text, ModBytes* out) {
    std::string digits;
    for (unsigned char c : text)
        if (!std::isspace(c) && c != '_') digits += char(c);
    // Separators are gone by now, so "3C 08_80 01" counts eight digits and yields four bytes. An
    // odd count returns before out is cleared, while a bad digit further down leaves out partly
    // filled.
    if (digits.size() % 2) return false;
    out->clear();
    auto nibble = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int hi = nibble(digits[i]), lo = nibble(digits[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(uint8_t(hi << 4 | lo));
    }
    return true;
}

bool valid_sha256_text(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string sha256_text(const void* data, size_t size) {
    uint8_t digest[32];
    psx_sha256_compute(data, size, digest);
    char hex[65];
    psx_sha256_hex(digest, hex);
    return hex;
}

bool plain_name(const std::string& text) {
    if (text.empty() || text == "." || text == "..") return false;
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
    return text.find("..") == std::string::npos;
}

namespace {
constexpr ModEncodingInfo kEncodings[] = {
    {"u8", ModValueEncoding::u8, 1, 0xFF},
    {"u16le", ModValueEncoding::u16le, 2, 0xFFFF},
    {"u32le", ModValueEncoding::u32le, 4, 0xFFFFFFFFu},
    {"mips_lui_ori_u32", ModValueEncoding::mips_lui_ori_u32, 8, 0xFFFFFFFFu},
};
}  // namespace

const ModEncodingInfo* mod_encoding_named(const std::string& name) {
    for (const ModEncodingInfo& e : kEncodings)
        if (name == e.name) return &e;
    return nullptr;
}

// Reads two little-endian words, so at needs eight readable bytes. The words 3C088001 and 35081234
// pass: opcodes 15 and 13, with register 8 written by the first and both read and written by the
// second. Register 0 is refused because MIPS discards writes to it.
bool linked_lui_ori_pair(const uint8_t* at) {
    auto word = [&](int i) {
        return uint32_t(at[i]) | uint32_t(at[i + 1]) << 8 | uint32_t(at[i + 2]) << 16 | uint32_t(at[i + 3]) << 24;
    };
    const uint32_t lui = word(0), ori = word(4);
    const uint32_t rt = (lui >> 16) & 31;
    return (lui >> 26) == 15 && ((lui >> 21) & 31) == 0 && rt != 0 && (ori >> 26) == 13 && ((ori >> 21) & 31) == rt &&
           ((ori >> 16) & 31) == rt;
}

}  // namespace PSXMorvekV4
