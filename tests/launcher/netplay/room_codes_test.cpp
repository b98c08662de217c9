// Room codes: what a host reads out must decode to the same address and port
// on the guest's side, and every way of getting a code wrong must say so
// instead of joining somewhere else.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "launcher_model.h"
#include "launcher_netplay.h"

namespace {

// A refused address or port comes back as an empty string, so a test can compare refusals like any
// other code.
std::string code(uint8_t salt, const char* ip, const char* port) {
    char out[128];
    return np_room_code_with_salt(salt, ip, port, out, sizeof out) ? out : "";
}

// The piece after the last hyphen is added outside the loop. Text without a hyphen therefore gives
// one word, and so does an empty string, so a refused code can never pass for one of 6 or 8 words.
std::vector<std::string> words_of(const std::string& c) {
    std::vector<std::string> w;
    size_t from = 0;
    for (size_t at; (at = c.find('-', from)) != std::string::npos; from = at + 1)
        w.push_back(c.substr(from, at - from));
    w.push_back(c.substr(from));
    return w;
}

struct Resolved {
    int kind;
    std::string host, port, message;
};
// The buffers start zeroed, so an output the resolver leaves alone reads as empty. kind is 1 for a
// room code, 2 for a plain address and 0 for a refusal, with the reason in message.
Resolved resolve(const std::string& text) {
    char host[64] = {}, port[16] = {}, message[160] = {};
    const int k = np_resolve_room_code(text.c_str(), host, sizeof host, port, sizeof port, message, sizeof message);
    return {k, host, port, message};
}

}  // namespace

// Six words are the salt, four for the address and a check word; a port other than 7777 adds two.
// A null port counts as 7777 and comes back as such.
TEST(RoomCodes, CodesRoundTripWithSixWordsForTheDefaultPortAndEightOtherwise) {
    struct Case {
        const char* ip;
        const char* port;
        size_t words;
        const char* port_out;
    } cases[] = {
        {"192.168.1.20", "7777", 6, "7777"},      {"192.168.1.20", nullptr, 6, "7777"},
        {"10.0.0.1", "7778", 8, "7778"},          {"0.0.0.0", "1", 8, "1"},
        {"255.255.255.255", "65535", 8, "65535"},
    };
    // Salts 0 and 255 are the ends of the range and 77 lies between. The word count is asserted
    // first, as a refused code would make the rest meaningless.
    for (const Case& c : cases)
        for (int salt : {0, 77, 255}) {
            const std::string text = code(uint8_t(salt), c.ip, c.port);
            ASSERT_EQ(words_of(text).size(), c.words) << c.ip << " " << text;
            const Resolved r = resolve(text);
            EXPECT_EQ(r.kind, 1) << text << ": " << r.message;
            EXPECT_EQ(r.host, c.ip);
            EXPECT_EQ(r.port, c.port_out);
        }
    // The salt changes the words, not what they carry; 07777 is 7777.
    EXPECT_NE(code(1, "10.0.0.1", "7777"), code(2, "10.0.0.1", "7777"));
    // Both sides need the same salt, or equal ports would still give different words.
    EXPECT_EQ(code(9, "10.0.0.1", "07777"), code(9, "10.0.0.1", "7777"));
    // Only four full decimal parts up to 255 are taken: a part of 300, a trailing letter, a
    // missing part and a host name are each refused.
    for (const char* bad : {"10.0.0.300", "10.0.0.1x", "10.0.0", "host.example"})
        EXPECT_EQ(code(3, bad, "7777"), "") << bad;
    // The port is refused rather than wrapped to 16 bits, where 70000 would turn into 4464 and
    // send the guest elsewhere.
    EXPECT_EQ(code(3, "10.0.0.1", "70000"), "");
}

