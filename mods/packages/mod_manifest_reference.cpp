// The manifest reference as Markdown, made from the key table.
#include <string>

#include "packages/mod_manifest_keys.h"
#include "psx_mod_manifest_reference.h"

namespace PSXMorvekV4 {
namespace {

// The order of the tests matters: a required key shows "-" even if it has a `shown` text, and
// `shown` in turn wins over the typed default. A type other than string, integer or boolean ends
// at "none".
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
        // Optional leaves the switch for the return below it, which also serves a value outside
        // the enum.
        case ManifestRead::optional: break;
    }
    return "optional";
}

// "patch.fields" is the `fields` array of a `[[patch]]` entry; "conditions"
// are the keys several entry kinds share.
std::string heading(std::string_view table) {
    if (table.empty()) return "Top level";
    if (table == "conditions")
        return "Conditions (on `[[resource]]` from format 10, `[[requirement]]`, `[[patch]]`, `[[overlay]]`, "
               "`[[plugin]]` and `[[derived_disc]]`)";
    // The first dot splits the name: "patch.fields" has its dot at 5 and becomes "`fields` in
    // `[[patch]]`".
    const size_t dot = table.find('.');
    if (dot == std::string_view::npos) return "`[[" + std::string(table) + "]]`";
    return "`" + std::string(table.substr(dot + 1)) + "` in `[[" + std::string(table.substr(0, dot)) + "]]`";
}

}  // namespace

std::string mod_manifest_reference_markdown() {
    std::string out;
    // No table may equal this start value. The top level's name is empty, so starting from an
    // empty view would skip its heading.
    std::string_view table = "\x01";
    for (const ManifestKey& k : kManifestKeys) {
        // A heading is written on each change of table, so the keys of one table must stand
        // together in kManifestKeys or its heading appears again.
        if (k.table != table) {
            table = k.table;
            if (!out.empty()) out += "\n";
            out += "#### " + heading(table) + "\n";
            out +=
                "\n| key | type | read | default | from format | description | example |\n"
                "|---|---|---|---|---|---|---|\n";
        }
        out += "| `" + std::string(k.key) + "` | " + std::string(k.type) + " | " + read_name(k.read) +
               (k.read_when.empty() ? "" : " " + std::string(k.read_when)) + " | " + shown_default(k) + " | " +
               std::to_string(k.since) + " | " + std::string(k.description) + " | `" + std::string(k.example) + "` |\n";
    }
    return out;
}

}  // namespace PSXMorvekV4
