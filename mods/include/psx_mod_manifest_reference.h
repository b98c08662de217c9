// The manifest.toml reference an author reads, as Markdown: one table per
// manifest table, made from the key table the manifest reader reads by, so
// it names every key the reader takes with its read mode and default.
#pragma once

#include <string>

namespace PSXMorvekV4 {

std::string mod_manifest_reference_markdown();

}  // namespace PSXMorvekV4
