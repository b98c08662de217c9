// Port diagnostics: card transaction records and their outcomes, the
// hand-off tracer, the byte trace and interrupt rings, counters, the card
// read summary and the data-write watch.
#include "card_scripts.h"
#include "psx_bus_hooks.h"
#include "psx_debug.h"
#include "psx_memory.h"

namespace {

using namespace cardtest;
using namespace siotest;

using SioDiag = CardPortTest;

// The index names the slot to be written next. Adding the ring size less one before the modulo
// steps back one slot without going below zero: index 0 gives the last slot. The result refers to
// the port's own ring and is not a copy.
const SioCardTxn& last_txn() {
    const SioCardTxn* ring = nullptr;
    uint32_t idx = 0;
    sio_get_card_txns(&ring, &idx, nullptr);
    return ring[(idx + SIO_TXN_RING - 1) % SIO_TXN_RING];
}

// The return value is a running total, not the number of entries held, and null is accepted for
// outputs that are not wanted.
uint32_t txn_count() { return sio_get_card_txns(nullptr, nullptr, nullptr); }

TEST_F(SioDiag, TransactionOutcomes) {
    struct Row {
        const char* name;
        std::function<void()> run;
        uint8_t outcome, command, state_at_close;
        // -1 where the transaction ended before the card had a sector number, as after two or
        // three bytes.
        int16_t sector;
        uint16_t bytes;
    };
    const Bytes r = read_cmd(0);
    const uint32_t aborts0 = sio_get_mc_abort_count();
    const std::vector<Row> rows = {
        {"completed read", [] { card_transfer(read_cmd(300)); }, SIO_TXN_COMPLETE, 'R', 12, 300, 140},
        {"identify", [] { card_transfer(identify_cmd()); }, SIO_TXN_COMPLETE, 'S', 22, 0, 8},
        {"write with a bad checksum", [] { card_transfer(write_cmd(4, Bytes(128, 1), 0x33)); }, SIO_TXN_NOT_GOOD, 'W',
         18, 4, 138},
        {"unknown command",
         [] {
             // Two bytes are enough: the record is already marked as rejected when the selection
             // ends.
             card_transfer({0x81, 'Q'});
         },
         SIO_TXN_REJECTED, 'Q', 1, -1, 2},
        {"read abandoned after three bytes", [r] { card_transfer(Bytes(r.begin(), r.begin() + 3)); }, SIO_TXN_ABORTED,
         'R', 3, -1, 3},
        {"port reset mid-read",
         [r] {
             // Driven by hand because card_transfer would end with a deselect. Here the reset has
             // to close the record, 20 bytes into the sector data, so the outcome is a port reset
             // and not an abort.
             wr(kCtrl, kPollCtrl);
             for (int i = 0; i < 30; ++i) exchange_byte(r[i]);
             wr(kCtrl, kReset);
         },
         SIO_TXN_PORT_RESET, 'R', 10, 0, 30},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const uint32_t before = txn_count();
        row.run();
        // Stops the test if no record was added, as last_txn() would then return the previous
        // row's record.
        ASSERT_EQ(txn_count(), before + 1);
        const SioCardTxn& t = last_txn();
        // Numbers start at zero, so the new record's number equals the count before it.
        EXPECT_EQ(t.number, before);
        EXPECT_EQ(t.outcome, row.outcome);
        EXPECT_EQ(t.command, row.command);
        EXPECT_EQ(t.state_at_close, row.state_at_close);
        EXPECT_EQ(t.sector, row.sector);
        EXPECT_EQ(t.byte_count, row.bytes);
        EXPECT_EQ(t.acked_probes, 1);
        // The bytes of a transaction have consecutive sequence numbers: 140 bytes span first_seq
        // to first_seq + 139.
        EXPECT_EQ(t.last_seq - t.first_seq + 1, row.bytes);
        EXPECT_EQ(t.sent[0], 0x81);
        EXPECT_EQ(t.replies[0], 0xFF);
        EXPECT_EQ(sio_get_card_txn_live(), nullptr);
    }
    // Two rows break off a read, but only the port reset is counted: state 10 and the reset
    // control value below belong to that row, while the read dropped by deselecting ended in state
    // 3.
    EXPECT_EQ(sio_get_mc_abort_count() - aborts0, 1u);
    EXPECT_EQ(sio_get_mc_abort_state(), 10u);
    EXPECT_EQ(sio_get_mc_abort_ctrl(), (uint32_t)kReset);
}

TEST_F(SioDiag, AbandonedReadArmsTheHandoffTracer) {
    // Once armed the tracer stays armed for the run; entries are compared
    // from the count before this test's traffic.
    uint32_t count0 = 0;
    sio_get_card_handoff(nullptr, &count0);
    // The 0x81 written with select up arms it; the abandoned read adds kind 1.
    card_transfer({0x81, 'R', 0x00});
    EXPECT_EQ(sio_card_handoff_armed(), 1);
    // The first two calls change bit 7, the controller port's interrupt, and add kinds 3 and 2.
    // The third passes equal masks and adds nothing.
    sio_card_handoff_on_imask(0x80, 0x00);
    sio_card_handoff_on_imask(0x00, 0x80);
    sio_card_handoff_on_imask(0x80, 0x80);
    uint32_t idx = 0, count = 0;
    const CardHandoffEntry* e = sio_get_card_handoff(&idx, &count);
    std::vector<std::pair<int, int>> kinds;
    // Counts up from the total before the test and wraps each position into the ring, which works
    // as long as the test adds no more entries than the ring holds.
    for (uint32_t i = count0; i < count; ++i) {
        const CardHandoffEntry& h = e[i % SIO_CARD_HANDOFF_RING];
        kinds.push_back({h.kind, h.value});
    }
    // Kind 4 carries the byte written, 0x81 and then 0x52 ('R'). Kind 1 carries the command of the
    // read that was given up.
    const std::vector<std::pair<int, int>> expect = {{4, 0x81}, {5, 0},    {4, 0x52}, {5, 0},
                                                     {5, 0},    {1, 0x52}, {3, 0},    {2, 0}};
    EXPECT_EQ(kinds, expect);
    EXPECT_EQ(idx, count % SIO_CARD_HANDOFF_RING);
    EXPECT_EQ(sio_card_handoff_cap(), 256u);
}

TEST_F(SioDiag, LongTransactionKeepsTheFirst256BytesAndCountsAll) {
    // Probes of an absent card leave the record open and keep adding bytes.
    const MemcardSlotPath b[2] = {{nullptr, 0}, {nullptr, 0}};
    memcard_init_slots(nullptr, b);
    const uint32_t probes0 = sio_get_mc_probe_count(), acks0 = sio_get_mc_ack_count();
    wr(kCtrl, kPollCtrl);
    // All 300 bytes belong to one selection, as nothing deselects between them; that keeps the
    // record open.
    for (int i = 0; i < 300; ++i) exchange_byte(0x81);
    const SioCardTxn* live = sio_get_card_txn_live();
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->byte_count, 300);
    // Index 255 is the last byte kept, while byte_count above goes on to 300.
    EXPECT_EQ(live->sent[255], 0x81);
    EXPECT_EQ(live->acked_probes, 0);
    wr(kCtrl, 0);
    EXPECT_EQ(sio_get_mc_probe_count() - probes0, 1u);  // only the selection's first byte
    EXPECT_EQ(sio_get_mc_ack_count() - acks0, 0u);
}

