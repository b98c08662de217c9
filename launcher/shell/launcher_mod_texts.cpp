// The mod text-path registry, the language hook and the mod listing rules.
#include "launcher_mod_texts.h"

#include <cstdlib>
#include <cstring>

namespace {

// One registered text path in a singly linked list, identified by provider, package, feature and
// option together. Nodes come from calloc and go back through free.
struct Node {
    const MorvekLauncherCModProvider* provider;
    char package[LAUNCHER_MOD_TEXT_KEY_MAX], feature[LAUNCHER_MOD_TEXT_KEY_MAX], option[LAUNCHER_MOD_TEXT_KEY_MAX];
    MorvekLauncherCModTextPath path;
    Node* next;
};
Node* s_paths = nullptr;

// Requires a length below the buffer size, terminator included, which is what lets the
// registration use strcpy. A null key passes only where an empty one may.
bool key_ok(const char* k, bool may_be_empty) {
    if (!k) return may_be_empty;
    const size_t n = strnlen(k, LAUNCHER_MOD_TEXT_KEY_MAX);
    return n < LAUNCHER_MOD_TEXT_KEY_MAX && (may_be_empty || n > 0);
}

// Accepts up to eight filters, each non-empty and, like the start folder, terminated inside its
// array, so later readers can treat them as strings.
bool descriptor_ok(const MorvekLauncherCModTextPath& d) {
    if (d.filter_count < 0 || d.filter_count > 8) return false;
    if (!memchr(d.start_folder, 0, sizeof d.start_folder)) return false;
    for (int i = 0; i < d.filter_count; ++i)
        if (!d.filters[i][0] || !memchr(d.filters[i], 0, sizeof d.filters[i])) return false;
    return true;
}

// Returns the link that points at the node, not the node, so the caller can unhook the first entry
// the same way as a later one.
Node** find(const MorvekLauncherCModProvider* p, const char* package, const char* feature, const char* option) {
    for (Node** at = &s_paths; *at; at = &(*at)->next) {
        const Node& n = **at;
        if (n.provider == p && !std::strcmp(n.package, package) && !std::strcmp(n.feature, feature) &&
            !std::strcmp(n.option, option))
            return at;
    }
    return nullptr;
}

}  // namespace

// Adds, replaces or, with a null descriptor, removes an entry. Removing one that does not exist
// also answers 1; 0 means bad arguments, a full registry or no memory.
int32_t morvek_launcher_register_mod_text_path_v1(const MorvekLauncherCModProvider* p, const char* package,
                                                  const char* feature, const char* option,
                                                  const MorvekLauncherCModTextPath* d) {
    if (!p || !key_ok(package, false) || !key_ok(feature, true) || !key_ok(option, false)) return 0;
    if (d && !descriptor_ok(*d)) return 0;
    if (!feature) feature = "";
    if (Node** at = find(p, package, feature, option)) {
        if (d) {
            std::memset(&(*at)->path, 0, sizeof(*at)->path);
            (*at)->path = *d;
        } else {
            Node* gone = *at;
            *at = gone->next;
            std::free(gone);
        }
        return 1;
    }
    if (!d) return 1;
    // Tested for new entries only, so replacing still works when the registry is full.
    if (launcher_mod_text_path_count() >= LAUNCHER_MOD_TEXT_PATHS_MAX) return 0;
    Node* n = static_cast<Node*>(std::calloc(1, sizeof(Node)));
    if (!n) return 0;
    n->provider = p;
    std::strcpy(n->package, package);
    std::strcpy(n->feature, feature);
    std::strcpy(n->option, option);
    n->path = *d;
    // Appends at the end, which keeps the order of registration.
    Node** end = &s_paths;
    while (*end) end = &(*end)->next;
    *end = n;
    return 1;
}

// The output is cleared before any check, so a failed lookup leaves zeros. A null output turns the
// call into a test for existence.
int32_t morvek_launcher_get_mod_text_path_v1(const MorvekLauncherCModProvider* p, const char* package,
                                             const char* feature, const char* option, MorvekLauncherCModTextPath* out) {
    if (out) std::memset(out, 0, sizeof *out);
    if (!p || !package || !option) return 0;
    Node** at = find(p, package, feature ? feature : "", option);
    if (!at) return 0;
    if (out) *out = (*at)->path;
    return 1;
}

void morvek_launcher_unregister_mod_text_paths(const MorvekLauncherCModProvider* p) {
    for (Node** at = &s_paths; *at;) {
        if ((*at)->provider != p) {
            at = &(*at)->next;
            continue;
        }
        // After unhooking, the link already leads to the next node, so it is not advanced.
        Node* gone = *at;
        *at = gone->next;
        std::free(gone);
    }
}

int32_t launcher_mod_text_path_count() {
    int32_t n = 0;
    for (const Node* at = s_paths; at; at = at->next) ++n;
    return n;
}

// Takes values of up to 127 characters. A null or empty feature sends the value to the package's
// own option; a missing provider hook answers 0.
int32_t launcher_mod_text_path_set(const MorvekLauncherCModProvider* p, const char* package, const char* feature,
                                   const char* option, const char* value) {
    if (!p || !package || !option || !value || strnlen(value, 128) >= 128) return 0;
    if (feature && *feature)
        return p->feature_set_option && p->feature_set_option(p->user_data, package, feature, option, value) ? 1 : 0;
    return p->set_option && p->set_option(p->user_data, package, option, value) ? 1 : 0;
}

const char* launcher_i18n_language() { return "en"; }
// There is no translation here: the key itself is the text.
const char* launcher_i18n_text(const char* key) { return key ? key : ""; }

bool launcher_mod_feature_concealed(const MorvekLauncherCModProvider* p, const MorvekLauncherCModFeature* f) {
    return p && f && f->concealed && p->hide_hidden_features;
}

// A concealed feature is listed only while it is enabled and the provider does not hide such
// features.
bool launcher_mod_feature_listed(const MorvekLauncherCModProvider* p, const MorvekLauncherCModFeature* f) {
    if (!f || !std::strcmp(f->package_id, "psx.runtime.settings")) return false;
    if (!f->concealed) return true;
    if (p && p->hide_hidden_features) return false;
    return f->enabled != 0;
}

// A package drops out only if hiding is on and it has at least one feature, all of them concealed.
// One without features stays listed, as does any package when the provider cannot enumerate.
bool launcher_mod_package_listed(const MorvekLauncherCModProvider* p, const char* package) {
    if (!p || !p->feature_count || !p->feature_get || !package || !p->hide_hidden_features) return true;
    const int32_t n = p->feature_count(p->user_data);
    bool seen = false;
    for (int32_t i = 0; i < n; ++i) {
        MorvekLauncherCModFeature f{};
        if (!p->feature_get(p->user_data, i, &f) || std::strcmp(f.package_id, package) != 0) continue;
        if (!f.concealed) return true;
        seen = true;
    }
    return !seen;
}

// Counts by the same rule as the listing; features the provider fails to return are skipped.
int32_t launcher_mod_listed_feature_count(const MorvekLauncherCModProvider* p) {
    if (!p || !p->feature_count || !p->feature_get) return 0;
    const int32_t n = p->feature_count(p->user_data);
    int32_t listed = 0;
    for (int32_t i = 0; i < n; ++i) {
        MorvekLauncherCModFeature f{};
        if (p->feature_get(p->user_data, i, &f) && launcher_mod_feature_listed(p, &f)) ++listed;
    }
    return listed;
}
