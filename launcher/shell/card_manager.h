// The memory card manager: the launcher's read-only view of the two card
// drafts the game's card service keeps, the commands it sends, and the
// guard that stands between a draft with unsaved changes and anything that
// would drop it. The launcher never touches a card file itself.
//
// Every call runs on the launcher's UI thread. The flows write their
// result or the service's refusal to `notice`; `command` throws.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "launcher_model.h"
#include "morvek_card_service.h"

struct LauncherPlatform;
struct LauncherTheme;

namespace cardview {

struct Save {
    std::string file_name, title, region, game_id, raw_title;
    uint64_t size_bytes = 0;
    std::vector<int32_t> blocks;  // one entry a block; only the count means anything
    std::vector<std::array<uint32_t, 256>> icon_frames;
};

struct Card {
    std::vector<Save> saves;
    std::vector<std::string> messages;
    std::array<bool, 15> used{};
    int32_t free_blocks = 0;
    bool valid = false, structure_ok = false;
};

struct View {
    std::filesystem::path path;
    bool read_only = false;
    Card card;
    std::string error;
    int32_t selected = -1;
    uint64_t revision = 0;
    bool loaded = false, dirty = false, writable = false;
};

// The drag payload ("PS1_CARD_SAVE") and the argument of a copy.
struct Drag {
    int32_t slot;
    uint64_t index;
    uint64_t revision;
};

std::string utf8_bytes(const std::filesystem::path& p);

}  // namespace cardview

namespace cardpicker {
enum Kind : int32_t { OpenCard = 0, SaveCardAs = 1, ExportSave = 2, ImportSave = 3, BackupFolder = 4 };
// What a kind's dialog shows (card_manager_pick.cpp); other kinds open a card.
struct Dialog {
    const char* title;
    std::vector<std::string> patterns;
    const char* filter_label;
    const char* default_extension;
    bool save;
    bool folder = false;  // a folder is chosen, not a file
};
Dialog dialog_for(int32_t kind);
// Where the dialog starts: an existing folder as it is, with no file named;
// else the file's folder with the file named.
struct Start {
    std::filesystem::path folder, file;
};
Start start_for(const std::filesystem::path& request);
// A failed dialog's notice ("" for code 0, a cancel).
std::string failure_text(uint32_t code);
// A chosen name without an extension gets the kind's.
std::filesystem::path with_default_extension(const std::filesystem::path& chosen, const char* extension);
}  // namespace cardpicker

namespace card_manager_ui {

constexpr uint64_t kCurrentRevision = ~uint64_t(0);

struct SavePrompt {
    bool requested = false, shown = false;
    int32_t slot = 0;
    uint64_t revision = 0;
    std::filesystem::path target;
};
struct DeletePrompt {
    bool requested = false, shown = false;
    int32_t slot = 0;
    uint64_t index = 0, revision = 0;
    std::string file_name, title;
};
struct Guard {
    int32_t action = 0;  // 1 open, 2 re-read, 3 close the manager, 4 close the launcher
    int32_t slot = 0;
    std::filesystem::path path;
    std::function<void()> then;
    bool shown = false;
};
struct Picker {
    bool pending = false;
    cardpicker::Kind kind = cardpicker::OpenCard;
    std::filesystem::path start;
    std::function<void(const std::filesystem::path&)> callback;
};

extern std::array<cardview::View, 2> cards;
extern std::string notice;
extern SavePrompt save_prompt;
extern DeletePrompt delete_prompt;
extern Guard guard;
extern Picker picker;
extern bool open, details, exit_ready;
extern int32_t details_slot;
extern const MorvekCardService* api;
extern void* service;

// Runs one request and refreshes both views; throws std::runtime_error with
// the service's text. An expected revision of kCurrentRevision stands for
// the draft's own.
void command(MorvekCardOp op, int slot, uint64_t value, int target, const std::filesystem::path& path, bool confirmed,
             uint64_t expected_revision);
void copy_entry(const cardview::Drag& drag, int target);
void copy_selected(LauncherModel* model, int slot);
void request_open(int slot, std::function<void()> then);
void request_import(int slot);
void request_export(int slot);
// The file name Export suggests for a save named `file_name` on the card,
// without its extension: the name comes from the card image, which anyone can
// craft, so path separators (also ':'), control bytes and a leading dot become
// '_', and an empty name is "save"; the suggestion stays in the card's folder.
std::string export_file_stem(const std::string& file_name);
void request_save(int slot, bool);
// "Choose backup folder" for backup location 0 (primary) or 1 (secondary).
void request_backup_folder(int which);
// Whether both backup folders are set: saving waits for them.
bool backups_chosen();
extern const char* const kChooseBackupsFirst;
bool save_now(int slot, const std::filesystem::path& target);
// The save confirmation's Save: refused when the draft moved since.
void confirm_save();
// The delete confirmation's Delete.
void confirm_delete();
// The unsaved-changes prompt's answers.
void guard_keep_editing();
void guard_discard();
void guard_save_and_continue();
void continue_guard();
// Arms the guard (every field at once, not shown).
void arm_guard(int32_t action, int32_t slot, const std::filesystem::path& path, std::function<void()> then);
// Queues one file dialog; throws when one is already pending.
void pick(cardpicker::Kind kind, const std::filesystem::path& start,
          std::function<void(const std::filesystem::path&)> callback);
// Takes the queued dialog out and answers it (the frame loop, between
// frames); a callback's failure becomes the notice.
void run_pending_pick(
    const std::function<bool(cardpicker::Kind, const std::filesystem::path&, std::filesystem::path&)>& chooser);
// Opens the manager over the model's card service and both card slots.
void open_manager(LauncherModel* model);
// A teardown nobody can answer (script end, smoke frames): drafts with
// unsaved changes are dropped with a log line naming each card.
void discard_unattended();
void shutdown();
// The manager offers itself: a version-1 table and no game running.
bool available(const LauncherModel* model);
// `text`, or whole UTF-8 characters cut from its end and "..." added so
// that `measure` of the result fits `width`.
std::string fit(std::string text, float width, const std::function<float(const std::string&)>& measure);
// The script's "card:" commands (card_manager_script.cpp).
void script_command(LauncherModel* model, LauncherPlatform* platform, const char* arg);
// Closing the launcher window: with an unsaved draft the manager opens with
// the unsaved-changes prompt and the close waits (true); once the manager
// closed for it, the close goes ahead.
bool hold_close();
// PLAY and a Home page card switch: with an unsaved draft the manager opens
// with the prompt and `then` runs once every draft is saved or discarded
// (true); with none, false and the caller goes ahead itself.
bool hold_for_launcher(std::function<void()> then);
// Hands a queued dialog to the launcher's built-in browser when it is free;
// the queued callback gets the answer on the frame it is confirmed.
void open_pending_pick(LauncherModel* model);
// The window (card_manager_window.cpp), the built-in browser inside it
// while the manager is open.
void draw(LauncherModel* model, const LauncherTheme& theme);

}  // namespace card_manager_ui
