// The player's mod choices: the mutators with their refusals, state.toml in
// both directions, and removing an installed version.
#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "packages/mod_manager_internal.h"
#include "packages/mod_package_rules.h"
#include "psx_host_atomic_file.h"
#include "psx_host_open.h"
#include "psx_host_paths.h"
#include "psx_mod_state.h"
#include "psx_toml_depth.h"
#include "psx_toml_parse.h"
#include "psx_utf8.h"

namespace fs = std::filesystem;

namespace {
// A few lines a mod.
constexpr PSXMorvekV4::HostFileKind kStateToml{"mods/state.toml", 1 << 20};
constexpr const char* kSetAside = "state.toml.bad";
// The end of the refusal of a state.toml that is not a regular file.
constexpr const char* kLeftInPlace = "; left in place";
// Broken copies kept: ".bad" the newest, then ".bad.1" up to ".bad.3", the
// oldest dropped; a second broken file never replaces the first.
constexpr int kKeptBadCopies = 4;
// Copy 0 is "state.toml.bad" itself and copy 2 is "state.toml.bad.2".
std::filesystem::path bad_copy(const std::filesystem::path& root, int n) {
    return root / (std::string(kSetAside) + (n ? "." + std::to_string(n) : std::string()));
}
// What lies under the name, for the refusal of anything but a regular file.
const char* file_type_name(mode_t mode) {
    // A link shows up only in a mode taken with lstat; a mode taken from an open descriptor
    // describes what was opened.
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a plain file";
}
}  // namespace

