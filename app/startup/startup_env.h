// The start-up's reading of environment variables.
#pragma once

#include <cstdint>

// On when set, not empty and not beginning with '0'.
bool startup_env_on(const char* name);

// When a row of the environment table applies: after the settings (and
// again at every session start), at bring-up before the session's look is
// settled, and after it.
enum class StartupEnvStage { Settings, Session, BeforeLook, AfterLook };

// Applies the table's variables of `stage` that are set, in table order. A
// value that does not parse changes nothing and gets one line naming the
// variable, the value and what stays in force; a value taken gets one
// "environment" line with the effect, so a run shows what it used.
void startup_env_apply(StartupEnvStage stage);
