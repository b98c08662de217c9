/*
 * Decides how many players the launcher shows and which input source each one uses. Both functions
 * work on the model's player array: a source stored by the setter can later raise the visible
 * count, and the system id limits which sources are accepted and how many players are shown.
 */
#include "launcher_model.h"

#include <cstdio>
#include <cstring>

namespace {

bool is_system(const LauncherModel* m, const char* id) {
    return m && m->system && m->system->id && std::strcmp(m->system->id, id) == 0;
}

}  // namespace

int launcher_model_visible_player_count(const LauncherModel* model) {
    if (!model) return 1;
    const int n = model->player_count < 1 ? 1 : model->player_count > 8 ? 8 : model->player_count;
    if (n == 1) {
        // A mouse in either of the first two slots brings the second player into view although the
        // count is one.
        for (int i = 0; i < 2; ++i)
            if (model->players[i].source_kind == LAUNCHER_SOURCE_PS1_MOUSE) return 2;
        return 1;
    }
    // Without a multitap, psx shows two players for any larger count: 5 gives 2.
    if (is_system(model, "psx") && !model->multitap) return 2;
    return n;
}

void launcher_model_set_source(LauncherModel* model, int index, int kind, int32_t pad_instance, const char* pad_name,
                               const char* pad_guid) {
    if (!model) return;
    index = index < 0 ? 0 : index > 7 ? 7 : index;
    if (kind > LAUNCHER_SOURCE_GUNCON) kind = LAUNCHER_SOURCE_GUNCON;
    if (kind < 0) kind = LAUNCHER_SOURCE_NONE;
    // A psx source that the game does not offer falls back to 0 instead of being stored.
    if (kind == LAUNCHER_SOURCE_PS1_MOUSE && !(is_system(model, "psx") && model->ps1_mouse)) kind = 0;
    if (kind == LAUNCHER_SOURCE_GUNCON && !(is_system(model, "psx") && model->guncon)) kind = 0;
    LauncherPlayer& p = model->players[index];
    p.source_kind = kind;
    if (kind != LAUNCHER_SOURCE_GAMEPAD) {
        p.source_instance = p.source_instance_plus1 = 0;
        p.source_name[0] = p.source_guid[0] = '\0';
        return;
    }
    p.source_instance = pad_instance;
    // Storing the instance plus one leaves 0 free for "no pad", since 0 is itself a usable
    // instance.
    p.source_instance_plus1 = pad_instance + 1;
    std::snprintf(p.source_name, sizeof p.source_name, "%s", pad_name && *pad_name ? pad_name : "Gamepad");
    std::snprintf(p.source_guid, sizeof p.source_guid, "%s", pad_guid ? pad_guid : "");
    // On snes a pad belongs to one player, so assigning it here takes it away from whoever held
    // it.
    if (is_system(model, "snes"))
        for (int i = 0; i < LAUNCHER_MAX_PLAYERS; ++i)
            if (i != index && model->players[i].source_kind == LAUNCHER_SOURCE_GAMEPAD &&
                model->players[i].source_instance_plus1 == p.source_instance_plus1) {
                LauncherPlayer& o = model->players[i];
                o.source_kind = LAUNCHER_SOURCE_NONE;
                o.source_instance = o.source_instance_plus1 = 0;
                o.source_name[0] = o.source_guid[0] = '\0';
            }
}
