// Cards a console's game keeps itself behind its card service (the
// Dreamcast profiles' card model): choosing, creating and inspecting one,
// the slot switches, and whether a card holds PLAY back. This title's PS1
// cards are files and never come here.
#include <cstdio>
#include <cstring>

#include "launcher_model.h"

namespace {

// May return null, so a caller either tests the result, as launcher_model_inspect_host_card does,
// or first passes launcher_model_host_cards_usable.
const LauncherHostCardService* service(const LauncherModel* m) { return m ? m->info.host_card_service : nullptr; }

// Goes by the profile's id alone, so it can be true while the game has supplied no card service.
bool card_model_host(const LauncherModel* m) {
    const char* id = m && m->system ? m->system->id : nullptr;
    return id && (!std::strcmp(id, "dreamcast") || !std::strcmp(id, "dc"));
}

template <size_t N>
void put(char (&dst)[N], const char* s) {
    std::snprintf(dst, N, "%s", s ? s : "");
}

}  // namespace

bool launcher_model_cards_hosted(const LauncherModel* m) { return card_model_host(m); }

// Requires identity and select, and one or two slots because the model's card arrays are indexed 0
// and 1. The create, inspect and prepare_default hooks stay optional and are tested where they are
// called.
bool launcher_model_host_cards_usable(const LauncherModel* m) {
    const LauncherHostCardService* s = service(m);
    return card_model_host(m) && s && s->identity && s->select && (s->slot_count == 1 || s->slot_count == 2);
}

int launcher_model_host_card_slot_count(const LauncherModel* m) {
    return launcher_model_host_cards_usable(m) ? service(m)->slot_count : 0;
}

bool launcher_model_host_card_has_switch(const LauncherModel* m) {
    return launcher_model_host_cards_usable(m) && service(m)->has_switch;
}

// Without a usable service, or with one that has no switch, a valid slot counts as enabled. With a
// switch the stored value must be above zero.
bool launcher_model_host_card_enabled(const LauncherModel* m, int slot) {
    if (slot < 0 || slot > 1) return false;
    if (!launcher_model_host_cards_usable(m)) return true;
    return !service(m)->has_switch || m->settings.memcard_enabled[slot] > 0;
}

void launcher_model_toggle_host_card(LauncherModel* m, int slot) {
    if (!launcher_model_host_card_has_switch(m) || slot < 0 || slot >= launcher_model_host_card_slot_count(m) ||
        m->info.game_running)
        return;
    int32_t& on = m->settings.memcard_enabled[slot];
    // Zero and negative values both count as off, so -1 and 0 become 1, and 1 becomes 0.
    on = on <= 0 ? 1 : 0;
    // Switched on without a card: the service prepares its default one.
    if (on && !m->settings.memcard_path[slot][0] && service(m)->prepare_default)
        launcher_model_inspect_host_card(m, slot);
}

// Returns 1 when the service accepts the card and 0 otherwise. The setting is written after
// acceptance, so a refusal leaves the earlier path in place with the reason in host_card_message.
int launcher_model_select_card_path(LauncherModel* m, int slot, const char* path, int create) {
    if (!m || slot < 0 || slot > 1) return 0;
    char(&message)[256] = m->host_card_message[slot];
    message[0] = '\0';
    if (!launcher_model_host_cards_usable(m) || slot >= service(m)->slot_count) {
        put(message, "Host memory-card paths are unavailable.");
        return 0;
    }
    if (m->info.game_running) {
        put(message, "Close the game before changing memory cards.");
        return 0;
    }
    if (!path) path = "";
    // A path may have at most 511 characters. Longer ones are refused here instead of being cut
    // short by put into the name of another file.
    if (std::strlen(path) >= 512) {
        put(message, "The memory-card path is too long.");
        return 0;
    }
    const LauncherHostCardService& s = *service(m);
    int32_t rc = 0;
    if (create) {
        if (!s.create || !*path) {
            put(message, "Creating memory cards is unavailable.");
            return 0;
        }
        rc = s.create(s.user, slot, path, message, sizeof message);
    }
    // Zero means success. The new card is selected when creation succeeded or was not asked for; a
    // failed create skips this and reports its own message.
    if (rc == 0) rc = s.select(s.user, slot, path, message, sizeof message);
    if (rc != 0) {
        // The service wrote into this buffer, so the terminator is forced before it is read as a
        // string.
        message[sizeof message - 1] = '\0';
        if (!message[0]) put(message, "The host rejected this memory card.");
        return 0;
    }
    put(m->settings.memcard_path[slot], path);
    message[0] = '\0';
    // Inspection may prepare a default card and call back into this function, but it does so for
    // an empty path alone, and passes on a non-empty one. The calls therefore end after one more
    // round.
    launcher_model_inspect_host_card(m, slot);
    return 1;
}

