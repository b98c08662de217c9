// The mod archive library's plain-function interface. A context holds one
// host's package catalog, the user's choices and the committed activation;
// the guarded patch engine applies a plan's byte patches through it.
//
// Results: 1 done, 0 refused with the reason in vmod_error(); -1 only from
// vmod_apply when bytes it wrote could not be put back (stop running the
// patched code). Every vmod_* call catches what its operation throws. The
// internal_mod_* functions act on the thread's active context (the one a
// vmod_* call, or an activation, has made active) and let exceptions pass.
// Texts are NUL-terminated UTF-8.
#pragma once

#include <cstdint>

namespace MorvekMod {
struct Runtime;
}
using VmodContext = MorvekMod::Runtime;

extern "C" {

// One run of patched bytes. The host must hold `expected` there before
// anything is written.
struct VmodPatchExtent {
    const char* region;  // address space, an identifier ("ram")
    uint64_t address;
    const uint8_t* expected;
    const uint8_t* replacement;
    uint64_t length;  // at least 1
};

// The host's side of one transaction; every callback gets `context` first
// and succeeds when it returns non-zero. The host table has no release for
// a granted hook claim: claims granted before a failed one stay granted.
struct VmodHostCallbacks {
    void* context;
    const char* game_id;  // must equal the bound game id
    const char* target_digest;  // must equal the bound digest text
    int (*begin_transaction)(void* context);
    int (*read_bytes)(void* context, const char* region, uint64_t address, uint8_t* out, uint64_t length);
    int (*write_bytes)(void* context, const char* region, uint64_t address, const uint8_t* bytes, uint64_t length);
    int (*claim_hook)(void* context, const char* claim);  // may be null when no claims are passed
    void (*end_transaction)(void* context, int committed);
};

struct VmodFeatureInfo {
    const char* package_id;
    const char* feature_id;
    const char* name;
    const char* description;
    int32_t enabled;
};

struct VmodDiagnosticInfo {
    const char* package_id;
    const char* feature_id;
    const char* other_package_id;
    const char* other_feature_id;
    const char* subject;
    const char* message;
};

typedef void (*VmodPluginFunction)(void);
typedef void (*VmodCallback)(void);

// --- Contexts and the patch engine ---

VmodContext* vmod_create(void);
void vmod_destroy(VmodContext* context);
// Binds a resolved plan: the game id, the target digest and the plan's
// identity, each digest 64 lower-case hexadecimal characters.
int vmod_bind_plan(VmodContext* context, const char* game_id, const char* target_digest, const char* plan_identity);
// Guards every extent, writes them all, claims every hook; on a failure
// after the first write puts the saved bytes back in reverse. Extents and
// claims are copied before begin_transaction, so nothing is allocated
// between it and end_transaction. At most 4,096 extents and 4,096 claims.
int vmod_apply(VmodContext* context, const VmodPatchExtent* extents, uint64_t extent_count, const char* const* claims,
               uint64_t claim_count, const VmodHostCallbacks* host, uint8_t transaction_identity[32]);
const char* vmod_error(VmodContext* context);
void vmod_identity(VmodContext* context, uint8_t out[32]);
void internal_mod_runtime_identity_c(uint8_t out[32]);
const char* internal_mod_runtime_last_error_c(void);

// --- Hashes under the library's names (the program's one SHA-256 and CRC-32) ---

int vmod_sha256_bytes(const void* bytes, uint64_t count, uint8_t out[32]);
uint32_t vmod_crc32_compute(const void* bytes, uint64_t count);

// --- Catalog, archives, commit ---

// Binds the context to a game and the SHA-256 text of its original image,
// scans ROOT/packages and reads ROOT/state.toml (a null root is "mods").
int vmod_initialize(VmodContext* context, const char* mods_root, const char* game_id, const char* target_digest);
int internal_mod_runtime_initialize_c(const char* mods_root, const char* game_id, const char* target_digest);
// Installs one .vmod archive as packages/<id>/<version> and selects it.
int vmod_install(VmodContext* context, const char* archive_path);
int internal_mod_install_archive(const char* archive_path);
// Proves the image, names the active content, saves state.toml.
int vmod_commit(VmodContext* context, const char* rom_path);
int internal_mod_runtime_commit_c(const char* rom_path);

// --- Choices and listing ---

int vmod_enable(VmodContext* context, const char* package_id, const char* feature_id, int enabled);
int internal_mod_enable(const char* package_id, const char* feature_id, int enabled);
int vmod_option_set(VmodContext* context, const char* package_id, const char* feature_id, const char* option_id,
                    const char* value);
int internal_mod_set_option(const char* package_id, const char* feature_id, const char* option_id, const char* value);
int vmod_resource_set(VmodContext* context, const char* package_id, const char* feature_id, const char* resource_id,
                      const char* path);
uint64_t vmod_feature_count(VmodContext* context);
int vmod_feature_at(VmodContext* context, uint64_t index, VmodFeatureInfo* out);
uint64_t vmod_diagnostic_count(VmodContext* context);
int vmod_diagnostic_at(VmodContext* context, uint64_t index, VmodDiagnosticInfo* out);

// --- Queries of the plug-in being activated (0 outside an activation) ---

int vmod_option_get(VmodContext* context, const char* option_id, char* buffer, int capacity);
int internal_mod_option(const char* option_id, char* buffer, uint32_t capacity);
int vmod_resource_get(VmodContext* context, const char* resource_id, char* buffer, int capacity);
int internal_mod_resource(const char* resource_id, char* buffer, uint32_t capacity);
int vmod_asset_get(VmodContext* context, const char* name, char* buffer, int capacity);
int internal_mod_asset(const char* name, char* buffer, uint32_t capacity);

// --- Plug-ins ---

int internal_mod_register_activation_plugin(const char* plugin_id, VmodPluginFunction activate);
int internal_mod_register_exclusive_plugin(const char* plugin_id, const char* exclusive_name,
                                           VmodPluginFunction activate);
int vmod_register_plugin(VmodContext* context, const char* plugin_id, const char* exclusive_name,
                         VmodPluginFunction activate);
int internal_mod_register_reset_callback(VmodCallback callback);
int internal_mod_register_frame_callback(VmodCallback callback);
void internal_mod_runtime_frame_tick_c(void);
void internal_mod_runtime_activate_plugins_c(void);
int vmod_activate(VmodContext* context);
void internal_mod_runtime_deactivate(void);

}  // extern "C"
