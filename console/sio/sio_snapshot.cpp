// Controller-port snapshot: one packed little-endian block, its layout told
// by its length (655 now; 571, 567, 563 and 547 from older builds). One field
// list drives the writer, the size pass, the section ends and the reader.
// A block is read into a copy of the port, checked whole, and only then
// applied, so a refused block changes nothing.
#include <cstring>

#include "psx_clock.h"
#include "psx_snapshot.h"
#include "sio_internal.h"

namespace {

// Turns g_sio into a byte block and back by passing a Writer or a Reader through sio_snap_fields,
// which visits the fields one by one and so fixes the same order for both directions. On the way
// in, stage sets defaults, lets the Reader overwrite them as far as the block's layout goes,
// repairs what it can and leaves the verdict to staged_ok. Validating and reading share one static
// staging copy, so the two must not overlap. New fields belong at the end behind a new stop, with
// a new total length, since the length is the only thing that tells layouts apart.
enum : uint32_t { kLen = 655, kLen571 = 571, kLen567 = 567, kLen563 = 563, kLen547 = 547 };

bool accepted(size_t n) { return n == kLen || n == kLen571 || n == kLen567 || n == kLen563 || n == kLen547; }

// Writes fields through the cursor; `stop` and the section marks are no-ops.
struct Writer {
    PsxSnapCursor c;
    // One entry for each mark() in sio_snap_fields, five at present. The array has to grow if a
    // mark is added.
    uint32_t sections[5] = {};
    int section = 0;
    void f(const uint8_t& v) { pst_w_u8(&c, v); }
    void f(const int8_t& v) { pst_w_u8(&c, (uint8_t)v); }
    void f(const uint16_t& v) { pst_w_u16(&c, v); }
    void f(const int16_t& v) { pst_w_u16(&c, (uint16_t)v); }
    void f(const uint32_t& v) { pst_w_u32(&c, v); }
    void f(const int32_t& v) { pst_w_u32(&c, (uint32_t)v); }
    void f(const uint64_t& v) { pst_w_u64(&c, v); }
    void bytes(const uint8_t* p, size_t n) { pst_w_bytes(&c, p, n); }
    // A type request goes out sign-extended to 16 bits (0xFFFF: none).
    void req(const uint8_t& v) { pst_w_u16(&c, (uint16_t)(int16_t)(int8_t)v); }
    void mark() { sections[section++] = c.count; }
    bool stop(uint32_t) const { return false; }
};

// Reads fields until the block's layout ends.
struct Reader {
    PsxSnapCursor c;
    uint32_t length;
    // Once set, each later field call does nothing, so the remaining fields keep the values they
    // had in the staging copy.
    bool done = false;
    void f(uint8_t& v) {
        if (!done) pst_r_u8(&c, &v);
    }
    void f(int8_t& v) {
        uint8_t b = 0;
        // Signed fields go through an unsigned temporary and are assigned only when the read
        // succeeds, so a short block leaves them as they were.
        if (!done && pst_r_u8(&c, &b)) v = (int8_t)b;
    }
    void f(uint16_t& v) {
        if (!done) pst_r_u16(&c, &v);
    }
    void f(int16_t& v) {
        uint16_t b = 0;
        if (!done && pst_r_u16(&c, &b)) v = (int16_t)b;
    }
    void f(uint32_t& v) {
        if (!done) pst_r_u32(&c, &v);
    }
    void f(int32_t& v) {
        uint32_t b = 0;
        if (!done && pst_r_u32(&c, &b)) v = (int32_t)b;
    }
    void f(uint64_t& v) {
        if (!done) pst_r_u64(&c, &v);
    }
    void bytes(uint8_t* p, size_t n) {
        if (!done) pst_r_bytes(&c, p, n);
    }
    void req(uint8_t& v) {
        uint16_t b = 0;
        // Drops the sign extension the writer added, so 0xFFFF comes back as 0xFF.
        if (!done && pst_r_u16(&c, &b)) v = (uint8_t)b;
    }
    void mark() {}
    // True once the block ends at this layout's last field.
    bool stop(uint32_t layout_end) {
        // For a 563-byte block, stop(547) is false and the rumble fields are read; stop(563) then
        // ends the reading.
        if (length == layout_end) done = true;
        return done;
    }
};

// Form of a parked slot machine. The live machine is listed field by field in sio_snap_fields
// because mc_slot sits between its state and its command.
template <class V, class R>
void card_record(V& v, R& r) {
    v.f(r.state);
    v.f(r.command);
    v.f(r.sector);
    v.f(r.sector_msb);
    v.f(r.sector_lsb);
    v.bytes(r.data, sizeof r.data);
    v.f(r.data_idx);
    v.f(r.checksum);
    v.f(r.flag);
}

// The block's fields in order. St is SioState or const SioState.
template <class V, class St>
void sio_snap_fields(V& v, St& s) {
    v.f(s.sio_tx_data);
    v.f(s.sio_rx_data);
    v.f(s.sio_stat);
    v.f(s.sio_mode);
    v.f(s.sio_ctrl);
    v.f(s.sio_baud);
    v.f(s.sio1_mode);
    v.f(s.sio1_ctrl);
    v.f(s.sio1_baud);
    v.mark();
    v.bytes(s.pad_analog, 2);
    v.f(s.pad_connected);
    v.f(s.pad_state);
    v.f(s.selected_slot);
    // Eight response bytes are stored here, where the older layouts have them; the other 26 follow
    // at the end of the newest layout.
    v.bytes(s.pad_response, 8);
    v.f(s.pad_response_len);
    v.f(s.pad_response_idx);
    v.f(s.pad_current_cmd);
    v.bytes(s.pad_in_config, 2);
    v.req(s.pad_type_req[0]);
    v.req(s.pad_type_req[1]);
    v.mark();
    v.f(s.mc.state);
    v.f(s.mc_slot);
    v.f(s.mc.command);
    v.f(s.mc.sector);
    v.f(s.mc.sector_msb);
    v.f(s.mc.sector_lsb);
    v.bytes(s.mc.data, sizeof s.mc.data);
    v.f(s.mc.data_idx);
    v.f(s.mc.checksum);
    v.f(s.mc.flag);
    card_record(v, s.mc_slots[0]);
    card_record(v, s.mc_slots[1]);
    v.f(s.active_device);
    v.mark();
    v.f(s.g_sio_timing_active);
    v.f(s.sio_shift_active);
    v.f(s.sio_shift_byte);
    v.f(s.sio_shift_remaining);
    v.f(s.sio_tx_buffered);
    v.f(s.sio_tx_buffer);
    v.f(s.sio_shift_ack_irq_en);
    v.f(s.sio_tx_buffer_ack_irq_en);
    v.f(s.sio_pending_ack);
    v.f(s.sio_ack_remaining);
    v.f(s.sio_pending_ack_irq_en);
    v.f(s.sio_bus_owner);
    v.f(s.sio_bus_byte_index);
    v.f(s.sio_irq_pending);
    v.f(s.sio_irq_countdown);
    v.f(s.sio_ack_visible_reads);
    v.mark();
    v.f(s.sio_irq_pending_source);
    v.f(s.sio_irq_pending_slot);
    v.f(s.sio_irq_pending_delay);
    v.f(s.sio_irq_pending_mc_state);
    v.f(s.sio_irq_pending_byte_seq);
    // The lengths are sums of the fields before them: the 12 map bytes and two pairs of rumble
    // bytes below take 547 to 563. Adding or resizing a field above a stop would break that
    // layout.
    if (v.stop(kLen547)) return;
    v.bytes(&s.pad_rumble_map[0][0], 12);
    v.bytes(s.pad_rumble_small, 2);
    v.bytes(s.pad_rumble_large, 2);
    if (v.stop(kLen563)) return;
    v.f(s.pad_jogcon_last_steering[0]);
    v.f(s.pad_jogcon_last_steering[1]);
    v.bytes(s.pad_jogcon_motor_command, 2);
    if (v.stop(kLen567)) return;
    v.bytes(s.analog_mode_locked, 2);
    v.bytes(s.pad_analog_device, 2);
    if (v.stop(kLen571)) return;
    v.bytes(s.pad_device_kind, 2);
    v.bytes(s.mouse_buttons, 2);
    for (int p = 0; p < 2; ++p)
        for (int k = 0; k < 3; ++k) v.f(s.guncon_data[p][k]);
    for (int p = 0; p < 2; ++p) {
        v.f(s.mouse_pressed[p]);
        v.f(s.mouse_press_cycle[p][0]);
        v.f(s.mouse_press_cycle[p][1]);
        v.f(s.mouse_motion[p][0]);
        v.f(s.mouse_motion[p][1]);
    }
    // The tail of the response buffer, bytes 8 to 33, which only the 655-byte layout carries.
    v.bytes(s.pad_response + 8, 26);
    v.mark();
}

// One card machine that the protocol can continue from.
bool card_machine_ok(const McSlotState& m) {
    if (m.state < 0 || m.state > 22 || m.data_idx < 0 || m.data_idx > 128) return false;
    // An index of 128 means the data has run out, which is valid except in the three states that
    // would go on to use the index. State 11 with 128 passes, while state 10 with 128 is refused.
    const bool indexing = m.state == 10 || m.state == 13 || m.state == 14;
    return !indexing || m.data_idx < 128;
}

bool flag01(int32_t v) { return v == 0 || v == 1; }

bool pad_type_ok(uint8_t t) { return t <= SIO_PAD_NEGCON; }

bool type_req_ok(uint8_t t) { return pad_type_ok(t) || t == SIO_PAD_REQ_NONE || t == SIO_PAD_REQ_TOGGLE; }

// Every index and state field a continuing port would act on.
bool staged_ok(const SioState& s) {
    if (!sio_port_ok(s.selected_slot) || !sio_port_ok(s.mc_slot)) return false;
    if (s.active_device < 0 || s.active_device > 2) return false;
    if (s.pad_state < 0 || s.pad_state > 2) return false;
    // The index may equal the length, which is a response that has been sent completely.
    if (s.pad_response_len > sizeof s.pad_response || s.pad_response_idx > s.pad_response_len) return false;
    if (s.pad_connected > 3) return false;
    for (int p = 0; p < 2; ++p) {
        if (!pad_type_ok(s.pad_analog[p]) || !type_req_ok(s.pad_type_req[p])) return false;
        if (s.pad_in_config[p] > 1) return false;
    }
    if (!card_machine_ok(s.mc) || !card_machine_ok(s.mc_slots[0]) || !card_machine_ok(s.mc_slots[1])) return false;
    if (!flag01(s.g_sio_timing_active) || !flag01(s.sio_shift_active) || !flag01(s.sio_tx_buffered) ||
        !flag01(s.sio_pending_ack) || !flag01(s.sio_irq_pending) || !flag01(s.sio_shift_ack_irq_en) ||
        !flag01(s.sio_tx_buffer_ack_irq_en) || !flag01(s.sio_pending_ack_irq_en))
        return false;
    if (s.sio_shift_remaining < 0 || s.sio_shift_remaining > (int32_t)PSX_SIO_BYTE_CYCLES) return false;
    // One ceiling serves both kinds of ACK, since the block does not say whether the byte was
    // paced or answered synchronously.
    if (s.sio_ack_remaining < 0 || s.sio_ack_remaining > (int32_t)PSX_SIO_SYNC_ACK_CYCLES) return false;
    // The buffer only fills behind a shifting byte, and pacing runs while
    // anything is in flight.
    if (s.sio_tx_buffered && !s.sio_shift_active) return false;
    if ((s.sio_shift_active || s.sio_pending_ack) && !s.g_sio_timing_active) return false;
    if (s.sio_bus_owner < 0 || s.sio_bus_owner > 3) return false;
    // ack_complete and irq_tick show an ACK for two status reads, so a larger count cannot come
    // from a running port.
    if (s.sio_irq_countdown < 0 || s.sio_ack_visible_reads < 0 || s.sio_ack_visible_reads > 2) return false;
    return true;
}

// Reads a block into `s` (a copy of the live port) with the defaults and
// clean-ups of its layout; false when it does not parse or fails a check.
bool stage(const uint8_t* data, size_t length, SioState& s) {
    if (!data || !accepted(length)) return false;
    if (!g_psx_render_pass_active)
        for (int p = 0; p < 2; ++p) {
            PadInputHistory& h = s.pad_input_history[p];
            std::memset(h.presses, 0, sizeof h.presses);
            // The generation changes so that readers notice the cleared history. It skips 0 when
            // it wraps: 0xFFFFFFFF is followed by 1.
            h.generation = h.generation == 0xFFFFFFFFu ? 1 : h.generation + 1;
            // The buttons are not in the block, so this is the complement of the live port's
            // value.
            h.last_pressed = (uint16_t)~s.pad_buttons[p];
        }
    // Set before the read, because shorter blocks carry no mouse or light-gun fields and would
    // otherwise keep the live port's. A 655-byte block overwrites these defaults.
    for (int p = 0; p < 2; ++p) {
        std::memset(s.mouse_motion[p], 0, sizeof s.mouse_motion[p]);
        std::memset(s.mouse_press_cycle[p], 0, sizeof s.mouse_press_cycle[p]);
        s.mouse_pressed[p] = 0;
        s.mouse_buttons[p] = 0;
        s.guncon_data[p][0] = 0xFFFF;
        s.guncon_data[p][1] = 1;
        s.guncon_data[p][2] = 10;
    }
    Reader r{psx_snap_reader(data, length), (uint32_t)length};
    sio_snap_fields(r, s);
    // Besides read failures, this refuses a block whose fields do not add up to its length.
    if (r.c.failed || r.c.count != length) return false;

    const int sel = s.selected_slot;
    // Derived, as the block does not store it: with the pads swapped, slot 0 maps to logical pad
    // 1. An invalid slot gives -1 here and is refused by staged_ok.
    s.pad_active_logical = sio_port_ok(sel) ? (s.sio_pads_swapped ? sel ^ 1 : sel) : -1;
    // Older blocks hold only eight response bytes, so a longer response could not be continued.
    // The pad exchange is set back to idle instead of refusing the block.
    if (s.pad_response_len > sizeof s.pad_response || (length != kLen && s.pad_response_len > 8)) {
        s.pad_state = 0;
        s.pad_response_len = 0;
        s.pad_response_idx = 0;
        s.pad_current_cmd = 0;
    }
    // The trace sequence has no field of its own and resumes from the number recorded with the
    // last pending interrupt.
    s.sio_trace_seq = s.sio_irq_pending_byte_seq;
    for (int p = 0; p < 2; ++p) {
        // From here on, fields that this layout did not reach still hold the live port's values
        // and need a defined one.
        if (length == kLen547) {
            static const uint8_t kMap[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
            std::memcpy(s.pad_rumble_map[p], kMap, 6);
            s.pad_rumble_small[p] = s.pad_rumble_large[p] = 0;
        }
        if (length == kLen547 || length == kLen563) {
            s.pad_jogcon_last_steering[p] = 0;
            s.pad_jogcon_motor_command[p] = 0;
            s.pad_jogcon_motor_strength[p] = 0;
        }
        if (length == kLen547 || length == kLen563 || length == kLen567) {
            s.analog_mode_locked[p] = 0;
            // Without a stored value, the analog device follows from the pad type: 2 for a JogCon,
            // 1 for anything else.
            s.pad_analog_device[p] = s.pad_analog[p] == SIO_PAD_JOGCON ? 2 : 1;
        } else {
            s.analog_mode_locked[p] = s.analog_mode_locked[p] ? 1 : 0;
            if (s.pad_analog_device[p] != 2) s.pad_analog_device[p] = 1;
        }
        // Clean-up for kinds read from the block. Shorter blocks carry none, and the staged copy
        // keeps the live port's kind.
        if (length == kLen && s.pad_device_kind[p] != SIO_DEVICE_MOUSE && s.pad_device_kind[p] != SIO_DEVICE_GUNCON)
            s.pad_device_kind[p] = SIO_DEVICE_STANDARD;
    }
    return staged_ok(s);
}

// The staging copy: the port is a few kilobytes, kept off the stack.
SioState s_staged;

}  // namespace

unsigned sio_snapshot_bytes(void) {
    // Runs the field list against a counting cursor, so the size comes from the same code that
    // writes the block.
    Writer w{psx_snap_counter()};
    sio_snap_fields(w, static_cast<const SioState&>(g_sio));
    return w.c.count;
}

int sio_snapshot_write(uint8_t* buffer) {
    if (!buffer) return 0;
    // The buffer has to hold kLen bytes. The writer's stop is false throughout, so the newest
    // layout is the one written.
    Writer w{psx_snap_writer(buffer, kLen)};
    sio_snap_fields(w, static_cast<const SioState&>(g_sio));
    return w.c.failed ? 0 : 1;
}

void sio_snapshot_section_ends(SioSnapshotSections* out) {
    if (!out) return;
    Writer w{psx_snap_counter()};
    sio_snap_fields(w, static_cast<const SioState&>(g_sio));
    // The ends are running byte offsets from the start of the block, and the last one equals the
    // total size.
    std::memcpy(out->end, w.sections, sizeof out->end);
}

int sio_snapshot_validate(const uint8_t* data, size_t length) {
    // Copied afresh for each call, because stage changes the copy even when it ends up refusing
    // the block.
    s_staged = g_sio;
    return stage(data, length, s_staged) ? 1 : 0;
}

int sio_snapshot_read(const uint8_t* data, size_t length) {
    s_staged = g_sio;
    if (!stage(data, length, s_staged)) return 0;
    // The port changes in this single assignment. Fields outside the block, such as the
    // diagnostics and host settings, come along unchanged from the copy made above.
    g_sio = s_staged;
    // A restored shift, ACK or countdown may fall before the clock's deadline.
    if (!psx_in_device_service) psx_devices_recompute_deadline();
    return 1;
}