namespace PSXMorvekV4 {

namespace {

// Used while reading state.toml, where the catch in load_state turns the exception into the
// caller's error text. The mutators use refuse instead and do not throw it.
[[noreturn]] void fail(const std::string& why) { throw std::runtime_error(why); }

// Returns false so that a mutator can refuse in one return statement. A null error pointer is
// allowed and drops the text.
bool refuse(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

// Exactly one feature, the one made for a manifest without [[feature]].
bool package_style(const ModPackage& p) { return p.feature.size() == 1 && p.feature[0].legacy; }

}  // namespace

// Looks up without inserting, so asking about an unknown package adds no record that save_state
// would then write. The reference points into the given map or at one shared empty selection, so
// the map must outlive it.
const ModSelection& mod_selection_of(const std::map<std::string, ModSelection>& selections, const std::string& id) {
    static const ModSelection kNone;
    auto it = selections.find(id);
    return it == selections.end() ? kNone : it->second;
}

// --- Mutators ---

bool ModPackageManager::set_enabled(const std::string& package, bool enabled, std::string* error) {
    // The two refusals differ: here the id is unknown, below it is known but no version of it can
    // be selected.
    if (packages.find(package) == packages.end()) return refuse(error, "package is not installed");
    const std::shared_ptr<const ModPackage> p = selected_package(package);
    if (!p) return refuse(error, "package/version is not installed");
    if (!package_style(*p)) return refuse(error, "feature-style packages must be enabled per feature");
    // Changes the selection in memory; it reaches the disk with the next save_state. The same
    // holds for the other mutators here except set_quick_visible, which saves at once.
    selections[package].enabled = enabled;
    return true;
}

// Changes the version alone. Stored option values and feature records stay as they are and are not
// checked against the newly chosen version here.
bool ModPackageManager::select_version(const std::string& package, const std::string& version, std::string* error) {
    auto it = packages.find(package);
    if (it == packages.end() || it->second.find(version) == it->second.end())
        return refuse(error, "package version is not installed");
    selections[package].version = version;
    return true;
}

bool ModPackageManager::set_option(const std::string& package, const std::string& option, const std::string& value,
                                   std::string* error) {
    const std::shared_ptr<const ModPackage> p = find_selected(packages, package, mod_selection_of(selections, package));
    if (!p) return refuse(error, "package/version is not installed");
    if (!package_style(*p)) return refuse(error, "feature-style package options must name a feature");
    // A manifest without [[feature]] has its options under the made-up feature id "legacy", but
    // their values are stored in the package's own values and not in a feature record.
    const ModOption* o = find_option(*p, "legacy", option);
    if (!o) return refuse(error, "unknown package option");
    if (!valid_option_value(*o, value)) return refuse(error, "invalid option value");
    selections[package].values[option] = value;
    return true;
}

namespace {
// The constraint check that ends a feature change: the copy replaces the
// stored selection only when it holds.
bool commit_checked(std::map<std::string, ModSelection>& selections, const ModPackage& p, const std::string& package,
                    const std::string& feature, ModSelection&& copy, std::string* error) {
    std::string failing, message;
    // The check names the feature at fault when it can, which may differ from the one being
    // changed; otherwise the changed one is named. The text then reads like "pack/hud: reason".
    if (!package_constraints_satisfied(p, copy, &failing, &message))
        return refuse(error, package + "/" + (failing.empty() ? feature : failing) + ": " + message);
    selections[package] = std::move(copy);
    return true;
}
}  // namespace

bool ModPackageManager::set_feature_option(const std::string& package, const std::string& feature,
                                           const std::string& option, const std::string& value, std::string* error) {
    const std::shared_ptr<const ModPackage> p = selected_package(package);
    // Each lookup depends on the one before, so a missing package, feature or option all end in
    // the single refusal below. A found option also implies a found feature, which is why f can be
    // read there.
    const ModFeature* f = p ? find_feature(*p, feature) : nullptr;
    const ModOption* o = f ? find_option(*p, feature, option) : nullptr;
    if (!o || f->legacy) return refuse(error, "unknown feature option");
    if (!valid_option_value(*o, value)) return refuse(error, "invalid feature option value");
    // All edits go to a copy. A new value can upset what other features require, so the cascade
    // adjusts the copy first and the constraint check then judges the adjusted result. When the
    // check fails, the copy is dropped.
    ModSelection copy = selections[package];
    copy.features[feature].values[option] = value;
    cascade_unsatisfied_feature_requirements(*p, copy);
    return commit_checked(selections, *p, package, feature, std::move(copy), error);
}

// Switches one feature of a feature-style package, together with the changes that follow from it.
// The made-up legacy feature is refused, since set_enabled switches that package as a whole.
bool ModPackageManager::set_feature_enabled(const std::string& package, const std::string& feature, bool enabled,
                                            std::string* error) {
    const std::shared_ptr<const ModPackage> p = selected_package(package);
    const ModFeature* f = p ? find_feature(*p, feature) : nullptr;
    if (!f || f->legacy) return refuse(error, "unknown package feature");
    ModSelection copy = selections[package];
    if (enabled) {
        std::set<std::string> visiting;
        // The features this one requires are dealt with before it is marked on. A refusal here
        // leaves the player's stored choices alone, because just the copy has been edited.
        if (!apply_feature_requirements(*p, copy, feature, visiting, error)) return false;
        ModFeatureSelection& record = copy.features[feature];
        record.enabled = true;
        // Marks the flag as the player's own, so save_state writes it as it stands and does not
        // fall back to the manifest default.
        record.explicit_choice = true;
    } else {
        ModFeatureSelection& record = copy.features[feature];
        record.enabled = false;
        record.explicit_choice = true;
        // Runs after the flag is cleared, so that it sees the feature as off when it looks for
        // requirements that no longer hold.
        cascade_unsatisfied_feature_requirements(*p, copy);
    }
    return commit_checked(selections, *p, package, feature, std::move(copy), error);
}

// The path must exist and be of the right kind at the time of the call. Links are followed, so a
// link to a fitting file or folder is accepted.
bool ModPackageManager::set_feature_resource_path(const std::string& package, const std::string& feature,
                                                  const std::string& resource, const fs::path& chosen,
                                                  std::string* error) {
    const std::shared_ptr<const ModPackage> p = selected_package(package);
    const ModFeature* f = p ? find_feature(*p, feature) : nullptr;
    const ModResource* r = f ? find_resource(*p, feature, resource) : nullptr;
    if (!r || f->legacy) return refuse(error, "unknown feature resource");
    if (chosen.empty()) return refuse(error, "resource path is empty");
    const bool folder = r->format == "directory" || r->format == "folder";
    std::error_code ec;
    // The error code need not be looked at: a missing or unreadable path gives a status that is
    // neither a folder nor a regular file, so the test below refuses it.
    const fs::file_status st = fs::status(chosen, ec);
    if (folder ? !fs::is_directory(st) : !fs::is_regular_file(st))
        return refuse(error,
                      folder ? "selected resource path is not a directory" : "selected resource path is not a file");
    // The text goes into state.toml, which must load again.
    const std::string text = psx_path::utf8(chosen);
    if (!psx_utf8_valid(text.data(), text.size())) return refuse(error, "selected resource path is not valid UTF-8");
    // A shared source gets one binding for all packages that name it, in the map
    // feature_resource_path looks at first. Any other choice belongs to this feature alone.
    if (!r->shared_source.empty()) sources[r->shared_source] = chosen;
    else selections[package].features[feature].resources[resource] = text;
    return true;
}

bool ModPackageManager::set_quick_visible(const std::string& package, const std::string& feature, bool visible,
                                          std::string* error) {
    if (!selected_feature(package, feature)) return refuse(error, "unknown feature: " + package + "/" + feature);
    // The old map is kept so that a failed save can be undone, leaving memory and state.toml in
    // agreement.
    const std::map<std::string, bool> before = quick_mods;
    quick_mods[package + "/" + feature] = visible;
    if (save_state(error)) return true;
    quick_mods = before;
    return false;
}

// Records where a generated file is to be found when the player chose nothing. The file need not
// exist yet. save_state does not write these entries, so they have to be set again in each run.
bool ModPackageManager::set_generated_feature_resource_default(const std::string& package, const std::string& feature,
                                                               const std::string& resource, const fs::path& relative,
                                                               std::string* error) {
    const std::shared_ptr<const ModPackage> p = selected_package(package);
    const ModResource* r = p ? find_resource(*p, feature, resource) : nullptr;
    // A resource with a shared source takes no default, and neither does an absolute path:
    // "/tmp/a" is refused for its root directory.
    if (!r || !r->shared_source.empty() || relative.empty() || relative.has_root_name() ||
        relative.has_root_directory())
        return refuse(error, "invalid generated resource default");
    // Refuses "a/../b" outright and does not try to resolve it. A trailing slash is refused too,
    // because "cache/" splits into "cache" and an empty part.
    for (const fs::path& part : relative)
        if (part.empty() || part == "." || part == "..")
            return refuse(error, "generated resource default must stay relative to mods root");
    std::error_code ec;
    const fs::path full = fs::absolute(root / relative, ec);
    if (ec) return refuse(error, ec.message());
    generated_resource_defaults[{package, feature, resource}] = full;
    return true;
}

// --- state.toml ---

namespace {

// A TOML basic string. Every control byte but tab is escaped, so a file the
// program wrote always loads again.
std::string quote_toml(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would
        // pass for control bytes in the comparison with 0x20.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if ((c < 0x20 && c != '\t') || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", c);
            out += buf;
        } else out += ch;
    }
    return out + "\"";
}

}  // namespace