TEST_F(SioDiag, TraceAndInterruptRings) {
    const uint32_t seq0 = sio_get_seq();
    const uint32_t irq0 = sio_get_irq_ring(nullptr, nullptr);
    const uint32_t reads0 = sio_get_mc_read_count(), done0 = sio_get_mc_read_done();
    const uint32_t cmds0 = sio_get_mc_cmd_count(), tx0 = sio_get_tx_writes();
    card_transfer(read_cmd(2));
    EXPECT_EQ(sio_get_seq() - seq0, 140u);
    // One less than the 140 bytes, because the last byte of a read is not acknowledged.
    EXPECT_EQ(sio_get_irq_ring(nullptr, nullptr) - irq0, 139u);
    const SioTraceEntry* tr = nullptr;
    uint32_t idx = 0;
    sio_get_trace(&tr, &idx);
    const SioTraceEntry& last = tr[(idx + SIO_TRACE_RING - 1) % SIO_TRACE_RING];
    // 0x47 is 'G', the closing byte of a good read; with it the card goes from state 12 back to 0.
    EXPECT_EQ(last.reply, 0x47);
    EXPECT_EQ(last.card_state_before, 12);
    EXPECT_EQ(last.card_state_after, 0);
    EXPECT_EQ(last.device_before, 2);
    const SioIrqEntry* irq = nullptr;
    uint32_t iidx = 0;
    sio_get_irq_ring(&irq, &iidx);
    const SioIrqEntry& li = irq[(iidx + SIO_IRQ_RING - 1) % SIO_IRQ_RING];
    EXPECT_EQ(li.source, 1);
    EXPECT_EQ(li.delay, 170);
    EXPECT_NE(li.i_stat_after & (1u << PSX_IRQ_SIO), 0u);
    EXPECT_EQ(sio_get_mc_read_count() - reads0, 1u);
    EXPECT_EQ(sio_get_mc_read_done() - done0, 1u);
    EXPECT_EQ(sio_get_mc_cmd_count() - cmds0, 1u);
    EXPECT_GE(sio_get_mc_max_state(), 12u);
    EXPECT_EQ(sio_get_last_ctrl_on_tx(), (uint32_t)(kPollCtrl | kAck));  // the driver's acknowledge stays written
    EXPECT_EQ(sio_get_tx_writes() - tx0, 140u);

    // The trace index wraps while the sequence keeps counting.
    sio_get_trace(nullptr, &idx);
    // The number of entries until the index returns to 0; one more leaves it at 1. With three
    // slots left, four bytes are processed.
    const uint32_t to_wrap = SIO_TRACE_RING - idx;
    // Hands bytes straight to the port, so the loop needs no shift time and no selection.
    for (uint32_t i = 0; i < to_wrap + 1; ++i) sio_process_byte(0x00);
    const uint32_t seq = sio_get_trace(nullptr, &idx);
    EXPECT_EQ(idx, 1u);
    EXPECT_EQ(seq - seq0, 140u + to_wrap + 1);
}

