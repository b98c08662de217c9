// The account: the hashes, the URL, the browser opener, and every job against
// a scripted HTTP server on 127.0.0.1. Each job runs in a child process of
// its own (the account is one per process, as in the program).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mnet_account.h"
#include "mnet_services.h"

namespace fs = std::filesystem;

namespace {

// Two lowercase digits a byte, leading zero kept (0x0A gives "0a"); b has room for those and the
// terminator.
std::string hex(const uint8_t* d, size_t n) {
    char b[3];
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", d[i]);
        s += b;
    }
    return s;
}

// Answers each POST with what `answer(path, body)` gives: {status, body}.
struct AuthServer {
    using Answer = std::function<std::pair<int, std::string>(const std::string&, const std::string&)>;
    int fd = -1;
    int port = 0;
    std::thread t;
    std::atomic<bool> stop{false};
    std::mutex m;
    // The path and the whole raw request, headers included. The server's thread appends while the
    // test reads, so both sides take m.
    std::vector<std::pair<std::string, std::string>> seen;
    // Runs on the server's thread, not on the test's.
    Answer answer;
    explicit AuthServer(Answer a) : answer(std::move(a)) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel choose a free port, which getsockname then reads back, so
        // parallel runs don't collide.
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t n = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &n);
        port = ntohs(addr.sin_port);
        listen(fd, 8);
        // Makes accept give up every 100 ms so that run can notice `stop`; otherwise the
        // destructor's join could wait forever.
        timeval tv{0, 100000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // Started last, when the socket is listening and every member it uses is ready.
        t = std::thread([this] { run(); });
    }
    ~AuthServer() {
        stop = true;
        // Joined before the close, so the descriptor isn't pulled from under a thread still in
        // accept.
        t.join();
        close(fd);
    }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(port) + "/ws"; }
    void run() {
        while (!stop) {
            const int c = accept(fd, nullptr, nullptr);
            if (c < 0) continue;
            std::string req;
            char buf[4096];
            // Stays npos until the blank line that ends the headers has arrived, since the total
            // length isn't known before that.
            size_t need = std::string::npos;
            while (true) {
                const ssize_t k = recv(c, buf, sizeof buf, 0);
                if (k <= 0) break;
                req.append(buf, size_t(k));
                const size_t split = req.find("\r\n\r\n");
                if (split != std::string::npos && need == std::string::npos) {
                    const size_t cl = req.find("Content-Length: ");
                    // 16 is the length of "Content-Length: ", and stoul stops at the line's end.
                    // With the headers ending at offset 120 and a body of 30 bytes, need is 120 +
                    // 4 + 30 = 154.
                    need = split + 4 + (cl == std::string::npos ? 0 : std::stoul(req.substr(cl + 16)));
                }
                if (need != std::string::npos && req.size() >= need) break;
            }
            const size_t sp = req.find(' ');
            // The text between the first two spaces: "POST /auth/session HTTP/1.1" gives
            // "/auth/session".
            const std::string path = req.substr(sp + 1, req.find(' ', sp + 1) - sp - 1);
            const size_t split = req.find("\r\n\r\n");
            const std::string body = split == std::string::npos ? "" : req.substr(split + 4);
            {
                // Recorded before the reply is sent, so a client that has its answer is already
                // counted. The lock is released before `answer` runs.
                std::lock_guard<std::mutex> g(m);
                seen.push_back({path, req});
            }
            const auto [status, reply] = answer(path, body);
            const std::string out = "HTTP/1.1 " + std::to_string(status) +
                                    " X\r\nContent-Length: " + std::to_string(reply.size()) +
                                    "\r\nConnection: close\r\n\r\n" + reply;
            // MSG_NOSIGNAL turns a client that hung up into an error return; a SIGPIPE would end
            // the whole test process.
            send(c, out.data(), out.size(), MSG_NOSIGNAL);
            close(c);
        }
    }
    int count(const std::string& path) {
        std::lock_guard<std::mutex> g(m);
        int n = 0;
        for (auto& s : seen) n += s.first == path;
        return n;
    }
    // Searches the bytes as sent, so JSON text has to be given in its escaped form.
    bool any_carries(const std::string& text) {
        std::lock_guard<std::mutex> g(m);
        for (auto& s : seen)
            if (s.second.find(text) != std::string::npos) return true;
        return false;
    }
};