// Writes quick mods, sources, packages and features as one new file that takes the place of the
// old one. It refuses when the name is held by something other than a regular file, or by a file
// the last load could not read.
bool ModPackageManager::save_state(std::string* error) const {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return refuse(error, "cannot create mods directory: " + ec.message());
    const fs::path file = root / "state.toml";
    const fs::path temp = root / "state.toml.tmp";
    // A file the last load could not read at all is the player's: never
    // written over until it reads.
    struct stat st;
    // The name itself is looked at, not a link's target. When nothing is there, both refusals are
    // passed over, so a player who moves an unreadable file away can save again.
    if (::lstat(file.c_str(), &st) == 0) {
        // A link, FIFO or folder under the name is the player's too: the
        // rename would replace it (and a link's target was never ours).
        if (!S_ISREG(st.st_mode))
            return refuse(error, "cannot write " + psx_path::utf8(file) + ": not a regular file (" +
                                     file_type_name(st.st_mode) + ")" + kLeftInPlace);
        if (state_unreadable)
            return refuse(error,
                          "cannot write " + psx_path::utf8(file) + ": it could not be read; it is left as it is");
    }
    std::ostringstream o;
    // read_document reads [[feature]] records for format 2 alone, so this number must stay in step
    // with what is written below.
    o << "format_version = 2\n";
    if (!quick_mods.empty()) {
        o << "\n[quick_mods]\n";
        // Keys are quoted because a quick mod key holds a slash, as in "pack/hud", which a bare
        // TOML key may not.
        for (const auto& [k, v] : quick_mods) o << quote_toml(k) << " = " << (v ? "true" : "false") << "\n";
    }
    if (!sources.empty()) {
        o << "\n[sources]\n";
        for (const auto& [k, v] : sources) o << quote_toml(k) << " = " << quote_toml(psx_path::utf8(v)) << "\n";
    }
    for (const auto& [id, sel] : selections) {
        o << "\n[[package]]\nid = " << quote_toml(id) << "\n";
        if (!sel.version.empty()) o << "version = " << quote_toml(sel.version) << "\n";
        const std::shared_ptr<const ModPackage> p = find_selected(packages, id, sel);
        // The package-wide flag and values are meaningful for package-style manifests;
        // feature-style packages keep theirs in the [[feature]] records below.
        if (p && package_style(*p)) {
            o << "enabled = " << (sel.enabled ? "true" : "false") << "\n";
            if (!sel.values.empty()) {
                // In TOML this table belongs to the latest [[package]] entry, so it must come
                // after that entry's plain keys and before the next entry. [feature.values] and
                // [feature.resources] follow the same rule.
                o << "[package.values]\n";
                for (const auto& [k, v] : sel.values) o << quote_toml(k) << " = " << quote_toml(v) << "\n";
            }
        }
    }
    for (const auto& [id, sel] : selections) {
        const std::shared_ptr<const ModPackage> p = find_selected(packages, id, sel);
        for (const auto& [fid, f] : sel.features) {
            bool enabled = f.enabled;
            // A record may exist just to hold an option value or a path, with no choice of on or
            // off. The reader marks each record as explicit, so the manifest default is written
            // for such a record: a feature that is on by default is saved as enabled = true even
            // if the stored flag is false.
            if (!f.explicit_choice && p)
                if (const ModFeature* mf = find_feature(*p, fid)) enabled = mf->default_enabled;
            o << "\n[[feature]]\npackage_id = " << quote_toml(id) << "\nid = " << quote_toml(fid)
              << "\nenabled = " << (enabled ? "true" : "false") << "\n";
            if (!f.values.empty()) {
                o << "[feature.values]\n";
                for (const auto& [k, v] : f.values) o << quote_toml(k) << " = " << quote_toml(v) << "\n";
            }
            if (!f.resources.empty()) {
                o << "[feature.resources]\n";
                for (const auto& [k, v] : f.resources) o << quote_toml(k) << " = " << quote_toml(v) << "\n";
            }
        }
    }
    const std::string text = o.str();
    const std::string temp_text = psx_path::utf8(temp);
    // The temporary file lies in the same folder as state.toml, so the rename stays within one
    // file system. Until the commit the old file is untouched, and a failed write or flush drops
    // the temporary one.
    morvek_atomic_file* f =
        morvek_atomic_file_begin_named(psx_path::utf8(file).c_str(), temp_text.c_str(), text.size());
    if (!f) return refuse(error, "cannot write " + temp_text);
    if (!morvek_atomic_file_write(f, text.data(), text.size()) || !morvek_atomic_file_flush(f)) {
        morvek_atomic_file_abort(f);
        return refuse(error, "cannot finish " + temp_text);
    }
    // The commit syncs the data, renames over state.toml and syncs the folder.
    if (!morvek_atomic_file_commit(f))
        return refuse(error, std::string("cannot publish state: ") + std::strerror(errno));
    return true;
}

