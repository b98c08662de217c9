// The manifest reference as Markdown, made from the key table.
#include <string>

#include "packages/mod_manifest_keys.h"
#include "psx_mod_manifest_reference.h"

namespace PSXMorvekV4 {
namespace {

std::string shown_default(const ManifestKey& k) {
    if (k.read == ManifestRead::required) return "-";
    if (!k.shown.empty()) return std::string(k.shown);
    if (k.type == "string") return k.text.empty() ? "empty" : "\"" + std::string(k.text) + "\"";
    if (k.type == "integer") return std::to_string(k.number);
    if (k.type == "boolean") return k.flag ? "true" : "false";
    return "none";
}

const char* read_name(ManifestRead r) {
    switch (r) {
    case ManifestRead::required: return "required";
    case ManifestRead::lenient: return "lenient";
    case ManifestRead::optional: break;
    }
    return "optional";
}

}  // namespace

std::string mod_manifest_reference_markdown() {
    std::string out;
    std::string_view table = "\x01";
    for (const ManifestKey& k : kManifestKeys) {
        if (k.table != table) {
            table = k.table;
            if (!out.empty()) out += "\n";
            out += table.empty() ? std::string("#### Top level\n")
                                 : "#### `[[" + std::string(table) + "]]`\n";
            out += "\n| key | type | read | default | from format | description | example |\n"
                   "|---|---|---|---|---|---|---|\n";
        }
        out += "| `" + std::string(k.key) + "` | " + std::string(k.type) + " | " + read_name(k.read) + " | " +
               shown_default(k) + " | " + std::to_string(k.since) + " | " + std::string(k.description) + " | `" +
               std::string(k.example) + "` |\n";
    }
    return out;
}

}  // namespace PSXMorvekV4
