// PS-X EXE parser and validator.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cerrno>

#include "psx_host_open.h"
#include "psx_host_paths.h"
#include "psx_ps1_exe.h"

namespace fs = std::filesystem;

namespace PSXMorvek {
namespace {

// The top three address bits choose the segment and the low 29 are the physical address:
// 0x80010000 splits into 0x80000000 and 0x00010000.
constexpr uint32_t kSegmentMask = 0xE0000000u;
constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
// Room past the largest valid image, so a file with trailing bytes is still
// seen as longer than its header says.
constexpr uint32_t kReadSlack = kPs1ExeHeaderSize;
constexpr uint64_t kReadLimit = uint64_t(kPs1ExeHeaderSize) + kPs1ExeMainRamWindow + kReadSlack;

// Needs one of the three known segments and a physical offset below 8 MiB. 0x807FFFFC passes;
// 0x80800000 fails on bit 23 and 0x20000000 fails on its segment.
bool in_main_ram(uint32_t a) {
    const uint32_t seg = a & kSegmentMask;
    return (seg == 0x00000000u || seg == 0x80000000u || seg == 0xA0000000u) && (a & 0x1F800000u) == 0;
}

const char* segment_name(uint32_t a) {
    switch (a & kSegmentMask) {
        case 0x00000000u: return "KUSEG";
        case 0x80000000u: return "KSEG0";
        case 0xA0000000u: return "KSEG1";
        default: return "other";
    }
}

// Stores the message and returns false, so that a check can fail in a single return statement.
bool refuse(std::string& error, std::string message) {
    error = std::move(message);
    return false;
}

// Parses `size` bytes of which `on_disc` is the file's full length (the two
// differ only when parse_file stopped reading at its limit).
std::optional<PS1Executable> parse_bytes(const uint8_t* data, size_t size, uint64_t on_disc, std::string& error) {
    // The length test comes first because memcpy below copies a whole header.
    if (on_disc < kPs1ExeMinimumSize) {
        error = fmt::format("Buffer too small: {} bytes (minimum {} bytes)", on_disc, kPs1ExeMinimumSize);
        return std::nullopt;
    }
    PS1Executable exe;
    std::memcpy(&exe.header, data, kPs1ExeHeaderSize);
    // Success does not mean error is empty: an entry point outside the image leaves a warning
    // there. Callers have to go by the returned value, not by the text.
    if (!PS1ExeParser::validate_header(exe.header, error)) return std::nullopt;
    const uint32_t t = exe.header.text_size;
    const uint64_t want = uint64_t(kPs1ExeHeaderSize) + t;
    // With a text_size of 2048 the total is 4096: a file of 4095 bytes is refused, while one of
    // 5000 is accepted and its last 904 bytes are ignored.
    if (on_disc < want) {
        error =
            fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}", want, t, on_disc);
        return std::nullopt;
    }
    if (on_disc > want)
        std::fprintf(stderr,
                     "psxmorvek: PS-X EXE is %llu bytes on disc; header declares %llu (2048 + %u). Using the "
                     "header-declared program length and ignoring %llu trailing bytes.\n",
                     (unsigned long long)on_disc, (unsigned long long)want, t, (unsigned long long)(on_disc - want));
    // validate_header bounds t by 8 MiB, and the read limit covers that.
    if (size < want) {
        error = "Failed to read file";
        return std::nullopt;
    }
    // Copies exactly text_size bytes, the length that validate() demands below.
    exe.code.assign(data + kPs1ExeHeaderSize, data + want);
    exe.analysis_guard_bytes = decode_analysis_guard_bytes(exe.header, t);
    if (!exe.validate(error)) return std::nullopt;
    return exe;
}

}  // namespace

