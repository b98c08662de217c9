// The stored lobby secret ("netplay_secret"): any text gives an id and a
// secret within their lengths, or nothing. Seeded with the writer's line.
#include "fuzz_support.h"
#include "mnet_account.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string id, secret;
    if (mnet_account_parse_secret(text, &id, &secret) &&
        (id.size() > 63 || secret.size() > 95 || id.find_first_of("\r\n") != std::string::npos ||
         secret.find_first_of("\r\n") != std::string::npos))
        __builtin_trap();
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    auto seed = [&](const char* name, const std::string& text) {
        out.push_back({name, std::vector<uint8_t>(text.begin(), text.end())});
    };
    // As the account writes it: the player id, a blank, the secret, a line end.
    seed("stored", "p-0123456789abcdef " + std::string(64, 'a') + "\n");
    seed("crlf", "p-ann s3cr3t\r\n");
}
