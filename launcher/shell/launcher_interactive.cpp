/*
 * Answers an interactive run with LAUNCHER_RUN_NO_WINDOW at once, reading no argument.
 */
#include "launcher_shell.h"

int32_t launcher_run_interactive(const char*, MorvekLauncherCSettings*, const MorvekLauncherCGameInfo*, const char*,
                                 const char*, char*, size_t) {
    return LAUNCHER_RUN_NO_WINDOW;
}