bool PS1ExeParser::validate_header(const PS1ExeHeader& h, std::string& error) {
    // The magic is eight characters with no terminator, hence memcmp here and strnlen for the
    // message.
    if (std::memcmp(h.magic, "PS-X EXE", 8) != 0)
        return refuse(error, fmt::format("Invalid magic identifier. Expected 'PS-X EXE', got '{:.8s}'",
                                         std::string(h.magic, strnlen(h.magic, sizeof h.magic))));
    if (!in_main_ram(h.load_address))
        return refuse(error, fmt::format("Invalid load address 0x{:08X}. Must be in main RAM: KUSEG "
                                         "0x00000000-0x007FFFFF, KSEG0 0x80000000-0x807FFFFF or KSEG1 "
                                         "0xA0000000-0xA07FFFFF",
                                         h.load_address));
    if (h.text_size == 0) return refuse(error, "Invalid file size: 0 bytes");
    // This bound has to precede the next sum: with both parts at most 8 MiB, the 32-bit addition
    // cannot wrap.
    if (h.text_size > kPs1ExeMainRamWindow)
        return refuse(error, fmt::format("Suspicious file size: {} bytes (> 8 MiB main-RAM window)", h.text_size));
    // An image may end exactly at the top of the window: load address 0x80010000 with size
    // 0x7F0000 passes, and four bytes more fail.
    if ((h.load_address & kPhysMask) + h.text_size > kPs1ExeMainRamWindow)
        return refuse(
            error, fmt::format("Load region overflows RAM: 0x{:08X}-0x{:08X} (beyond 0x{:08X})", h.load_address,
                               h.load_address + h.text_size, (h.load_address & kSegmentMask) | kPs1ExeMainRamWindow));
    if (!in_main_ram(h.initial_pc))
        return refuse(error, fmt::format("Invalid entry point 0x{:08X}. Must be in main RAM (KUSEG, KSEG0 or KSEG1)",
                                         h.initial_pc));
    // The range test below compares full addresses, which is meaningful only within one segment.
    if ((h.initial_pc & kSegmentMask) != (h.load_address & kSegmentMask))
        return refuse(
            error, fmt::format("Entry point 0x{:08X} ({}) and load address 0x{:08X} ({}) are in different "
                               "segments; an image has one link segment",
                               h.initial_pc, segment_name(h.initial_pc), h.load_address, segment_name(h.load_address)));
    const uint32_t end = h.load_address + h.text_size;
    // A warning, not a refusal: loading 0x1000 bytes at 0x80010000 with entry point 0x80020000
    // fills error and still returns true.
    if (h.initial_pc < h.load_address || h.initial_pc >= end)
        error = fmt::format(
            "Warning: Entry point 0x{:08X} is outside loaded range [0x{:08X}, 0x{:08X}). This may "
            "indicate overlay-based loading.",
            h.initial_pc, h.load_address, end);
    return true;
}

// Repeats the header checks, then checks that the payload agrees with the header. It must hold for
// any executable whose size has been changed, so text_size and code have to change together.
bool PS1Executable::validate(std::string& error) const {
    if (!PS1ExeParser::validate_header(header, error)) return false;
    const uint32_t t = header.text_size;
    if (code.size() != t)
        return refuse(error, fmt::format("Code data size mismatch: header specifies {} bytes, got {}", t, code.size()));
    // With a BSS size of 0 the BSS address is not looked at.
    if (header.bss_size == 0) return true;
    const uint32_t b = header.bss_address & kPhysMask;
    const uint32_t l = header.load_address & kPhysMask;
    const uint32_t e = (header.load_address + t) & kPhysMask;
    // BSS is compared by physical address, so it may be named through another segment than the
    // code. Starting at or past the end of the image, it cannot overlap.
    if (b >= e) return true;
    const uint32_t bss_end = header.bss_address + header.bss_size;
    const uint32_t code_end = header.load_address + t;
    if (b < l)
        return refuse(error, fmt::format("BSS section [0x{:08X}, 0x{:08X}) begins before code [0x{:08X}, 0x{:08X})",
                                         header.bss_address, bss_end, header.load_address, code_end));
    // b lies within the image here, so the offset is valid. For an image of 0x1000 bytes at
    // 0x80010000 and BSS at 0x80010F00, the last 0x100 bytes must be zero.
    const bool zero = std::all_of(code.begin() + (b - l), code.end(), [](uint8_t v) { return v == 0; });
    if (!zero)
        return refuse(error, fmt::format("BSS section [0x{:08X}, 0x{:08X}) overlaps non-zero code/data [0x{:08X}, "
                                         "0x{:08X})",
                                         header.bss_address, bss_end, header.load_address, code_end));
    return true;
}

std::optional<PS1Executable> PS1ExeParser::parse_buffer(const std::vector<uint8_t>& bytes, std::string& error) {
    return parse_bytes(bytes.data(), bytes.size(), bytes.size(), error);
}

