// The replay session's reach into the program: notices, identity, cards,
// pads, the settings text, digests and the recording name.
#include "replay_host.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "gr_backend.h"
#include "psx_bios_hle.h"
#include "psx_capture.h"
#include "psx_cdrom.h"
#include "psx_clock.h"
#include "psx_console.h"
#include "psx_frame_pass.h"
#include "psx_host_options.h"
#include "psx_idle_skip.h"
#include "psx_input_services.h"
#include "psx_memcard.h"
#include "psx_memory.h"
#include "psx_overlay_autocompile.h"
#include "psx_overlay_toolchain.h"
#include "psx_overlay_loader.h"
#include "psx_replay.h"
#include "psx_replay_identity.h"
#include "psx_savestate.h"
#include "psx_sio.h"
#include "psx_state_digest.h"

namespace {

// The functions here are gathered in one table at the end, through which the replay code reaches
// pads, cards, settings, save states and code units. Starting a replay replaces some of these with
// the recorded ones, and the matching restore calls put the program's own back, so install and
// restore belong in pairs. This state keeps what such a pair needs for the settings, and whether
// the run still counts as fresh from power-on. Refusals are written as text into the caller's
// buffer, cut to its size.
struct ReplayHostState {
    bool restored = false;  // a guest state was loaded since start
    // -1 until first asked, then 0 or 1 for the rest of the run; a later change of the option is
    // not seen.
    int load_slot_env = -1;  // PSX_LOAD_SLOT set (read once)
    bool settings_saved = false;
    std::string saved_settings;
};
ReplayHostState s_host;

// The text is cut to fit and stays terminated. A null source gives an empty text, and a null or
// zero-sized target is skipped.
void copy_cut(char* out, size_t size, const char* s) {
    if (out && size) std::snprintf(out, size, "%s", s ? s : "");
}

// The list must already be a terminated text. Adding "b" to "a" gives "a, b", and what does not
// fit is cut off.
void append_key(char* list, size_t size, const char* key) {
    if (!list || !size) return;
    const size_t n = std::strlen(list);
    std::snprintf(list + n, size - n, "%s%s", n ? ", " : "", key);
}

// One settings key: its capture and, for a value in range, its switch.
struct SettingKey {
    const char* name;
    // Both ends belong to the range; a value outside it is reported and not set.
    int64_t lo, hi;
    int64_t (*get)();
    void (*set)(int64_t v);
};

void set_wall(int64_t v) {
    // The whole configuration is copied, changed in one field and set again, so the other frame
    // pass settings keep their values.
    FramePassConfig c = *frame_pass_config();
    c.turbo_load_wall_multiplier = int32_t(v);
    frame_pass_configure(&c);
}
void set_turbo(int64_t v) {
    FramePassConfig c = *frame_pass_config();
    c.turbo_loads_enabled = v != 0;
    frame_pass_configure(&c);
}
void set_analog(int port, int64_t v) {
    // Setting the type also passes centred sticks, so a port that already has the wanted type is
    // left alone and its stick positions are kept.
    if (sio_get_pad_analog(port) != int(v)) sio_set_pad_type(port, int(v), 128, 128, 128, 128);
}

// The order here is the order of the lines in the captured text. The names are its keys, so a
// renamed entry would be reported as unswitchable when an older text is applied.
const SettingKey kKeys[] = {
    {"cd_speed", 0, 64, [] { return int64_t(cdrom_get_speed()); }, [](int64_t v) { cdrom_set_speed(int32_t(v)); }},
    {"cd_instant_rate", 1, 4096, [] { return int64_t(cdrom_get_instant_rate()); },
     [](int64_t v) { cdrom_set_instant_rate(int32_t(v)); }},
    {"turbo_loads", 0, 1, [] { return int64_t(frame_pass_config()->turbo_loads_enabled != 0); }, set_turbo},
    {"turbo_load_wall", 1, 64, [] { return int64_t(frame_pass_config()->turbo_load_wall_multiplier); }, set_wall},
    {"p1_connected", 0, 1, [] { return int64_t(sio_get_pad_connected(0) != 0); },
     [](int64_t v) { sio_set_pad_connected(0, v != 0); }},
    {"p1_config_capable", 0, 1, [] { return int64_t(sio_get_pad_config_capable(0) != 0); },
     [](int64_t v) { sio_set_pad_config_capable(0, v != 0); }},
    {"cd_game_speed", 0, 64, [] { return int64_t(cdrom_get_game_speed()); },
     [](int64_t v) { cdrom_set_game_speed(int32_t(v)); }},
    {"idle_skip", 0, 1, [] { return int64_t(psx_idle_skip_is_enabled() != 0); },
     [](int64_t v) { g_idle_skip_enabled = v != 0; }},
    {"p1_analog", 0, 1, [] { return int64_t(sio_get_pad_analog(0) != 0); }, [](int64_t v) { set_analog(0, v); }},
    {"p2_connected", 0, 1, [] { return int64_t(sio_get_pad_connected(1) != 0); },
     [](int64_t v) { sio_set_pad_connected(1, v != 0); }},
    {"p2_config_capable", 0, 1, [] { return int64_t(sio_get_pad_config_capable(1) != 0); },
     [](int64_t v) { sio_set_pad_config_capable(1, v != 0); }},
    {"p2_analog", 0, 1, [] { return int64_t(sio_get_pad_analog(1) != 0); }, [](int64_t v) { set_analog(1, v); }},
};

// This build runs no mods: the fingerprint of none.
const char* mods_fingerprint() { return "none"; }

}  // namespace