TEST_F(SioDiag, ReadSummaryAndDataWriteWatch) {
    card_read_summary_reset();
    const Bytes r = read_cmd(0);
    wr(kCtrl, kPollCtrl);
    // Ten bytes of command and header come first, so the twelfth byte is the second data byte,
    // 'C'.
    for (int i = 0; i < 12; ++i) exchange_byte(r[i]);  // two data bytes read: 'M', 'C'
    EXPECT_EQ(g_card_data_write_armed, 1);
    ASSERT_NE(g_psx_bus_observers.card_watch.data_write_check, nullptr);
    const uint32_t w0 = card_data_writes_get(nullptr);
    EXPECT_EQ(g_psx_bus_observers.card_watch.data_write_check(0x1234, 0x00, 1), 0);  // another byte
    // Matches because 'C' is the data byte read last. The match records the store, then disarms
    // the watch and removes its hook, so it works once per arming.
    EXPECT_EQ(g_psx_bus_observers.card_watch.data_write_check(0x1235, 'C', 1), 1);
    const CardDataWriteEntry* ring = nullptr;
    ASSERT_EQ(card_data_writes_get(&ring), w0 + 1);
    const CardDataWriteEntry& e = ring[w0 % CARD_DATA_WRITE_RING];
    EXPECT_EQ(e.ram_offset, 0x1235u);
    EXPECT_EQ(e.card_state, 10);
    EXPECT_EQ(e.data_index, 2);
    EXPECT_EQ(g_card_data_write_armed, 0);
    EXPECT_EQ(g_psx_bus_observers.card_watch.data_write_check, nullptr);  // stores pay nothing again
    // The read is finished so that it enters the summary as a complete one with 128 data bytes.
    for (size_t i = 12; i < r.size(); ++i) exchange_byte(r[i]);
    wr(kCtrl, 0);
    // Flag and hook are cleared by hand so the reads below start with the watch off, whatever the
    // rest of this read did to it.
    g_card_data_write_armed = 0;
    psx_bus_attach_card_watch(nullptr);

    for (int k = 0; k < 40; ++k) card_transfer(read_cmd((uint16_t)k));
    const CardReadSummaryEntry* s = nullptr;
    uint32_t seen = 0;
    EXPECT_EQ(card_read_summary_get(&s, &seen), CARD_READ_SUMMARY_CAP);
    // The first read and the 40 above are all counted, but the list keeps only the earliest ones
    // up to its cap.
    EXPECT_EQ(seen, 41u);
    EXPECT_EQ(s[0].sector, 0);
    EXPECT_EQ(s[0].first_data[0], 'M');
    EXPECT_EQ(s[0].command, 'R');
    EXPECT_EQ(s[0].data_index, 128);
    // Entry 0 is the read made before the loop, so entry n holds sector n - 1.
    EXPECT_EQ(s[31].sector, 30);
    card_read_summary_reset();
    EXPECT_EQ(card_read_summary_get(nullptr, nullptr), 0u);
}

}  // namespace
