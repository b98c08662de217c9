// The mod archive library's manifest subset and its state file: whatever
// the bytes, a refused manifest has a message, an accepted one keeps the
// reader's promises, and the state reader skips what it cannot use.
#include <cstdlib>
#include <string_view>

#include "fuzz_support.h"
#include "vmod/vmod_internal.h"

using namespace MorvekMod;

// Uses the same bytes twice, as a manifest and then as a state file. The second part runs whether
// or not the manifest was accepted, so every input reaches both readers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Package p;
    std::string error;
    if (!read_manifest_text(text, &p, &error)) {
        if (error.empty()) std::abort();
    } else {
        // An accepted manifest has format version 1, valid package and version ids, and at least
        // one target and one feature. The loops below add that each option accepts its own default
        // and that each plugin a feature names has a valid id.
        if (p.format_version != 1 || !valid_id(p.id) || !valid_id(p.version) || p.targets.empty() || p.features.empty())
            std::abort();
        for (const Option& o : p.options)
            if (!validate_option_value(o, o.default_value, nullptr)) std::abort();
        for (const Feature& f : p.features)
            for (const std::string& plugin : f.plugins)
                if (!valid_id(plugin)) std::abort();
    }
    // The same bytes as a state file, read through a context.
    const std::string file = kv_fuzz::put_file("root/state.toml", data, size);
    VmodContext* c = vmod_create();
    // vmod_initialize takes the folder, so the 11 characters of "/state.toml" are cut from the
    // path. The file has to be in place before the call, which must succeed whatever the file
    // holds.
    const std::string root = file.substr(0, file.size() - std::string("/state.toml").size());
    if (!vmod_initialize(c, root.c_str(), "game", std::string(64, 'a').c_str())) std::abort();
    // A feature that is enabled without having been chosen must belong to a package in the
    // catalog; for an unknown package, only an explicit choice may leave it enabled.
    for (const auto& [id, s] : c->selections)
        for (const auto& [f, choice] : s.features)
            if (choice.enabled && !choice.chosen && !c->catalog.count(id)) std::abort();
    vmod_destroy(c);
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    // The same 64-character digest that the target passes to vmod_initialize.
    const std::string digest(64, 'a');
    const std::string texts[] = {
        "format_version = 1\nid = \"pack\"\nversion = \"1.0\"\nname = \"P # x\" # c\n[[target]]\ngame_id = \"g\"\n"
        "rom_sha256 = \"" +
            digest +
            "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\nrequires = \"a/b, c/d\"\n"
            "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ntype = \"choice\"\ndefault = \"x\"\n"
            "[[option.choice]]\nvalue = \"x\"\nlabel = \"X\"\n[[plugin]]\nfeature = \"f\"\nid = \"p\"\n"
            "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nsize = 4\n",
        "format_version = 1\n\n[[package]]\nid = \"pack\"\nversion = \"1.0\"\n\n[[feature]]\npackage_id = \"pack\"\n"
        "id = \"f\"\nenabled = true\n\n[feature.values]\no = \"a\\\"b\\\\c\\t\"\n\n[[resource]]\npackage_id = "
        "\"pack\"\n"
        "id = \"r\"\npath = \"/x\"\n",
    };
    for (const std::string& t : texts) out.push_back({"vmod_" + std::to_string(out.size()), {t.begin(), t.end()}});
}