TEST(RoomCodes, TypingSlipsAreCaughtAndPlainAddressesStillJoin) {
    const std::string good = code(42, "192.168.1.20", "7777");
    std::vector<std::string> w = words_of(good);
    // Lower case and other separators read the same.
    std::string lower;
    // tolower is defined only for unsigned char values and EOF, hence the cast.
    for (char ch : good) lower += ch == '-' ? ' ' : char(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(resolve(lower).kind, 1) << lower;
    // Comma, full stop, underscore, line break and tab all part words, and a run such as ", "
    // counts as one gap.
    EXPECT_EQ(resolve(w[0] + ", " + w[1] + "." + w[2] + "_" + w[3] + "\n" + w[4] + "\t" + w[5]).kind, 1);

    const std::string check = "This code does not check out: a word is mistyped or two are swapped.";
    // Every other last word fails the check (the first word of a code is
    // its salt, so salt s spells word s).
    const std::string head = w[0] + "-" + w[1] + "-" + w[2] + "-" + w[3] + "-" + w[4] + "-";
    // Walks through the whole word list by way of the salt; the address is irrelevant because only
    // the first word is used. The one right check word is skipped, since with it the code is
    // valid.
    for (int s = 0; s < 256; ++s) {
        const std::string word = words_of(code(uint8_t(s), "1.2.3.4", "7777"))[0];
        if (word != w[5]) { EXPECT_EQ(resolve(head + word).message, check) << word; }
    }
    // Swapping two equal words would leave the code unchanged and valid, so the test needs them to
    // differ.
    ASSERT_NE(w[1], w[2]);
    EXPECT_EQ(resolve(w[0] + "-" + w[2] + "-" + w[1] + "-" + w[3] + "-" + w[4] + "-" + w[5]).message, check);

    const std::string count = "A room code has 6 words (8 with a custom port).";
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"", "Paste or type the room code from the host."},
        {"  - , ", "Paste or type the room code from the host."},
        {good + "-" + w[0] + "-" + w[1] + "-" + w[2] + "-" + w[3], count},
        {good + "-" + w[0], count},
        {good + "-" + w[0] + "-" + w[1] + "-XYZZY", "\"XYZZY\" is not a room-code word. Check the spelling."},
        {w[0] + "-" + w[1] + "-Zebr4", "\"Zebr4\" is not a room-code word. Check the spelling."},
    };
    // Spelling is judged before the count: the XYZZY row has 9 words and the Zebr4 row 3, both
    // wrong counts, yet the message names the unknown word, in the case it was typed. Rows with
    // known words only, 10 and 7 of them, get the count message. Text made of separators alone is
    // treated as empty.
    for (const Case& c : cases) {
        const Resolved r = resolve(c.text);
        EXPECT_EQ(r.kind, 0) << c.text;
        EXPECT_EQ(r.message, c.message) << c.text;
    }
    struct Plain {
        const char* text;
        const char* host;
        const char* port;
    } plain[] = {{"10.1.2.3:7000", "10.1.2.3", "7000"}, {"10.1.2.3", "10.1.2.3", "7777"}};
    // An address without a port gets 7777, the same default the six-word code stands for.
    for (const Plain& p : plain) {
        const Resolved r = resolve(p.text);
        EXPECT_EQ(r.kind, 2) << p.text;
        EXPECT_EQ(r.host, p.host);
        EXPECT_EQ(r.port, p.port);
    }
    // One below and one above the valid ports 1 to 65535.
    EXPECT_EQ(resolve("10.1.2.3:0").kind, 0);
    EXPECT_EQ(resolve("10.1.2.3:65536").kind, 0);
}

TEST(RoomCodes, ANewSaltNeverRepeatsTheLastAndAddressesStayMasked) {
    uint8_t last = np_new_room_salt();
    // A free draw from 256 values would repeat its predecessor about 8 times in 2000, so a missing
    // guard would almost surely show here.
    for (int i = 0; i < 2000; ++i) {
        const uint8_t next = np_new_room_salt();
        ASSERT_NE(next, last);
        last = next;
    }
    // Reading the current salt gives the last one drawn and does not draw again.
    EXPECT_EQ(np_room_salt(), last);
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"192.168.1.20", "192.168.x.x"}, {"fe80::1", "address"}, {"", ""}, {"10.0.0.256", "address"}};
    for (const Case& c : cases) {
        char out[64];
        np_masked_address(c.in, out, sizeof out);
        EXPECT_STREQ(out, c.out) << c.in;
    }
    auto m = std::make_unique<LauncherModel>();
    struct Clamp {
        int players, wanted, got;
    } clamps[] = {{1, 8, 2}, {2, 1, 2}, {4, 8, 4}, {8, 12, 8}, {4, 3, 3}};
    // The result lies between 2 and the player count, and a count of 1 still gives 2. So 8 wanted
    // with 4 players becomes 4, while 3 wanted stays 3. The clamped value is also written back to
    // the model.
    for (const Clamp& c : clamps) {
        m->player_count = c.players;
        m->host_max_players = c.wanted;
        EXPECT_EQ(np_clamp_host_max_players(m.get()), c.got) << c.players << " " << c.wanted;
        EXPECT_EQ(m->host_max_players, c.got);
    }
}

// Codes already handed out must keep reading the same: these were made once
// from the fixed words and mixing constants, and any drift of either breaks
// them.
TEST(RoomCodes, PinnedCodesStayTheSameForEveryBuild) {
    struct Case {
        uint8_t salt;
        const char* ip;
        const char* port;
        const char* code;
    } cases[] = {
        {0, "192.168.1.20", "7777", "ACORN-SPRUCE-CEDAR-LEMON-ZEPHYR-LINEN"},
        {171, "10.0.0.1", "7778", "OYSTER-PLUM-TEAPOT-OYSTER-PANDA-CHESS-HORIZON-QUASAR"},
        {255, "127.0.0.1", "7778", "ZEPHYR-LIZARD-JUNGLE-CORAL-TIGER-TOPAZ-GINGER-CRATER"},
        {42, "203.0.113.9", "40000", "CIDER-BREEZE-MUFFIN-HONEY-BEACON-PADDLE-CHESS-LOTUS"},
    };
    // Both directions are pinned: the encoder must still spell these words and the resolver must
    // still read the literal text. A change made to both alike would pass the round trip test but
    // fail here. Salts 0 and 255 spell ACORN and ZEPHYR, and a word may occur twice in a code, as
    // OYSTER does.
    for (const Case& c : cases) {
        EXPECT_EQ(code(c.salt, c.ip, c.port), c.code) << c.ip << ":" << c.port;
        const Resolved r = resolve(c.code);
        EXPECT_EQ(r.kind, 1) << c.code;
        EXPECT_EQ(r.host, c.ip);
        EXPECT_EQ(r.port, c.port);
    }
}