namespace {

// Gives null for a missing key. The pointer leads into the document, so the document must outlive
// it. A value that is not a table makes the library throw, which load_state treats as a broken
// file.
const toml::value* find(const toml::value& table, const char* key) {
    const auto& t = table.as_table();
    auto it = t.find(key);
    return it == t.end() ? nullptr : &it->second;
}

// Options are kept as text whatever type the file uses: true becomes "true" and 42 becomes "42".
// Floats, dates, arrays and tables fail with the caller's message.
std::map<std::string, std::string> scalar_values(const toml::value& table, const char* why) {
    std::map<std::string, std::string> out;
    if (!table.is_table()) fail(why);
    for (const auto& [k, v] : table.as_table()) {
        if (v.is_string()) out[k] = v.as_string().str;
        else if (v.is_boolean()) out[k] = v.as_boolean() ? "true" : "false";
        else if (v.is_integer()) out[k] = std::to_string(v.as_integer());
        else fail(why);
    }
    return out;
}

// The text is checked before the library sees it: it reads past its buffer
// on a malformed UTF-8 sequence inside a literal string, and recurses once
// a nesting level.
toml::value parse_state(const std::string& bytes, const fs::path& file) {
    if (!psx_utf8_valid(bytes.data(), bytes.size())) fail("the file is not valid UTF-8");
    if (const PsxTomlProblem p = psx_toml_precheck(bytes))
        fail(p.kind == PsxTomlProblem::Nesting
                 ? "arrays and inline tables nest too deep (line " + std::to_string(p.line) + ")"
                 : "TOML syntax error: " + p.where());
    std::istringstream text(bytes);
    // The path is passed along just as a name for the library's messages; the bytes come from the
    // stream and the file is not opened again.
    return toml::parse(text, psx_path::utf8(file));
}

// The library's text quotes the offending line of the file; only its first
// line (what went wrong) and the line number are kept, so nothing of the
// file's content reaches a log.
std::string toml_fault(const toml::exception& e) {
    std::string what = e.what();
    what = what.substr(0, what.find('\n'));
    // The prefix is eight characters long, counting the space after the bracket.
    if (what.rfind("[error] ", 0) == 0) what.erase(0, 8);
    const auto line = e.location().line();
    return what + (line ? " (line " + std::to_string(line) + ")" : std::string());
}

// Missing is a normal first start with empty choices. not_regular and failed both block later
// saves while something lies under the name. Only read goes on to parsing.
enum class StateOpen { read, missing, not_regular, failed };

// Reads the state file without following a link or waiting on a FIFO: the
// name is looked at with lstat, then opened with O_NOFOLLOW | O_NONBLOCK and
// checked again on the descriptor, so a swap between the two is refused too.
StateOpen read_state_file(const fs::path& file, std::string* bytes, std::string* why) {
    struct stat st;
    if (::lstat(file.c_str(), &st) != 0) {
        // Any other error, such as a folder that may not be searched, does not prove the file
        // absent, so it counts as failed and keeps save_state from writing.
        if (errno == ENOENT) return StateOpen::missing;
        *why = std::strerror(errno);
        return StateOpen::failed;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = file_type_name(st.st_mode);
        return StateOpen::not_regular;
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        // The file can vanish between the lstat and the open, and that is the same as never having
        // been there.
        if (e == ENOENT) return StateOpen::missing;
        if (e == ELOOP) {
            *why = "a symbolic link";
            return StateOpen::not_regular;
        }
        *why = std::strerror(e);
        return StateOpen::failed;
    }
    // Closes the descriptor on each return below, including the early ones.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &st) != 0) {
        *why = std::strerror(errno);
        return StateOpen::failed;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = file_type_name(st.st_mode);
        return StateOpen::not_regular;
    }
    // The limit is 1 << 20, or 1048576 bytes; a file of exactly that size is still read.
    if (static_cast<uint64_t>(st.st_size) > kStateToml.limit) {
        *why = std::to_string(st.st_size) + " bytes, more than the " + std::to_string(kStateToml.limit) +
               "-byte limit for " + kStateToml.what;
        return StateOpen::failed;
    }
    bytes->clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *why = std::strerror(errno);
            bytes->clear();
            return StateOpen::failed;
        }
        if (n == 0) break;
        bytes->append(buf, static_cast<size_t>(n));
        // The size from fstat is no promise, as the file can grow while it is read. Counting here
        // bounds the memory to one buffer past the limit, and the text is cleared so that no
        // partial file is handed back.
        if (bytes->size() > kStateToml.limit) {
            *why = "the file grew past the " + std::to_string(kStateToml.limit) + "-byte limit for " + kStateToml.what;
            bytes->clear();
            return StateOpen::failed;
        }
    }
    return StateOpen::read;
}

