// The start-up's reading of environment variables.
#pragma once

#include <cstdint>

// On when set, not empty and not beginning with '0'.
bool startup_env_on(const char* name);

// When a row of the environment table applies: first thing in main, where
// every row's value is handed down to the option store (psx_host_options.h)
// for the areas below the app; after the settings (and again at every
// session start), at bring-up before the session's look is settled, and
// after it.
enum class StartupEnvStage { Process, Settings, Session, BeforeLook, AfterLook };

// Applies the table's variables of `stage` that are set, in table order. A
// value that does not parse changes nothing and gets one line naming the
// variable, the value and what stays in force; a value taken gets one
// "environment" line with the effect, so a run shows what it used.
void startup_env_apply(StartupEnvStage stage);

// One line per row: the name and its meaning (--help-env).
void startup_env_print_rows();
