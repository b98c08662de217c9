// One-slot hand-over of a text request from any thread to the thread that
// owns the state it reads (the emulation thread). A caller posts a request
// and waits with a time-out; the owner runs it when it polls and wakes the
// caller with the reply. Requests are never queued: a second caller while one
// is posted or still running is told "busy".
//
// The request record is shared by both sides, so either may give up or
// finish first. A caller that times out before the owner took the request
// removes it (it never runs); one that times out after leaves it to finish,
// and its reply is dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace morvek::diagnostics {

struct OwnerMailboxOptions {
    uint64_t request_limit;
    uint64_t reply_limit;
    static OwnerMailboxOptions psx() { return {8191u, 0x3FFFFFFu}; }
};

// The reply the owner builds for one request: whole lines, each ending in a
// line feed, bounded by the mailbox's reply limit.
struct MailboxReply {
    uint64_t limit = 0;
    bool overflow = false;
    std::string text;
    // Appends length bytes and a line feed; false (overflow set) when that
    // would pass the limit or the text is null.
    bool append_line(const char* line, uint64_t length);
    bool assign(std::string line);
};

enum MailboxStatus : uint32_t {
    MAILBOX_ANSWERED = 0,
    MAILBOX_STOPPED = 1,
    MAILBOX_BUSY = 2,
    MAILBOX_TOO_LONG = 3,
    MAILBOX_TIMED_OUT = 4,
    MAILBOX_NO_ANSWER = 5,
};

struct MailboxResult {
    uint32_t status = MAILBOX_NO_ANSWER;
    std::string reply;
    bool overflow = false;
};

class OwnerMailbox {
  public:
    explicit OwnerMailbox(OwnerMailboxOptions options);
    ~OwnerMailbox();
    OwnerMailbox(const OwnerMailbox&) = delete;
    OwnerMailbox& operator=(const OwnerMailbox&) = delete;

    // Any thread but the owner's; timeout_ms 0 waits without limit.
    MailboxResult call(std::string request, unsigned timeout_ms);
    // Owner thread: runs the posted request, if any; true when one ran. A
    // poll from inside a running handler does nothing.
    bool poll(const std::function<void(const std::string&, MailboxReply&)>& handler);
    bool pending() const;
    // Ends every wait with MAILBOX_STOPPED; later calls and polls do nothing.
    void stop();

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace morvek::diagnostics

// Plain interface over the class (null handles tolerated).
using MdOwnerMailbox = morvek::diagnostics::OwnerMailbox;
using MdMailboxResult = morvek::diagnostics::MailboxResult;
using MdMailboxReply = morvek::diagnostics::MailboxReply;

MdOwnerMailbox* md_owner_mailbox_create_psx();
void md_owner_mailbox_stop(MdOwnerMailbox* mailbox);
void md_owner_mailbox_destroy(MdOwnerMailbox* mailbox);
// 1 when a request ran; 0 for null arguments, nothing posted, or a throw.
int md_owner_mailbox_poll(MdOwnerMailbox* mailbox,
                          void (*handler)(void* user, const char* request, MdMailboxReply* reply), void* user);
// Null for null arguments or a failure; else a result the caller destroys.
MdMailboxResult* md_owner_mailbox_call(MdOwnerMailbox* mailbox, const char* request, uint32_t timeout_ms);
int md_mailbox_result_status(const MdMailboxResult* result);
const char* md_mailbox_result_data(const MdMailboxResult* result);
uint64_t md_mailbox_result_size(const MdMailboxResult* result);
void md_mailbox_result_destroy(MdMailboxResult* result);
int md_mailbox_reply_line(MdMailboxReply* reply, const char* line);
int md_mailbox_reply_overflow(const MdMailboxReply* reply);