// The library's text spans lines (an excerpt with a caret); one log line.
std::string one_line(const std::string& text) {
    // Trims each line, drops the blank ones and joins the rest with single spaces: "bad value", an
    // empty line and "   here" become "bad value here".
    std::string out;
    // The last line sets the position one past the end of the text, and that is what ends the
    // loop.
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t b = line.find_first_not_of(" \t\r"), e = line.find_last_not_of(" \t\r");
        if (b == std::string::npos) continue;
        line = line.substr(b, e - b + 1);
        if (!out.empty()) out += ' ';
        out += line;
    }
    for (char& c : out)
        if (c == '\t') c = ' ';
    return out;
}

// Collects what the document holds before the manager takes it over. An error halfway through then
// leaves the manager's maps empty and not half filled.
struct StateRead {
    std::map<std::string, ModSelection> selections;
    std::map<std::string, bool> quick_mods;
    std::map<std::string, fs::path> sources;
};

// Fills the result or throws. Ids must be valid and most values of the wrong type make the whole
// file count as broken, but a quick mod entry that is not a boolean is passed over.
void read_document(const toml::value& doc, StateRead& s) {
    const int64_t format = toml::find<int64_t>(doc, "format_version");
    if (format != 1 && format != 2) fail("unsupported state format_version");
    if (const toml::value* q = find(doc, "quick_mods"); q && q->is_table())
        for (const auto& [k, v] : q->as_table())
            if (v.is_boolean()) s.quick_mods[k] = v.as_boolean();
    if (const toml::value* src = find(doc, "sources"); src && src->is_table()) {
        for (const auto& [k, v] : src->as_table()) {
            if (!valid_id(k) || !v.is_string()) fail("invalid shared source binding");
            s.sources[k] = path_from_utf8(v.as_string().str);
        }
    }
    if (const toml::value* packages = find(doc, "package")) {
        for (const toml::value& p : packages->as_array()) {
            const std::string id = toml::find<std::string>(p, "id");
            if (!valid_id(id)) fail("invalid state package id");
            ModSelection sel;
            const toml::value* en = find(p, "enabled");
            // A missing or non-boolean flag reads as off, which is the normal case for
            // feature-style packages, since save_state writes no flag for them.
            sel.enabled = en && en->is_boolean() && en->as_boolean();
            const toml::value* ver = find(p, "version");
            if (ver && ver->is_string()) sel.version = ver->as_string().str;
            if (const toml::value* vals = find(p, "values"))
                sel.values = scalar_values(*vals, "state option values must be scalar");
            // This replaces the whole selection, features included, so packages have to be read
            // before features. With the same id twice, the later entry wins.
            s.selections[id] = std::move(sel);
        }
    }
    const toml::value* features = format == 2 ? find(doc, "feature") : nullptr;
    if (!features) return;
    for (const toml::value& f : features->as_array()) {
        const std::string package = toml::find<std::string>(f, "package_id");
        const std::string id = toml::find<std::string>(f, "id");
        if (!valid_id(package) || !valid_id(id)) fail("invalid state feature identity");
        ModFeatureSelection record;
        // The flag is required here, unlike in a package entry; a record without it fails the
        // load.
        record.enabled = toml::find<bool>(f, "enabled");
        record.explicit_choice = true;
        if (const toml::value* vals = find(f, "values"))
            record.values = scalar_values(*vals, "state feature option values must be scalar");
        if (const toml::value* res = find(f, "resources")) {
            if (!res->is_table()) fail("state feature resource paths must be strings");
            for (const auto& [k, v] : res->as_table()) {
                if (!valid_id(k)) fail("invalid state feature resource id");
                if (!v.is_string()) fail("state feature resource paths must be strings");
                record.resources[k] = v.as_string().str;
            }
        }
        // Creates the package's selection when no [[package]] entry named it, so a feature record
        // can stand alone.
        s.selections[package].features[id] = std::move(record);
    }
}

}  // namespace

