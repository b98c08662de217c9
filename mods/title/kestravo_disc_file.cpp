// The title's media preparer "kestravo.disc-file": one file of the player's
// own disc, read from its raw Mode 2 sectors. A feature whose package names
// it declares its disc as an input resource of format "psx-mode2" (size and
// SHA-256 of the data track), the file to take in its option "file", and a
// verified output resource; the file is written in the prepared-imports
// folder as that output, and the resolver checks it against the output's
// size and digest like any other verified content.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "psx_host_atomic_file.h"
#include "psx_mod_media.h"
#include "psx_mod_runtime.h"
#include "psx_mod_state.h"

namespace {

namespace fs = std::filesystem;
using namespace PSXMorvekV4;

bool prepare_disc_file(const ModPrepareContext& ctx, std::map<std::string, fs::path>& outputs, std::string& error) {
    if (!ctx.package) return false;
    const ModPackage& p = *ctx.package;
    const ModResource* disc = nullptr;
    const ModResource* made = nullptr;
    for (const ModResource& r : p.resource) {
        if (r.feature != ctx.feature) continue;
        if (r.input_only && r.format == "psx-mode2") disc = disc ? disc : &r;
        else if (!r.input_only && !r.sha256.empty()) made = made ? made : &r;
    }
    if (!disc) return error = "no \"psx-mode2\" input resource names the disc", false;
    if (!made) return error = "no verified output resource for the file", false;
    const auto input = ctx.inputs.find(disc->id);
    if (input == ctx.inputs.end() || input->second.empty()) return error = "select " + disc->label, false;
    const std::string name = mod_runtime_manager().feature_option_value(p.id, ctx.feature, "file");
    if (name.empty()) return error = "the option \"file\" names no file", false;
    auto goes_on = [&](float fraction, const std::string& text) {
        if (!ctx.progress || ctx.progress(fraction, text)) return true;
        error = "Preparation canceled.";
        return false;
    };
    if (!goes_on(0.0f, "Reading " + disc->label)) return false;
    std::shared_ptr<const ModBytes> media;
    if (!load_mod_media(input->second, "psx-mode2", disc->size, disc->sha256, media, &error)) return false;
    if (!goes_on(0.5f, "Taking " + name + " from " + disc->label)) return false;
    const ModMode2Disc view{media->data(), media->size()};
    ModBytes bytes;
    if (!view.read(name, bytes)) return error = name + " is not a readable file of " + disc->label, false;
    // One folder a package and feature; the file is replaced whole.
    const fs::path folder = ctx.output / p.id / ctx.feature;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return error = "cannot create " + folder.string() + ": " + ec.message(), false;
    const fs::path file = folder / made->id;
    if (morvek_atomic_file_store(file.c_str(), bytes.data(), bytes.size()) != 1)
        return error = "cannot write " + file.string() + ": " + std::strerror(errno), false;
    if (!goes_on(1.0f, "Prepared " + name)) return false;
    outputs[made->id] = file;
    return true;
}

[[maybe_unused]] const bool s_disc_file_registered =
    mod_register_media_preparer("kestravo.disc-file", prepare_disc_file, nullptr);

}  // namespace
