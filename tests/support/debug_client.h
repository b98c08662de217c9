// A tiny loopback client for the debug-server tests: one request line per
// connection, every wait bounded.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace dbgtest {

inline int connect_to(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads until the server closes or timeout_ms passes.
inline std::string read_all(int fd, int timeout_ms) {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[65536];
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    return out;
}

// Sends text as is (add the line feed yourself) and returns the whole reply.
inline std::string request(int port, const std::string& text, int timeout_ms = 10000) {
    const int fd = connect_to(port);
    if (fd < 0) return "<no connection>";
    send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::string r = read_all(fd, timeout_ms);
    close(fd);
    return r;
}

// A port nothing listens on right now, kept for this test process alone.
// Ports come from below the kernel's ephemeral range, so a client's connect()
// in a neighbouring test never takes one before our server binds it, and a
// lock file held until this process exits keeps two tests started together
// from being handed the same port (a bind(0) probe can hand both the same
// number, and then each test talks to the other's server). The number is
// free for TCP and UDP both: a match's UDP port comes from here too, and one
// bound by the kernel's pick and let go could be taken by any other
// program's socket before the match binds it.
inline int free_port() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp && *tmp ? tmp : "/tmp";
    const std::string folder = base + "/kvtest-ports";
    // A TMPDIR not made yet would fail every lock below and hand out port 0.
    mkdir(base.c_str(), 0777);
    mkdir(folder.c_str(), 0777);
    constexpr int kFirst = 20000, kCount = 12000;
    const int start = int((unsigned(getpid()) * 2654435761u) % kCount);
    static int step = 0;
    for (int i = 0; i < kCount; ++i) {
        const int port = kFirst + (start + step++ * 7 + i) % kCount;
        const int lock = open((folder + "/" + std::to_string(port)).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
        if (lock < 0) continue;
        if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
            close(lock);
            continue;
        }
        bool free = true;
        for (const int type : {SOCK_STREAM, SOCK_DGRAM}) {
            const int fd = socket(AF_INET, type, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(port));
            a.sin_addr.s_addr = htonl(INADDR_ANY);
            free = free && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(fd);
        }
        if (free) return port;  // the lock stays open until the process ends
        close(lock);
    }
    return 0;
}

}  // namespace dbgtest
