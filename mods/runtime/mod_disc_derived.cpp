// Derived discs: a package's VCDIFF delta turns the stock raw image into the
// disc the session mounts. The outside xdelta3 decoder builds it once per plan
// fingerprint into <mods>/cache; a sidecar written after the digest check lets
// later starts reuse the file without hashing it again. Also the digests of
// stock byte ranges an overlay replaces.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "mod_disc.h"
#include "mod_runtime_state.h"
#include "morvek_image.h"
#include "psx_host_atomic_file.h"
#include "psx_host_hash.h"
#include "psx_host_open.h"
#include "psx_host_options.h"
#include "psx_host_process.h"

namespace fs = std::filesystem;

namespace PSXMorvekV4 {

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string hex(const uint8_t d[32]) {
    static const char k[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 32; ++i) {
        s += k[d[i] >> 4];
        s += k[d[i] & 15];
    }
    return s;
}

bool is_hex64(const std::string& s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The names the FILE lines of a cue sheet give, in order.
bool cue_files(const fs::path& cue, std::vector<std::string>* names) {
    std::ifstream in(cue, std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos || line.size() - i < 4) continue;
        std::string word = line.substr(i, 4);
        for (char& c : word) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (word != "FILE") continue;
        i = line.find_first_not_of(" \t", i + 4);
        if (i == std::string::npos) continue;
        if (line[i] == '"') {
            const size_t close = line.find('"', i + 1);
            if (close == std::string::npos) continue;
            names->push_back(line.substr(i + 1, close - i - 1));
        } else {
            const size_t stop = line.find_first_of(" \t", i);
            names->push_back(line.substr(i, stop == std::string::npos ? std::string::npos : stop - i));
        }
    }
    return true;
}

std::string sha256_of_file(const fs::path& p) {
    uint8_t d[32];
    return psx_sha256_file(p.string().c_str(), d) == PSX_FILE_HASH_OK ? hex(d) : std::string();
}

// What reuse compares: the file as stat sees it and the digest checked once.
std::string sidecar_text(const fs::path& file, const std::string& sha) {
    struct stat st {};
    if (stat(file.string().c_str(), &st) != 0) return {};
    std::ostringstream o;
    o << "size " << uint64_t(st.st_size) << "\nmtime " << int64_t(st.st_mtim.tv_sec) << '.' << st.st_mtim.tv_nsec
      << "\ninode " << uint64_t(st.st_ino) << "\nsha256 " << sha << '\n';
    return o.str();
}

// The sidecar as written, "" when it is no regular file of a sidecar's size:
// a FIFO or a device there is never opened (and waited on).
std::string sidecar_read(const fs::path& p) {
    static constexpr HostFileKind kSidecar{"a derived disc's verified sidecar", 4096};
    std::string text;
    return host_read_bounded(p, kSidecar, &text) ? text : std::string();
}

bool fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

// A single-file image of 2,352-byte sectors: a .bin, or a cue with one FILE.
bool single_file_raw(const fs::path& disc) {
    const std::string ext = lower(disc.extension().string());
    if (ext == ".chd") return false;
    if (ext == ".cue") {
        std::vector<std::string> names;
        if (!cue_files(disc, &names) || names.size() != 1) return false;
    }
    bool raw = false;
    return morvek_image::ImageReader::FirstFileIsRaw(disc.string(), &raw) && raw;
}

fs::path choose_decoder(const fs::path& program_dir) {
    if (const char* env = psx_host_option("PSXMORVEK_XDELTA3"); env && *env) return fs::path(env);
    std::error_code ec;
    const fs::path beside = program_dir / "xdelta3";
    if (!program_dir.empty() && fs::is_regular_file(beside, ec)) return beside;
    return "/usr/bin/xdelta3";
}

// The decoder's output as it grows, told to the thread's preparation
// callback at most every 100 ms.
struct DecoderWatch {
    fs::path output;
    uint64_t size = 0;
    std::string text;
    std::chrono::steady_clock::time_point last{};
    bool declined = false;