void replay_host_osd(const char* message, uint32_t ms) {
    // Printed and flushed as well as shown, so the notice is in the log at once. A null message
    // becomes an empty one.
    std::printf("replay_osd: %s\n", message ? message : "");
    std::fflush(stdout);
    host_osd_show(message ? message : "", ms);
}

int replay_host_identity(ReplayIdentity* out, char* message, size_t size) {
    return replay_identity_current(out, psx_bios_hle_enabled() ? 1 : 0, psx_bios_hle_boot_skip_enabled() ? 1 : 0,
                                   message, size);
}

bool replay_host_at_power_on() {
    if (s_host.load_slot_env < 0) {
        const char* v = psx_host_option("PSX_LOAD_SLOT");
        s_host.load_slot_env = v && *v ? 1 : 0;
    }
    // The run counts as power-on just in the first frame, with no state loaded and no load slot
    // asked for. The slot matters because its state would replace the freshly started machine.
    return replay_frontend_frame() == 0 && !s_host.restored && s_host.load_slot_env == 0;
}

// One way: once noted, recording from power-on stays ruled out for the run.
void replay_host_note_state_restored() { s_host.restored = true; }

bool replay_host_can_record(char* message, size_t size) {
    // The first requirement that fails gives the message, so the cards are named even when save
    // states are missing too.
    if (!memcard_replay_supported()) {
        copy_cut(message, size, "these memory cards cannot be stored in a replay");
        return false;
    }
    if (!savestate_configured()) {
        copy_cut(message, size, "save states are not available for this game");
        return false;
    }
    return true;
}