// Replaces the choices in memory with those in the file. A missing file is a success with empty
// choices; any other failure returns false, also with empty choices. Generated resource defaults
// are not touched.
bool ModPackageManager::load_state(std::string* error, bool keep_broken_file) {
    selections.clear();
    quick_mods.clear();
    sources.clear();
    state_unreadable = false;
    const fs::path file = root / "state.toml";
    std::string bytes, why;
    switch (read_state_file(file, &bytes, &why)) {
        case StateOpen::missing: return true;
        case StateOpen::read: break;
        case StateOpen::not_regular:
            // Never opened, never moved, never written over: the choices start
            // empty and the thing stays for the player to look at.
            state_unreadable = true;
            if (error) *error = psx_path::utf8(file) + ": not a regular file (" + why + ")" + kLeftInPlace;
            return false;
        case StateOpen::failed:
            // Not read at all: the player's file stays, and is not written over.
            state_unreadable = true;
            if (error)
                *error = psx_path::utf8(file) + ": " +
                         (why.empty() ? "cannot read the file" : "cannot read the file: " + why);
            return false;
    }
    StateRead read;
    try {
        read_document(parse_state(bytes, file), read);
    } catch (const std::exception& e) {
        // Library errors quote the file and are cut down by toml_fault. Other exceptions, such as
        // those from fail, are put on one line.
        const auto* syntax = dynamic_cast<const toml::exception*>(&e);
        std::string message = psx_path::utf8(file) + ": " + (syntax ? toml_fault(*syntax) : one_line(e.what()));
        if (!keep_broken_file) {
            // Set aside, so the next save starts a good file and the old
            // bytes stay for the player to look at.
            std::error_code rec;
            // With four copies kept, ".bad.3" is deleted, ".bad.2" becomes ".bad.3", ".bad.1"
            // becomes ".bad.2", and ".bad" becomes ".bad.1". Going from the oldest down keeps a
            // rename from landing on a copy still wanted.
            fs::remove(bad_copy(root, kKeptBadCopies - 1), rec);
            for (int n = kKeptBadCopies - 1; n > 0; --n)
                if (fs::exists(fs::symlink_status(bad_copy(root, n - 1), rec)))
                    fs::rename(bad_copy(root, n - 1), bad_copy(root, n), rec);
            rec.clear();
            fs::rename(file, root / kSetAside, rec);
            // The broken file could not be moved and still lies under the name, so saves are
            // blocked or the next one would replace it.
            if (rec) state_unreadable = true;
            else message += std::string("; set aside as ") + kSetAside;
        }
        if (error) *error = message;
        return false;
    }
    selections = std::move(read.selections);
    quick_mods = std::move(read.quick_mods);
    sources = std::move(read.sources);
    return true;
}

