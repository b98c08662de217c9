/*
 * Passes one text request at a time from a calling thread to the thread that polls, and hands the
 * reply back. call() publishes a request in pending and sleeps on wake; poll() claims it, runs the
 * handler with the lock released, stores the answer and wakes the caller. Both sides hold the
 * Request through a shared_ptr, so a caller that times out can leave while the handler still runs.
 * stop() is final, since nothing here clears stopped again. The md_ functions at the end offer the
 * same operations to C callers through plain pointers.
 */
#include "psx_owner_mailbox.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

namespace morvek::diagnostics {

// lock guards pending, stopped, busy and the Request flags. poll() reads text and options without
// it, which works because neither changes once the request is published or the mailbox is built.
struct OwnerMailbox::Impl {
    struct Request {
        std::string text;
        uint32_t status = MAILBOX_NO_ANSWER;
        std::string reply;
        bool overflow = false;
        bool done = false;
        bool abandoned = false;
        bool taken = false;
    };
    OwnerMailboxOptions options;
    mutable std::mutex lock;
    std::condition_variable wake;
    std::shared_ptr<Request> pending;
    bool stopped = false;
    bool busy = false;
};

bool MailboxReply::append_line(const char* line, uint64_t length) {
    // The >= keeps one byte for the newline: with limit 10 and 4 bytes held, a line of 5 fits (4 +
    // 5 + 1) and one of 6 is refused whole. Testing text.size() first keeps the subtraction from
    // wrapping.
    if (!line || text.size() >= limit || length >= limit - text.size()) {
        overflow = true;
        return false;
    }
    try {
        text.append(line, length);
        text.push_back('\n');
    } catch (const std::bad_alloc&) {
        overflow = true;
        return false;
    }
    return true;
}

bool MailboxReply::assign(std::string line) {
    if (line.size() > limit) {
        overflow = true;
        return false;
    }
    text = std::move(line);
    return true;
}

OwnerMailbox::OwnerMailbox(OwnerMailboxOptions options) : impl_(std::make_shared<Impl>()) { impl_->options = options; }

OwnerMailbox::~OwnerMailbox() {
    stop();
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->pending.reset();
}

MailboxResult OwnerMailbox::call(std::string request, unsigned timeout_ms) {
    MailboxResult out;
    std::unique_lock<std::mutex> g(impl_->lock);
    if (impl_->stopped) {
        out.status = MAILBOX_STOPPED;
        return out;
    }
    if (request.size() > impl_->options.request_limit) {
        out.status = MAILBOX_TOO_LONG;
        return out;
    }
    // A request whose caller timed out after poll() took it still sits here until the handler
    // returns, so new callers are told busy for that long.
    if (impl_->pending) {
        out.status = MAILBOX_BUSY;
        return out;
    }
    auto req = std::make_shared<Impl::Request>();
    req->text = std::move(request);
    impl_->pending = req;
    auto finished = [&] { return req->done || impl_->stopped; };
    if (timeout_ms == 0) {
        impl_->wake.wait(g, finished);
    } else {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        if (!impl_->wake.wait_until(g, deadline, finished)) {
            req->abandoned = true;
            // An untaken request is withdrawn, so poll() never runs a command nobody waits for.
            if (!req->taken && impl_->pending == req) impl_->pending.reset();
            out.status = MAILBOX_TIMED_OUT;
            return out;
        }
    }
    // An answer made before the stop is still the caller's: a command that
    // ends the session (quit, restart) gets its reply.
    if (!req->done) {
        out.status = MAILBOX_STOPPED;
        return out;
    }
    out.status = req->status;
    out.reply = std::move(req->reply);
    out.overflow = req->overflow;
    return out;
}

bool OwnerMailbox::poll(const std::function<void(const std::string&, MailboxReply&)>& handler) {
    std::shared_ptr<Impl::Request> req;
    {
        std::lock_guard<std::mutex> g(impl_->lock);
        // busy turns away a second poll(), including one made from inside the handler.
        if (impl_->stopped || impl_->busy || !impl_->pending) return false;
        req = impl_->pending;
        req->taken = true;
        impl_->busy = true;
    }
    MailboxReply reply;
    reply.limit = impl_->options.reply_limit;
    uint32_t status = MAILBOX_ANSWERED;
    try {
        handler(req->text, reply);
    } catch (...) { status = MAILBOX_NO_ANSWER; }
    {
        std::lock_guard<std::mutex> g(impl_->lock);
        // A late answer is dropped, because its caller has already returned. After a throwing
        // handler the text written so far is still delivered, with MAILBOX_NO_ANSWER as its
        // status.
        if (!req->abandoned && !impl_->stopped) {
            req->reply = std::move(reply.text);
            req->overflow = reply.overflow;
            req->status = status;
            req->done = true;
        }
        if (impl_->pending == req) impl_->pending.reset();
        impl_->busy = false;
    }
    impl_->wake.notify_all();
    return true;
}

bool OwnerMailbox::pending() const {
    std::lock_guard<std::mutex> g(impl_->lock);
    return !impl_->stopped && impl_->pending != nullptr;
}

void OwnerMailbox::stop() {
    {
        std::lock_guard<std::mutex> g(impl_->lock);
        impl_->stopped = true;
    }
    impl_->wake.notify_all();
}

}  // namespace morvek::diagnostics

using namespace morvek::diagnostics;

MdOwnerMailbox* md_owner_mailbox_create_psx() { return new (std::nothrow) OwnerMailbox(OwnerMailboxOptions::psx()); }

void md_owner_mailbox_stop(MdOwnerMailbox* mailbox) {
    if (mailbox) mailbox->stop();
}

void md_owner_mailbox_destroy(MdOwnerMailbox* mailbox) { delete mailbox; }

int md_owner_mailbox_poll(MdOwnerMailbox* mailbox, void (*handler)(void*, const char*, MdMailboxReply*), void* user) {
    // The request text and the reply pointer live only for the duration of the handler call, so
    // the handler must not keep either.
    if (!mailbox || !handler) return 0;
    try {
        return mailbox->poll(
                   [&](const std::string& request, MailboxReply& reply) { handler(user, request.c_str(), &reply); })
                   ? 1
                   : 0;
    } catch (...) { return 0; }
}

MdMailboxResult* md_owner_mailbox_call(MdOwnerMailbox* mailbox, const char* request, uint32_t timeout_ms) {
    if (!mailbox || !request) return nullptr;
    try {
        // The caller owns this result and frees it with md_mailbox_result_destroy. The pointer
        // from md_mailbox_result_data dies with it.
        return new MailboxResult(mailbox->call(std::string(request), timeout_ms));
    } catch (...) { return nullptr; }
}

int md_mailbox_result_status(const MdMailboxResult* result) {
    return result ? int(result->status) : int(MAILBOX_NO_ANSWER);
}
const char* md_mailbox_result_data(const MdMailboxResult* result) { return result ? result->reply.c_str() : ""; }
uint64_t md_mailbox_result_size(const MdMailboxResult* result) { return result ? result->reply.size() : 0; }
void md_mailbox_result_destroy(MdMailboxResult* result) { delete result; }

int md_mailbox_reply_line(MdMailboxReply* reply, const char* line) {
    if (!reply || !line) return 0;
    return reply->append_line(line, std::strlen(line)) ? 1 : 0;
}

int md_mailbox_reply_overflow(const MdMailboxReply* reply) { return reply && reply->overflow ? 1 : 0; }
