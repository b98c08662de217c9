// What the Mods pages read from the game's mod provider, without drawing:
// the listed packages and features, the search, the order of the features
// list, switching one feature and "Disable all" as one transaction.
// Everything goes through the provider's slots; any slot may be null.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "launcher_model.h"

struct ModFeatureListItem {
    int32_t index;  // in the provider's list
    MorvekLauncherCModFeature feature;
};

// The packages whose features the settings pages own ("Display", "General",
// "Runtime"); null for any other package.
const char* launcher_settings_group(const char* package_id);
// The provider offers features: count, get and enable are all there.
bool mods_feature_mode(const MorvekLauncherCModProvider* p);
// The provider's last error, or "The mod operation failed.", into the status
// (defined with the Settings page's rows, which share it).
void mod_note_error(LauncherModel* model);
// Case-blind search over a feature's texts and its kind's title.
bool mods_feature_matches(const char* search, const MorvekLauncherCModFeature& f);
bool mods_package_matches(const char* search, const MorvekLauncherCModPackage& p);
// Group "Advanced" last, then group, "debug-server" last, then name,
// package id and feature id, byte order.
bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b);

// The list's records in order, read where they were filled: the records are
// large, and copying ten thousand of them a frame costs more than the page.
class ModFeatureItems {
  public:
    class iterator {
      public:
        iterator(const ModFeatureItems* items, size_t at) : items_(items), at_(at) {}
        const ModFeatureListItem& operator*() const { return (*items_)[at_]; }
        iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator!=(const iterator& o) const { return at_ != o.at_; }

      private:
        const ModFeatureItems* items_;
        size_t at_;
    };
    ModFeatureItems() = default;
    ModFeatureItems(const ModFeatureListItem* records, const size_t* order, size_t size)
        : records_(records), order_(order), size_(size) {}
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const ModFeatureListItem& operator[](size_t i) const { return records_[order_[i]]; }
    const ModFeatureListItem& front() const { return (*this)[0]; }
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, size_}; }

  private:
    const ModFeatureListItem* records_ = nullptr;
    const size_t* order_ = nullptr;
    size_t size_ = 0;
};

struct ModFeatureList {
    ModFeatureItems items;  // matching the search, sorted
    int32_t listed = 0;  // listed before the search
};
// Builds the list and moves the model's selected feature onto a listed one.
// The list lives until the next call (UI thread only).
const ModFeatureList& mods_feature_list(LauncherModel* model);
// The listed packages' provider indices, matching the search; moves the
// selected package onto a listed one.
std::vector<int32_t> mods_package_list(LauncherModel* model, int32_t* listed);
// The package's installed versions in byte order of their texts.
std::vector<MorvekLauncherCModVersion> mods_versions(const MorvekLauncherCModProvider* p, const char* package_id);

// Switches one feature; refusals go to the status line.
void change_mod_feature(LauncherModel* model, const MorvekLauncherCModFeature& f, bool on);
// Every listed feature off, or none: one refusal switches the others back on.
void mods_disable_all(LauncherModel* model);
// Installs a package file; the status says how it went.
void mods_install(LauncherModel* model, const char* path);
// The package file extension and its file-type text, with the defaults.
std::string mods_extension(const MorvekLauncherCModProvider* p);
std::string mods_file_type(const MorvekLauncherCModProvider* p);
// Only web links open.
bool mods_link_opens(const char* url);
// A folder resource's "Open folder": its file URL goes to `open_url` (the
// host's opener); the status says "<label> opened." or why it could not.
void mods_open_folder(LauncherModel* model, const char* label, const char* path, bool (*open_url)(const char* url));

// The one file request of the Mods pages: the page queues it and opens it
// in the launcher's built-in browser, whose answer (or the script's
// "mods-pick:") answers it; a null path is a cancel. `pattern` may hold
// several patterns split by commas.
struct ModsPick {
    bool pending = false, folder = false, in_browser = false;
    std::string title, pattern, description;
    std::function<void(const char* path)> done;
};
ModsPick& mods_pick();
void mods_pick_queue(std::string title, std::string pattern, std::string description,
                     std::function<void(const char*)> done, bool folder = false);
// The queued request's patterns, split at commas ("*" when there are none).
std::vector<std::string> mods_pick_patterns(const std::string& pattern);
// Answers the queued request (path null: cancelled); the callback may queue the next.
void mods_pick_answer(const char* path);
// Asks in turn for each required file the feature still lacks, from
// resource `from` on; a cancel ends the chain.
void prompt_missing_mod_resources(LauncherModel* model, const char* package_id, const char* feature_id, int32_t from);
// "directory" or "folder" resources take a folder.
bool mod_resource_is_directory(const MorvekLauncherCModResource& r);
// The kinds of files a resource takes, from its comma-separated patterns:
// "*.bin, *.iso", "Any file", or with " (other filenames also shown)".
std::string mod_file_type_summary(const char* patterns);
// Asks for one resource's file (or folder, by its kind) and stores it with
// the provider; done(path or null, stored) follows when given.
void pick_mod_feature_resource(LauncherModel* model, const char* package_id, const char* feature_id,
                               const MorvekLauncherCModResource& resource,
                               std::function<void(const char* path, bool stored)> done = {});
