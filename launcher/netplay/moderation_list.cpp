// The player's ignore and block lists. This build keeps none yet: every
// account answers "nothing ignored, nothing blocked", so the pages show every
// peer and the matchmaker is told of no blocks.
#include "launcher_netplay.h"

extern "C" {

int morvek_moderation_level(const char*) { return 0; }
int morvek_moderation_is_ignored(const char* account_id) { return morvek_moderation_level(account_id) == 1; }
int morvek_moderation_is_blocked(const char* account_id) { return morvek_moderation_level(account_id) == 2; }
void morvek_moderation_set(const char*, const char*, int) {}

size_t morvek_moderation_blocked_list(char* out, size_t size) {
    if (out && size) out[0] = '\0';
    return 0;
}

}  // extern "C"
