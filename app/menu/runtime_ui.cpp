// The menu model: sections and folders from the items' paths, the cursor,
// value stepping, confirmations, text editing, status and pointer input.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psx_runtime_ui.h"

namespace {

using Item = MorvekRuntimeUiItem;

// Items without a page are gathered under "Settings", so each item has a path to sort by.
const char* item_path(const Item& it) { return it.page && it.page[0] ? it.page : "Settings"; }

// Accepts "Display" and "Display/CRT", refuses "", "/Display", "Display/" and "A//B". An item with
// a refused path gets no section and appears on no page.
bool path_valid(const char* p) {
    const size_t n = std::strlen(p);
    return n > 0 && p[0] != '/' && p[n - 1] != '/' && !std::strstr(p, "//");
}

// Cuts text that is too long, always terminates it, and takes a null source as empty.
void copy_text(char* dst, size_t size, const char* src) {
    if (!size) return;
    std::snprintf(dst, size, "%s", src ? src : "");
}

// False when no section could be made, as section stays 0 then. Test this before reading
// sections[section].
bool section_valid(const MorvekRuntimeUi* ui) { return ui->section < ui->section_count; }

// The current page: the section, then the folder path.
void current_page(const MorvekRuntimeUi* ui, char* out, size_t size) {
    // Section "Display" with the folder path "CRT/Mask" gives "Display/CRT/Mask", the same form as
    // the items' own paths, so the two can be compared directly.
    if (ui->folder_path[0]) std::snprintf(out, size, "%s/%s", ui->sections[ui->section], ui->folder_path);
    else copy_text(out, size, ui->sections[ui->section]);
}

// The folder an item's path leads into below `page` ("" when it does not).
bool folder_below(const char* path, const char* page, char* name, size_t size) {
    // For the page "Display", the path "Display/CRT/Mask" yields "CRT", only the next level down.
    // The slash test stops "Displays/CRT" from matching; reading path[n] is in bounds because the
    // first n characters were equal.
    const size_t n = std::strlen(page);
    if (std::strncmp(path, page, n) != 0 || path[n] != '/') return false;
    const char* rest = path + n + 1;
    const char* end = std::strchr(rest, '/');
    const size_t len = end ? size_t(end - rest) : std::strlen(rest);
    if (size) {
        const size_t k = len < size - 1 ? len : size - 1;
        std::memcpy(name, rest, k);
        name[k] = 0;
    }
    return true;
}

// One line of a page: either an item that sits on it directly or a folder that leads further down.
struct Entry {
    const Item* item;  // null for a folder
    char name[96];
};

// Walks the page's entries in order; `at` picks one (SIZE_MAX: only count).
size_t page_walk(const MorvekRuntimeUi* ui, size_t at, Entry* out) {
    // Folders are not stored anywhere; they are found from the item paths on each walk. For the
    // page "A" and items on "A", "A/X", "A/Y", "A/X", "A" the entries are item, X, Y, item.
    // Finding entry i returns i + 1, so 0 is left to mean that there is no such entry.
    if (!section_valid(ui)) return 0;
    char page[256];
    current_page(ui, page, sizeof page);
    size_t count = 0;
    for (size_t i = 0; i < ui->desc.item_count; ++i) {
        const Item& it = ui->desc.items[i];
        const char* p = item_path(it);
        if (!path_valid(p)) continue;
        Entry e{};
        if (std::strcmp(p, page) == 0) {
            e.item = &it;
        } else if (folder_below(p, page, e.name, sizeof e.name)) {
            bool seen = false;  // a later item of the same folder adds nothing
            // A folder is listed where its first item stands, so the items before this one are
            // searched for the same name.
            for (size_t j = 0; j < i && !seen; ++j) {
                const char* q = item_path(ui->desc.items[j]);
                char other[96];
                if (path_valid(q) && folder_below(q, page, other, sizeof other) && std::strcmp(other, e.name) == 0)
                    seen = true;
            }
            if (seen) continue;
        } else {
            continue;
        }
        if (count == at) {
            if (out) *out = e;
            return count + 1;
        }
        ++count;
    }
    // SIZE_MAX is never reached by count, so that request walks to the end and gets the total; any
    // other index that arrives here was past the end.
    return at == SIZE_MAX ? count : 0;
}

bool entry_at(const MorvekRuntimeUi* ui, size_t index, Entry* out) { return page_walk(ui, index, out) != 0; }

// Folders are never disabled; only an item can be.
bool entry_disabled_item(const MorvekRuntimeUi* ui, size_t index) {
    Entry e;
    return entry_at(ui, index, &e) && e.item && !morvek_runtime_ui_item_enabled(ui, e.item);
}

// With bit 0 of nav_flags set, the cursor skips disabled items and starts on the first usable one.
// If none is usable it stays on row 0.
void select_first_row(MorvekRuntimeUi* ui) {
    ui->row = 0;
    if (!(ui->desc.nav_flags & 1)) return;
    const size_t n = morvek_runtime_ui_page_entry_count(ui);
    for (size_t i = 0; i < n; ++i)
        if (!entry_disabled_item(ui, i)) {
            ui->row = i;
            return;
        }
}

// Sets the text and how long it lasts, with no frames for an empty text. It leaves confirm_item
// and status_serial alone, so each caller decides what happens to a pending confirmation.
void status_for(MorvekRuntimeUi* ui, const char* text, unsigned frames) {
    copy_text(ui->status, sizeof ui->status, text);
    ui->status_frames = ui->status[0] ? frames : 0;
    ui->status_fraction = 0;
}

// Keeps ui->section, so going back puts the cursor on the section just left.
void to_section_list(MorvekRuntimeUi* ui) {
    ui->in_section = 0;
    ui->row = 0;
    ui->folder_path[0] = 0;
    ui->folder_depth = 0;
}

bool keys_equal(const char* a, const char* b) { return std::strcmp(a ? a : "", b ? b : "") == 0; }

// owned_confirms runs parallel to owned_items, so the item's offset in that array is the index.
// The range test comes first because the subtraction means nothing for an item from another array.
// A model made by morvek_runtime_ui_create has neither array and gets null.
const char* confirm_text(const MorvekRuntimeUi* ui, const Item* item) {
    if (!ui->owned_confirms || !ui->owned_items) return nullptr;
    if (item < ui->owned_items || item >= ui->owned_items + ui->desc.item_count) return nullptr;
    return ui->owned_confirms[item - ui->owned_items];
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

// ---- Creation ---------------------------------------------------------------

MorvekRuntimeUi* morvek_runtime_ui_create(const MorvekRuntimeUiDesc* desc) {
    // Returns null for an empty item list or when memory runs out. calloc leaves the new model
    // closed, on section 0 and with no status or owned arrays.
    if (!desc || !desc->items || desc->item_count == 0) return nullptr;
    auto* ui = static_cast<MorvekRuntimeUi*>(std::calloc(1, sizeof(MorvekRuntimeUi)));
    if (!ui) return nullptr;
    // A shallow copy: the items, texts and user pointer stay the client's and must outlive the
    // model.
    ui->desc = *desc;
    // Each item can add at most one section, so one pointer per item is enough.
    ui->sections = static_cast<char**>(std::calloc(desc->item_count, sizeof(char*)));
    if (!ui->sections) {
        std::free(ui);
        return nullptr;
    }
    // A section is the first part of a path, listed in order of first appearance: "Display/CRT"
    // and "Display" share one. Comparing the length as well as the characters keeps "Dis" apart
    // from "Display".
    for (size_t i = 0; i < desc->item_count; ++i) {
        const char* p = item_path(desc->items[i]);
        if (!path_valid(p)) continue;
        const char* slash = std::strchr(p, '/');
        const size_t len = slash ? size_t(slash - p) : std::strlen(p);
        bool known = false;
        for (size_t s = 0; s < ui->section_count && !known; ++s)
            known = std::strlen(ui->sections[s]) == len && std::strncmp(ui->sections[s], p, len) == 0;
        if (known) continue;
        char* name = static_cast<char*>(std::malloc(len + 1));
        if (!name) continue;  // a name that cannot be kept is left out
        std::memcpy(name, p, len);
        name[len] = 0;
        ui->sections[ui->section_count++] = name;
    }
    ui->backdrop_dim = 150.0f / 255.0f;
    ui->opacity = 1.0f;
    return ui;
}

// An open menu is reported as hidden first, while the model is still whole, so a client that
// pauses on visibility gets its matching call. The client's own item list is not freed.
void morvek_runtime_ui_destroy(MorvekRuntimeUi* ui) {
    if (!ui) return;
    if (ui->open && ui->desc.visibility) ui->desc.visibility(ui->desc.user, 0);
    for (size_t s = 0; s < ui->section_count; ++s) std::free(ui->sections[s]);
    std::free(ui->sections);
    std::free(ui->owned_items);
    std::free(ui->owned_view_labels);
    std::free(ui->owned_view_values);
    std::free(ui->owned_confirms);
    std::free(ui);
}

// ---- Visibility and state ---------------------------------------------------

void morvek_runtime_ui_open(MorvekRuntimeUi* ui) {
    // Opening a menu that is already open only returns it to the section list; the visibility hook
    // runs on a real change.
    if (!ui) return;
    to_section_list(ui);
    if (ui->open) return;
    ui->press_pending = 0;
    ui->open = 1;
    if (ui->desc.visibility) ui->desc.visibility(ui->desc.user, 1);
}

// Unsaved text is dropped. A pending confirmation goes together with its "press again" message,
// even if the menu was closed already, so the first press after reopening cannot count as the
// second. Other status texts are kept.
void morvek_runtime_ui_close(MorvekRuntimeUi* ui) {
    if (!ui) return;
    ui->text_editing = 0;
    if (ui->confirm_item) {
        ui->confirm_item = nullptr;
        ui->status[0] = 0;
        ui->status_frames = 0;
        ui->status_fraction = 0;
    }
    if (!ui->open) return;
    ui->folder_path[0] = 0;
    ui->folder_depth = 0;
    ui->press_pending = 0;
    ui->in_section = 0;
    // Cleared before the hook runs, so a client that asks from inside it sees the menu closed.
    ui->open = 0;
    if (ui->desc.visibility) ui->desc.visibility(ui->desc.user, 0);
}

int morvek_runtime_ui_is_open(const MorvekRuntimeUi* ui) { return ui && ui->open ? 1 : 0; }

void morvek_runtime_ui_set_backdrop(MorvekRuntimeUi* ui, float dim, float opacity) {
    if (!ui) return;
    ui->backdrop_dim = dim < 0 ? 0 : dim > 1 ? 1 : dim;
    ui->opacity = opacity < 0 ? 0 : opacity > 1 ? 1 : opacity;
}

// For messages from the client. Raising status_serial lets morvek_runtime_ui_adjust_current notice
// that the client spoke during a change and leave its text in place. It also cancels a pending
// confirmation, whose prompt has just been replaced; null text clears the line.
void morvek_runtime_ui_set_status(MorvekRuntimeUi* ui, const char* text) {
    if (!ui) return;
    ui->confirm_item = nullptr;
    ++ui->status_serial;
    status_for(ui, text, MORVEK_UI_STATUS_FRAMES);
}

void morvek_runtime_ui_set_toast(MorvekRuntimeUi* ui, const char* title, const char* body) {
    if (!ui) return;
    copy_text(ui->toast_title, sizeof ui->toast_title, title);
    copy_text(ui->toast_body, sizeof ui->toast_body, body);
}

int morvek_runtime_ui_toast_visible(const MorvekRuntimeUi* ui) {
    return ui && (ui->toast_title[0] || ui->toast_body[0]) ? 1 : 0;
}

// Asks for two presses. The first call shows the message, remembers the item and returns 0; a
// second for the same key while the message still has frames left returns 1. Clients call it
// inside their action callback and return 0 themselves after the first press, or "Done" would
// replace the prompt.
int morvek_runtime_ui_confirm(MorvekRuntimeUi* ui, const MorvekRuntimeUiItem* item, const char* message) {
    if (!ui || !item) return 0;
    if (ui->confirm_item && ui->status_frames > 0 && keys_equal(ui->confirm_item->key, item->key)) {
        ui->confirm_item = nullptr;
        return 1;
    }
    status_for(ui, message ? message : "Press again to confirm", MORVEK_UI_STATUS_FRAMES);
    // Set after the status, since the two together mark the prompt as live. Asking for another
    // item replaces it, so only the latest one can be confirmed.
    ui->confirm_item = item;
    return 0;
}

// ---- Sections, folders, pages -----------------------------------------------

void morvek_runtime_ui_enter_section(MorvekRuntimeUi* ui, size_t index) {
    if (!ui || index >= ui->section_count) return;
    ui->section = index;
    ui->in_section = 1;
    ui->folder_path[0] = 0;
    ui->folder_depth = 0;
    select_first_row(ui);
}

// Returns 0 and leaves the menu as it was when no section has exactly this name.
int morvek_runtime_ui_open_section(MorvekRuntimeUi* ui, const char* name) {
    if (!ui || !name) return 0;
    for (size_t s = 0; s < ui->section_count; ++s)
        if (std::strcmp(ui->sections[s], name) == 0) {
            // Opening resets the view to the section list, so it has to come before entering the
            // section.
            morvek_runtime_ui_open(ui);
            morvek_runtime_ui_enter_section(ui, s);
            return 1;
        }
    return 0;
}

void morvek_runtime_ui_leave_section(MorvekRuntimeUi* ui) {
    if (ui) to_section_list(ui);
}

// Counts the items placed directly in the section; those in its folders have a longer path and do
// not match.
size_t morvek_runtime_ui_section_item_count(const MorvekRuntimeUi* ui, size_t index) {
    if (!ui || index >= ui->section_count) return 0;
    size_t n = 0;
    for (size_t i = 0; i < ui->desc.item_count; ++i) {
        const char* p = ui->desc.items[i].page;
        if (p && std::strcmp(p, ui->sections[index]) == 0) ++n;
    }
    return n;
}

const MorvekRuntimeUiItem* morvek_runtime_ui_section_item(const MorvekRuntimeUi* ui, size_t index, size_t n) {
    if (!ui || index >= ui->section_count) return nullptr;
    for (size_t i = 0; i < ui->desc.item_count; ++i) {
        const char* p = ui->desc.items[i].page;
        // n is lowered only on a match, because && stops earlier otherwise; n = 2 therefore
        // returns the third item of the section.
        if (p && std::strcmp(p, ui->sections[index]) == 0 && n-- == 0) return &ui->desc.items[i];
    }
    return nullptr;
}

size_t morvek_runtime_ui_page_entry_count(const MorvekRuntimeUi* ui) {
    return ui ? page_walk(ui, SIZE_MAX, nullptr) : 0;
}

// A null result has two meanings: with a name filled in, the entry is a folder; with the name
// empty, there is no such entry. Pass a name buffer to tell them apart.
const MorvekRuntimeUiItem* morvek_runtime_ui_page_entry(const MorvekRuntimeUi* ui, size_t index, char* name,
                                                        size_t size) {
    if (name && size) name[0] = 0;
    Entry e;
    if (!ui || !entry_at(ui, index, &e)) return nullptr;
    if (!e.item && name && size) copy_text(name, size, e.name);
    return e.item;
}

void morvek_runtime_ui_page_title(const MorvekRuntimeUi* ui, char* buffer, size_t size) {
    if (!buffer || !size) return;
    buffer[0] = 0;
    if (!ui || !section_valid(ui)) return;
    char page[256];
    current_page(ui, page, sizeof page);
    size_t o = 0;
    // Turns "Display/CRT" into "Display > CRT". The loop stops while at least four bytes are free,
    // enough for the three-character separator and the terminator, so a buffer of four bytes or
    // fewer gives an empty title.
    for (const char* c = page; *c && size - o > 4; ++c) {
        if (*c == '/') {
            std::memcpy(buffer + o, " > ", 3);
            o += 3;
        } else {
            buffer[o++] = *c;
        }
    }
    buffer[o] = 0;
}

// Every test comes before the first change, so a refused folder leaves the path, depth and cursor
// untouched.
int morvek_runtime_ui_enter_folder(MorvekRuntimeUi* ui, size_t entry) {
    if (!ui || ui->folder_depth >= MORVEK_UI_MAX_DEPTH || !section_valid(ui)) return 0;
    Entry e;
    if (!entry_at(ui, entry, &e) || e.item) return 0;
    const size_t old = std::strlen(ui->folder_path);
    // The joined length with its slash: inside "CRT", entering "Mask" makes 3 + 1 + 4 = 8. The
    // limit below is what keeps the strcat calls in bounds.
    const size_t len = old + (old ? 1 : 0) + std::strlen(e.name);
    if (len > 191) return 0;
    // Remembers the cursor of the page being left, one per level, for
    // morvek_runtime_ui_leave_folder to put back.
    ui->folder_rows[ui->folder_depth++] = ui->row;
    if (old) std::strcat(ui->folder_path, "/");
    std::strcat(ui->folder_path, e.name);
    select_first_row(ui);
    return 1;
}

int morvek_runtime_ui_leave_folder(MorvekRuntimeUi* ui) {
    if (!ui || ui->folder_depth == 0) return 0;
    // Cuts the last part of the path: "CRT/Mask" becomes "CRT", and "CRT" becomes empty, which is
    // the section's own page.
    char* slash = std::strrchr(ui->folder_path, '/');
    if (slash) *slash = 0;
    else ui->folder_path[0] = 0;
    --ui->folder_depth;
    ui->row = ui->folder_rows[ui->folder_depth];
    return 1;
}

// ---- Items and values -------------------------------------------------------

int morvek_runtime_ui_item_enabled(const MorvekRuntimeUi* ui, const MorvekRuntimeUiItem* item) {
    // The model itself greys the window size while the fullscreen item reads anything but 0,
    // whatever the client says. If that value cannot be read, the client's enabled hook decides
    // alone; without a hook an item is enabled.
    if (!ui || !item) return 0;
    if (item->key && std::strcmp(item->key, "display.window_scale") == 0 && ui->desc.get) {
        for (size_t i = 0; i < ui->desc.item_count; ++i) {
            const Item& f = ui->desc.items[i];
            if (!f.key || std::strcmp(f.key, "display.fullscreen") != 0) continue;
            int v = 0;
            if (ui->desc.get(ui->desc.user, &f, &v) && v != 0) return 0;
            break;
        }
    }
    return !ui->desc.enabled || ui->desc.enabled(ui->desc.user, item) ? 1 : 0;
}

int morvek_runtime_ui_current_value(const MorvekRuntimeUi* ui, const MorvekRuntimeUiItem* item, int* out) {
    if (!ui || !item || !ui->desc.get || !out) return 0;
    return ui->desc.get(ui->desc.user, item, out) ? 1 : 0;
}

// Gives an empty text when there is no hook or it fails. The last byte is set afterwards in case
// the client filled the buffer without ending it.
void morvek_runtime_ui_current_text(const MorvekRuntimeUi* ui, const MorvekRuntimeUiItem* item, char* buffer,
                                    size_t size) {
    if (!buffer || !size) return;
    buffer[0] = 0;
    if (ui && item && ui->desc.get_text && !ui->desc.get_text(ui->desc.user, item, buffer, size)) buffer[0] = 0;
    buffer[size - 1] = 0;
}

// Passes the text to the client and reports "Saved" only if it was accepted. text_editing is not
// changed here.
int morvek_runtime_ui_commit_text(MorvekRuntimeUi* ui, const MorvekRuntimeUiItem* item, const char* text) {
    if (!ui || !item || !ui->desc.set_text || !ui->desc.set_text(ui->desc.user, item, text ? text : "")) return 0;
    status_for(ui, "Saved", MORVEK_UI_SAVED_FRAMES);
    ui->confirm_item = nullptr;
    if (ui->desc.changed) ui->desc.changed(ui->desc.user);
    return 1;
}

// True only while the menu is open and a text item is being edited.
int morvek_runtime_ui_wants_text_input(const MorvekRuntimeUi* ui) { return ui && ui->open && ui->text_editing; }

// Writes what a row shows on its right: ">" for an action, the words for toggles and choices, or
// the plain number. "?" means that the value could not be read or has no label.
void morvek_runtime_ui_value_text(const MorvekRuntimeUi* ui, const MorvekRuntimeUiItem* item, char* out, size_t size) {
    if (!out || !size) return;
    out[0] = 0;
    if (!ui || !item) return;
    if (item->kind == MORVEK_UI_ACTION) return copy_text(out, size, ">");
    if (item->kind == MORVEK_UI_TEXT) return morvek_runtime_ui_current_text(ui, item, out, size);
    int v = 0;
    if (!morvek_runtime_ui_current_value(ui, item, &v)) return copy_text(out, size, "?");
    if (item->kind == MORVEK_UI_TOGGLE) return copy_text(out, size, v ? "On" : "Off");
    if (item->kind == MORVEK_UI_CHOICE && item->choices) {
        // With a values table the label is found by matching the value; without one the value
        // counts from min, so min 1 and value 2 show choices[1].
        if (item->values) {
            for (size_t i = 0; i < item->choice_count; ++i)
                if (item->values[i] == v) return copy_text(out, size, item->choices[i]);
            return copy_text(out, size, "?");
        }
        // The comparison with min has to come first: a negative difference cast to size_t would
        // become a huge index.
        if (v >= item->min && size_t(v - item->min) < item->choice_count)
            return copy_text(out, size, item->choices[v - item->min]);
        return copy_text(out, size, "?");
    }
    std::snprintf(out, size, "%d", v);
}

// Applies one key press or click to the cursor's row. Only the sign of delta matters, activate
// marks an accept, and repeat marks a held key. Pages, the enabled state and the current value are
// looked up again on each call.
void morvek_runtime_ui_adjust_current(MorvekRuntimeUi* ui, int delta, int activate, int repeat) {
    if (!ui || !section_valid(ui)) return;
    Entry e;
    if (!entry_at(ui, ui->row, &e)) return;
    if (!e.item) {
        if (activate && !repeat && ui->folder_depth < MORVEK_UI_MAX_DEPTH) morvek_runtime_ui_enter_folder(ui, ui->row);
        return;
    }
    const Item* it = e.item;
    if (!morvek_runtime_ui_item_enabled(ui, it)) return;
    if (it->kind == MORVEK_UI_ACTION) {
        // Actions need an accept, so left and right cannot start them. Ignoring repeats also keeps
        // a held key from giving the second press of a confirmation.
        if (!activate || repeat || !ui->desc.action) return;
        // Items with a stored prompt are confirmed here, before the client hears of them; clients
        // without one can call morvek_runtime_ui_confirm in the callback.
        if (const char* confirm = confirm_text(ui, it)) {
            if (!(ui->confirm_item == it && ui->status_frames > 0)) {
                status_for(ui, confirm, MORVEK_UI_STATUS_FRAMES);
                ui->confirm_item = it;
                return;
            }
            ui->confirm_item = nullptr;
        }
        // A nonzero result reports "Done". Zero leaves the status as the callback set it, which is
        // how a prompt or an error stays visible.
        if (ui->desc.action(ui->desc.user, it)) {
            status_for(ui, "Done", MORVEK_UI_SAVED_FRAMES);
            ui->confirm_item = nullptr;
        }
        return;
    }
    if (it->kind == MORVEK_UI_TEXT) {
        if (!activate || repeat) return;
        // Editing starts from the current text; nothing is stored until
        // morvek_runtime_ui_commit_text.
        morvek_runtime_ui_current_text(ui, it, ui->text, sizeof ui->text);
        ui->text_editing = 1;
        return;
    }
    int v = 0;
    if (!ui->desc.set || !ui->desc.get || !ui->desc.get(ui->desc.user, it, &v)) return;
    int next = v;
    if (it->kind == MORVEK_UI_TOGGLE) {
        // A held key would otherwise flip the toggle back and forth.
        if (repeat) return;
        next = v == 0 ? 1 : 0;
    } else if (it->kind == MORVEK_UI_NUMBER) {
        const int step = it->step < 1 ? 1 : it->step;
        // Numbers stop at their limits: with step 5 and maximum 100, 98 goes to 100, and a further
        // press leaves next equal to v, so nothing is set.
        next = clamp(delta < 0 ? v - step : v + step, it->min, it->max);
    } else if (it->kind == MORVEK_UI_CHOICE) {
        // Choices wrap around at both ends, unlike numbers. Without a count, the range from min to
        // max gives the number of options.
        const int n = it->choice_count ? int(it->choice_count) : it->max - it->min + 1;
        if (n < 1) return;
        if (it->values) {
            // A current value missing from the table is treated as the first option, so the next
            // step still lands on a listed value.
            int idx = 0;
            for (int i = 0; i < n; ++i)
                if (it->values[i] == v) {
                    idx = i;
                    break;
                }
            // Adding n - 1 steps back without going negative: with three options, index 0 goes to
            // (0 + 2) % 3 = 2.
            next = it->values[(idx + (delta < 0 ? n - 1 : 1)) % n];
        } else {
            // For min 1 and four options, 4 stepped up gives (3 + 4 + 1) % 4 = 0, so 1; 1 stepped
            // down gives 3, so 4. The second + n and % n bring a value far below min back into
            // range.
            next = it->min + ((v - it->min + n + (delta < 0 ? -1 : 1)) % n + n) % n;
        }
    } else {
        return;
    }
    // Taken before set runs, so a status the client posts inside its callback shows up as a
    // changed serial.
    const unsigned said = ui->status_serial;
    if (next == v || !ui->desc.set(ui->desc.user, it, next)) return;
    // A client that said something of its own about the change keeps it.
    if (ui->status_serial == said) status_for(ui, "Saved", MORVEK_UI_SAVED_FRAMES);
    ui->confirm_item = nullptr;
    if (ui->desc.changed) ui->desc.changed(ui->desc.user);
}

// ---- Input ------------------------------------------------------------------

int morvek_runtime_ui_handle_input(MorvekRuntimeUi* ui, unsigned action, int pressed, int repeat) {
    // Returns 1 when the menu took the input. An open menu takes everything, including releases
    // and unknown actions, so that nothing leaks through to the caller.
    if (!ui) return 0;
    // Any key input between a pointer's press and release cancels that click, since the rows may
    // have changed under it.
    ui->press_pending = 0;
    if (!ui->open) {
        // Only a fresh press of the menu key opens a closed menu; a held key is ignored here and
        // for closing, so it cannot flicker.
        if (action != MORVEK_UI_MENU || !pressed || repeat) return 0;
        to_section_list(ui);
        ui->open = 1;
        if (ui->desc.visibility) ui->desc.visibility(ui->desc.user, 1);
        return 1;
    }
    if (!pressed || action > MORVEK_UI_ACCEPT) return 1;
    switch (action) {
        case MORVEK_UI_MENU:
            if (!repeat) morvek_runtime_ui_close(ui);
            break;
        case MORVEK_UI_BACK:
            if (repeat) break;
            // Back climbs one level at a time: folder, section, then out of the menu.
            if (ui->in_section && ui->folder_depth > 0) morvek_runtime_ui_leave_folder(ui);
            else if (ui->in_section) to_section_list(ui);
            else morvek_runtime_ui_close(ui);
            break;
        case MORVEK_UI_UP:
        case MORVEK_UI_DOWN: {
            const int dir = action == MORVEK_UI_UP ? -1 : 1;
            if (!ui->in_section) {
                const size_t n = ui->section_count;
                // Adding n before the step keeps the sum from going below zero: with four
                // sections, up from 0 gives (0 + 4 - 1) % 4 = 3.
                ui->section = n ? (ui->section + n + size_t(dir)) % n : 0;
                break;
            }
            const size_t n = morvek_runtime_ui_page_entry_count(ui);
            if (n == 0) break;
            size_t r = ui->row;
            // Tries each row at most once. If all are disabled and bit 0 of nav_flags is set, the
            // cursor stays where it was instead of looping forever.
            for (size_t moved = 0; moved < n; ++moved) {
                r = (r + n + size_t(dir)) % n;
                if (!(ui->desc.nav_flags & 1) || !entry_disabled_item(ui, r)) {
                    ui->row = r;
                    break;
                }
            }
            break;
        }
        case MORVEK_UI_DECREASE:
        case MORVEK_UI_INCREASE:
            if (ui->in_section) morvek_runtime_ui_adjust_current(ui, action == MORVEK_UI_DECREASE ? -1 : 1, 0, repeat);
            break;
        case MORVEK_UI_ACCEPT:
            // Accept counts as a step forward, so it also advances a number or a choice.
            if (ui->in_section) morvek_runtime_ui_adjust_current(ui, 1, 1, repeat);
            else if (!repeat && ui->section < ui->section_count) morvek_runtime_ui_enter_section(ui, ui->section);
            break;
    }
    return 1;
}

namespace {

// The order is relied on: hit_target adds a button's index to kHitBack, the pointer code treats
// kHitBack and above as having no row, and hover accepts kHitRow to kHitPlus.
enum { kHitNone = 0, kHitRow = 1, kHitMinus = 2, kHitPlus = 3, kHitBack = 4, kHitUp = 5, kHitDown = 6, kHitClose = 7 };

// The right and bottom edges are outside, so a point between two adjoining rows belongs to just
// one.
bool inside(int x, int y, int rx, int ry, int rw, int rh) { return x >= rx && y >= ry && x < rx + rw && y < ry + rh; }

// Finds what lies under a point, using a layout computed afresh for this size and the model's
// present state. *row is set for row hits and is 0 for the buttons.
int hit_target(const MorvekRuntimeUi* ui, int w, int h, int x, int y, size_t* row) {
    MorvekRuntimeUiLayout L;
    morvek_runtime_ui_layout(&L, ui, w, h);
    const int s = L.scale;
    *row = 0;
    if (!inside(x, y, L.panel_x, L.panel_y, L.panel_w, L.panel_h)) return kHitNone;
    // Buttons are tested before rows, so they win where the two overlap.
    if (L.touch)
        for (int b = 0; b < 4; ++b)
            if (inside(x, y, L.buttons[b][0], L.buttons[b][1], L.buttons[b][2], L.buttons[b][3])) return kHitBack + b;
    for (int k = 0; k < L.visible_rows && L.first_row + k < L.row_count; ++k) {
        const int ry = L.header - 3 * s + k * L.row_height;
        if (!inside(x, y, L.panel_x + 4 * s, ry, L.panel_w - 8 * s, L.row_height)) continue;
        const size_t r = size_t(L.first_row + k);
        *row = r;
        if (!ui->in_section) return kHitRow;
        Entry e;
        if (!entry_at(ui, r, &e)) return kHitNone;
        // Where the keys skip disabled items, the pointer cannot pick them either.
        if (e.item && (ui->desc.nav_flags & 1) && !morvek_runtime_ui_item_enabled(ui, e.item)) return kHitNone;
        // The minus and plus boxes exist only in the touch layout and for kinds up to
        // MORVEK_UI_CHOICE, so this depends on the order of the kind constants.
        if (L.touch && e.item && e.item->kind <= MORVEK_UI_CHOICE) {
            char value[96];
            morvek_runtime_ui_value_text(ui, e.item, value, sizeof value);
            int vw = 0;
            // The minus box stands left of the value text, so the text width is needed: 6 pixels
            // per ASCII byte times the scale. At scale 1, "2x" is 12 wide, which puts minus at R -
            // 64 and plus at R - 22.
            for (const char* c = value; *c; ++c)
                if ((unsigned char)*c < 128) vw += 6 * s;
            const int R = L.panel_x + L.panel_w - 8 * s;
            const int by = L.header - s + k * L.row_height;
            const int plus_x = R - 22 * s, minus_x = R - 30 * s - vw - 22 * s;
            if (inside(x, y, minus_x, by, 22 * s, 22 * s)) return kHitMinus;
            if (inside(x, y, plus_x, by, 22 * s, 22 * s)) return kHitPlus;
        }
        return kHitRow;
    }
    return kHitNone;
}

}  // namespace

// A click needs a press (phase above 0) and a release (phase 0) on the same target; a negative
// phase cancels it. Returns nonzero while the menu is open, even when nothing was hit.
int morvek_runtime_ui_handle_pointer(MorvekRuntimeUi* ui, int width, int height, int x, int y, int phase) {
    if (!ui) return 0;
    if (phase < 0 || !ui->open) {
        ui->press_pending = 0;
        return ui->open;
    }
    if (width <= 0 || height <= 0) {
        ui->press_pending = 0;
        return 1;
    }
    size_t row = 0;
    const int target = hit_target(ui, width, height, x, y, &row);
    if (phase > 0) {
        // Further press reports during a drag keep the first target, so sliding onto another row
        // and releasing there does nothing.
        if (!ui->press_pending) {
            ui->press_pending = 1;
            ui->press_target = target;
            ui->press_row = target >= kHitBack ? 0 : row;
        }
        return 1;
    }
    const bool same =
        ui->press_pending && ui->press_target == target && ui->press_row == (target >= kHitBack ? 0 : row);
    // Cleared before acting, so one press gives at most one click.
    ui->press_pending = 0;
    if (!same || target == kHitNone) return 1;
    switch (target) {
        case kHitBack: morvek_runtime_ui_handle_input(ui, MORVEK_UI_BACK, 1, 0); break;
        case kHitUp: morvek_runtime_ui_handle_input(ui, MORVEK_UI_UP, 1, 0); break;
        case kHitDown: morvek_runtime_ui_handle_input(ui, MORVEK_UI_DOWN, 1, 0); break;
        case kHitClose: morvek_runtime_ui_close(ui); break;
        default: {
            if (!ui->in_section) {
                morvek_runtime_ui_enter_section(ui, row);
                break;
            }
            // The cursor moves first because morvek_runtime_ui_adjust_current works on ui->row.
            ui->row = row;
            Entry e;
            if (!entry_at(ui, row, &e)) break;
            if (target == kHitMinus || target == kHitPlus) {
                morvek_runtime_ui_adjust_current(ui, target == kHitMinus ? -1 : 1, 0, 0);
            } else if (!e.item) {
                morvek_runtime_ui_enter_folder(ui, row);
            } else if (e.item->kind == MORVEK_UI_TOGGLE || e.item->kind == MORVEK_UI_ACTION) {
                morvek_runtime_ui_adjust_current(ui, 1, 1, 0);
            }
        }
    }
    return 1;
}

// Returns 1 only when the cursor moved, so the caller can redraw just then. The touch buttons and
// empty areas leave it alone.
int morvek_runtime_ui_handle_hover(MorvekRuntimeUi* ui, int width, int height, int x, int y) {
    if (!ui || !ui->open || width <= 0 || height <= 0) return 0;
    size_t row = 0;
    const int target = hit_target(ui, width, height, x, y, &row);
    if (target < kHitRow || target > kHitPlus) return 0;
    // The section list and a page keep separate cursors; the reference lets the same lines update
    // whichever is showing.
    size_t& cursor = ui->in_section ? ui->row : ui->section;
    if (cursor == row) return 0;
    cursor = row;
    return 1;
}

// ---- Rows for renderers -----------------------------------------------------

size_t morvek_runtime_ui_view_row_count(const MorvekRuntimeUi* ui) {
    // Rows are sections in the section list and page entries inside a section; the three view
    // functions follow the same split, so their indexes agree.
    if (!ui) return 0;
    return ui->in_section ? morvek_runtime_ui_page_entry_count(ui) : ui->section_count;
}

size_t morvek_runtime_ui_view_selected_row(const MorvekRuntimeUi* ui) {
    if (!ui) return 0;
    return ui->in_section ? ui->row : ui->section;
}

int morvek_runtime_ui_view_row(const MorvekRuntimeUi* ui, size_t index, MorvekRuntimeUiRow* out) {
    // Clears the whole row first, so sections and folders come out with a null item and an empty
    // value; they are always marked enabled.
    if (!ui || !out || index >= morvek_runtime_ui_view_row_count(ui)) return 0;
    std::memset(out, 0, sizeof *out);
    out->enabled = 1;
    if (!ui->in_section) {
        copy_text(out->label, sizeof out->label, ui->sections[index]);
        return 1;
    }
    Entry e;
    if (!entry_at(ui, index, &e)) return 0;
    if (!e.item) {
        copy_text(out->label, sizeof out->label, e.name);
        return 1;
    }
    out->item = e.item;
    copy_text(out->label, sizeof out->label, e.item->label);
    out->enabled = morvek_runtime_ui_item_enabled(ui, e.item);
    morvek_runtime_ui_value_text(ui, e.item, out->value, sizeof out->value);
    return 1;
}
