// A resolved mod plan's parts: the guarded writes a patch makes (option
// values encoded into the guard's bytes), the checks that the plan's claims
// can be applied together, and the plan's canonical text with its SHA-256
// fingerprint. The text is compared between machines, so its bytes are an
// interface: change nothing in it lightly.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "psx_mod_records.h"

namespace PSXMorvekV4 {

// --- Writes ---

// The value little-endian in the encoding's width (a LUI/ORI pair: the value
// in the first four bytes, four zeros after). False for a negative value or
// one above the encoding's largest.
bool encode_unsigned_value(ModValueEncoding encoding, int64_t value, ModBytes& bytes);
// Every value of the integer option, plus `addend`, encodes.
bool option_range_fits_encoding(const ModOption& option, ModValueEncoding encoding, int64_t addend);
// Turns one eligible patch into at most one write appended to `writes`; an
// option value that cannot be encoded appends its text to `errors` instead.
void convert_mod_patch(const ModPackage& package, const ModSelection& selection, const ModPatch& patch,
                       std::vector<ModResolution::Write>& writes, std::vector<std::string>& errors);

// --- Claim checks ---

// At most one derived disc, each plug-in once, every write well formed, and
// no two claims that put or expect different bytes at one place. What
// clashes is dropped and reported in `errors` (and `diagnostics`, naming the
// two package/feature pairs).
void check_mod_claims(ModResolution& plan);

// --- Plan text and fingerprint ---

std::string hex_bytes(const ModBytes& bytes);
// Lowercase hex SHA-256 of the bytes.
std::string fingerprint_text(const std::string& text);
std::string fingerprint_text(const void* data, size_t size);
// One line a part of the plan, each ended by a line feed; host-only features
// and what comes from them are left out.
std::string canonical_resolution(const std::vector<std::shared_ptr<const ModPackage>>& packages,
                                 const std::map<std::string, ModSelection>& selections,
                                 const std::vector<ModResolution::Write>& writes,
                                 const std::vector<ModResolution::Overlay>& overlays,
                                 const std::vector<ModResolution::DerivedDisc>& derived_discs,
                                 const std::vector<ModResolution::Plugin>& plugins,
                                 const std::vector<ModResolution::Resource>& resources, const std::string& disc_digest);
// The text of an accepted plan.
std::string canonical_resolution(const ModResolution& plan, const std::string& disc_digest);

}  // namespace PSXMorvekV4