std::optional<PS1Executable> PS1ExeParser::parse_file(const fs::path& path, std::string& error) {
    // Only a regular file is opened: a folder, a FIFO or a device could block
    // or pretend to any size.
    std::string why, read;
    uint64_t on_disc = 0;
    // Cleared so that the test below does not see an errno left by some earlier call.
    errno = 0;
    // Reading stops at kReadLimit while on_disc receives the full length, so an oversized file is
    // not held in memory whole yet can still be reported at its real size.
    if (!PSXMorvekV4::host_read_regular_file(path, &read, &why, kReadLimit, &on_disc)) {
        if (why.empty() && errno == 0) error = "Failed to read file";
        else
            error = fmt::format("Failed to open file: {}{}", psx_path::utf8(path), why.empty() ? "" : " (" + why + ")");
        return std::nullopt;
    }
    // parse_bytes makes the same test, but its message speaks of a buffer; this one names a file.
    if (on_disc < kPs1ExeMinimumSize) {
        error = fmt::format("File too small: {} bytes (minimum {} bytes)", on_disc, kPs1ExeMinimumSize);
        return std::nullopt;
    }
    const std::vector<uint8_t> bytes(read.begin(), read.end());
    return parse_bytes(bytes.data(), bytes.size(), on_disc, error);
}

// Reads the optional guard size from the header. A missing marker or an unusable count gives 0,
// meaning no guard, and is not an error.
uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, uint32_t text_size) {
    if (std::memcmp(header.guard_marker, "PSXMGRD1", 8) != 0) return 0;
    const uint32_t g = header.guard_byte_count;
    if (g < 1 || g > 4096 || g % 4 != 0) return 0;
    // At least one instruction must remain besides the guard: for a text_size of 4096, a guard of
    // 4092 is accepted and one of 4096 gives 0. The sum is done in 64 bits.
    return uint64_t(text_size) >= uint64_t(g) + 4 ? g : 0;
}

// Applies the configured text size `a` to a parsed executable whose header says `c`. It may
// shorten the image but never lengthens it, and every check comes before the first write, so a
// refusal leaves the executable unchanged.
bool apply_static_analysis_bound(PS1Executable& executable, uint32_t a, std::string& error) {
    const PS1ExeHeader& h = executable.header;
    const uint32_t c = h.text_size;
    const uint32_t l = h.load_address;
    const uint32_t p = h.initial_pc;
    if (a == 0) return refuse(error, "game.text_size must be nonzero");
    if (a % 4 != 0) return refuse(error, fmt::format("game.text_size 0x{:X} is not instruction-aligned", a));
    if (uint64_t(l & kPhysMask) + a > kPs1ExeMainRamWindow)
        return refuse(error, fmt::format("game.text_size 0x{:X} extends past PS1 RAM", a));
    // The entry point must lie inside both the configured and the real size. This is stricter than
    // validate_header, which merely warns about an entry point outside the image.
    if (p < l || uint64_t(p) >= uint64_t(l) + std::min(a, c))
        return refuse(error, fmt::format("game.text_size 0x{:X} excludes entry_pc 0x{:08X}", a, p));
    if (a > c) {
        // A larger size is accepted only as c rounded up to 4 KiB: for c = 0x1801 that is 0x2000,
        // and 0x3000 is refused. Nothing is changed in this case, so the header keeps c.
        if (uint64_t(a) == (uint64_t(c) + 0xFFF) / 0x1000 * 0x1000) return true;
        return refuse(error, fmt::format("game.text_size 0x{:X} exceeds PS-X EXE size 0x{:X} and is not its "
                                         "canonical page-rounded reservation",
                                         a, c));
    }
    if (a == c) return true;
    if (a % 4096 != 0)
        return refuse(error, fmt::format("truncated game.text_size 0x{:X} must be 4 KiB page-aligned", a));
    // Ensures that the resize below really shortens the payload, since a is less than c here.
    if (executable.code.size() != c)
        return refuse(error, fmt::format("cannot apply analysis bound: EXE payload is {} bytes, header is {}",
                                         executable.code.size(), c));
    // Size and payload change together, as validate() requires. The guard count was decoded for
    // the old length, so it is reset.
    executable.header.text_size = a;
    executable.code.resize(a);
    executable.analysis_guard_bytes = 0;
    return true;
}

}  // namespace PSXMorvek
