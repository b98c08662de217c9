// Checking a texture-pack folder the player selects before it is installed:
// the pack root of the title found from the selection, every replacement
// image read and decoded within the installer's limits.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "hd_session_internal.h"
#include "psx_hd_texture_session.h"
#include "psx_host_open.h"
#include "psx_host_paths.h"
#include "psx_texture_image.h"
#include "psx_toml_depth.h"
#include "psx_toml_parse.h"
#include "psx_utf8.h"

namespace fs = std::filesystem;
using namespace hd_session;

namespace {
// Reads a replacement file whole and decodes it; throws the installer's text.
DecodedTextureImage decode_for_install(const fs::path& path, const std::string& name, uint64_t* total, size_t* count) {
    // Size cap for one file, applied while reading and given again to the decoder.
    static constexpr PSXMorvekV4::HostFileKind kReplacement{"a replacement image", kTextureImageMaxBytes};
    std::vector<uint8_t> bytes;
    std::string why;
    // An errno of EFBIG separates a file over the cap from one that cannot be read, and each gets
    // its own text.
    if (!PSXMorvekV4::host_read_bounded(path, kReplacement, &bytes, &why))
        throw std::runtime_error(errno == EFBIG ? "Replacement image exceeds installer limits."
                                                : "Invalid image " + name + ": " + (why.empty() ? "unreadable" : why));
    *total += bytes.size();
    // total and count belong to the caller and run across the whole pack: at most 4 GiB of file
    // bytes and 65536 images. They are tested before decoding, so a pack over the limit is refused
    // without decoding the file that passes it. An empty file is refused with the same text.
    if (bytes.empty() || *total > (uint64_t(4) << 30) || ++*count > 65536)
        throw std::runtime_error("Replacement image exceeds installer limits.");
    DecodedTextureImage image;
    std::string msg;
    if (!texture_image_decode(bytes.data(), bytes.size(), kTextureImageMaxBytes, &image, &msg))
        throw std::runtime_error("Invalid image " + name + ": " + (msg.empty() ? "unreadable" : msg));
    return image;
}

// The end of an install check: no image, or the root and the success line.
int install_found(const std::string& root, size_t count, const char* game_id, char* root_out, size_t root_out_size,
                  char* status, size_t status_size) {
    // No image is not an error: the status says so, 0 is returned and root_out keeps the empty
    // string the entry point put there.
    if (count == 0) {
        put_message(status, status_size, "No texture pack installed");
        return 0;
    }
    // The buffer must exceed the root's length to leave room for the terminator, so snprintf below
    // cannot cut the path short. Both callers run this inside their try block, so the throw ends
    // as a refusal.
    if (!root_out || root_out_size <= root.size()) throw std::runtime_error("Selected path is too long.");
    std::snprintf(root_out, root_out_size, "%s", root.c_str());
    put_message(status, status_size,
                "Installed - " + std::to_string(count) + " validated images; target " +
                    std::string(game_id ? game_id : "") + ". Asset coverage depends on the pack.");
    return 1;
}

// The shared end of both checks' catch blocks. It empties root_out and puts the exception's text
// into the status.
int install_refused(const std::exception& e, char* root_out, size_t root_out_size, char* status, size_t status_size) {
    if (root_out && root_out_size) root_out[0] = 0;
    put_message(status, status_size, std::string("Not installed - ") + e.what());
    return 0;
}

// Letters and digits only, upper case: SLUS-01234 and slus_012.34 agree.
std::string normalized(const std::string& text) {
    std::string out;
    for (char c : text)
        if (std::isalnum(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// A pack root of the title: a "replacements" folder beside a
// texture-pack.toml whose game_ids name the title, or, without that file,
// a folder named after the title.
constexpr PSXMorvekV4::HostFileKind kPackToml{"texture-pack.toml", 1 << 20};
// Returns false for a folder that is not a match but throws when its texture-pack.toml cannot be
// read or parsed. During a scan one broken file therefore stops the whole check.
bool pack_root_of(const fs::path& dir, const std::string& game) {
    std::error_code ec;
    if (!fs::is_directory(dir / "replacements", ec)) return false;
    const fs::path toml_file = dir / "texture-pack.toml";
    // A linked texture-pack.toml counts as absent, and the folder's own name decides.
    if (!fs::is_regular_file(toml_file, ec) || fs::is_symlink(toml_file, ec))
        return normalized(psx_path::utf8(dir.filename())) == game;
    std::string bytes, why;
    if (!PSXMorvekV4::host_read_bounded(toml_file, kPackToml, &bytes, &why))
        throw std::runtime_error(psx_path::utf8(toml_file) + ": " +
                                 (why.empty() ? std::string(std::strerror(errno)) : why));
    // The TOML library reads past its buffer on some malformed bytes.
    if (!psx_utf8_valid(bytes.data(), bytes.size())) throw std::runtime_error("texture-pack.toml is not valid UTF-8");
    // Runs ahead of the parser so that nesting depth and syntax problems are reported in the
    // installer's words with their place.
    if (const PsxTomlProblem p = psx_toml_precheck(bytes))
        throw std::runtime_error(p.kind == PsxTomlProblem::Nesting
                                     ? "texture-pack.toml nests arrays and inline tables too deep (line " +
                                           std::to_string(p.line) + ")"
                                     : "TOML syntax error in texture-pack.toml: " + p.where());
    std::istringstream text(bytes);
    const toml::value doc = toml::parse(text, "texture-pack.toml");
    // A missing game_ids or an entry that is not a string makes the library throw, which the
    // callers turn into a refusal. Once the file exists the folder name no longer counts, even if
    // no id matches.
    for (const toml::value& id : toml::find<std::vector<toml::value>>(doc, "game_ids"))
        if (normalized(id.as_string()) == game) return true;
    return false;
}

// The pack root the selection names: the folder itself (or the parent of
// its "replacements"), else the one root of the title found at most four
// levels below it, never through a link.
fs::path resolve_pack_root(const fs::path& selected, const std::string& game_id) {
    const std::string game = normalized(game_id);
    fs::path start = selected.lexically_normal();
    // A path with a trailing separator has an empty filename, so its parent is the folder meant;
    // without this step the comparison with "replacements" would fail.
    if (!start.has_filename()) start = start.parent_path();
    if (start.filename() == "replacements") start = start.parent_path();
    // A direct match ends the search here, so other packs deeper inside the selection do not make
    // it ambiguous.
    if (pack_root_of(start, game)) return start;
    std::vector<fs::path> found;
    size_t visited = 0;
    for (fs::recursive_directory_iterator it(selected, fs::directory_options::skip_permission_denied), end; it != end;
         ++it) {
        // Files count as well as folders, which bounds the time spent when someone selects a large
        // unrelated folder.
        if (++visited > 4096) throw std::runtime_error("Folder scan limit reached; select the pack folder itself.");
        const std::string name = psx_path::utf8(it->path().filename());
        // Depth is 0 for the direct children, so depths 0 to 3 are examined, four levels in all. A
        // real folder ruled out here is also not descended into, which keeps the scan out of the
        // image folders.
        if (it->is_symlink() || !it->is_directory() || it.depth() >= 4 || name == "replacements" || name == "dumps") {
            if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
            continue;
        }
        if (pack_root_of(it->path(), game)) found.push_back(it->path());
    }
    if (found.empty())
        throw std::runtime_error("Incompatible or unidentified pack: no target for " + game_id +
                                 ". Select a matching game-ID folder or a pack declaring game_ids in "
                                 "texture-pack.toml.");
    // With more than one match the choice is left to the player, since directory order is
    // unspecified.
    if (found.size() > 1) throw std::runtime_error("Several compatible packs found; select the desired pack folder.");
    return found[0];
}

// The config.yaml-format check: the title's pack root is found from the
// selection; every image decodes at a whole multiple of its named size, and
// the reader sees each exactly once.
int validate_yaml_install(const std::string& sel, const char* game_id, char* root_out, size_t root_out_size,
                          char* status, size_t status_size) {
    try {
        // Built from a u8string so the bytes are read as UTF-8 and not in the platform's narrow
        // encoding.
        const fs::path selected = fs::path(std::u8string(sel.begin(), sel.end()));
        const std::string candidate = psx_path::utf8(fs::absolute(resolve_pack_root(selected, game_id ? game_id : "")));
        YamlTexturePack* pack = nullptr;
        char why[1024] = {};
        if (!yaml_texture_pack_create(candidate.c_str(), &pack, why, sizeof why)) throw std::runtime_error(why);
        // Destroys the pack when the block is left, including by the throws below.
        std::unique_ptr<YamlTexturePack, void (*)(YamlTexturePack*)> hold(pack, yaml_texture_pack_destroy);
        YamlTexturePackInfo info{};
        yaml_texture_pack_get_info(pack, &info);
        // Any message from the reader refuses the pack, not just ambiguity, and the message itself
        // is preferred as the reason.
        if (info.ambiguous || (info.message && info.message[0]))
            throw std::runtime_error(info.message && info.message[0] ? info.message : "Ambiguous replacement names.");
        const std::string root = info.root;
        const fs::path dir = fs::path(std::u8string(root.begin(), root.end())) / "replacements";
        size_t count = 0;
        uint64_t total = 0;
        std::error_code ec;
        if (fs::is_directory(dir, ec)) {
            for (fs::recursive_directory_iterator it(dir), end; it != end; ++it) {
                // Tested before the extension, so a link of any kind below the folder refuses the
                // pack.
                if (it->is_symlink()) throw std::runtime_error("Linked replacement files are not supported.");
                if (!it->is_regular_file()) continue;
                const std::string name = psx_path::utf8(it->path().filename());
                // Other files, such as notes, may lie beside the images and are not counted.
                if (!image_extension(name)) continue;
                YamlTextureKey key{};
                if (!yaml_texture_parse_name(name.c_str(), &key))
                    throw std::runtime_error("Invalid replacement filename: " + name);
                const DecodedTextureImage image = decode_for_install(it->path(), name, &total, &count);
                const uint32_t w = static_cast<uint32_t>(image.width);
                // Both sides must be whole multiples by the same factor. For a name giving 64 by
                // 32, an image of 256 by 128 passes with 4 and 4, while 256 by 64 fails with 4
                // against 2.
                if (w % key.width != 0 || image.height % key.height != 0 || w / key.width != image.height / key.height)
                    throw std::runtime_error("Replacement image has an incompatible scale: " + name);
            }
        }
        // The files counted here must match what the reader registered; a difference means some
        // image would not be reachable as a replacement of its own. A count of 0 goes on to
        // install_found, which reports that nothing is installed.
        if (count && count != info.replacements)
            throw std::runtime_error("Incomplete or aliased pack: replacement/image counts differ.");
        return install_found(root, count, game_id, root_out, root_out_size, status, status_size);
    } catch (const std::exception& e) { return install_refused(e, root_out, root_out_size, status, status_size); }
}
}  // namespace

// Returns 1 with the pack root in root_out, or 0 with the reason in status. The folder's format
// picks the check, and both checks share the decoding limits and the closing messages.
int gpu_hd_textures_validate_install(const char* selected, const char* game_id, char* root_out, size_t root_out_size,
                                     char* status, size_t status_size) {
    // Cleared first so that the early returns below also leave an empty string.
    if (root_out && root_out_size) root_out[0] = 0;
    if (!selected || !selected[0]) {
        put_message(status, status_size, "No texture pack installed");
        return 0;
    }
    const std::string sel = selected;
    const fs::path dir = fs::path(std::u8string(sel.begin(), sel.end()));
    std::error_code ec;
    // The error_code form reports an unreadable or missing path as false instead of throwing, so
    // it gets its own message here.
    if (!fs::is_directory(dir, ec)) {
        put_message(status, status_size, "No texture pack installed - selected folder is missing.");
        return 0;
    }
    try {
        if (!looks_like_hashes_pack(sel))
            return validate_yaml_install(sel, game_id, root_out, root_out_size, status, status_size);
        HdTexturePack* pack = nullptr;
        char why[1024] = {};
        if (!hd_texture_pack_create(selected, &pack, why, sizeof why)) throw std::runtime_error(why);
        // Keeps the pack alive while info is in use, and frees it on success as well as on a
        // throw.
        std::unique_ptr<HdTexturePack, void (*)(HdTexturePack*)> hold(pack, hd_texture_pack_destroy);
        HdTexturePackInfo info{};
        hd_texture_pack_get_info(pack, &info);
        // Every replacement file is a link-free regular file that decodes.
        size_t count = 0;
        uint64_t total = 0;
        // Looks at this one folder only, unlike the recursive walk of the config.yaml check.
        fs::directory_iterator it(
            fs::path(std::u8string(info.replacement_dir, info.replacement_dir + std::strlen(info.replacement_dir)))),
            end;
        for (; it != end; ++it) {
            const std::string name = psx_path::utf8(it->path().filename());
            std::string ext = it->path().extension().string();
            // Lower-cased so that .PNG is checked like .png.
            for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (ext != ".png") continue;
            // Comes after the extension test, so only a linked .png refuses the pack and other
            // links are passed over.
            if (it->is_symlink()) throw std::runtime_error("Linked replacement files are not supported.");
            if (!it->is_regular_file()) continue;
            decode_for_install(it->path(), name, &total, &count);
        }
        // Ambiguity matters only when there are images; an empty pack is reported as not installed
        // instead.
        if (count && info.ambiguous) throw std::runtime_error("Ambiguous replacement names.");
        return install_found(info.root, count, game_id, root_out, root_out_size, status, status_size);
    } catch (const std::exception& e) { return install_refused(e, root_out, root_out_size, status, status_size); }
}