void launcher_model_inspect_host_card(LauncherModel* m, int slot) {
    if (!m || slot < 0 || slot > 1) return;
    // Cleared before the early returns, so a slot that cannot be inspected does not keep the
    // previous card's facts.
    m->host_card_info[slot] = LauncherHostCardInfo{};
    m->host_card_inspected[slot] = false;
    const LauncherHostCardService* s = service(m);
    if (!s || slot >= s->slot_count) return;
    const char* path = m->settings.memcard_path[slot];
    if (!m->info.game_running && launcher_model_host_cards_usable(m) && s->prepare_default && !path[0]) {
        if (s->has_switch && m->settings.memcard_enabled[slot] <= 0) return;
        char made[512] = {};
        m->host_card_message[slot][0] = '\0';
        if (s->prepare_default(s->user, slot, made, sizeof made, m->host_card_message[slot],
                               sizeof m->host_card_message[slot]) == 0 &&
            made[0]) {
            made[sizeof made - 1] = '\0';
            // On success the nested selection has already stored the path and inspected the card,
            // so nothing is left to do for this slot.
            if (launcher_model_select_card_path(m, slot, made, 0) == 1) return;
        }
        m->host_card_message[slot][sizeof m->host_card_message[slot] - 1] = '\0';
        put(m->host_card_info[slot].description, m->host_card_message[slot][0]
                                                     ? m->host_card_message[slot]
                                                     : "The default memory card could not be prepared.");
        // Marked as inspected while ok stays 0: that pair is what
        // launcher_model_host_card_blocking_slot looks for, so a failed preparation holds PLAY
        // back.
        m->host_card_inspected[slot] = true;
        return;
    }
    if (!s->inspect || !path[0]) return;
    LauncherHostCardInfo info{};
    if (s->inspect(s->user, slot, path, &info) != 0) return;
    info.ok = info.ok ? 1 : 0;
    if (info.capacity < 0) info.capacity = 0;
    // Keeps 0 <= used <= capacity. With capacity 200, a used of 250 becomes 200 and -3 becomes 0;
    // with no capacity it is 0.
    info.used = info.capacity > 0 && info.used >= 0 ? (info.used < info.capacity ? info.used : info.capacity) : 0;
    info.description[sizeof info.description - 1] = '\0';
    m->host_card_info[slot] = info;
    m->host_card_inspected[slot] = true;
}

void launcher_model_refresh_host_cards(LauncherModel* m) {
    if (!m || m->info.game_running) return;
    launcher_model_inspect_host_card(m, 0);
    launcher_model_inspect_host_card(m, 1);
}

// Gives the lowest slot that holds PLAY back, or -1 for none.
int launcher_model_host_card_blocking_slot(const LauncherModel* m) {
    if (!m || m->info.game_running || !launcher_model_host_cards_usable(m)) return -1;
    const LauncherHostCardService& s = *service(m);
    for (int slot = 0; slot < s.slot_count; ++slot) {
        const bool checked = !s.has_switch || m->settings.memcard_enabled[slot] > 0;
        if (!checked) continue;
        // An empty slot counts too when the service prepares defaults, since a failed preparation
        // leaves its verdict there without a path.
        const bool has_card = m->settings.memcard_path[slot][0] || s.prepare_default;
        // A card that was never inspected does not block; it takes an inspection that found the
        // card not ok.
        if (has_card && m->host_card_inspected[slot] && !m->host_card_info[slot].ok) return slot;
    }
    return -1;
}
