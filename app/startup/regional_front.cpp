/*
 * Matches a disc image against the profiles of a catalogue, then either lets this process go on or
 * starts the executable listed for that disc. load() fills self, root and profiles, and startup()
 * calls it first because the matching and the saved record depend on them. Both startup() and
 * picked() go through identify(). A match on another build ends in spawn(), directly from
 * startup() or later through the pair picked() and handoff(), which share s_pending. remember()
 * writes the record that a later startup() without --disc reads back.
 */
#include "regional_front.h"

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "psx_disc_identity.h"
#include "psx_disc_path.h"
#include "psx_host_atomic_file.h"
#include "psx_host_hash.h"
#include "psx_host_open.h"
#include "psx_toml_depth.h"
#include "psx_toml_parse.h"
#include "psx_utf8.h"

extern char** environ;

namespace fs = std::filesystem;

namespace PSXMorvekV4::regional {

// Stays empty until load() has accepted a whole catalogue; startup() and picked() take an empty
// list to mean that there is nothing to route.
std::vector<Profile> profiles;
fs::path self, root;
bool disc_selection_locked = false;
std::vector<std::string> launch_flags;
std::string selected_disc;

namespace {

constexpr char kCatalogue[] = "regional-launch.toml";
constexpr char kRecord[] = "europe-selection.toml";

// Armed by picked() and emptied by handoff(); s_pending_disc has a meaning only while this holds a
// profile.
std::optional<Profile> s_pending;
std::string s_pending_disc;

// Resolves links in the part of the path that exists and keeps the rest, so a backend that is not
// there yet still gets a comparable path. On an error only the text is normalised.
fs::path canonical_weak(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : c;
}

// Equal paths match even when no such file exists. Otherwise device and inode decide, so two hard
// links or two spellings of one file count as the same build.
bool same_file(const fs::path& a, const fs::path& b) {
    if (a == b) return true;
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool is_self(const Profile& p) { return same_file(p.backend, self); }

// Makes the path independent of the working folder, because it is stored in the record and handed
// to another process.
std::string absolute_text(const std::string& disc) {
    std::error_code ec;
    const fs::path a = fs::absolute(fs::u8path(disc), ec);
    return (ec ? fs::u8path(disc) : a).lexically_normal().string();
}

std::string hex(const uint8_t* d, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += kDigits[d[i] >> 4], s += kDigits[d[i] & 15];
    return s;
}

// Gives the profile whose serial, size and digest all fit the image and whose backend is a regular
// file. Unreadable images and missing backends end in the same empty result as an unknown disc.
std::optional<Profile> identify(const std::string& disc) {
    const DiscPathResolution r = resolve_disc_path(fs::u8path(disc));
    if (r.cue_fallback) return std::nullopt;
    const DiscIdentity id = identify_disc(r.mount_path, "", 0, false, false, nullptr);
    if (!id.opened || !id.iso_header) return std::nullopt;
    std::error_code ec;
    const uintmax_t size = fs::file_size(r.mount_path, ec);
    if (ec) return std::nullopt;
    std::string digest;
    for (const Profile& p : profiles) {
        // The cheap comparisons come first, so the whole image is hashed only when a profile could
        // still match.
        if (p.id != id.serial || p.size != size) continue;
        if (digest.empty()) {
            uint8_t d[32];
            if (psx_sha256_file(r.mount_path.c_str(), d) != PSX_FILE_HASH_OK) return std::nullopt;
            digest = hex(d, 32);
        }
        std::error_code fe;
        // hex() writes lower-case digits and this compares text, so a digest in capitals in the
        // catalogue does not match.
        if (p.sha256 == digest && fs::is_regular_file(p.backend, fe)) return p;
    }
    return std::nullopt;
}

// The library reads past the end of a string holding malformed UTF-8 and
// recurses as deep as a text nests, so neither reaches it.
toml::value parse_text(const std::string& text, const char* name) {
    size_t bad = 0;
    if (!psx_utf8_valid(text.data(), text.size(), &bad))
        throw std::runtime_error(std::string(name) + ": not valid UTF-8 (byte " + std::to_string(bad) + ")");
    if (const PsxTomlProblem problem = psx_toml_precheck(text))
        throw std::runtime_error(std::string(name) + ": " + problem.where());
    std::istringstream in(text);
    return toml::parse(in, name);
}

// A TOML basic string on one line.
std::string toml_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') out += '\\', out += char(c);
        else if (c < 0x20 || c == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04X", c);
            out += esc;
        } else out += char(c);
    }
    return out + "\"";
}

void remember(const Profile& p, const std::string& disc) {
    const std::string text = selection_record_text(p.id, disc);
    const std::string target = (root / kRecord).string();
    // The process id in the name keeps two builds that save at the same moment from writing into
    // one temporary file.
    const std::string temp = (root / ("europe-selection-" + std::to_string(::getpid()) + ".tmp")).string();
    morvek_atomic_file* f = morvek_atomic_file_begin_named(target.c_str(), temp.c_str(), 1 << 20);
    if (!f || !morvek_atomic_file_write(f, text.data(), text.size()) || !morvek_atomic_file_flush(f)) {
        if (f) morvek_atomic_file_abort(f);
        throw std::runtime_error("Cannot save regional selection");
    }
    if (!morvek_atomic_file_commit(f)) throw std::runtime_error("Cannot commit regional selection");
}

// The other build with the same command line, the identified disc in front;
// no shell, so every argument arrives as it is.
int spawn(const Profile& p, const std::string& disc) {
    // argv holds pointers into these strings, so the list must be complete before the first
    // pointer is taken and must outlive the posix_spawn call.
    std::vector<std::string> args = {p.backend.string(), "--disc", disc};
    args.insert(args.end(), launch_flags.begin(), launch_flags.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, p.backend.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return 1;
    // Recorded only after the start has succeeded, so a failed one leaves the earlier choice in
    // place.
    remember(p, disc);
    return 0;
}

}  // namespace

std::string selection_record_text(const std::string& profile, const std::string& disc) {
    return "profile = " + toml_string(profile) + "\ndisc = " + toml_string(disc) + "\n";
}

// Only the disc is read back; startup() identifies it afresh, so the stored profile decides
// nothing.
std::string selection_record_disc(const std::string& text) {
    return toml::find<std::string>(parse_text(text, kRecord), "disc");
}

std::string win_cmdline_quote(const std::string& arg) {
    std::string out = "\"";
    // Backslashes are held back until the next character is known, since they need doubling only
    // before a quote.
    size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        // One held backslash before a quote gives 2 * 1 + 1 = 3: two stand for the backslash
        // itself and the third escapes the quote.
        if (c == '"') out.append(2 * slashes + 1, '\\');
        else out.append(slashes, '\\');
        slashes = 0;
        out += c;
    }
    out.append(2 * slashes, '\\');
    return out + "\"";
}

