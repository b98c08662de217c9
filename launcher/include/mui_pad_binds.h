// Gamepad bindings per console: a default mapping for every pad and one
// profile per known pad (by its SDL joystick GUID text), kept in an ini file
// the game reads too (input.ini beside the key-bindings file for the PS1).
// One engine serves every console through a description record. Launcher UI
// thread only.
#pragma once

#include <cstddef>

struct PadBindsSpec {
    const char* const* keys;
    const char* const* defaults;
    int count;  // inputs; at most 24 are used
    int cardinal_count;
    int default_deadzone;  // 0..100
    int key_width;  // 0 or less: the longest key, at least 11
    const char* default_text;
    const char* const* stick_prefixes;  // null-terminated, may be null
    int first_cardinal;
};

enum { MUI_PAD_MAX_STORES = 4, MUI_PAD_MAX_PROFILES = 16, MUI_PAD_MAX_INPUTS = 24 };

extern const PadBindsSpec kPsxPadSpec;
// The GBA's pad: ten inputs, then their second-slot inputs ("up_alt" ...).
extern const PadBindsSpec kMuiGbaPadSpec;

// Source kinds of mui_pad_binds_set.
enum { MUI_PAD_SOURCE_BUTTON = 1, MUI_PAD_SOURCE_AXIS = 2 };

void mui_pad_binds_init(const PadBindsSpec* spec, const char* path);
void mui_pad_binds_label(const PadBindsSpec* spec, const char* path, const char* id, int input, char* buf, size_t size);
// The writers say whether the file took the change (the store keeps it
// either way).
int mui_pad_binds_set(const PadBindsSpec* spec, const char* path, const char* id, int input, int kind, int code,
                      int direction);
int mui_pad_binds_reset(const PadBindsSpec* spec, const char* path, const char* id);
int mui_pad_binds_remember(const PadBindsSpec* spec, const char* path, const char* id, const char* display_name,
                           int deadzone);
int mui_pad_binds_save_profile(const PadBindsSpec* spec, const char* path, const char* id, const char* display_name,
                               int name_custom, int deadzone);
int mui_pad_binds_rename(const PadBindsSpec* spec, const char* path, const char* id, const char* name);
int mui_pad_binds_delete(const PadBindsSpec* spec, const char* path, const char* id);
int mui_pad_binds_known_count(const PadBindsSpec* spec, const char* path);
int mui_pad_binds_known_at(const PadBindsSpec* spec, const char* path, int n, char* id_buf, size_t id_size,
                           char* name_buf, size_t name_size);
void mui_pad_binds_name(const PadBindsSpec* spec, const char* path, const char* id, char* buf, size_t size);
int mui_pad_binds_name_is_custom(const PadBindsSpec* spec, const char* path, const char* id);
int mui_pad_binds_deadzone(const PadBindsSpec* spec, const char* path, const char* id);
void mui_pad_binds_sibling_path(const char* base, const char* file, char* out, size_t size);

// The PS1 store.
inline void mui_psx_pad_binds_init(const char* path) { mui_pad_binds_init(&kPsxPadSpec, path); }
inline void mui_psx_pad_binds_label(const char* path, const char* id, int input, char* buf, size_t size) {
    mui_pad_binds_label(&kPsxPadSpec, path, id, input, buf, size);
}
inline int mui_psx_pad_binds_set(const char* path, const char* id, int input, int kind, int code, int direction) {
    return mui_pad_binds_set(&kPsxPadSpec, path, id, input, kind, code, direction);
}
inline int mui_psx_pad_binds_reset(const char* path, const char* id) {
    return mui_pad_binds_reset(&kPsxPadSpec, path, id);
}
inline int mui_psx_pad_binds_remember(const char* path, const char* id, const char* name, int deadzone) {
    return mui_pad_binds_remember(&kPsxPadSpec, path, id, name, deadzone);
}
inline int mui_psx_pad_binds_save_profile(const char* path, const char* id, const char* name, int custom,
                                          int deadzone) {
    return mui_pad_binds_save_profile(&kPsxPadSpec, path, id, name, custom, deadzone);
}
inline int mui_psx_pad_binds_rename(const char* path, const char* id, const char* name) {
    return mui_pad_binds_rename(&kPsxPadSpec, path, id, name);
}
inline int mui_psx_pad_binds_delete(const char* path, const char* id) {
    return mui_pad_binds_delete(&kPsxPadSpec, path, id);
}
inline int mui_psx_pad_binds_known_count(const char* path) { return mui_pad_binds_known_count(&kPsxPadSpec, path); }
inline int mui_psx_pad_binds_known_at(const char* path, int n, char* id_buf, size_t id_size, char* name_buf,
                                      size_t name_size) {
    return mui_pad_binds_known_at(&kPsxPadSpec, path, n, id_buf, id_size, name_buf, name_size);
}
inline void mui_psx_pad_binds_name(const char* path, const char* id, char* buf, size_t size) {
    mui_pad_binds_name(&kPsxPadSpec, path, id, buf, size);
}
inline int mui_psx_pad_binds_name_is_custom(const char* path, const char* id) {
    return mui_pad_binds_name_is_custom(&kPsxPadSpec, path, id);
}
inline int mui_psx_pad_binds_deadzone(const char* path, const char* id) {
    return mui_pad_binds_deadzone(&kPsxPadSpec, path, id);
}
