// Finding a BIOS image by its model: "openbios-scph1001.bin" and
// "SCPH1001.ROM" both name the model SCPH1001.
#pragma once

#include <filesystem>
#include <string>

namespace PSXMorvekV4 {

// The file name without its extension, cut to the part after its last '-',
// ASCII upper case; empty when the path has no file name or the name ends
// in '-'.
std::string bios_model_token(const std::filesystem::path& path);

// The first regular file of `folder`, in listing order, whose extension is
// .bin or .rom (any case) and whose model token is `token`; an empty path
// when the folder is missing or not a folder, the token is empty, or no file
// matches. Listing errors count as no match.
std::filesystem::path bios_rom_folder_search(const std::filesystem::path& folder, const std::string& token);

// `path` when it names an existing non-folder; else the first same-model
// image beside it, then in its "bios" subfolder; else `path` unchanged.
std::filesystem::path resolve_bios_rom(const std::filesystem::path& path);

}  // namespace PSXMorvekV4