// Waits are noted here rather than slept, which keeps retries and long polling quick and lets a
// test check their lengths.
std::vector<int> g_sleeps;
void record_sleep(int ms) { g_sleeps.push_back(ms); }

// A folder of the test's own (one per test), private, with a stand-in browser on the PATH.
struct Home {
    fs::path dir;
    // Runs in the parent and again in each child, so its steps have to work on a folder that
    // already exists.
    Home() {
        // A child re-runs the test: it takes the parent's folder from the environment.
        if (!std::getenv("KV_ACCOUNT_HOME")) setenv("KV_ACCOUNT_HOME", std::to_string(getpid()).c_str(), 1);
        dir = fs::temp_directory_path() / (std::string("kv_account_") + std::getenv("KV_ACCOUNT_HOME"));
        fs::create_directories(dir / "bin");
        chmod(dir.c_str(), 0700);
        // The temporary stream closes at the end of this statement, so the script is complete
        // before chmod makes it executable.
        std::ofstream(dir / "bin" / "xdg-open") << "#!/bin/sh\nexit 0\n";
        chmod((dir / "bin" / "xdg-open").c_str(), 0755);
        setenv("PATH", ((dir / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
        mnet_account_set_secret_path((dir / "netplay_secret").c_str());
        mnet_svc_set_sleep(record_sleep);
    }
    fs::path secret() const { return dir / "netplay_secret"; }
};

const char* const kSecret = "s3cr3t-value-0123456789";

// A failed gtest assertion inside a child wouldn't reach the parent, so a failure becomes an exit
// code. ExitedWithCode(0) then rejects it, and the number tells which check failed.
#define CHILD_CHECK(cond, code)                                      \
    do {                                                             \
        if (!(cond)) {                                               \
            std::fprintf(stderr, "child check failed: %s\n", #cond); \
            std::exit(code);                                         \
        }                                                            \
    } while (0)

}  // namespace

TEST(Account, HashesUrlsAndTheBrowserOpener) {
    uint8_t d[32];
    mnet_sha256_compute("abc", 3, d);
    EXPECT_EQ(hex(d, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The last row's key is 131 bytes, longer than SHA-256's 64-byte block, so it covers the case
    // where HMAC hashes the key first.
    struct Hmac {
        std::string key, msg, mac;
    } rows[] = {
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const Hmac& r : rows) {
        mnet_hmac_sha256(r.key.data(), r.key.size(), r.msg.data(), r.msg.size(), d);
        EXPECT_EQ(hex(d, 32), r.mac) << r.msg;
    }

    // The rows fix the defaults: port 8765 when none is given, TLS only for wss, no scheme read as
    // plain, and IPv6 brackets kept in the host.
    struct Url {
        const char* url;
        const char* host;
        int port, tls;
    } urls[] = {
        {"wss://h:9000/ws", "h", 9000, 1},        {"ws://[::1]/ws", "[::1]", 8765, 0},
        {"ws://[::1]:7000", "[::1]", 7000, 0},    {"lobby.example:81", "lobby.example", 81, 0},
        {"ws://127.0.0.1", "127.0.0.1", 8765, 0},
    };
    for (const Url& u : urls) {
        MNetAccountUrl out;
        ASSERT_EQ(mnet_account_parse_url(u.url, &out), 0) << u.url;
        EXPECT_STREQ(out.host, u.host) << u.url;
        EXPECT_EQ(out.port, u.port) << u.url;
        EXPECT_EQ(out.tls, u.tls) << u.url;
    }
    // A refusal is both a 0 return and a message, so stderr is captured around the two calls.
    testing::internal::CaptureStderr();
    EXPECT_EQ(mnet_open_url("file:///etc/passwd"), 0);
    EXPECT_EQ(mnet_open_url("javascript:alert(1)"), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("refusing to open a non-http(s) URL"), std::string::npos);
}

TEST(Account, ABrowserSignInStoresTheSecretPrivatelyAndARestartSignsInFromIt) {
    // Each child starts the binary afresh and runs this test up to its own EXPECT_EXIT. That
    // avoids forking with the server's thread alive, and it gives the child its own server, port
    // and counters; only the folder is shared.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Home home;
    // The first two polls get 202 (still waiting) and the third gets 200, hence the count of 3
    // below.
    int polls = 0;
    AuthServer server([&](const std::string& path, const std::string& body) -> std::pair<int, std::string> {
        if (path == "/auth/discord/start") return {200, "{\"url\":\"http://127.0.0.1/signin\",\"code\":\"C1\"}"};
        if (path == "/auth/discord/poll")
            return ++polls <= 2 ? std::pair<int, std::string>{202, "{}"}
                                : std::pair<int, std::string>{
                                      200, std::string("{\"session\":\"T1\",\"handle\":\"Ann\",\"discord_username\":"
                                                       "\"ann#1\",\"netplay_secret\":\"") +
                                               kSecret + "\",\"player_id\":\"p\\\"7\"}"};
        if (path == "/auth/challenge") return {200, "{\"nonce\":\"N9\"}"};
        if (path == "/auth/session") {
            // Works out the expected proof from the secret and the nonce, so T2 is given only to a
            // client that holds the secret without sending it.
            const std::string proof = mnet_account_proof(kSecret, "N9");
            return body.find(proof) != std::string::npos ? std::pair<int, std::string>{200,
                                                                                       "{\"session\":\"T2\","
                                                                                       "\"handle\":\"Ann\"}"}
                                                         : std::pair<int, std::string>{401, "{}"};
        }
        return {404, "{}"};
    });
    // The browser sign-in. The stored line is the player id with its JSON escape undone, a space
    // and the secret, in a file only the owner can read or write. No request may contain the
    // secret itself.
    EXPECT_EXIT(
        {
            CHILD_CHECK(mnet_account_init(server.url().c_str()) == 0, 2);
            CHILD_CHECK(mnet_account_login_begin() == 0, 3);
            mnet_account_wait();
            CHILD_CHECK(mnet_account_state() == 2, 4);
            CHILD_CHECK(mnet_account_session() == "T1", 5);
            CHILD_CHECK(server.count("/auth/discord/poll") == 3, 6);
            struct stat st {};
            CHILD_CHECK(stat(home.secret().c_str(), &st) == 0 && (st.st_mode & 0777) == 0600, 7);
            std::ifstream f(home.secret());
            std::string line;
            std::getline(f, line);
            CHILD_CHECK(line == std::string("p\"7 ") + kSecret, 8);
            CHILD_CHECK(!server.any_carries(kSecret), 9);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    // The next child signs in from the file the first one left, so there is no point going on
    // without it.
    ASSERT_TRUE(fs::exists(home.secret()));
    // A new process with nothing in memory. T2 comes only from /auth/session, so getting it shows
    // that the stored secret was used and no browser sign-in took place.
    EXPECT_EXIT(
        {
            mnet_account_init(server.url().c_str());
            mnet_account_pump();
            mnet_account_wait();
            CHILD_CHECK(mnet_account_state() == 2, 2);
            CHILD_CHECK(mnet_account_session() == "T2", 3);
            CHILD_CHECK(!server.any_carries(kSecret), 4);
            CHILD_CHECK(server.any_carries("\"player_id\":\"p\\\"7\""), 5);  // sent escaped
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    // Only the parent gets here, as the children exit inside their statements; removing the folder
    // earlier would take the secret from the second child.
    fs::remove_all(home.dir);
    unsetenv("KV_ACCOUNT_HOME");
}

// A FIFO where the secret is kept is refused, never waited on: the start
// goes on signed out.
TEST(Account, ASecretFileThatIsAFifoIsNotWaitedOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Home home;
    // If the read blocks, SIGALRM kills the child. Death by signal isn't exit code 0, so the test
    // fails instead of hanging. EEXIST accepts a FIFO left by an earlier run.
    EXPECT_EXIT(
        {
            CHILD_CHECK(mkfifo(home.secret().c_str(), 0600) == 0 || errno == EEXIST, 4);
            alarm(10);  // a read that waits on the FIFO ends here
            CHILD_CHECK(mnet_account_init("ws://127.0.0.1:9/") == 0, 2);
            CHILD_CHECK(mnet_account_state() != 2, 3);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    fs::remove_all(home.dir);
    unsetenv("KV_ACCOUNT_HOME");
}

TEST(Account, TheServerForgettingTheSignInDeletesItAndASilentServerKeepsIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Home home;
    { std::ofstream(home.secret()) << "p7 " << kSecret << "\n"; }
    // Answers 404 to every path, the challenge included: a server that no longer knows this
    // player.
    AuthServer gone([](const std::string&, const std::string&) { return std::pair<int, std::string>{404, "{}"}; });
    // A definite refusal ends signed out (state 0) with the file gone, unlike the unreachable
    // server below, which ends in state 3 with the file kept.
    EXPECT_EXIT(
        {
            mnet_account_init(gone.url().c_str());
            mnet_account_pump();
            mnet_account_wait();
            CHILD_CHECK(mnet_account_state() == 0, 2);
            CHILD_CHECK(!fs::exists(home.secret()), 3);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    { std::ofstream(home.secret()) << "p7 " << kSecret << "\n"; }
    // Needs the secret written again just above, since the first child deleted it. The two
    // recorded waits, 250 and 750 ms, are the retries before giving up; g_sleeps holds nothing
    // else because the child began with it empty.
    EXPECT_EXIT(
        {
            mnet_account_init("ws://127.0.0.1:1/ws");  // nothing listens there
            mnet_account_pump();
            mnet_account_wait();
            CHILD_CHECK(mnet_account_state() == 3, 2);
            CHILD_CHECK(fs::exists(home.secret()), 3);
            CHILD_CHECK(g_sleeps == std::vector<int>({250, 750}), 4);
            CHILD_CHECK(mnet_account_error().find("Your sign-in is saved") != std::string::npos, 5);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    fs::remove_all(home.dir);
    unsetenv("KV_ACCOUNT_HOME");
}

TEST(Account, ABrowserThatNeverFinishesEndsAfterOneHundredFiftyPolls) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Home home;
    // Starts the sign-in normally, then says 202 to every poll, so only the client's own limit can
    // end the job.
    AuthServer server([](const std::string& path, const std::string&) -> std::pair<int, std::string> {
        if (path == "/auth/discord/start") return {200, "{\"url\":\"https://127.0.0.1/x\",\"code\":\"C\"}"};
        return {202, "{}"};
    });
    // Exactly 150 polls are expected. They finish quickly because the waits between them are
    // recorded, not slept.
    EXPECT_EXIT(
        {
            mnet_account_init(server.url().c_str());
            mnet_account_login_begin();
            mnet_account_wait();
            CHILD_CHECK(mnet_account_state() == 3, 2);
            CHILD_CHECK(mnet_account_error() == "Discord did not answer in time. Press Retry.", 3);
            CHILD_CHECK(server.count("/auth/discord/poll") == 150, 4);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    // The .invalid ending is reserved and never names a real host, so no outside server can be
    // reached whatever the client does.
    EXPECT_EXIT(
        {
            // Plain HTTP goes only to loopback or the named test host.
            mnet_account_init("ws://lobby.invalid:9/ws");
            mnet_account_login_begin();
            mnet_account_wait();
            CHILD_CHECK(mnet_account_error() == "Could not reach the lobby server to start the sign-in.", 2);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    fs::remove_all(home.dir);
    unsetenv("KV_ACCOUNT_HOME");
}

#undef CHILD_CHECK
