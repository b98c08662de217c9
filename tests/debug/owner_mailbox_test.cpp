// The mailbox between the I/O thread and the emulation thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "psx_owner_mailbox.h"

using namespace morvek::diagnostics;

namespace {

TEST(OwnerMailbox, AnswersOneRequestAndRefusesTheRest) {
    OwnerMailbox box(OwnerMailboxOptions::psx());
    std::atomic<bool> done{false};
    MailboxResult first;
    std::thread caller([&] {
        first = box.call("hello", 5000);
        done = true;
    });
    while (!box.pending()) std::this_thread::yield();
    // A second caller while one is posted is told busy, never queued.
    EXPECT_EQ(box.call("second", 100).status, MAILBOX_BUSY);
    EXPECT_TRUE(box.poll([](const std::string& req, MailboxReply& reply) {
        const std::string line = "got " + req;
        reply.append_line(line.data(), line.size());
    }));
    caller.join();
    EXPECT_EQ(first.status, MAILBOX_ANSWERED);
    EXPECT_EQ(first.reply, "got hello\n");
    EXPECT_FALSE(box.poll([](const std::string&, MailboxReply&) { FAIL() << "nothing posted"; }));
    EXPECT_EQ(box.call(std::string(8192, 'x'), 100).status, MAILBOX_TOO_LONG);
    EXPECT_EQ(box.call(std::string(8191, 'x'), 1).status, MAILBOX_TIMED_OUT);
    // The timed-out request was never taken, so it is gone and never runs.
    EXPECT_FALSE(box.pending());
    EXPECT_FALSE(box.poll([](const std::string&, MailboxReply&) { FAIL() << "abandoned request ran"; }));
}

TEST(OwnerMailbox, StopEndsAWaitAndAThrowingHandlerAnswersNoAnswer) {
    OwnerMailbox box(OwnerMailboxOptions::psx());
    MailboxResult r;
    std::thread caller([&] { r = box.call("x", 0); });
    while (!box.pending()) std::this_thread::yield();
    EXPECT_TRUE(box.poll([](const std::string&, MailboxReply&) { throw 1; }));
    caller.join();
    EXPECT_EQ(r.status, MAILBOX_NO_ANSWER);

    std::thread waiter([&] { r = box.call("y", 0); });
    while (!box.pending()) std::this_thread::yield();
    box.stop();
    waiter.join();
    EXPECT_EQ(r.status, MAILBOX_STOPPED);
    EXPECT_EQ(box.call("z", 10).status, MAILBOX_STOPPED);
}

// The owner answers and stops at once (a quit or restart command): the
// waiting caller still gets the answer, not "stopped".
TEST(OwnerMailbox, AnAnswerMadeBeforeTheStopIsDelivered) {
    for (int round = 0; round < 50; ++round) {
        OwnerMailbox box(OwnerMailboxOptions::psx());
        MailboxResult r;
        std::thread caller([&] { r = box.call("quit", 0); });
        while (!box.pending()) std::this_thread::yield();
        EXPECT_TRUE(box.poll([](const std::string&, MailboxReply& reply) { reply.append_line("bye", 3); }));
        box.stop();
        caller.join();
        ASSERT_EQ(r.status, MAILBOX_ANSWERED) << "round " << round;
        EXPECT_EQ(r.reply, "bye\n");
    }
}

TEST(OwnerMailbox, ReplyLinesStopAtTheLimit) {
    MailboxReply reply;
    reply.limit = 8;
    EXPECT_TRUE(reply.append_line("abc", 3));
    EXPECT_FALSE(reply.append_line("abcd", 4));  // 4 + "\n" would reach the limit
    EXPECT_TRUE(reply.overflow);
    EXPECT_EQ(reply.text, "abc\n");
    EXPECT_EQ(md_mailbox_reply_line(nullptr, "x"), 0);
    EXPECT_EQ(md_mailbox_result_status(nullptr), int(MAILBOX_NO_ANSWER));
    EXPECT_EQ(md_owner_mailbox_call(nullptr, "x", 1), nullptr);
}

}  // namespace
