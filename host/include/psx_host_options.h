// The options the app's table of variables hands down (kRows in
// app/startup/startup_env.cpp). The areas below the app (the console, the
// services, host, netplay, the launcher) read their PSX_* settings here and
// never the process environment, so a test or another embedder sets them
// directly. Values are text; the reader parses them as it always did.
#pragma once

extern "C" {

// Sets `name` to `value` (a copy); nullptr clears it. Not for hot paths.
void psx_host_option_set(const char* name, const char* value);
// The value last set for `name`, or nullptr. The text stays valid until the
// name is set again.
const char* psx_host_option(const char* name);

}  // extern "C"