std::vector<std::string> passed_on(int argc, char** argv) {
    std::vector<std::string> out;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--regional-probe" || a == "--regional-select-only") continue;
        if (a == "--regional-ui-route-probe") {
            // The receiving build gets the plain probe, so it reports its profile and exits
            // instead of testing the route again.
            out.push_back("--regional-exec-probe");
            continue;
        }
        // The value goes with its option, as spawn() puts its own --disc in front. A last --disc
        // or --game without a value is passed on as it stands.
        if ((a == "--disc" || a == "--game") && i + 1 < argc) {
            ++i;
            continue;
        }
        out.push_back(a);
    }
    return out;
}

std::vector<Profile> parse_catalogue(const std::string& text, const fs::path& package, bool* locked) {
    const toml::value doc = parse_text(text, kCatalogue);
    const toml::table& top = doc.as_table();
    // A missing key or one that is not a boolean means unlocked, not an error.
    const auto lock = top.find("disc_selection_locked");
    *locked = lock != top.end() && lock->second.is_boolean() && lock->second.as_boolean();
    std::vector<Profile> read;
    for (const toml::value& t : toml::find<toml::array>(doc, "profile")) {
        Profile p;
        p.id = toml::find<std::string>(t, "id");
        p.sha256 = toml::find<std::string>(t, "sha256");
        p.size = uint64_t(toml::find<int64_t>(t, "size"));
        const fs::path backend = fs::u8path(toml::find<std::string>(t, "backend"));
        if (backend.empty() || backend.is_absolute()) throw std::runtime_error("Profile backend must be relative");
        // The containment test below needs the resolved path: with package /p, a backend of
        // ../x/run becomes /x/run, whose relative form starts with "..". A link leading out of the
        // package is caught in the same way.
        p.backend = canonical_weak(package / backend);
        const fs::path rel = p.backend.lexically_relative(package);
        if (rel.empty() || *rel.begin() == "..") throw std::runtime_error("Profile backend escapes package");
        if (p.id.empty() || p.sha256.size() != 64 || p.size == 0) throw std::runtime_error("Invalid regional identity");
        // Compares with each profile accepted so far, so one serial can never lead to two
        // backends.
        for (const Profile& q : read)
            if (q.id == p.id || same_file(q.backend, p.backend)) throw std::runtime_error("Duplicate regional profile");
        read.push_back(std::move(p));
    }
    return read;
}

