// The title's host simulation catalog is spelled out on the mods' side (the
// mods cannot see the netplay area); host qualification reads it as its own
// rule and catalog, so the two layouts must stay one.
#include <gtest/gtest.h>

#include <cstddef>

#include "../../mods/title/kestravo_match.h"
#include "psx_host_profile.h"

TEST(TitleHostCatalog, TheTitlesRecordsHaveTheQualificationLayout) {
    static_assert(sizeof(KestravoHostTarget) == sizeof(PsxHostProfileTarget));
    static_assert(offsetof(KestravoHostTarget, features) == offsetof(PsxHostProfileTarget, features));
    static_assert(sizeof(KestravoHostRule) == sizeof(PsxHostProfileRule));
    static_assert(offsetof(KestravoHostRule, revision) == offsetof(PsxHostProfileRule, revision));
    static_assert(offsetof(KestravoHostRule, flags) == offsetof(PsxHostProfileRule, flags));
    static_assert(offsetof(KestravoHostRule, digest) == offsetof(PsxHostProfileRule, digest));
    static_assert(offsetof(KestravoHostRule, targets) == offsetof(PsxHostProfileRule, targets));
    static_assert(sizeof(KestravoHostCatalog) == sizeof(PsxHostCatalog));
    static_assert(offsetof(KestravoHostCatalog, count) == offsetof(PsxHostCatalog, count));
    SUCCEED();
}