bool replay_host_input_contract(uint64_t* profile, char* message, size_t size) {
    if (sio_get_pads_swapped()) {
        copy_cut(message, size, "this controller layout is not supported");
        return false;
    }
    // Bits 0 and 1 describe the first port and bits 2 and 3 the second, each as connected plus
    // twice config capable; the generation lies above them. Generation 5 with port one at 3 and
    // port two at 1 gives 80 + 3 + 4 = 87.
    uint64_t p = sio_pad_host_type_generation() << 4;
    for (int port = 0; port < 2; ++port) {
        // Both ports need a standard device with an analog value of 0 or 1, even when nothing is
        // connected there.
        if (sio_get_port_device(port) != SIO_DEVICE_STANDARD || sio_get_pad_analog(port) > 1) {
            copy_cut(message, size, "special peripherals are not supported");
            return false;
        }
        const int connected = sio_get_pad_connected(port) ? 1 : 0;
        const int capable = sio_get_pad_config_capable(port) ? 1 : 0;
        p |= uint64_t(connected + 2 * capable) << (2 * port);
    }
    // The second pad may be connected but has to be at rest, because its input is not part of the
    // recording.
    if (sio_get_pad_connected(1)) {
        uint8_t sticks[4];
        sio_get_pad_sticks(1, sticks);
        const bool analog = sio_get_pad_analog(1) || sio_get_pad_config_mode(1);
        const bool centred = sticks[0] == 0x80 && sticks[1] == 0x80 && sticks[2] == 0x80 && sticks[3] == 0x80;
        // A released button reads as 1, so 0xFFFF means none is pressed. The sticks count when the
        // pad is analog or in config mode, and then all four axes must be at 0x80.
        if ((sio_get_pad_buttons_slot(1) & 0xFFFF) != 0xFFFF || (analog && !centred)) {
            copy_cut(message, size, "Player 2 input is not recorded");
            return false;
        }
    }
    *profile = p;
    return true;
}

// Writes one line for each key, such as "cd_speed=2", and the mods line last. The same form is
// read back by replay_settings_apply_text.
void replay_host_settings_capture(char* buffer, size_t size) {
    std::string t;
    for (const SettingKey& k : kKeys) {
        t += k.name;
        t += "=" + std::to_string(k.get()) + "\n";
    }
    t += std::string("mods=") + mods_fingerprint() + "\n";
    // Held to 1023 characters so that it fits the 1024 bytes of replay_host_settings_apply with
    // its end mark.
    if (t.size() > 1023) t.resize(1023);
    copy_cut(buffer, size, t.c_str());
}

void replay_settings_apply_text(const char* text, char* unswitchable, size_t size) {
    // Emptied first because append_key adds to what is there; an empty list afterwards means that
    // nothing was refused.
    if (unswitchable && size) unswitchable[0] = 0;
    for (const char* line = text ? text : ""; *line;) {
        const char* end = std::strchr(line, '\n');
        // The last line may lack its line break; it then runs to the end of the text and the loop
        // stops after it.
        const std::string l(line, end ? size_t(end - line) : std::strlen(line));
        line = end ? end + 1 : line + l.size();
        const size_t eq = l.find('=');
        // A line without an equals sign is skipped and not reported.
        if (eq == std::string::npos) continue;
        const std::string key = l.substr(0, eq), value = l.substr(eq + 1);
        // Mods cannot be switched from here, so a differing fingerprint is just reported. It is no
        // number and has to be handled before the number test.
        if (key == "mods") {
            if (value != mods_fingerprint()) append_key(unswitchable, size, "enabled mods");
            continue;
        }
        const SettingKey* known = nullptr;
        for (const SettingKey& k : kKeys)
            if (key == k.name) known = &k;
        char* stop = nullptr;
        const long long v = std::strtoll(value.c_str(), &stop, 10);
        // A value out of range, or no number at all, is never applied.
        if (!known || value.empty() || *stop || v < known->lo || v > known->hi) {
            append_key(unswitchable, size, key.c_str());
            continue;
        }
        // A value already in force is not set again, which spares the devices the side effects of
        // a switch.
        if (known->get() != v) known->set(v);
    }
}

void replay_host_settings_apply(const char* text, char* unswitchable, size_t size) {
    char now[1024];
    // The present settings are captured before the new ones go in; afterwards they could no longer
    // be told. Each call takes a new capture, so a restore goes back to the state before the
    // latest apply.
    replay_host_settings_capture(now, sizeof now);
    s_host.saved_settings = now;
    s_host.settings_saved = true;
    replay_settings_apply_text(text, unswitchable, size);
}

void replay_host_settings_restore() {
    if (!s_host.settings_saved) return;
    // Cleared first, so a second restore does nothing and cannot overwrite settings changed since.
    s_host.settings_saved = false;
    replay_settings_apply_text(s_host.saved_settings.c_str(), nullptr, 0);
}

