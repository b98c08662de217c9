// The manager's own helpers that its parts share: the requirement rules the
// mutators apply, the resource path in force, and the tree operations that
// never follow a link below the mods folder.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "psx_mod_records.h"

namespace PSXMorvekV4 {

std::filesystem::path effective_resource_path(const ModPackage& package, const ModSelection& selection,
                                              const std::string& feature, const std::string& resource,
                                              const std::filesystem::path& fallback);
// Switches on, in `selection`, everything `feature` requires through
// requires_feature constraints. `visiting` holds the chain being handled.
bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature,
                                std::set<std::string>& visiting, std::string* error);
// Switches off every feature whose requires_feature constraint fails.
void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection);

// The first folder from below `root` down to `path` (itself included) that
// is a link, or empty. A path outside `root` is reported as itself.
std::filesystem::path link_on_the_way(const std::filesystem::path& root, const std::filesystem::path& path);
// Deletes a tree; links inside are removed, never followed.
bool remove_tree(const std::filesystem::path& path, std::error_code& ec);
// Copies a tree; links are copied as links.
bool copy_tree(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

std::filesystem::path path_from_utf8(const std::string& text);

}  // namespace PSXMorvekV4
