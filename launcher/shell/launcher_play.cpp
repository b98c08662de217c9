// PLAY: whether it may start, and starting it.
#include "launcher_model.h"

bool launcher_model_can_launch(const LauncherModel* m) {
    if (!m || !m->image_path[0]) return false;
    // A verdict of "failed", or a hook that could not answer, holds PLAY back.
    if (m->info.disc_verify && (m->disc_verdict == 0 || m->disc_verdict == 3)) return false;
    if (m->info.bios_selectable && !m->bios_usable) return false;
    return !m->prep_busy;
}

void launch_play_now(LauncherModel* m) {
    if (!m || !launcher_model_can_launch(m)) return;
    m->pending_action = 1;
}