// A backend other than OpenGL or Vulkan is named software, the same fallback the video settings
// use.
void replay_host_product(char* buffer, size_t size) {
    const int kind = gr_backend();
    replay_identity_product_text(kind == GR_KIND_OPENGL   ? "opengl"
                                 : kind == GR_KIND_VULKAN ? "vulkan"
                                                          : "software",
                                 buffer, size);
}

bool replay_host_state_digest(ReplayDigest* parts) {
    PsxStateDigest d{};
    // On failure the result is false and parts keeps its old contents.
    if (!psx_state_digest(psx_console_cpu(), &d)) return false;
    parts->core = d.core;
    parts->av = d.av;
    parts->aux = d.aux;
    parts->ext = d.ext;
    return true;
}

const uint8_t* replay_host_ram() { return memory_get_ram_ptr(); }
uint64_t replay_host_cycle() { return psx_get_cycle_count(); }

bool replay_host_cards_capture(uint8_t* buffer, uint32_t* mask) {
    *mask = 0;
    // The buffer must hold two cards, each at its slot's fixed place. A mask bit is set only for a
    // card that was exported: both give 3, the second alone gives 2, and no card at all is still a
    // success with 0.
    for (int slot = 0; slot < 2; ++slot)
        if (memcard_export_raw(slot, buffer + size_t(slot) * REPLAY_CARD_BYTES) == 0) *mask |= 1u << slot;
    return true;
}

bool replay_host_cards_install(const uint8_t* buffer, uint32_t mask) {
    // The serial port is told of the exchange only once the cards are in place; a failed start
    // returns before that.
    if (memcard_replay_begin(buffer, mask) != 0) return false;
    sio_cards_replaced();
    return true;
}

void replay_host_cards_restore() {
    sio_cards_replaced();
    memcard_replay_end();
}

void replay_host_boot_path(char* buffer, size_t size) {
    // Emptied before the checks so that each early return leaves an empty name, which the front
    // end reads as no save folder.
    copy_cut(buffer, size, "");
    const char* dir = savestate_dir();
    if (!savestate_configured() || !dir || !*dir) return;
    const std::string folder = std::string(dir) + "/replays";
    // A failed attempt may have left part of a name in the buffer, so it is emptied again.
    if (!replay_file_boot_path(folder.c_str(), replay_identity_serial(), int64_t(std::time(nullptr)), buffer, size))
        copy_cut(buffer, size, "");
}

bool replay_host_request_anchor() { return savestate_request_anchor(); }
int replay_host_take_anchor(uint8_t** blob, size_t* len, uint8_t* cards, uint32_t* mask) {
    return savestate_take_anchor(blob, len, cards, mask);
}
// This only asks for the load. Its outcome is fetched later through the failed and loaded calls
// below.
bool replay_host_load_anchor(const uint8_t* blob, size_t len) { return savestate_request_load_blob_quiet(blob, len); }
bool replay_host_anchor_load_failed() { return savestate_take_load_failed(); }
bool replay_host_anchor_loaded() { return savestate_take_load_completed(); }
void replay_host_cancel_anchor_load() { savestate_cancel_pending(); }

// True means failure: the front end turns it into exit status 2 when the run would otherwise end
// with 0. The capture is finished first, as its last writes can still fail.
bool replay_host_finish_capture() {
    psx_capture_finish();
    return psx_capture_failed() != 0;
}

namespace {

void (*s_code_observer)(int kind, const char* name) = nullptr;
// The autocapture callback has no arguments, so a capture is passed on as kind 'C' with "-" in
// place of a unit name.
void code_captured() {
    if (s_code_observer) s_code_observer('C', "-");
}

}  // namespace

