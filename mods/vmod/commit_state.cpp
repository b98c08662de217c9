// Commit: prove the user's image, refuse a selection with findings, name the
// active content, save the choices to state.toml and publish the plug-ins
// for activation. The state file is written beside its name, synced and
// renamed over it, so a reader sees the old file or the new one whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vmod_internal.h"

namespace fs = std::filesystem;

namespace MorvekMod {

namespace {

// The order of the output matters to read_state. Package blocks come first, so versions are known
// when a resource is looked up, and in each block the names come before the lines that need them.
std::string state_text(const Runtime& context) {
    std::string out = "format_version = 1\n";
    for (const auto& [id, choice] : context.selections)
        out += "\n[[package]]\nid = " + quote_toml(id) + "\nversion = " + quote_toml(choice.version) + "\n";
    for (const auto& [id, choice] : context.selections)
        for (const auto& [feature, f] : choice.features) {
            out += "\n[[feature]]\npackage_id = " + quote_toml(id) + "\nid = " + quote_toml(feature) +
                   "\nenabled = " + (f.enabled ? "true" : "false") + "\n";
            // This must follow its feature block directly, with no other header between, because
            // read_state files the values under the last package and feature it saw.
            if (!f.values.empty()) {
                out += "\n[feature.values]\n";
                for (const auto& [option, value] : f.values) out += option + " = " + quote_toml(value) + "\n";
            }
            for (const auto& [resource, path] : f.resources) {
                if (path.empty()) continue;
                out += "\n[[resource]]\npackage_id = " + quote_toml(id) + "\nfeature_id = " + quote_toml(feature) +
                       "\nid = " + quote_toml(resource) + "\npath = " + quote_toml(path) + "\n";
            }
        }
    return out;
}

// Makes a rename in the folder durable; syncing the file alone does not cover its new name. EINVAL
// counts as success because some file systems cannot sync a folder.
bool sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    // close may overwrite errno, and write_state builds its message from the value left here.
    const int e = errno;
    ::close(fd);
    errno = e;
    return ok;
}

// The message of the step that failed, or empty.
std::string write_state(const fs::path& root, const std::string& text) {
    // The temporary file lies in the same folder as the target, so the rename stays within one
    // file system and replaces the old file in one step.
    const fs::path temp = root / "state.toml.tmp", target = root / "state.toml";
    if (is_link(temp) || is_link(target)) return "Mod state paths cannot be links";
    // A link planted after the look is refused, not followed; a FIFO there
    // does not hold the open.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    // ELOOP is how O_NOFOLLOW reports a link as the last part of the path.
    if (fd < 0) return errno == ELOOP ? "Mod state paths cannot be links" : "cannot write mod state";
    struct stat st;
    // A non-blocking open can succeed on something other than a plain file, so the type is checked
    // on the open descriptor before writing.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok) {
        ::close(fd);
        return "cannot write mod state";
    }
    // write may take only part of the text: if 60 of 100 bytes go out, the next round sends 40
    // from offset 60.
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) ok = false;
        else done += size_t(n);
    }
    // The calls stand left of ok so that they run even after a failed write; otherwise the
    // descriptor would leak. The sync comes before the rename, so the final name does not point to
    // data still unwritten.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok) return "cannot finish writing mod state";
    if (::rename(temp.c_str(), target.c_str()) != 0 || !sync_folder(root))
        return std::string("cannot publish mod state: ") + std::strerror(errno);
    return {};
}

}  // namespace

// Line breaks must be escaped because read_state cuts the text into lines before it parses
// strings. Quotes and backslashes would otherwise end or alter the value: a"b becomes "a\"b".
// Other bytes, UTF-8 included, pass unchanged.
std::string quote_toml(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

// Everything that can fail comes before the runtime's active fields change, so a refused commit
// leaves the earlier active plug-ins and identity as they were.
bool mod_runtime_commit(const fs::path& rom, std::string* error) {
    Runtime& context = state();
    // Hides the namespace's refuse inside this function so that each refusal also reaches
    // last_error, where callers of the C functions can find it.
    auto refuse = [&](const std::string& why) {
        context.last_error = why;
        if (error) *error = why;
        return false;
    };
    if (!context.initialized || rom.empty())
        return refuse("A verified original ROM is required before activating mods.");
    std::string digest, why;
    if (!sha256_file(rom, &digest, &why)) return refuse(why);
    if (digest != context.target_digest) return refuse("The selected ROM does not match this mod catalog target.");
    // Validated again because a choice can be stored without it, as vmod_resource_set does.
    store_validation(context, validate(context));
    if (!context.valid) return refuse("Resolve the highlighted mod conflicts before Play.");
    std::array<uint8_t, 32> identity{};
    if (!active_mods_identity(context, &identity, &why)) return refuse(why);
    std::error_code ec;
    fs::create_directories(context.mods_root, ec);  // a failure shows in the steps below
    why = write_state(context.mods_root, state_text(context));
    if (!why.empty()) return refuse(why);
    // A copy, so later changes to resolved_plugins leave the active set alone until the next
    // commit.
    context.active_plugins = context.resolved_plugins;
    context.committed = true;
    context.identity = identity;
    context.last_error.clear();
    return true;
}

}  // namespace MorvekMod

using namespace MorvekMod;

extern "C" {

// A null path becomes an empty one, which commit refuses before it hashes anything.
int internal_mod_runtime_commit_c(const char* rom_path) {
    std::string discarded;
    return mod_runtime_commit(rom_path ? path_from_utf8(rom_path) : fs::path(), &discarded) ? 1 : 0;
}

int vmod_commit(VmodContext* context, const char* rom_path) {
    return guarded(context, [&] { return internal_mod_runtime_commit_c(rom_path); });
}

}  // extern "C"
