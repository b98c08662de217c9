// The N64 runner's input.cfg: for each of the 18 N64 inputs two bindings on
// the keyboard (device 0, "kb") and two on the pad (device 1, "pad", one map
// for every gamepad), each a field of a kind and a value; the whole file is
// rewritten after every change. Per-pad profiles by GUID live in input.ini
// beside it through the gamepad binding engine. Launcher UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mui_pad_binds.h"

// Field kinds.
enum {
    MUI_N64_NONE = 0,
    MUI_N64_KEY = 1,
    MUI_N64_BUTTON = 2,
    MUI_N64_AXIS_POS = 3,
    MUI_N64_AXIS_NEG = 4,
    MUI_N64_JOYBTN = 5,
    MUI_N64_JOYAXIS_POS = 6,
    MUI_N64_JOYAXIS_NEG = 7,
};
enum { MUI_N64_INPUTS = 18 };

int mui_n64_binds_init(const char* path);
void mui_n64_binds_get(const char* path, int device, int input, int slot, int* kind, int* value);
// 1 when the file took the change.
int mui_n64_binds_set(const char* path, int device, int input, int slot, int kind, int value);
void mui_n64_binds_default(int device, int input, int slot, int* kind, int* value);
void mui_n64_binds_reset_device(const char* path, int device);
void mui_n64_binds_label(int kind, int value, char* out, size_t size);
void mui_n64_pad_binds_path(const char* base, char* out, size_t size);
const char* mui_n64_input_name(int input);

extern const PadBindsSpec kN64PadSpec;
inline void mui_n64_pad_binds_init(const char* path) { mui_pad_binds_init(&kN64PadSpec, path); }
inline void mui_n64_pad_binds_source(const char* path, const char* id, int input, char* buf, size_t size) {
    mui_pad_binds_label(&kN64PadSpec, path, id, input, buf, size);
}
inline int mui_n64_pad_binds_set(const char* path, const char* id, int input, int kind, int code, int direction) {
    return mui_pad_binds_set(&kN64PadSpec, path, id, input, kind, code, direction);
}
inline int mui_n64_pad_binds_reset(const char* path, const char* id) {
    return mui_pad_binds_reset(&kN64PadSpec, path, id);
}
inline int mui_n64_pad_binds_remember(const char* path, const char* id, const char* name, int deadzone) {
    return mui_pad_binds_remember(&kN64PadSpec, path, id, name, deadzone);
}
inline int mui_n64_pad_binds_save_profile(const char* path, const char* id, const char* name, int custom,
                                          int deadzone) {
    return mui_pad_binds_save_profile(&kN64PadSpec, path, id, name, custom, deadzone);
}
inline int mui_n64_pad_binds_rename(const char* path, const char* id, const char* name) {
    return mui_pad_binds_rename(&kN64PadSpec, path, id, name);
}
inline int mui_n64_pad_binds_delete(const char* path, const char* id) {
    return mui_pad_binds_delete(&kN64PadSpec, path, id);
}
inline int mui_n64_pad_binds_known_count(const char* path) { return mui_pad_binds_known_count(&kN64PadSpec, path); }
inline void mui_n64_pad_binds_name(const char* path, const char* id, char* buf, size_t size) {
    mui_pad_binds_name(&kN64PadSpec, path, id, buf, size);
}
inline int mui_n64_pad_binds_name_is_custom(const char* path, const char* id) {
    return mui_pad_binds_name_is_custom(&kN64PadSpec, path, id);
}
inline int mui_n64_pad_binds_deadzone(const char* path, const char* id) {
    return mui_pad_binds_deadzone(&kN64PadSpec, path, id);
}
