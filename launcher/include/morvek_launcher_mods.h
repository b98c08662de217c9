// The mod provider: packages, features, options, choices, versions,
// resources and diagnostics, and the table the Mods page calls.
//
// Records of the contract between the game and the launcher (morvek_launcher.h
// gathers them): every record is zero-filled by its producer; pointers in it
// are borrowed and outlive the call; a null pointer or hook means "not
// offered". Flags are 32-bit integers; texts are NUL-terminated UTF-8 cut to
// their array.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "morvek_launcher_records.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MorvekLauncherCModAuthorLink {
    char name[64];
    char url[256];
} MorvekLauncherCModAuthorLink;

typedef struct MorvekLauncherCModPackage {
    char id[96];
    char version[32];
    char name[128];
    char author[96];
    MorvekLauncherCModAuthorLink author_links[8];
    int32_t author_link_count;
    char description[512];
    char license[64];
    char source_name[128];
    char source_url[256];
    uint32_t enabled;
    int32_t option_count;
    uint32_t removable;
    char note[256]; /* what the row says about the package's state ("" none) */
    char remove_blocked[192]; /* why Remove is disabled ("" when it is not shown or may run) */
} MorvekLauncherCModPackage;

typedef struct MorvekLauncherCModFeature {
    char id[96];
    char package_id[96];
    char package_version[32];
    char package_name[128];
    char name[128];
    char author[96];
    MorvekLauncherCModAuthorLink author_links[8];
    int32_t author_link_count;
    char description[512];
    char source_name[128];
    char source_url[256];
    char group[96];
    char note[256];
    uint32_t enabled;
    int32_t option_count;
    uint32_t note_is_diagnostic;
    uint32_t concealed;
    int32_t channel;  // 0 stable, 1 experimental, 2 developer
    uint32_t quick;
    uint32_t vsync_off;
    uint32_t camera;  // drives the 3D camera: the controller page shows its keys
} MorvekLauncherCModFeature;

typedef struct MorvekLauncherCModOption {
    char id[96];
    char label[128];
    char description[512];
    char group[96];
    char value[128];
    char default_value[128];
    int32_t kind;  // 0 boolean, 1 choice, 2 integer, 3 text, 4 input binding
    int64_t min;
    int64_t max;
    int64_t step;
    int32_t choice_count;
    uint32_t disabled;
    uint32_t slider;
    uint32_t allow_wheel;
    int64_t display_divisor;
} MorvekLauncherCModOption;

typedef struct MorvekLauncherCModChoice {
    char value[128];
    char label[128];
} MorvekLauncherCModChoice;

typedef struct MorvekLauncherCModVersion {
    char version[32];
    uint32_t selected;
    uint32_t removable;
} MorvekLauncherCModVersion;

typedef struct MorvekLauncherCModResource {
    char id[96];
    char label[128];
    char description[512];
    char path[1024];
    char status[256];
    char file_patterns[128];
    char file_description[128];
    uint32_t required;
    uint32_t ready;
    char format[64];
} MorvekLauncherCModResource;

typedef struct MorvekLauncherCModDiagnostic {
    int32_t severity;  // 2 error, anything else a notice
    char resource[192];
    char message[512];
    char related_package[96];
    char related_feature[96];
} MorvekLauncherCModDiagnostic;

// The mod provider: one table, any slot may be null.
typedef struct MorvekLauncherCModProvider {
    void* user_data;
    int32_t (*package_count)(void* user);
    int32_t (*package_get)(void* user, int32_t index, MorvekLauncherCModPackage* out);
    int32_t (*option_get)(void* user, const char* package_id, int32_t index, MorvekLauncherCModOption* out);
    int32_t (*choice_get)(void* user, const char* package_id, const char* option_id, int32_t index,
                          MorvekLauncherCModChoice* out);
    int32_t (*version_count)(void* user, const char* package_id);
    int32_t (*version_get)(void* user, const char* package_id, int32_t index, MorvekLauncherCModVersion* out);
    int32_t (*install)(void* user, const char* archive_path);
    int32_t (*remove)(void* user, const char* package_id, const char* version);
    int32_t (*enable)(void* user, const char* package_id, int32_t enabled);
    int32_t (*select)(void* user, const char* package_id, const char* version);
    int32_t (*set_option)(void* user, const char* package_id, const char* option_id, const char* value);
    int32_t (*commit)(void* user, const char* disc_path);
    const char* (*error)(void* user);
    int32_t (*feature_count)(void* user);
    int32_t (*feature_get)(void* user, int32_t index, MorvekLauncherCModFeature* out);
    int32_t (*feature_option_get)(void* user, const char* package_id, const char* feature_id, int32_t index,
                                  MorvekLauncherCModOption* out);
    int32_t (*feature_choice_get)(void* user, const char* package_id, const char* feature_id, const char* option_id,
                                  int32_t index, MorvekLauncherCModChoice* out);
    int32_t (*feature_enable)(void* user, const char* package_id, const char* feature_id, int32_t enabled);
    int32_t (*feature_set_option)(void* user, const char* package_id, const char* feature_id, const char* option_id,
                                  const char* value);
    int32_t (*diagnostic_count)(void* user, const char* package_id, const char* feature_id);
    int32_t (*diagnostic_get)(void* user, const char* package_id, const char* feature_id, int32_t index,
                              MorvekLauncherCModDiagnostic* out);
    const char* package_extension;  // null or empty: ".psxmod"
    const char* package_file_type;
    int32_t (*commit_netplay)(void* user, const char* disc_path);
    int32_t (*feature_resource_count)(void* user, const char* package_id, const char* feature_id);
    int32_t (*feature_resource_get)(void* user, const char* package_id, const char* feature_id, int32_t index,
                                    MorvekLauncherCModResource* out);
    int32_t (*feature_resource_set_path)(void* user, const char* package_id, const char* feature_id,
                                         const char* resource_id, const char* path);
    int32_t (*catalog_failure_count)(void* user);
    int32_t (*catalog_failure_get)(void* user, int32_t index, MorvekLauncherCModDiagnostic* out);
    uint32_t hide_hidden_features;
    uint32_t background_commit;
    int32_t (*prepare)(void* user, const char* disc_path, const char* disc_path_again, int32_t for_launch);
    uint64_t (*revision)(void* user);
    int32_t (*feature_set_quick)(void* user, const char* package_id, const char* feature_id, int32_t shown);
    int32_t (*commit_with_progress)(void* user, const char* disc_path,
                                    int32_t (*report)(void* context, double fraction, const char* text),
                                    void* report_context);
    int32_t (*import_resource)(void* user, const char* package_id, const char* feature_id, const char* resource_id,
                               const char* source_path, const char* disc_path, MorvekLauncherCProgress progress,
                               void* progress_context, char* error, size_t error_size);
} MorvekLauncherCModProvider;

#ifdef __cplusplus
}  // extern "C"
#endif

#ifdef __cplusplus
// The declared order and the text widths are the contract: hold them.
static_assert(sizeof(MorvekLauncherCModResource::path) == 1024 && sizeof(MorvekLauncherCModFeature::note) == 256,
              "mod texts");
#endif
