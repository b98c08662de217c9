// kv-vmod: manages mod packages through the mod archive library, as a host
// program would. Commands run in order on one context, so a chain such as
//   kv-vmod init mods game DIGEST install pack.vmod enable pack main 1 commit rom.bin activate
// installs, chooses, commits and activates in one run; a later
//   kv-vmod init mods game DIGEST list
// reads the choices back from mods/state.toml. A refusal prints the
// library's text and ends with status 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "file_patch_host.h"
#include "morvek_vmod.h"
#include "morvek_vmod_zip.h"
#include "psx_host_open.h"

namespace {

void usage() {
    std::puts(
        "usage: kv-vmod COMMAND... (commands run in order on one context)\n"
        "  init ROOT GAME DIGEST          bind to a game and the SHA-256 of its image, read ROOT\n"
        "  list                           the features of the selected packages\n"
        "  install FILE.vmod              install and select a package\n"
        "  enable PKG FEAT 0|1            choose a feature\n"
        "  option PKG FEAT OPT VALUE      choose an option value\n"
        "  resource PKG FEAT RES PATH     choose a resource's file or folder\n"
        "  diagnostics                    the findings of the last validation\n"
        "  commit ROM                     prove the image, save state.toml, print the identity\n"
        "  activate                       run the committed plug-ins (vmod.print prints)\n"
        "  unzip FILE DIR                 extract a .vmod (or any ZIP) below DIR\n"
        "  apply RAMFILE PLAN             apply a JSON plan's extents to a file");
}

VmodContext* g_context = nullptr;

// vmod.print: prints what its package gave it. It learns its option and
// resource ids from its own manifest, found through the asset query.
void print_plugin(const char* name) {
    // Without a manifest path there are no ids to ask for, so only the activation line is printed.
    char path[4096];
    std::printf("%s: activated\n", name);
    if (!internal_mod_asset("manifest.toml", path, sizeof path)) return;
    std::printf("%s asset manifest.toml = %s\n", name, path);
    std::ifstream in(path);
    std::string line, section;
    char value[4096];
    // A line scan, not a TOML parser: the latest line starting with "[[" is remembered, and each
    // id below it is taken as belonging to that section.
    while (std::getline(in, line)) {
        if (line.rfind("[[", 0) == 0) {
            section = line;
            continue;
        }
        const size_t q = line.find('"');
        if (line.rfind("id", 0) != 0 || line.find('=') == std::string::npos || q == std::string::npos) continue;
        // For id = "speed" the quotes stand at 5 and 11, so five characters are taken from
        // position 6.
        const std::string id = line.substr(q + 1, line.find('"', q + 1) - q - 1);
        // A section name holding both "option" and "choice" is passed over, because its id names a
        // choice and not an option that can be queried.
        if (section.find("option") != std::string::npos && section.find("choice") == std::string::npos &&
            internal_mod_option(id.c_str(), value, sizeof value))
            std::printf("%s option %s = %s\n", name, id.c_str(), value);
        if (section.find("resource") != std::string::npos && internal_mod_resource(id.c_str(), value, sizeof value))
            std::printf("%s resource %s = %s\n", name, id.c_str(), value);
    }
    std::fflush(stdout);
}
// Plug-in entry points take no arguments, so each registered name needs its own wrapper to tell
// print_plugin which one ran.
void vmod_print() { print_plugin("vmod.print"); }
void vmod_print_exclusive() { print_plugin("vmod.print.exclusive"); }

// Returns the exit status so that callers can write return refused(context). The text is printed
// before main's owner destroys the context it came from.
int refused(VmodContext* context) {
    std::fprintf(stderr, "kv-vmod: %s\n", vmod_error(context));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Only the first argument is tested for help. Asking for help ends with 0, while giving no
    // command prints the same text and ends with 1.
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        usage();
        return argc < 2 ? 1 : 0;
    }
    std::unique_ptr<VmodContext, void (*)(VmodContext*)> owner(vmod_create(), vmod_destroy);
    VmodContext* context = g_context = owner.get();
    // Without a context there is no library error text to print, so this ends silently.
    if (!context) return 1;
    // Both plug-ins are registered before the first command runs, so the whole chain works on a
    // context that knows them.
    if (!vmod_register_plugin(context, "vmod.print", nullptr, vmod_print) ||
        !vmod_register_plugin(context, "vmod.print.exclusive", "vmod.print", vmod_print_exclusive))
        return refused(context);
    // The program name is dropped, so args[0] is the first command.
    std::vector<std::string> args(argv + 1, argv + argc);
    // True if n arguments follow the command at i. With four entries and i at 0, three arguments
    // pass (3 < 4) and four don't. Each command calls this before reading its arguments, since a()
    // indexes without a check.
    auto need = [&](size_t i, size_t n) {
        if (i + n < args.size()) return true;
        std::fprintf(stderr, "kv-vmod: %s needs %zu argument%s\n", args[i].c_str(), n, n == 1 ? "" : "s");
        return false;
    };
    // Each branch moves i past its own arguments and the loop's ++i then lands on the next
    // command: init at 0 adds 3, so the next is read at 4. The first failure returns at once,
    // leaving the rest of the chain unrun.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& c = args[i];
        // Counts from the current i, held by reference, so arguments must be read before i is
        // advanced.
        auto a = [&](size_t k) { return args[i + k].c_str(); };
        if (c == "init") {
            if (!need(i, 3)) return 1;
            if (!vmod_initialize(context, a(1), a(2), a(3))) return refused(context);
            i += 3;
        } else if (c == "list") {
            VmodFeatureInfo f;
            // The count isn't known beforehand; the index climbs until the library has no feature
            // there, and an empty list prints nothing.
            for (uint64_t k = 0; vmod_feature_at(context, k, &f); ++k)
                std::printf("%s/%s %s %s\n", f.package_id, f.feature_id, f.enabled ? "on" : "off", f.name);
        } else if (c == "install") {
            if (!need(i, 1)) return 1;
            if (!vmod_install(context, a(1))) return refused(context);
            std::printf("installed %s\n", a(1));
            i += 1;
        } else if (c == "enable") {
            if (!need(i, 3)) return 1;
            // Only the exact text "0" switches the feature off; 1 or any other word switches it
            // on.
            if (!vmod_enable(context, a(1), a(2), std::strcmp(a(3), "0") != 0)) return refused(context);
            i += 3;
        } else if (c == "option") {
            if (!need(i, 4)) return 1;
            if (!vmod_option_set(context, a(1), a(2), a(3), a(4))) return refused(context);
            i += 4;
        } else if (c == "resource") {
            if (!need(i, 4)) return 1;
            if (!vmod_resource_set(context, a(1), a(2), a(3), a(4))) return refused(context);
            i += 4;
        } else if (c == "diagnostics") {
            VmodDiagnosticInfo d;
            for (uint64_t k = 0; vmod_diagnostic_at(context, k, &d); ++k)
                std::printf("%s/%s %s: %s%s%s%s%s\n", d.package_id, d.feature_id, d.subject, d.message,
                            *d.other_package_id ? " (with " : "", d.other_package_id, *d.other_package_id ? "/" : "",
                            *d.other_package_id ? d.other_feature_id : "");
        } else if (c == "commit") {
            if (!need(i, 1)) return 1;
            if (!vmod_commit(context, a(1))) return refused(context);
            uint8_t id[32];
            // Asked for only after the commit has succeeded; the 32 bytes print as 64 hex digits.
            vmod_identity(context, id);
            std::printf("identity ");
            for (uint8_t b : id) std::printf("%02x", b);
            std::printf("\n");
            i += 1;
        } else if (c == "activate") {
            // Lines still buffered from earlier commands go out before plug-in code runs.
            std::fflush(stdout);
            if (!vmod_activate(context)) {
                // Activation can fail without an error text, so an empty one is replaced by a
                // message of our own.
                std::fprintf(stderr, "kv-vmod: %s\n",
                             *vmod_error(context) ? vmod_error(context) : "nothing is committed to activate");
                return 1;
            }
        } else if (c == "unzip") {
            // This command doesn't touch the context, so it works without a preceding init.
            if (!need(i, 2)) return 1;
            std::vector<uint8_t> bytes;
            std::string why;
            // The archive itself is held to the limit for expanded data, so a larger file is
            // refused before any parsing.
            if (!PSXMorvekV4::host_read_bounded(a(1), {"a ZIP archive", morvek::mods::kZipMaxExpanded}, &bytes, &why)) {
                std::fprintf(stderr, "kv-vmod: cannot read %s%s%s\n", a(1), why.empty() ? "" : ": ", why.c_str());
                return 1;
            }
            std::vector<morvek::mods::ZipEntry> entries;
            // Nothing is extracted unless the whole archive parses. Extraction needs the original
            // bytes as well as the entries, so both stay alive until it ends.
            if (!morvek::mods::parse_zip(bytes, &entries, &why) ||
                !morvek::mods::extract_zip(bytes, entries, a(2), &why)) {
                std::fprintf(stderr, "kv-vmod: %s\n", why.c_str());
                return 1;
            }
            std::printf("extracted %zu entries\n", entries.size());
            i += 2;
        } else if (c == "apply") {
            if (!need(i, 2)) return 1;
            // The plan is applied through a context of its own, not the one shared by the chain.
            // The status is passed on unchanged so that 2 stays distinct from 1; on 0 the chain
            // goes on.
            const int r = apply_plan_file(a(1), a(2));
            if (r) return r;
            i += 2;
        } else {
            // Names are checked only when reached, so the commands before a misspelt one have
            // already taken effect.
            std::fprintf(stderr, "kv-vmod: unknown command %s\n", c.c_str());
            usage();
            return 1;
        }
        // Flushed after each command, so its output comes before any error a later one writes to
        // stderr.
        std::fflush(stdout);
    }
    return 0;
}
