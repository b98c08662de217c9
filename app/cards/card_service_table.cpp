// The card drafts behind the launcher's card service table: one session a
// handle, the drafts' state records rebuilt on each `card` call.
#include <cstdio>
#include <cstring>
#include <vector>

#include "card_drafts.h"

namespace {

// Gives each handle its own pair of drafts and answers the launcher through plain records and
// return codes. svc_run passes a request to the matching CardDrafts method, and svc_card copies
// the resulting draft into the session's records. Those records borrow their text from the drafts
// and their save list from the session, so they must be fetched again after a change to that slot,
// and they end with svc_close.
struct Session {
    cards::CardDrafts drafts;
    MorvekCardState state[2]{};
    std::vector<MorvekCardSaveInfo> saves[2];
};

cards::VolumeOf g_volume_of = nullptr;

void* svc_open() {
    Session* s = new Session;
    s->drafts.set_volume_of(g_volume_of);
    return s;
}
void svc_close(void* h) { delete static_cast<Session*>(h); }

const MorvekCardState* svc_card(void* h, int32_t slot) {
    if (!h || (slot != 0 && slot != 1)) return nullptr;
    Session& s = *static_cast<Session*>(h);
    const cards::Draft& d = s.drafts.draft(slot);
    std::vector<MorvekCardSaveInfo>& infos = s.saves[slot];
    // Starts from zeroed records, so nothing of an earlier listing remains. The storage may move
    // here, which ends the use of a saves pointer handed out before for this slot.
    infos.assign(d.saves.size(), MorvekCardSaveInfo{});
    for (size_t i = 0; i < d.saves.size(); ++i) {
        const cards::Save& v = d.saves[i];
        MorvekCardSaveInfo& o = infos[i];
        o.file_name = v.file_name.c_str();
        o.title = v.title.c_str();
        o.region = v.region.c_str();
        o.game_id = v.game_id.c_str();
        o.raw_title = v.raw_title.c_str();
        o.size_bytes = v.size_bytes;
        o.block_count = uint32_t(v.chain.size());
        o.icon_frame_count = v.icon_frames;
        // Each frame is 16 by 16 pixels of 4 bytes, 1,024 in all; the second test keeps the copy
        // inside three frames.
        for (uint32_t f = 0; f < v.icon_frames && f < 3; ++f) std::memcpy(o.icon_frames[f], v.icons[f].data(), 1024);
    }
    MorvekCardState& st = s.state[slot];
    st = MorvekCardState{};
    st.path = d.path.c_str();
    st.error = d.error.c_str();
    st.message = d.message.c_str();
    st.loaded = d.loaded;
    st.valid = d.valid;
    st.structure_ok = d.structure_ok;
    st.writable = d.writable;
    st.dirty = d.dirty;
    st.free_blocks = d.loaded ? d.free_blocks : 0;
    st.used_mask = d.used_mask;
    st.revision = d.revision;
    st.save_count = infos.size();
    st.saves = infos.data();
    return &st;
}

// Returns 1 on success and 0 on failure. The error buffer is written only on failure, cut to cap
// with its terminator, and stays untouched otherwise.
int32_t svc_run(void* h, const MorvekCardRequest* r, char* error, size_t cap) {
    std::string why;
    bool ok = false;
    if (!h || !r) {
        why = "No card service session";
    } else {
        cards::CardDrafts& d = static_cast<Session*>(h)->drafts;
        const std::string path = r->path ? r->path : "";
        const bool confirmed = r->confirmed != 0;
        switch (r->op) {
            case MORVEK_CARD_OPEN: ok = d.open(r->slot, path, why); break;
            case MORVEK_CARD_DISCARD:
                ok = confirmed ? d.discard(r->slot, why) : (why = "Discard needs confirming", false);
                break;
            case MORVEK_CARD_COPY: ok = d.copy(r->slot, r->value, r->target, r->expected_revision, why); break;
            case MORVEK_CARD_DELETE:
                ok = confirmed ? d.remove(r->slot, r->value, r->expected_revision, why)
                               : (why = "Delete needs confirming", false);
                break;
            case MORVEK_CARD_IMPORT: ok = d.import_save(r->slot, path, why); break;
            case MORVEK_CARD_EXPORT: ok = d.export_save(r->slot, r->value, path, r->expected_revision, why); break;
            case MORVEK_CARD_SAVE:
                ok = confirmed ? d.save(r->slot, "", why) : (why = "Save needs confirming", false);
                break;
            case MORVEK_CARD_SAVE_AS:
                // An empty path has to stop here: save takes an empty target as the draft's own
                // file, so Save As without a name would replace the opened card.
                ok = !confirmed     ? (why = "Save needs confirming", false)
                     : path.empty() ? (why = "No file chosen for Save As", false)
                                    : d.save(r->slot, path, why);
                break;
            case MORVEK_CARD_BACKUP_PRIMARY: ok = d.set_backup_folder(0, path, why); break;
            case MORVEK_CARD_BACKUP_SECONDARY: ok = d.set_backup_folder(1, path, why); break;
            default: why = "Unknown card operation"; break;
        }
    }
    if (!ok && error && cap) std::snprintf(error, cap, "%s", why.c_str());
    return ok ? 1 : 0;
}

const char* svc_backup_folder(void* h, int32_t index) {
    // The index is checked here because backup_folder masks it with 1, and an index of 2 would
    // otherwise return the first folder.
    if (!h || (index != 0 && index != 1)) return nullptr;
    return static_cast<Session*>(h)->drafts.backup_folder(index).c_str();
}

const MorvekCardService kService = {1, svc_open, svc_close, svc_card, svc_run, svc_backup_folder};

}  // namespace

void card_service_set_volume_of(cards::VolumeOf volume) { g_volume_of = volume; }

const MorvekCardService* card_service_table() { return &kService; }
