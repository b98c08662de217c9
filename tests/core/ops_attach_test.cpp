// Attaching an operations table: a complete table is copied, a table with an
// empty slot is refused whole and leaves what was attached, null detaches.
#include <gtest/gtest.h>

#include "psx_attach.h"

namespace {

struct ThreeOps {
    int (*a)(void);
    void (*b)(int);
    int (*c)(int, int);
};

int one() { return 1; }
int two() { return 2; }
void ignore(int) {}
int add(int x, int y) { return x + y; }

TEST(OpsAttach, CompleteTablesOnlyAndNullDetaches) {
    struct Case {
        const char* name;
        ThreeOps table;
        bool complete;
    };
    const Case cases[] = {
        {"every slot", {.a = two, .b = ignore, .c = add}, true},
        {"first empty", {.a = nullptr, .b = ignore, .c = add}, false},
        {"middle empty", {.a = two, .b = nullptr, .c = add}, false},
        {"last empty", {.a = two, .b = ignore, .c = nullptr}, false},
        {"all empty", {}, false},
    };
    const ThreeOps kFirst = {.a = one, .b = ignore, .c = add};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(psx_ops_complete(k.table), k.complete);
        ThreeOps slot{};
        ASSERT_TRUE(psx_ops_attach(slot, &kFirst, "ThreeOps"));
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_ops_attach(slot, &k.table, "ThreeOps"), k.complete);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(slot.a(), k.complete ? 2 : 1);  // a refused table leaves the old one
        EXPECT_EQ(err.find("ThreeOps") != std::string::npos, !k.complete) << err;
        EXPECT_TRUE(psx_ops_attach(slot, static_cast<const ThreeOps*>(nullptr), "ThreeOps"));
        EXPECT_FALSE(slot.a || slot.b || slot.c);
    }
}

}  // namespace
