// The debug server's request line reader, fed through a socket pair the way
// a client's connection feeds it: a line feed within the first 8,192 bytes
// gives that line whole (one carriage return cut), none gives "too long"
// once the limit is passed, and a client that closes early gives nothing.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "debug/server/debug_server_internal.h"
#include "fuzz_support.h"

using namespace debug_server_detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
    const int big = 1 << 20;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    for (size_t sent = 0; sent < size;) {
        const ssize_t n = ::send(sv[1], data + sent, size - sent, 0);
        if (n <= 0) break;
        sent += size_t(n);
    }
    shutdown(sv[1], SHUT_WR);
    g_server.io_running.store(1);
    static char buf[kTransportLineMax + 2];
    size_t len = 0;
    bool extra = false;
    const TransportLineRead got = transport_read_line(sv[0], buf, &len, &extra);
    close(sv[0]);
    close(sv[1]);
    const void* lf = std::memchr(data, '\n', size);
    const size_t at = lf ? size_t(static_cast<const uint8_t*>(lf) - data) : size;
    if (lf && at <= kTransportLineMax) {
        const size_t want = at > 0 && data[at - 1] == '\r' ? at - 1 : at;
        if (got != TransportLineRead::line || len != want || buf[len] != 0 || std::memcmp(buf, data, len) != 0)
            __builtin_trap();
        if (extra && at + 1 >= size) __builtin_trap();
    } else if (size > kTransportLineMax) {
        if (got != TransportLineRead::too_long) __builtin_trap();
    } else if (got != TransportLineRead::none) {
        __builtin_trap();
    }
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    // Lines the project's clients send, and the two edges of the limit.
    const std::string lines[] = {"{\"id\":1,\"cmd\":\"frame\"}\n", "{\"cmd\":\"ping\"}\r\n",
                                 "{\"id\":2,\"cmd\":\"savestate\",\"op\":\"save\",\"slot\":0}\n{\"id\":3}\n",
                                 std::string(8191, 'a') + "\n", std::string(8192, 'a') + "\n"};
    for (const std::string& t : lines)
        out.push_back({"line_" + std::to_string(out.size()), std::vector<uint8_t>(t.begin(), t.end())});
}