    static bool keep_going(void* context) {
        auto* w = static_cast<DecoderWatch*>(context);
        const auto now = std::chrono::steady_clock::now();
        if (w->last != std::chrono::steady_clock::time_point{} && now - w->last < std::chrono::milliseconds(100))
            return true;
        w->last = now;
        std::error_code ec;
        const uint64_t written = fs::is_regular_file(w->output, ec) ? fs::file_size(w->output, ec) : 0;
        const float fraction = w->size && !ec ? float(double(std::min(written, w->size)) / double(w->size)) : -1.0f;
        w->declined = !mod_preparation_continues(fraction, w->text, nullptr);
        return !w->declined;
    }
};

// The patch must be a file inside its own package folder, links resolved.
bool inside_package(const ModResolution& plan, const ModResolution::DerivedDisc& dd) {
    for (const auto& p : plan.packages) {
        if (!p || p->id != dd.package) continue;
        std::error_code ec;
        const fs::path dir = fs::canonical(p->directory, ec);
        if (ec) return false;
        const fs::path file = fs::canonical(dd.patch, ec);
        if (ec || !fs::is_regular_file(file, ec)) return false;
        const fs::path rel = file.lexically_relative(dir);
        return !rel.empty() && *rel.begin() != "..";
    }
    return false;
}

}  // namespace

fs::path mod_raw_image_path(const fs::path& disc, std::string* error) {
    if (lower(disc.extension().string()) != ".cue") return disc;
    std::vector<std::string> names;
    if (!cue_files(disc, &names)) {
        if (error) *error = "cannot open disc CUE: " + disc.string();
        return {};
    }
    if (names.empty()) {
        if (error) *error = "disc CUE has no source file: " + disc.string();
        return {};
    }
    return (disc.parent_path() / names.front()).lexically_normal();
}

bool mod_sha256_disc_range(const fs::path& disc, ModPatchTarget target, uint64_t offset, uint64_t length,
                           std::string* out, std::string* error) {
    vmod_sha256_ctx ctx;
    psx_sha256_init(&ctx);
    if (lower(disc.extension().string()) == ".chd") {
        morvek_image::ImageReader r;
        if (!r.Open(disc.string())) return fail(error, "cannot open stock CHD range: " + disc.string());
        const uint64_t size = target == ModPatchTarget::disc_raw ? 2352 : 2048;
        uint8_t buf[2352];
        while (length) {
            const uint64_t sector = offset / size;
            if (sector >= r.GetSectorCount()) return fail(error, "overlay expected range exceeds stock CHD");
            const bool ok = size == 2352 ? r.ReadRawSector(uint32_t(sector), buf) : r.ReadSector(uint32_t(sector), buf);
            if (!ok) return fail(error, "cannot decode stock CHD overlay range");
            const uint64_t n = std::min(size - offset % size, length);
            psx_sha256_update(&ctx, buf + offset % size, size_t(n));
            offset += n;
            length -= n;
        }
    } else {
        std::string why;
        const fs::path file = mod_raw_image_path(disc, &why);
        if (file.empty()) return fail(error, why);
        std::ifstream in(file, std::ios::binary);
        if (!in) return fail(error, "cannot open stock image range: " + file.string());
        std::error_code ec;
        const uint64_t file_size = fs::file_size(file, ec);
        if (ec) return fail(error, "cannot size stock image: " + file.string());
        bool raw = false;
        if (target == ModPatchTarget::disc_user && !morvek_image::ImageReader::FirstFileIsRaw(disc.string(), &raw))
            return fail(error, "cannot determine stock image sector geometry: " + disc.string());
        char buf[2048];
        while (length) {
            uint64_t pos = offset, n = std::min<uint64_t>(length, 2048);
            if (target == ModPatchTarget::disc_user && raw) {
                // A chunk never leaves one sector's user data.
                pos = offset / 2048 * 2352 + 24 + offset % 2048;
                n = std::min<uint64_t>(n, 2048 - offset % 2048);
            }
            if (pos > file_size || file_size - pos < n)
                return fail(error, "overlay expected range exceeds stock image");
            in.seekg(std::streamoff(pos));
            if (!in.read(buf, std::streamsize(n))) return fail(error, "cannot read stock image overlay range");
            psx_sha256_update(&ctx, buf, size_t(n));
            offset += n;
            length -= n;
        }
    }
    uint8_t d[32];
    psx_sha256_final(&ctx, d);
    if (out) *out = hex(d);
    return true;
}

std::wstring quote_windows_argument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        if (c == L'"') out.append(slashes * 2 + 1, L'\\');
        else out.append(slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, L'\\');
    out += L'"';
    return out;
}

