#include "hub/update/UpdatePlan.h"

#include <gtest/gtest.h>

namespace {

using hub::FileAction;
using hub::ListedFile;

constexpr const char* kListed = "listed-md5";

// A listed file as the update check would leave it.
struct Standing {
    bool exists = false;
    bool known = false;
    const char* hashed = "";  // the file's digest, when the check took it
    bool copyExists = false;
    bool copyRead = false;      // the copy could be read
    const char* copyDigest = "";
};

ListedFile Make(const std::string& path, const Standing& s) {
    ListedFile file;
    file.path = path;
    file.digest = kListed;
    file.local = "/data/" + path;
    file.exists = s.exists;
    file.known = s.known;
    file.hashed = s.hashed;
    file.copyExists = s.copyExists;
    if (s.copyRead) file.copy.emplace();
    file.copyDigest = s.copyDigest;
    return file;
}

struct Case {
    const char* name;
    Standing standing;
    FileAction want;
};

TEST(UpdatePlanTest, EachFileIsDecidedFromHowTheCheckFoundIt) {
    const Case cases[] = {
        {"unchanged", {true, true, kListed}, FileAction::Unchanged},
        {"changed", {true, true, "old-md5"}, FileAction::FetchChanged},
        {"missing", {}, FileAction::FetchMissing},
        {"missing, unknown too", {false, false}, FileAction::FetchMissing},
        {"not in the local list", {true, false, kListed}, FileAction::FetchUnknown},
        {"a copy cut short", {true, true, "", true, true, "partial-md5"}, FileAction::FetchOverCopy},
        {"a copy that cannot be read", {true, true, "", true, false}, FileAction::FetchOverCopy},
        // A complete copy has arrived whatever stands in the file's place, even nothing.
        {"a complete copy", {true, true, "old-md5", true, true, kListed}, FileAction::Arrived},
        {"a complete copy, no file", {false, false, "", true, true, kListed}, FileAction::Arrived},
        {"a complete copy over an unchanged file", {true, true, kListed, true, true, kListed}, FileAction::Arrived},
        // A copy that is there but was not read says nothing of its digest.
        {"an unread copy with the digest", {true, true, "", true, false, kListed}, FileAction::FetchOverCopy},
    };
    for (const Case& c : cases) EXPECT_EQ(hub::DecideFile(Make("a", c.standing)), c.want) << c.name;
}

TEST(UpdatePlanTest, APlanFetchesAndAppliesInListOrderAcrossPieces) {
    const hub::ListedPieces pieces = {
        {Make("a", {true, true, kListed}), Make("b", {})},
        {},
        {Make("c", {true, true, "old", true, true, kListed}), Make("d", {true, true, "old"})},
    };
    const hub::UpdatePlan plan = hub::PlanUpdate(pieces);

    ASSERT_EQ(plan.fetch.size(), 2u);
    EXPECT_EQ(plan.fetch[0].file, &pieces[0][1]);
    EXPECT_EQ(plan.fetch[0].why, FileAction::FetchMissing);
    EXPECT_EQ(plan.fetch[1].file, &pieces[2][1]);
    EXPECT_EQ(plan.fetch[1].why, FileAction::FetchChanged);
    // The renames cover the fetched files and the copy that had arrived, in list order.
    EXPECT_EQ(plan.apply, (std::vector<std::string>{"/data/b", "/data/c", "/data/d"}));
    EXPECT_EQ(plan.unchanged, 1u);
}

TEST(UpdatePlanTest, AnUpToDateAppHasAnEmptyPlan) {
    const hub::UpdatePlan plan = hub::PlanUpdate({{Make("a", {true, true, kListed}), Make("b", {true, true, kListed})}});
    EXPECT_TRUE(plan.fetch.empty());
    EXPECT_TRUE(plan.apply.empty());
    EXPECT_EQ(plan.unchanged, 2u);
    EXPECT_TRUE(hub::PlanUpdate({}).apply.empty());
}

TEST(UpdatePlanTest, OnlyCompleteCopiesMeanAnApplyWithoutFetches) {
    const hub::UpdatePlan plan = hub::PlanUpdate({{Make("a", {false, false, "", true, true, kListed})}});
    EXPECT_TRUE(plan.fetch.empty());
    EXPECT_EQ(plan.apply, (std::vector<std::string>{"/data/a"}));
}

} // namespace
