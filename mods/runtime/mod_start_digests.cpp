// The two digests a plan is resolved for: the disc in use (its content
// digest, as title configurations name discs) and the title's executable
// (the boot file SYSTEM.CNF names, read from that disc), which manifests
// compare with their targets' exe_sha256.
#include <vector>

#include "mod_builtin_plugins.h"
#include "morvek_image.h"
#include "psx_disc_boot.h"
#include "psx_disc_identity.h"
#include "psx_host_paths.h"
#include "packages/mod_package_rules.h"

namespace fs = std::filesystem;

namespace PSXMorvekV4 {

namespace {

// The boot file SYSTEM.CNF names, read whole; empty when it cannot be.
std::vector<uint8_t> boot_file(const fs::path& disc) {
    if (disc.empty()) return {};
    morvek_image::ImageReader reader;
    if (!reader.Open(psx_path::utf8(disc))) return {};
    std::vector<uint8_t> cnf(2048, 0);
    const uint64_t got = reader.ReadFile(std::string("SYSTEM.CNF"), cnf.data(), 2047);
    if (got == 0) return {};
    const std::string boot = psx_disc_boot_name(reinterpret_cast<const char*>(cnf.data()), size_t(got));
    morvek_image::ISOFileEntry entry;
    if (boot.empty() || !reader.FindFile(boot, &entry) || entry.is_directory || entry.size == 0 ||
        entry.size > kDiscBootBodyLimit + 2048)
        return {};
    std::vector<uint8_t> whole(entry.size);
    if (reader.ReadFile(entry, 0, whole.data(), entry.size) != entry.size) return {};
    return whole;
}

}  // namespace

std::string mod_boot_file_sha256(const fs::path& disc) {
    const std::vector<uint8_t> whole = boot_file(disc);
    return whole.empty() ? std::string() : sha256_text(whole.data(), whole.size());
}

uint32_t mod_boot_file_entry_pc(const fs::path& disc) {
    // A PS-X EXE keeps its initial pc at byte 16 of its header.
    const std::vector<uint8_t> exe = boot_file(disc);
    if (exe.size() < 2048 || std::string(reinterpret_cast<const char*>(exe.data()), 8) != "PS-X EXE") return 0;
    return uint32_t(exe[16]) | uint32_t(exe[17]) << 8 | uint32_t(exe[18]) << 16 | uint32_t(exe[19]) << 24;
}

std::string mod_disc_sha256(const fs::path& disc) {
    std::string digest, why;
    return disc_content_sha256(disc, &digest, &why) ? digest : std::string();
}

}  // namespace PSXMorvekV4