// --- Removal ---

bool mod_package_off_as_a_whole(const ModPackageManager& manager, const ModPackage& package) {
    // True for an installed package-style mod whose stored switch is off. Bundled packages and
    // feature-style ones give false, as does a package that is on.
    if (package.origin != ModPackageOrigin::installed || !package_style(package)) return false;
    return !mod_selection_of(manager.selections, package.id).enabled;
}

const char* mod_whole_package_off_text() {
    return "is off: it has no [[feature]] entries and is switched as a whole (Mods page, or enabled = true in "
           "mods/state.toml)";
}

// Returns the first reason found why this package should stay, or an empty text. Features that
// others require come first, because telling the player to turn those off would not help.
std::string mod_removal_blocker(const ModPackageManager& manager, const ModPackage& package) {
    std::vector<ModResolution::ImplicitFeature> implicit;
    const std::map<std::string, ModSelection> effective = manager.effective_selections(&implicit, nullptr, nullptr);
    for (const ModResolution::ImplicitFeature& f : implicit)
        if (f.package == package.id) return "Required by " + f.required_by_package + "/" + f.required_by_feature;
    for (const ModFeature& f : package.feature)
        if (manager.feature_enabled(package.id, f.id)) return "Turn off " + (f.name.empty() ? f.id : f.name) + " first";
    for (const auto& [id, versions] : manager.packages) {
        if (id == package.id) continue;
        const ModSelection& sel = mod_selection_of(effective, id);
        // Taken from the effective selections, so a package that is on just because another one
        // requires it counts as a dependent too. One with no enabled feature does not.
        const std::shared_ptr<const ModPackage> p = find_selected(manager.packages, id, sel);
        if (!p || !has_enabled_feature(*p, sel)) continue;
        for (const ModRequirement& d : p->dependency)
            if (d.id == package.id && version_satisfies(package.version, d.version)) return "Required by " + id;
    }
    return {};
}