void load(const char* argv0) {
    std::error_code ec;
    self = canonical_weak(fs::absolute(argv0 ? argv0 : "", ec));
    // The kernel's link names the running file even when argv[0] is a bare name found through
    // PATH; argv[0] counts only when the link cannot be read.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && !exe.empty()) self = canonical_weak(exe);
    fs::path dir = self.parent_path(), found;
    // Looks in the program's folder and up to three parents: for /g/a/b/bin/run these are
    // /g/a/b/bin, /g/a/b, /g/a and /g.
    for (int i = 0; i < 4 && !dir.empty(); ++i) {
        std::error_code fe;
        if (fs::is_regular_file(dir / kCatalogue, fe)) {
            found = dir / kCatalogue;
            break;
        }
        if (dir == dir.parent_path()) break;
        dir = dir.parent_path();
    }
    if (found.empty()) return;
    // Must be canonical, because parse_catalogue() compares backends with it purely as text.
    root = canonical_weak(found.parent_path());
    // A catalogue lists a handful of builds; anything far larger is not one.
    static constexpr HostFileKind kCatalogueKind{kCatalogue, 1 << 20};
    std::string text, why;
    if (!host_read_bounded(found, kCatalogueKind, &text, &why))
        throw std::runtime_error(std::string(kCatalogue) + ": " + (why.empty() ? "cannot be read" : why));
    std::vector<Profile> read = parse_catalogue(text, root, &disc_selection_locked);
    bool declared = false;
    for (const Profile& p : read) declared = declared || same_file(p.backend, self);
    if (!declared) throw std::runtime_error("Executable not declared in regional catalog");
    // Assigned last, so a catalogue that fails any check leaves the list empty.
    profiles = std::move(read);
}

int startup(int argc, char** argv) {
    try {
        load(argc > 0 ? argv[0] : nullptr);
        if (profiles.empty()) return -1;
        bool probe = false, select_only = false, exec_probe = false, route = false, disc_given = false;
        std::string disc;
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            if (a == "--regional-probe") probe = true;
            else if (a == "--regional-select-only") select_only = true;
            else if (a == "--regional-exec-probe") exec_probe = true;
            else if (a == "--regional-ui-route-probe") exec_probe = route = true;
            else if (a == "--disc" && i + 1 < argc) disc = argv[++i], disc_given = true;
            else if (a == "--game" && i + 1 < argc) ++i;
        }
        launch_flags = passed_on(argc, argv);
        std::error_code ec;
        // The record is consulted only when the command line names no disc. A malformed one is
        // reported and dropped, so it cannot stop the program from starting.
        if (disc.empty() && fs::exists(root / kRecord, ec)) {
            try {
                static constexpr HostFileKind kRecordKind{kRecord, 64 << 10};
                std::string text;
                disc = host_read_bounded(root / kRecord, kRecordKind, &text) ? selection_record_disc(text) : "";
            } catch (const std::exception&) {
                std::fprintf(stderr, "Ignoring unreadable European selection record\n");
                disc.clear();
            }
        }
        // A probe or a selection needs a disc to answer for and fails with 1; an ordinary start
        // goes on without one.
        if (disc.empty()) return probe || select_only ? 1 : -1;
        disc = absolute_text(disc);
        const std::optional<Profile> p = identify(disc);
        if (!p) {
            std::fprintf(stderr, "Unsupported European disc or missing backend\n");
            // A disc named on the command line is an error when unsupported, while one from the
            // record merely lets this build go on.
            return select_only || probe || disc_given ? 1 : -1;
        }
        if (select_only) remember(*p, disc);
        // Both options end here, before any build is started; only the selection has written the
        // record.
        if (select_only || probe) {
            std::printf("regional profile=%s backend=%s\n", p->id.c_str(), p->backend.filename().c_str());
            return 0;
        }
        if (is_self(*p)) {
            if (exec_probe) {
                std::printf("regional entered=%s\n", p->id.c_str());
                return 0;
            }
            selected_disc = disc;
            remember(*p, disc);
            return -1;
        }
        // Takes the same two calls as a pick in the launcher, so the probe exercises that path. A
        // disc of this build has already returned above.
        if (route) return picked(disc) == 1 ? handoff() : 1;
        return spawn(*p, disc);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "regional launcher: %s\n", e.what());
        return 1;
    }
}

int picked(const std::string& path) {
    if (profiles.empty()) return 0;
    try {
        const std::string disc = absolute_text(path);
        const std::optional<Profile> p = identify(disc);
        if (!p) return -1;
        if (is_self(*p)) {
            remember(*p, disc);
            return 0;
        }
        s_pending = *p;
        s_pending_disc = disc;
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "regional selection: %s\n", e.what());
        return -1;
    }
}

int handoff() {
    if (!s_pending) return 1;
    try {
        const Profile p = *s_pending;
        // Disarmed before the start, so a failed hand-over needs a new pick; the profile is copied
        // first because reset() destroys it.
        s_pending.reset();
        return spawn(p, s_pending_disc);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "regional handoff: %s\n", e.what());
        return 1;
    }
}

}  // namespace PSXMorvekV4::regional
