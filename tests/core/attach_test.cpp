// Attaching an operations table: a complete table is copied, a table with an
// empty slot is refused whole and leaves what was attached, null detaches.
#include <gtest/gtest.h>

#include "psx_attach.h"

namespace {

struct ThreeOps {
    int (*a)(void);
    int (*b)(void);
    void (*c)(int);
};

int one() { return 1; }
int two() { return 2; }
void sink(int) {}

TEST(OpsAttach, CompleteTablesOnly) {
    static const ThreeOps kFull = {.a = one, .b = two, .c = sink};
    static const ThreeOps kOther = {.a = two, .b = one, .c = sink};
    static const ThreeOps kNoFirst = {.b = two, .c = sink};
    static const ThreeOps kNoMiddle = {.a = one, .c = sink};
    static const ThreeOps kNoLast = {.a = one, .b = two};
    static const ThreeOps kEmpty = {};
    struct Case {
        const char* name;
        const ThreeOps* table;
        bool accepted;
        int (*a_after)(void);  // what the slot holds afterwards
    };
    const Case cases[] = {
        {"complete", &kFull, true, one},
        {"another complete", &kOther, true, two},
        {"first slot empty", &kNoFirst, false, two},
        {"middle slot empty", &kNoMiddle, false, two},
        {"last slot empty", &kNoLast, false, two},
        {"all empty", &kEmpty, false, two},
        {"null detaches", nullptr, true, nullptr},
    };
    ThreeOps slot = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.table) EXPECT_EQ(psx_ops_complete(*c.table), c.accepted);
        EXPECT_EQ(psx_ops_attach(slot, c.table, "test"), c.accepted);
        EXPECT_EQ(slot.a, c.a_after);
    }
}

}  // namespace
