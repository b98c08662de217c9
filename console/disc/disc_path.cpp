// Disc path resolution. A usable cue sheet is always preferred (only a sheet
// carries the CD audio tracks); a track image named by a usable sheet is
// swapped for that sheet; an unusable sheet falls back to one single image.
#include "psx_disc_path.h"

#include "morvek_image.h"

#include <system_error>

namespace fs = std::filesystem;
using morvek_image::CueSheet;
using morvek_image::parse_cue_sheet;
using morvek_image::path_has_extension_ci;
using morvek_image::path_to_utf8;

namespace PSXMorvekV4 {
namespace {

// Order matters to find_sibling_image, which tries the extensions from left to right: beside
// game.cue, game.bin is taken before game.iso.
const char* const kImageExtensions[] = {".bin", ".img", ".iso", ".car"};

bool is_sep(char c) { return c == '/' || c == '\\'; }

bool has_image_extension(const fs::path& p) {
    for (const char* e : kImageExtensions)
        if (path_has_extension_ci(p, e)) return true;
    return false;
}

std::string file_name_of(const fs::path& p) { return path_to_utf8(p.filename()); }

// Makes a path absolute where that is possible and otherwise hands it back as given, with no error
// reported. An empty path stays empty, which resolve_disc_path tests for.
fs::path absolute_or_self(const fs::path& p) {
    std::string s = path_to_utf8(p);
    // Two separators followed by any other character start a network share such as \\server\discs,
    // which is already complete.
    if (s.size() >= 3 && is_sep(s[0]) && is_sep(s[1]) && !is_sep(s[2])) return p;
    if (p.has_root_name() && p.has_root_directory()) return p;
    if (p.empty()) return p;
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
}

bool same_file_path(const fs::path& a, const fs::path& b) {
    std::error_code ec1, ec2, ec3;
    if (fs::exists(a, ec1) && fs::exists(b, ec2)) {
        bool same = fs::equivalent(a, b, ec3);
        if (!ec3 && same) return true;
    }
    fs::path na = a.lexically_normal(), nb = b.lexically_normal();
    auto ia = na.begin(), ib = nb.begin();
    for (; ia != na.end() && ib != nb.end(); ++ia, ++ib)
        if (*ia != *ib) return false;
    // Both paths must run out together, or a folder would count as equal to a file inside it.
    return ia == na.end() && ib == nb.end();
}

bool sheet_names(const CueSheet& sheet, const fs::path& image) {
    for (const auto& f : sheet.files)
        if (!f.path.empty() && same_file_path(f.path, image)) return true;
    return false;
}

// A sheet counts as the owner only when it is usable and names the image, so a matching stem alone
// is not enough. The same-stem sheet is tried first; the folder scan then covers split images,
// where "game (Track 2).bin" is named by "game.cue". An empty path means no owner.
fs::path find_owning_cue(const fs::path& image) {
    fs::path candidate = image;
    candidate.replace_extension(".cue");
    std::error_code ec;
    if (fs::exists(candidate, ec) && !ec) {
        CueSheet s = parse_cue_sheet(candidate);
        if (s.usable() && sheet_names(s, image)) return candidate;
    }
    fs::path folder = image.parent_path();
    // A bare file name has no parent path; "." makes the scan look in the current directory.
    if (folder.empty()) folder = ".";
    ec.clear();
    if (fs::is_directory(folder, ec) && !ec) {
        fs::directory_iterator it(folder, ec), end;
        // The error_code forms keep an unreadable folder from throwing; an error simply ends the
        // scan.
        for (; !ec && it != end; it.increment(ec)) {
            const fs::path& p = it->path();
            if (!path_has_extension_ci(p, ".cue")) continue;
            // This sheet was already parsed and turned down above.
            if (same_file_path(p, candidate)) continue;
            CueSheet s = parse_cue_sheet(p);
            if (s.usable() && sheet_names(s, image)) return p;
        }
    }
    return fs::path();
}

// Used when no FILE line leads to an image: looks for one that shares the sheet's stem, first by
// exact name, then by scanning the folder for a listed extension.
fs::path find_sibling_image(const fs::path& cue) {
    std::error_code ec;
    for (const char* e : kImageExtensions) {
        fs::path c = cue;
        c.replace_extension(e);
        ec.clear();
        if (fs::exists(c, ec) && !ec && !fs::is_directory(c, ec)) return c;
    }
    fs::path folder = cue.parent_path();
    if (folder.empty()) folder = ".";
    const fs::path stem = cue.stem();
    ec.clear();
    if (fs::is_directory(folder, ec) && !ec) {
        fs::directory_iterator it(folder, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const fs::path& p = it->path();
            if (p.stem() == stem && has_image_extension(p)) return p;
        }
    }
    return fs::path();
}

std::string quoted_sheet(const fs::path& sheet) { return "The cue sheet \"" + file_name_of(sheet) + "\""; }

// The pointer refers into sheet.files, so it is valid only while the sheet lives unchanged.
const morvek_image::CueFile* first_folder(const CueSheet& sheet) {
    for (const auto& f : sheet.files)
        if (f.folder) return &f;
    return nullptr;
}

// The first reason `sheet` is not usable, in the player's words.
std::string unusable_because(const CueSheet& sheet) {
    if (!sheet.opened) return sheet.why.empty() ? "it cannot be read" : sheet.why;
    if (!sheet.valid) return sheet.why;
    if (sheet.files.empty()) return "it names no FILE";
    // The first faulty file decides, and within one file the order is refused, not BINARY,
    // missing: a WAVE file outside the folder is reported as outside.
    for (const auto& f : sheet.files) {
        if (f.refused) return "FILE \"" + f.name + "\" is outside its folder";
        if (!f.binary) return "FILE \"" + f.name + "\" is not BINARY";
        if (!f.present) return "FILE \"" + f.name + "\" is missing";
    }
    return "it names no track";
}

}  // namespace

// Leaves mount_path as what to mount and data_file_path as the file with the data track. A message
// does not by itself mean failure: a fallback and a redirect to a sheet set one too, along with
// cue_fallback or redirected_to_cue.
DiscPathResolution resolve_disc_path(const fs::path& chosen) {
    DiscPathResolution r;
    r.requested_path = absolute_or_self(chosen);
    // Every early return below relies on these defaults: with nothing else decided, the chosen
    // path stands for itself.
    r.mount_path = r.data_file_path = r.requested_path;
    if (r.requested_path.empty() || path_has_extension_ci(r.requested_path, ".chd")) return r;

    if (path_has_extension_ci(r.requested_path, ".cue")) {
        CueSheet sheet = parse_cue_sheet(r.requested_path);
        // The index can lie past the end of the list, so each use is checked against files.size().
        const size_t di = sheet.data_file_index();
        if (sheet.usable()) {
            r.via_cue = true;
            if (di < sheet.files.size()) r.data_file_path = sheet.files[di].path;
            return r;
        }
        fs::path fallback;
        // The sheet's data file comes first, because only one image will be mounted. Next comes
        // the first BINARY file that is present, and last an image with the sheet's stem.
        if (di < sheet.files.size() && sheet.files[di].binary && sheet.files[di].present)
            fallback = sheet.files[di].path;
        if (fallback.empty()) {
            for (const auto& f : sheet.files)
                if (f.binary && f.present) {
                    fallback = f.path;
                    break;
                }
        }
        if (fallback.empty()) fallback = find_sibling_image(r.requested_path);
        if (!fallback.empty()) {
            // The image replaces the sheet in both paths, and via_cue is not set, since the sheet
            // plays no further part.
            r.mount_path = absolute_or_self(fallback);
            r.data_file_path = r.mount_path;
            r.cue_fallback = true;
            r.cue_problem = unusable_because(sheet);
            r.message = quoted_sheet(r.requested_path) +
                        " does not resolve to a usable BINARY payload; falling back to \"" +
                        file_name_of(r.mount_path) + "\". CD audio tracks described by the cue will not be available.";
            return r;
        }
        // Nothing can be mounted from here on; the paths stay on the sheet and only the message is
        // chosen. The first matching branch wins, so a refused name is reported before a
        // non-BINARY file.
        if (!sheet.opened) {
            r.message = quoted_sheet(r.requested_path) + " could not be read.";
        } else if (sheet.has_refused_file()) {
            // Names from a sheet are outside input: nothing outside the
            // sheet's own folder is ever opened for it.
            r.message = quoted_sheet(r.requested_path) + " names track files outside its folder: ";
            bool first = true;
            for (const auto& f : sheet.files) {
                if (!f.refused) continue;
                if (!first) r.message += ", ";
                r.message += "\"" + f.name + "\" (" + morvek_image::cue_name_refusal(f.name) + ")";
                first = false;
            }
            r.message += ". Track files must lie in the cue sheet's folder or below it.";
        } else if (sheet.has_non_binary_file()) {
            r.message = quoted_sheet(r.requested_path) +
                        " references a non-BINARY track payload (WAVE/MP3), which has no fixed "
                        "sector geometry and cannot be mounted.";
        } else if (sheet.files.empty()) {
            r.message = quoted_sheet(r.requested_path) + " names no FILE.";
        } else if (const morvek_image::CueFile* folder = first_folder(sheet)) {
            r.message = quoted_sheet(r.requested_path) + " names a folder as its track file: \"" + folder->name +
                        "\". A FILE line must name a disc image file.";
        } else {
            r.message = quoted_sheet(r.requested_path) + " references files that are not next to it: ";
            bool first = true;
            for (const auto& f : sheet.files) {
                if (f.present) continue;
                if (!first) r.message += ", ";
                r.message += "\"" + f.name + "\"";
                first = false;
            }
            r.message += ".";
        }
        return r;
    }

    if (has_image_extension(r.requested_path)) {
        fs::path owner = find_owning_cue(r.requested_path);
        if (owner.empty()) return r;
        // find_owning_cue returns only a path, so the sheet is parsed again for its files and
        // tracks.
        CueSheet sheet = parse_cue_sheet(owner);
        r.mount_path = absolute_or_self(owner);
        const size_t di = sheet.data_file_index();
        // This can differ from the chosen file: picking the file of an audio track still leads to
        // the sheet's data file.
        r.data_file_path = di < sheet.files.size() ? sheet.files[di].path : r.requested_path;
        r.via_cue = true;
        r.redirected_to_cue = true;
        // With a single track the redirect happens without a message, as there are no further
        // tracks to mention.
        if (sheet.tracks.size() > 1) {
            r.message = "Mounting \"" + file_name_of(r.mount_path) + "\" instead of \"" +
                        file_name_of(r.requested_path) + "\" so the disc's " + std::to_string(sheet.tracks.size()) +
                        " tracks (including CD audio) are available.";
        }
        return r;
    }
    return r;
}

}  // namespace PSXMorvekV4