// All checks come before the first change on disk. The player's stored selection for the package
// is left as it is, and state.toml is not written here.
bool ModPackageManager::remove_version(const std::string& package, const std::string& version, std::string* error) {
    std::vector<ModResolution::ImplicitFeature> implicit;
    const std::map<std::string, ModSelection> effective = effective_selections(&implicit, nullptr, nullptr);
    const ModSelection& mine = mod_selection_of(effective, package);
    const std::shared_ptr<const ModPackage> in_force = find_selected(packages, package, mine);
    // Just the version in force is guarded by its own enabled features; another installed version
    // can go while this one is in use, if no dependent below asks for it.
    if (in_force && in_force->version == version && has_enabled_feature(*in_force, mine)) {
        // Tells the player which feature holds the version in place, where there is one; the plain
        // refusal below covers features that are on for other reasons.
        for (const ModResolution::ImplicitFeature& f : implicit)
            if (f.package == package)
                return refuse(error, "cannot remove a version required by " + f.required_by_package + "/" +
                                         f.required_by_feature);
        return refuse(error, "cannot remove an active package version");
    }
    for (const auto& [id, versions] : packages) {
        if (id == package) continue;
        const ModSelection& sel = mod_selection_of(effective, id);
        const std::shared_ptr<const ModPackage> p = find_selected(packages, id, sel);
        if (!p || p->feature.empty()) continue;
        if (!has_enabled_feature(*p, sel)) continue;
        for (const ModRequirement& d : p->dependency)
            if (d.id == package && version_satisfies(version, d.version))
                return refuse(error, "cannot remove a version required by " + id);
    }
    auto entry = packages.find(package);
    if (entry == packages.end()) return refuse(error, "package version is not installed");
    auto v = entry->second.find(version);
    if (v == entry->second.end()) return refuse(error, "package version is not installed");
    if (v->second->origin == ModPackageOrigin::bundled)
        return refuse(error, "cannot remove a bundled package; it ships with the game");
    const fs::path dir = v->second->directory;
    // Nothing outside the mods folder is deleted through a linked folder.
    if (const fs::path link = link_on_the_way(root, dir); !link.empty())
        return refuse(error, "cannot remove package version: " + psx_path::utf8(link) + " is a link");
    std::error_code ec;
    // A failed delete leaves the entry in the map, so the version is still listed and the removal
    // can be tried again.
    if (!remove_tree(dir, ec)) return refuse(error, "cannot remove package version: " + ec.message());
    entry->second.erase(v);
    // An id with no versions left must not stay in the map, because set_enabled takes its presence
    // as proof that the package is installed.
    if (entry->second.empty()) packages.erase(entry);
    return true;
}

}  // namespace PSXMorvekV4
