// The player's ignore and block lists, by account id (levels 0 none, 1
// ignored, 2 blocked); every change is saved at once to
// "<directory>/moderation.ini", replacing the file whole.
#pragma once

#include <cstddef>

extern "C" {
void morvek_moderation_load(const char* directory);
int morvek_moderation_save();  // 0, or -1 before a load or when the file cannot be written
int morvek_moderation_level(const char* account_id);
int morvek_moderation_is_ignored(const char* account_id);  // ignored or blocked
int morvek_moderation_is_blocked(const char* account_id);
void morvek_moderation_set(const char* account_id, const char* name, int level);
int morvek_moderation_count();
int morvek_moderation_get(int index, char* id, size_t id_size, char* name, size_t name_size, int* level);
// The blocked ids joined by ";" as the matchmaker reads them; like snprintf,
// whole ids while they fit, and the full length.
size_t morvek_moderation_blocked_list(char* out, size_t size);
}
