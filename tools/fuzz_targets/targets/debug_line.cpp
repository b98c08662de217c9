// The debug server's request line scanner, fed the way a client's connection
// feeds it, in pieces: a line feed within the first 8,192 bytes gives that
// line whole (one carriage return cut), none gives "too long" once the limit
// is passed, and a client that closes early gives nothing.
#include <cstring>
#include <string>

#include "debug/server/debug_server_internal.h"
#include "fuzz_support.h"

using namespace debug_server_detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    // Fed as a connection feeds the poll loop: in pieces of a few bytes up to
    // the buffer's room, each scanned after the bytes already seen.
    static char buf[kTransportLineMax + 2];
    size_t off = 0, len = 0;
    bool extra = false;
    TransportLineRead got = TransportLineRead::none;
    for (size_t at = 0; at < size && got == TransportLineRead::none;) {
        const size_t room = kTransportLineMax + 1 - off;
        size_t n = 1 + (data[at] % 97);
        if (n > size - at) n = size - at;
        if (n > room) n = room;
        std::memcpy(buf + off, data + at, n);
        const size_t old = off;
        off += n;
        at += n;
        buf[off] = 0;
        got = transport_scan_line(buf, old, off, &len, &extra);
        if (got == TransportLineRead::line) extra = extra || at < size;
    }
    const void* lf = size ? std::memchr(data, '\n', size) : nullptr;  // the empty seed has no buffer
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
