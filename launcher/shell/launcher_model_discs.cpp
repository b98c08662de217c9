// The disc roster: each slot's file, the other discs of a set found from
// the first one's name, and disc.cfg, which remembers the choice.
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher_model.h"
#include "psx_host_atomic_file.h"

namespace {

bool opens(const char* path) {
    if (!path || !*path) return false;
    std::FILE* f = std::fopen(path, "rb");
    if (f) std::fclose(f);
    return f != nullptr;
}

// A positive number from the game's table wins; otherwise the position counts from one, so slot 0
// is disc 1.
int32_t disc_number(const LauncherModel* m, int32_t i) {
    const int32_t n = m->info.discs ? m->info.discs[i].number : 0;
    return n > 0 ? n : i + 1;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

// `anchor` with every "<word><sep><from>" not followed by a digit turned to
// "<word><sep><to>" (the word in any case, kept as written); "" when nothing
// was replaced or the result is too long.
std::string replace_number(const std::string& anchor, const char* word, const char* sep, int32_t from, int32_t to) {
    char pattern[24];
    std::snprintf(pattern, sizeof pattern, "%s%s%d", word, sep, from);
    // The word must be passed in lower case: the comparison below lowers the anchor's letters but
    // not the pattern's.
    const size_t wn = std::strlen(word), pn = std::strlen(pattern);
    std::string out;
    bool replaced = false;
    for (size_t i = 0; i < anchor.size();) {
        bool hit = i + pn <= anchor.size();
        for (size_t k = 0; hit && k < pn; ++k)
            hit = k < wn ? lower(anchor[i + k]) == pattern[k] : anchor[i + k] == pattern[k];
        // Keeps a search for disc 1 from matching the start of "Disc 10".
        if (hit && i + pn < anchor.size() && anchor[i + pn] >= '0' && anchor[i + pn] <= '9') hit = false;
        if (!hit) {
            out += anchor[i++];
            continue;
        }
        // Word and separator come from the anchor, which preserves their case: with 1 to 2, "Game
        // (Disc 1).cue" becomes "Game (Disc 2).cue".
        out += anchor.substr(i, wn + std::strlen(sep));
        out += std::to_string(to);
        i += pn;
        replaced = true;
    }
    return replaced && out.size() <= 511 ? out : std::string();
}

}  // namespace

// The user's choice hides the game's default. An index out of range or a slot without a path gives
// "" and not null, so callers can use the result directly.
const char* launcher_model_disc_path(const LauncherModel* m, int32_t i) {
    if (!m || i < 0 || i >= m->disc_count || i >= 8) return "";
    if (m->disc_chosen[i][0]) return m->disc_chosen[i];
    const char* d = m->info.discs ? m->info.discs[i].default_path : nullptr;
    return d ? d : "";
}

std::string launcher_model_disc_label(const LauncherModel* m, int32_t i) {
    if (!m || i < 0 || i >= m->disc_count || i >= 8) return "";
    const char* own = m->info.discs ? m->info.discs[i].label : nullptr;
    return own && *own ? own : "Disc " + std::to_string(disc_number(m, i));
}

// Gives the file name part of the default path, ignoring the user's choice; a path without a
// separator is returned whole.
std::string launcher_model_disc_suggested_name(const LauncherModel* m, int32_t i) {
    if (!m || i < 0 || i >= m->disc_count || i >= 8 || !m->info.discs) return "";
    const std::string d = m->info.discs[i].default_path ? m->info.discs[i].default_path : "";
    const size_t cut = d.find_last_of("/\\");
    return cut == std::string::npos ? d : d.substr(cut + 1);
}

bool launcher_model_disc_ready(const LauncherModel* m, int32_t i) { return opens(launcher_model_disc_path(m, i)); }

int32_t launcher_model_discs_ready_count(const LauncherModel* m) {
    int32_t n = 0;
    for (int32_t i = 0; m && i < m->disc_count && i < 8; ++i) n += launcher_model_disc_ready(m, i);
    return n;
}

void launcher_model_set_disc_path(LauncherModel* m, int32_t i, const char* path) {
    if (!m || i < 0 || i >= m->disc_count || i >= 8) return;
    // A null or empty path drops the choice, and the slot goes back to its default.
    std::snprintf(m->disc_chosen[i], sizeof m->disc_chosen[i], "%s", path ? path : "");
    // The selected disc is also the current ROM, so the path is read back through the lookup,
    // which may now yield the default.
    if (i == m->disc_selected) launcher_model_set_rom(m, launcher_model_disc_path(m, i));
}

// Takes the first disc that opens as a pattern for the names of the others and returns how many
// slots it filled. A candidate is stored only if it opens.
int32_t launcher_model_autofill_sibling_discs(LauncherModel* m) {
    if (!m || m->disc_count < 2) return 0;
    int32_t anchor = -1;
    for (int32_t i = 0; i < m->disc_count && anchor < 0; ++i)
        if (opens(launcher_model_disc_path(m, i))) anchor = i;
    if (anchor < 0) return 0;
    const std::string from = launcher_model_disc_path(m, anchor);
    const int32_t n = disc_number(m, anchor);
    static const char* const kWords[][2] = {{"disc", " "}, {"disc", ""}, {"cd", " "}, {"cd", ""}};
    int32_t filled = 0;
    for (int32_t i = 0; i < m->disc_count; ++i) {
        const int32_t mine = disc_number(m, i);
        // With equal numbers the replacement would only rebuild the anchor's own name.
        if (i == anchor || mine == n) continue;
        for (const auto& w : kWords) {
            // A disc that already opens is left as it is, so the user's working choices survive.
            if (opens(launcher_model_disc_path(m, i))) break;
            const std::string candidate = replace_number(from, w[0], w[1], n, mine);
            if (candidate.empty() || !opens(candidate.c_str())) continue;
            launcher_model_set_disc_path(m, i, candidate.c_str());
            ++filled;
            break;
        }
    }
    return filled;
}

// Gives one path per line in slot order. A slot without a path still takes its line, so line
// numbers keep matching slots.
std::string launcher_model_disc_cfg_text(const LauncherModel* m) {
    if (!m) return {};
    const std::string image = m->image_path;
    if (m->disc_count < 2) return image;
    std::string list;
    bool present = false;
    for (int32_t i = 0; i < m->disc_count && i < 8; ++i) {
        const char* p = launcher_model_disc_path(m, i);
        present = present || opens(p);
        if (i) list += "\n";
        list += p;
    }
    // If no disc opens, or the list is too long, the current image alone is returned, as for a
    // single-disc game.
    return !present || list.size() > 4158 ? image : list;
}

void launcher_model_remember_disc(const LauncherModel* m) {
    if (!m || !m->user_dir[0]) return;
    // The name is appended directly, so user_dir must end with its separator.
    const std::string file = std::string(m->user_dir) + "disc.cfg";
    const std::string value = launcher_model_disc_cfg_text(m);
    // With nothing to remember, the old file is removed so that a stale choice is not read later.
    if (value.empty()) {
        std::remove(file.c_str());
        return;
    }
    const std::string text = value + "\n";
    morvek_atomic_file_store(file.c_str(), text.data(), text.size());
}
