// The card manager's commands, copy, import, export and save flows and the
// unsaved-changes guard, without drawing: the window and the script call
// these, and the tests drive them over a card service directly.
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "card_manager.h"

namespace card_manager_ui {

// Copies of the service's state, rebuilt by `refresh` after each successful command. Edits go
// through `command`, since a change made only here is lost at the next refresh.
std::array<cardview::View, 2> cards;
std::string notice;
SavePrompt save_prompt;
DeletePrompt delete_prompt;
Guard guard;
Picker picker;
bool open = false, details = false, exit_ready = false;
int32_t details_slot = 0;
const MorvekCardService* api = nullptr;
void* service = nullptr;

namespace {

// Set by `open_manager` and read when a guarded close finishes, to inspect the card slots again.
LauncherModel* s_model = nullptr;  // the model the manager opened over

// Rebuilds one view from the service's state, copying strings and pixels so the view holds no
// pointer into the service. With no state the old view stays.
void refresh(int slot) {
    const MorvekCardState* st = api->card(service, slot);
    if (!st) return;
    cardview::View& v = cards[slot];
    v.path = std::filesystem::u8path(st->path ? st->path : "");
    v.writable = st->writable != 0;
    v.read_only = !v.writable;
    v.error = st->error ? st->error : "";
    v.card = cardview::Card{};
    if (st->message && *st->message) v.card.messages.push_back(st->message);
    v.card.valid = st->valid != 0;
    v.card.structure_ok = st->structure_ok != 0;
    v.card.free_blocks = st->free_blocks;
    // Bit i stands for block i: a mask of 5 marks blocks 0 and 2 as used.
    for (int i = 0; i < 15; ++i) v.card.used[i] = (st->used_mask >> i) & 1;
    for (uint64_t i = 0; st->saves && i < st->save_count; ++i) {
        const MorvekCardSaveInfo& r = st->saves[i];
        cardview::Save s;
        s.file_name = r.file_name;
        s.title = r.title;
        s.region = r.region;
        s.game_id = r.game_id;
        s.raw_title = r.raw_title;
        s.size_bytes = r.size_bytes;
        s.blocks.assign(r.block_count, 0);
        for (uint32_t f = 0; f < r.icon_frame_count && f < 3; ++f) {
            std::array<uint32_t, 256> px;
            // 256 pixels of 4 bytes each make the 1024.
            std::memcpy(px.data(), r.icon_frames[f], 1024);
            s.icon_frames.push_back(px);
        }
        v.card.saves.push_back(std::move(s));
    }
    v.revision = st->revision;
    v.loaded = st->loaded != 0;
    v.dirty = st->dirty != 0;
    // The selection is an index, so it survives a refresh while it is in range. Code that opens
    // another card resets it, or it would point at an unrelated save.
    if (v.selected >= int64_t(v.card.saves.size())) v.selected = -1;
}

bool has_selection(const cardview::View& v) { return v.selected >= 0 && v.selected < int32_t(v.card.saves.size()); }

}  // namespace

// The one way to the service's `run`. A refusal throws before the refresh, so both views stay as
// they were. Both are refreshed on success because a copy reads one card and changes the other.
void command(MorvekCardOp op, int slot, uint64_t value, int target, const std::filesystem::path& path, bool confirmed,
             uint64_t expected_revision) {
    if (!service || !api) throw std::runtime_error("No card service");
    // Must outlive the `run` call, as the request holds only a pointer to its bytes.
    const std::string p = cardview::utf8_bytes(path);
    MorvekCardRequest r{};
    r.op = op;
    r.slot = slot;
    r.target = target;
    r.confirmed = confirmed ? 1 : 0;
    r.value = value;
    r.expected_revision = expected_revision == kCurrentRevision ? cards[slot & 1].revision : expected_revision;
    r.path = p.c_str();
    char error[1024] = {};
    if (!api->run(service, &r, error, sizeof error)) throw std::runtime_error(error);
    refresh(0);
    refresh(1);
}

void copy_entry(const cardview::Drag& drag, int target) {
    try {
        command(MORVEK_CARD_COPY, drag.slot, drag.index, target, {}, false, drag.revision);
        notice = "Save copied to the other card draft. Use Save Card to write it.";
    } catch (const std::exception& e) { notice = e.what(); }
}

void copy_selected(LauncherModel*, int slot) {
    const cardview::View& v = cards[slot & 1];
    if (!has_selection(v)) return;
    // Index and revision are fixed here, so a copy that waits for a file dialog still names the
    // save and the draft the player saw.
    const cardview::Drag drag{slot, uint64_t(v.selected), v.revision};
    const int target = slot ^ 1;
    if (cards[target].loaded) copy_entry(drag, target);
    else try {
            // With no card in the other slot, the player picks one first and the copy runs as the
            // guard's `then`, after the open succeeded. The catch is for `pick`, which throws when
            // a dialog is already queued.
            request_open(target, [drag, target] { copy_entry(drag, target); });
        } catch (const std::exception& e) { notice = e.what(); }
}

void arm_guard(int32_t action, int32_t slot, const std::filesystem::path& path, std::function<void()> then) {
    guard.action = action;
    guard.slot = slot;
    guard.path = path;
    guard.then = std::move(then);
    guard.shown = false;
}

// Only queues the dialog. Once a file is chosen the guard is armed; a clean draft goes straight
// on, while one with unsaved changes leaves the guard armed until the player answers the prompt.
void request_open(int slot, std::function<void()> then) {
    pick(cardpicker::OpenCard, cards[slot & 1].path, [slot, then](const std::filesystem::path& chosen) {
        arm_guard(1, slot, chosen, then);
        if (!cards[slot & 1].dirty) continue_guard();
    });
}

void request_import(int slot) {
    pick(cardpicker::ImportSave, cards[slot & 1].path.parent_path(), [slot](const std::filesystem::path& chosen) {
        // A refusal thrown here is caught by `run_pending_pick`, which makes it the notice.
        command(MORVEK_CARD_IMPORT, slot, 0, 0, chosen, false, kCurrentRevision);
        notice = "Save imported into the draft. Use Save Card to write changes.";
    });
}

// For example "../a:b" becomes "_._a_b": the separators are replaced first, then the leading dot.
std::string export_file_stem(const std::string& file_name) {
    std::string out = file_name;
    for (char& c : out) {
        // Unsigned, because bytes of a UTF-8 character are negative in a signed char and would
        // pass for control bytes.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F || c == '/' || c == '\\' || c == ':') c = '_';
    }
    if (!out.empty() && out[0] == '.') out[0] = '_';
    return out.empty() ? "save" : out;
}

void request_export(int slot) {
    // A copy, not a reference: the dialog is answered later, and the export then sends the
    // selection and revision of the moment it was asked for.
    const cardview::View view = cards[slot & 1];
    if (!has_selection(view)) return;
    const int32_t sel = view.selected;
    const std::filesystem::path start =
        view.path.parent_path() /
        std::filesystem::u8path(export_file_stem(view.card.saves[size_t(sel)].file_name) + ".mcs");
    pick(cardpicker::ExportSave, start, [slot, view, sel](const std::filesystem::path& chosen) {
        command(MORVEK_CARD_EXPORT, slot, uint64_t(sel), 0, chosen, false, view.revision);
        notice = "MCS exported. No card changed and no backup created.";
    });
}

void request_save(int slot, bool) {
    pick(cardpicker::SaveCardAs, cards[slot & 1].path, [slot](const std::filesystem::path& chosen) {
        // Nothing is written yet. The prompt records the draft's revision as the file is chosen,
        // and `confirm_save` compares it.
        save_prompt = SavePrompt{true, false, slot, cards[slot & 1].revision, chosen};
    });
}

void request_backup_folder(int which) {
    // `available` does not ask for `backup_folder`, so a service may lack it; the dialog then
    // starts from an empty path.
    const char* now = api && api->backup_folder ? api->backup_folder(service, which & 1) : nullptr;
    pick(cardpicker::BackupFolder, std::filesystem::u8path(now ? now : ""),
         [which](const std::filesystem::path& chosen) {
             command((which & 1) == 0 ? MORVEK_CARD_BACKUP_PRIMARY : MORVEK_CARD_BACKUP_SECONDARY, 0, 0, 0, chosen,
                     false, kCurrentRevision);
             notice = std::string(which & 1 ? "Secondary" : "Primary") + " backup folder set.";
         });
}

const char* const kChooseBackupsFirst = "Choose both backup folders before saving";

bool backups_chosen() {
    for (int i = 0; i < 2; ++i) {
        const char* f = api && api->backup_folder ? api->backup_folder(service, i) : nullptr;
        if (!f || !*f) return false;
    }
    return true;
}

// An empty target saves to the card's own file, any other is a save-as. Failure becomes the notice
// and false, which keeps the guard from moving on.
bool save_now(int slot, const std::filesystem::path& target) {
    try {
        command(target.empty() ? MORVEK_CARD_SAVE : MORVEK_CARD_SAVE_AS, slot, 0, 0, target, true, kCurrentRevision);
        notice = "Memory Card " + std::to_string(slot + 1) + " saved. Backups verified.";
        return true;
    } catch (const std::exception& e) {
        notice = e.what();
        return false;
    }
}

void confirm_save() {
    if (!save_prompt.requested) return;
    const int slot = save_prompt.slot & 1;
    if (cards[slot].revision == save_prompt.revision) save_now(slot, save_prompt.target);
    else notice = "Draft changed after confirmation was opened; review and save again.";
    // Cleared after a refused or failed save too, so another try needs a new request.
    save_prompt.requested = false;
}

void confirm_delete() {
    if (!delete_prompt.requested) return;
    const int slot = delete_prompt.slot & 1;
    // The index means a save only within its revision; after a change it could name a different
    // one.
    if (cards[slot].revision != delete_prompt.revision) {
        notice = "Save selection changed; select it again";
    } else {
        try {
            command(MORVEK_CARD_DELETE, slot, delete_prompt.index, 0, {}, true, delete_prompt.revision);
            notice = "Save removed from the draft. Use Save Card to write changes.";
        } catch (const std::exception& e) { notice = e.what(); }
    }
    delete_prompt.requested = false;
    delete_prompt.shown = false;
}

// Carries out the guarded action once nothing stands in its way. Closing (3, 4) stops at the first
// draft with unsaved changes and stays armed, and each answer calls this again: with both cards
// changed, the player is asked about card 0, then card 1. Opening (1, 2) does not look at `dirty`,
// so callers settle that first.
void continue_guard() {
    const int32_t action = guard.action;
    if (action == 3 || action == 4) {
        for (int s = 0; s < 2; ++s)
            if (cards[s].dirty) {
                guard.slot = s;
                return;
            }
        open = false;
        details = false;
        guard.action = 0;
        // What waited for the guard (PLAY, a card switch) goes ahead; a
        // launcher close with nothing waiting closes the window.
        std::function<void()> then = std::move(guard.then);
        guard.then = nullptr;
        // Only a launcher close with no `then` sets it, and it must be read before `shutdown`,
        // which clears it.
        exit_ready = action == 4 && !then;
        // The card slots show what the files hold now.
        launcher_model_inspect_cards(s_model);
        if (then) then();
        return;
    }
    if (action != 1 && action != 2) return;
    // Taken out before the open, so a failed open drops what was waiting instead of leaving it for
    // a later guard.
    std::function<void()> then = std::move(guard.then);
    guard.then = nullptr;
    const int slot = guard.slot & 1;
    try {
        command(MORVEK_CARD_OPEN, slot, 0, 0, guard.path, false, kCurrentRevision);
        // Cleared before `then` runs, so that step starts with no guard armed.
        guard.action = 0;
        cards[slot].selected = -1;
        if (then) then();
    } catch (const std::exception& e) {
        notice = e.what();
        // The failed command refreshed nothing, so an empty pane gets the error and path by hand.
        // A loaded draft keeps its own.
        if (!cards[slot].loaded) {
            cards[slot].error = e.what();
            cards[slot].path = guard.path;
        }
        guard.action = 0;
    }
}

// Drops the waiting step as well, so a held PLAY or copy does not run later.
void guard_keep_editing() {
    guard.action = 0;
    guard.shown = false;
    guard.then = nullptr;
}

// After the discard the refreshed view decides whether `continue_guard` can finish or must ask
// about the other card. If the service refuses, the guard stays armed.
void guard_discard() {
    const int slot = guard.slot & 1;
    try {
        command(MORVEK_CARD_DISCARD, slot, 0, 0, {}, true, kCurrentRevision);
        cards[slot].selected = -1;
        continue_guard();
    } catch (const std::exception& e) { notice = e.what(); }
}

void guard_save_and_continue() {
    const cardview::View& v = cards[guard.slot & 1];
    // A draft that cannot be saved to its own file leaves the prompt in place, with discard or
    // keep editing as the answers.
    if (!v.loaded || !v.card.structure_ok || !v.writable) return;
    if (save_now(guard.slot & 1, {})) continue_guard();
}

void pick(cardpicker::Kind kind, const std::filesystem::path& start,
          std::function<void(const std::filesystem::path&)> callback) {
    if (picker.pending) throw std::runtime_error("A file selection is already pending");
    picker.pending = true;
    picker.kind = kind;
    picker.start = start;
    picker.callback = std::move(callback);
}

void run_pending_pick(
    const std::function<bool(cardpicker::Kind, const std::filesystem::path&, std::filesystem::path&)>& chooser) {
    if (!picker.pending) return;
    Picker p = std::move(picker);
    // Moving copies the `pending` flag, so without this reset a callback that queues another
    // dialog would make `pick` throw.
    picker = Picker{};
    std::filesystem::path chosen;
    try {
        // False or an empty path is a cancel: the callback is dropped and the notice left alone.
        if (chooser && chooser(p.kind, p.start, chosen) && !chosen.empty() && p.callback) p.callback(chosen);
    } catch (const std::exception& e) { notice = e.what(); }
}

bool available(const LauncherModel* model) {
    const auto* t = model ? static_cast<const MorvekCardService*>(model->info.card_manager_api) : nullptr;
    return t && t->version == 1 && t->open && t->close && t->card && t->run && !model->info.game_running && !open;
}

void open_manager(LauncherModel* model) {
    exit_ready = false;
    notice.clear();
    details = false;
    // Closes any earlier service and resets the shared state before the new one is stored; the
    // other way round it would close the new one.
    shutdown();
    s_model = model;
    api = model ? static_cast<const MorvekCardService*>(model->info.card_manager_api) : nullptr;
    service = api && api->version == 1 && api->open ? api->open() : nullptr;
    if (!service) {
        api = nullptr;
        notice = "Cannot create card service";
        return;
    }
    for (int slot = 0; slot < 2; ++slot) {
        const std::filesystem::path p = std::filesystem::u8path(model->settings.memcard_path[slot]);
        if (p.empty()) continue;  // no card chosen: the pane says so, no error
        // The slot's default card the game has not made yet is no error either.
        std::error_code ec;
        if (!std::filesystem::exists(p, ec)) continue;
        try {
            command(MORVEK_CARD_OPEN, slot, 0, 0, p, false, kCurrentRevision);
            cards[slot].selected = -1;
        } catch (const std::exception& e) {
            // A card that fails to open does not stop the other slot, and the manager opens either
            // way.
            notice = e.what();
            if (!cards[slot].loaded) {
                cards[slot].error = e.what();
                cards[slot].path = p;
            }
        }
    }
    open = true;
}

void discard_unattended() {
    for (int s = 0; s < 2; ++s) {
        if (!cards[s].dirty) continue;
        std::fprintf(stderr, "[cards] Memory Card %d: unsaved changes discarded (%s)\n", s + 1,
                     cardview::utf8_bytes(cards[s].path).c_str());
        // A refusal is swallowed, since nobody can answer it and the second card still needs its
        // turn.
        try {
            command(MORVEK_CARD_DISCARD, s, 0, 0, {}, true, kCurrentRevision);
        } catch (const std::exception&) {}
    }
}

// Asks nothing and runs no waiting step, so unsaved drafts must be settled before. The service is
// closed while its table is still at hand.
void shutdown() {
    if (service && api && api->close) api->close(service);
    service = nullptr;
    api = nullptr;
    cards = {};
    notice.clear();
    open = details = exit_ready = false;
    picker = Picker{};
    guard = Guard{};
    save_prompt = SavePrompt{};
    delete_prompt = DeletePrompt{};
}

// Drops one character a round. From "aé" (bytes 61 C3 A9) the cut steps back from A9 to C3 and
// leaves "a". If nothing fits, the result is "..." alone, even when that is wider than `width`.
std::string fit(std::string text, float width, const std::function<float(const std::string&)>& measure) {
    if (measure(text) <= width) return text;
    while (!text.empty()) {
        size_t cut = text.size() - 1;
        while (cut > 0 && (uint8_t(text[cut]) & 0xC0) == 0x80) --cut;  // back to a character's first byte
        text.erase(cut);
        if (measure(text + "...") <= width) break;
    }
    return text + "...";
}

}  // namespace card_manager_ui

namespace cardview {
std::string utf8_bytes(const std::filesystem::path& p) {
    // `u8string` yields char8_t text, which does not convert to std::string, so the bytes are
    // copied one by one.
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}
}  // namespace cardview
