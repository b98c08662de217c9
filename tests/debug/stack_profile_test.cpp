// The stack profile's ring and its JSON form.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "psx_stack_profile.h"

namespace {

// One sample is kept per 128 noted frames, so 76,800 notes make 600 samples for a ring of 512. The
// oldest one left is number 600 - 512 + 1 = 89. The single 90 at frame 1000 belongs to an evicted
// sample, yet max_kb must still report it.
TEST(StackProfile, KeepsTheNewest512SamplesOldestFirst) {
    stack_profile_reset();
    for (uint32_t f = 1; f <= 600 * 128; ++f) stack_profile_note(f, f == 1000 ? 90 : 10 + f % 3);
    std::vector<char> buf(24576);
    const int n = stack_profile_json(buf.data(), int(buf.size()));
    // With exceptions turned off, broken text parses to a discarded value that is not an object,
    // so the assert below catches it.
    const nlohmann::json j = nlohmann::json::parse(std::string(buf.data(), size_t(n)), nullptr, false);
    ASSERT_TRUE(j.is_object()) << buf.data();
    EXPECT_EQ(j["now"].value("f", 0u), 600u * 128);
    EXPECT_EQ(j.value("max_kb", 0u), 90u);
    EXPECT_EQ(j.value("count", 0u), 512u);
    ASSERT_EQ(j["samples"].size(), 512u);
    EXPECT_EQ(j["samples"][0].value("f", 0u), 89u * 128);
    EXPECT_EQ(j["samples"][511].value("f", 0u), 600u * 128);

    // A small buffer ends the samples early and still closes the text.
    const struct { int size; } sizes[] = {{200}, {1000}};
    for (const auto& c : sizes) {
        std::vector<char> small(size_t(c.size));
        const int m = stack_profile_json(small.data(), c.size);
        EXPECT_LT(m, c.size);
        const nlohmann::json s = nlohmann::json::parse(std::string(small.data(), size_t(m)), nullptr, false);
        ASSERT_TRUE(s.is_object()) << small.data();
        EXPECT_LT(s["samples"].size(), 512u);
    }
    // The profile is shared state, so nothing is left for later tests.
    stack_profile_reset();
}

}  // namespace