bool mod_materialize_derived_disc(const ModResolution& plan, const fs::path& mods_root, const fs::path& stock,
                                  const fs::path& program_dir, fs::path* out, std::string* error) {
    out->clear();
    if (plan.derived_discs.empty()) return true;
    const ModResolution::DerivedDisc& dd = plan.derived_discs.front();
    if (!is_hex64(plan.fingerprint)) return fail(error, "mod plan fingerprint is not a SHA-256: " + plan.fingerprint);
    if (!inside_package(plan, dd))
        return fail(error, dd.package + ": derived-disc patch is not a file inside its package folder");
    // The patch is a plain file, whatever its name says.
    if (sha256_of_file(dd.patch) != dd.patch_sha256)
        return fail(error, dd.package + ": derived-disc patch checksum failed");
    const fs::path cache = mods_root / "cache";
    const fs::path cached = cache / (plan.fingerprint + ".bin");
    const fs::path sidecar = cache / (plan.fingerprint + ".bin.verified");
    std::error_code ec;
    if (fs::is_regular_file(cached, ec) && fs::file_size(cached, ec) == dd.output_size && !ec &&
        sidecar_read(sidecar) == sidecar_text(cached, dd.output_sha256)) {
        *out = cached;
        return true;
    }
    if (!single_file_raw(stock))
        return fail(error, "this mod's derived disc needs a single-file raw BIN/CUE disc image (" + stock.string() +
                               " is not one)");
    const fs::path source = mod_raw_image_path(stock, error);
    if (source.empty()) return false;
    fs::create_directories(cache, ec);
    if (ec) return fail(error, "cannot create derived-disc cache: " + ec.message());
    const fs::path decoder = choose_decoder(program_dir);
    std::printf("psxmorvek: derived-disc decoder %s\n", decoder.string().c_str());
    std::fflush(stdout);
    if (!fs::is_regular_file(decoder, ec) || access(decoder.string().c_str(), X_OK) != 0)
        return fail(error, "this mod needs the trusted xdelta3 decoder, but it is missing: " + decoder.string());
    const fs::path temp = cache / (plan.fingerprint + ".tmp." + std::to_string(getpid()));
    fs::remove(temp, ec);
    std::printf("psxmorvek: building derived disc for %s...\n", dd.package.c_str());
    std::fflush(stdout);
    auto drop = [&](const std::string& text) {
        std::error_code ignore;
        fs::remove(temp, ignore);
        return fail(error, text);
    };
    std::string why;
    // The output may not outgrow the recorded size: an untrusted patch
    // cannot fill the disk before the size check.
    // While it runs the player hears how far the output has grown, every
    // 100 ms; a declined report ends the decoder.
    DecoderWatch watch{temp, dd.output_size, "Building derived disc for " + dd.package};
    const int code = psx_host_run_limited(
        {decoder.string(), "-f", "-n", "-d", "-s", source.string(), dd.patch.string(), temp.string()},
        dd.output_size ? dd.output_size : 1, DecoderWatch::keep_going, &watch, &why);
    if (watch.declined) return drop("Preparation canceled.");
    if (code < 0) return drop("cannot start trusted xdelta3 decoder (" + why + ")");
    if (code != 0) return drop("trusted xdelta3 decoder failed with exit code " + std::to_string(code));
    if (!fs::is_regular_file(temp, ec) || fs::file_size(temp, ec) != dd.output_size || ec)
        return drop(dd.package + ": derived disc has the wrong output size");
    if (sha256_of_file(temp) != dd.output_sha256) return drop(dd.package + ": derived disc checksum failed");
    fs::rename(temp, cached, ec);
    if (ec) {
        fs::remove(cached, ec);
        fs::rename(temp, cached, ec);
        if (ec) return drop("cannot publish derived-disc cache: " + ec.message());
    }
    // Replaced whole: a sidecar cut short by a crash would only cost a rebuild,
    // but one replaced in place could never be a FIFO's writer.
    // A FIFO or device left at the sidecar's name in our own cache goes first:
    // an atomic store never renames a file over one.
    const fs::file_status st = fs::symlink_status(sidecar, ec);
    if (!ec && fs::exists(st) && !fs::is_regular_file(st) && !fs::is_directory(st)) fs::remove(sidecar, ec);
    const std::string mark = sidecar_text(cached, dd.output_sha256);
    morvek_atomic_file_store(sidecar.string().c_str(), mark.data(), mark.size());
    std::printf("psxmorvek: cached derived disc %s\n", cached.string().c_str());
    std::fflush(stdout);
    *out = cached;
    return true;
}

}  // namespace PSXMorvekV4