std::string replay_host_code_set(int* count) { return overlay_loader_code_set_lines(count); }
// The loader's unit events and every capture autocapture starts.
void replay_host_code_watch(void (*observer)(int kind, const char* name)) {
    // Stored before the two registrations so that the capture callback finds it. A null observer
    // also takes the capture callback out.
    s_code_observer = observer;
    overlay_loader_set_code_observer(observer);
    overlay_autocapture_watch(observer ? code_captured : nullptr);
}
void replay_host_code_admit(bool on) {
    if (on) overlay_loader_admit_begin();
    else overlay_loader_admit_end();
}
bool replay_host_code_admit_unit(const char* name) { return overlay_loader_admit(name); }
// What is still being written or compiled ends first (the tick joins the
// writer, hands its capture to the driver and polls it), for two minutes at
// most; false when it has not ended by then.
static bool replay_host_compile_settled() {
    // 24000 waits of 5000 microseconds make 120 seconds, plus the time of the ticks. The caller is
    // blocked meanwhile, so the tick has to run in here or the work would not move on.
    for (int waits = 0; waits < 24000; ++waits) {
        overlay_toolchain_frame_tick();
        // Tested after the tick and before the sleep, so with nothing running the call returns
        // without waiting.
        if (!overlay_autocompile_busy() && !overlay_autocapture_replay_has_work()) return true;
        usleep(5000);
    }
    return false;
}
int replay_host_code_unit(const char* name, bool load) {
    // Asking without load just reports whether the unit is there and does not wait for a compile.
    if (!load) return overlay_loader_unit_present(name);
    // A unit this playback's own compile makes: that compile ends first (its
    // shard is whole and indexed only then).
    if (!overlay_loader_unit_present(name)) replay_host_compile_settled();
    return overlay_loader_load_unit(name);
}
void replay_host_code_rescan() { overlay_loader_admit_rescan(); }

// 2 and 0 pass unchanged and every other value becomes 1, so 3 and -1 both give 1.
void replay_host_code_capture_schedule(int mode) { overlay_autocapture_replay_set(mode == 2 ? 2 : mode ? 1 : 0); }

int replay_host_code_capture() {
    // -1 means that no compiler is configured and 0 that earlier work did not end in time;
    // otherwise the result of the capture is returned. Work still running is waited for, so the
    // new capture does not start on top of it.
    if (!overlay_autocompile_configured()) return -1;
    if (!replay_host_compile_settled()) return 0;
    return overlay_autocapture_replay_capture();
}

const ReplayHostOps* replay_host_program_ops() {
    // Built once and kept for the whole run, so callers may hold on to the pointer.
    static const ReplayHostOps kOps = {.osd = replay_host_osd,
                                       .identity = replay_host_identity,
                                       .at_power_on = replay_host_at_power_on,
                                       .note_state_restored = replay_host_note_state_restored,
                                       .can_record = replay_host_can_record,
                                       .input_contract = replay_host_input_contract,
                                       .settings_capture = replay_host_settings_capture,
                                       .settings_apply = replay_host_settings_apply,
                                       .settings_restore = replay_host_settings_restore,
                                       .product = replay_host_product,
                                       .state_digest = replay_host_state_digest,
                                       .ram = replay_host_ram,
                                       .cycle = replay_host_cycle,
                                       .cards_capture = replay_host_cards_capture,
                                       .cards_install = replay_host_cards_install,
                                       .cards_restore = replay_host_cards_restore,
                                       .boot_path = replay_host_boot_path,
                                       .request_anchor = replay_host_request_anchor,
                                       .take_anchor = replay_host_take_anchor,
                                       .load_anchor = replay_host_load_anchor,
                                       .anchor_load_failed = replay_host_anchor_load_failed,
                                       .anchor_loaded = replay_host_anchor_loaded,
                                       .cancel_anchor_load = replay_host_cancel_anchor_load,
                                       .finish_capture = replay_host_finish_capture,
                                       .code_set = replay_host_code_set,
                                       .code_watch = replay_host_code_watch,
                                       .code_admit = replay_host_code_admit,
                                       .code_admit_unit = replay_host_code_admit_unit,
                                       .code_unit = replay_host_code_unit,
                                       .code_rescan = replay_host_code_rescan,
                                       .code_capture_schedule = replay_host_code_capture_schedule,
                                       .code_capture = replay_host_code_capture};
    return &kOps;
}
