/*
 * Checks the random reordering of a list and the rectangle helpers for negative sizes and overlap.
 * FlipNegative and Intersect change the rectangles they are given, so the tests pass copies and
 * look at those afterwards. The reordering can't be compared with a fixed result, so its tests
 * sort the output again and compare the contents.
 */
#include "hub/util/MathUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

namespace {

using engine::Rect;
using hub::MathUtil;

TEST(MathUtilTest, RandomSortOfEmptyAndSingleArrays) {
    EXPECT_TRUE(MathUtil::RandomSort(std::vector<int>{}).empty());
    EXPECT_EQ(MathUtil::RandomSort(std::vector<std::string>{"only"}), std::vector<std::string>{"only"});
}

TEST(MathUtilTest, RandomSortIsAPermutationAndLeavesItsInputAlone) {
    // The values 0 to 499 are all different, so sorting the result back to this list proves that
    // nothing was lost or repeated.
    std::vector<int> input(500);
    std::iota(input.begin(), input.end(), 0);
    const std::vector<int> before = input;
    std::vector<int> sorted = MathUtil::RandomSort(input);
    EXPECT_EQ(input, before);
    ASSERT_EQ(sorted.size(), input.size());
    EXPECT_NE(sorted, input);  // 1 in 500! of being wrong
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, input);
}

TEST(MathUtilTest, RandomSortKeepsDuplicates) {
    std::vector<int> input{7, 7, 7, 1};
    std::vector<int> sorted = MathUtil::RandomSort(input);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int>{1, 7, 7, 7}));
}

TEST(MathUtilTest, FlipNegativeKeepsTheAreaAndChangesTheCallersCopy) {
    struct Case {
        Rect in, out;
    };
    // A negative size moves the origin: x 3 with width -2 covers 1 to 3, so it becomes x 1 with
    // width 2. The last case has no negative size and stays as it is.
    for (const Case& c : {Case{{3, 0, -2, 1}, {1, 0, 2, 1}}, Case{{0, 5, 1, -4}, {0, 1, 1, 4}},
                          Case{{3, 5, -2, -4}, {1, 1, 2, 4}}, Case{{1, 2, 3, 4}, {1, 2, 3, 4}}}) {
        Rect r = c.in;
        MathUtil::FlipNegative(r);
        EXPECT_EQ(r, c.out) << c.in.x << "," << c.in.y << "," << c.in.width << "," << c.in.height;
    }
}

TEST(MathUtilTest, IntersectNeedsAPositiveOverlap) {
    struct Case {
        Rect a, b;
        bool overlap;
    };
    const Case cases[] = {
        {{0, 0, 1, 1}, {1, 0, 1, 1}, false},        // share an edge
        {{0, 0, 1, 1}, {0, 1, 1, 1}, false},        // share an edge, vertically
        {{0, 0, 1, 1}, {1, 1, 1, 1}, false},        // share a corner
        {{0, 0, 1, 1}, {0.5f, 0.5f, 1, 1}, true},
        {{0, 0, 4, 4}, {1, 1, 1, 1}, true},         // one inside the other
        {{0, 0, 1, 1}, {2, 0, 1, 1}, false},
        {{3, 0, -2, 1}, {0, 0, 1.5f, 1}, true},     // flipped: x 1..3 against 0..1.5
        {{3, 0, -2, 1}, {0, 0, 1, 1}, false},       // flipped: touches at x 1
        {{0, 0, 0, 0}, {0, 0, 1, 1}, false},        // no area
    };
    for (const Case& c : cases) {
        Rect a = c.a, b = c.b;
        EXPECT_EQ(MathUtil::Intersect(a, b), c.overlap)
            << c.a.x << "," << c.a.y << "," << c.a.width << "," << c.a.height << " vs " << c.b.x << "," << c.b.y;
        // The first call may have flipped both copies, so they are reset to give the swapped call
        // the same raw input.
        a = c.a;
        b = c.b;
        EXPECT_EQ(MathUtil::Intersect(b, a), c.overlap) << "swapped";
    }
}

TEST(MathUtilTest, IntersectNormalisesBothArguments) {
    Rect a{3, 0, -2, 1};
    // Both sizes are negative: x is 2 - 1 = 1 and y is 2 - 2 = 0, with size 1 by 2.
    Rect b{2, 2, -1, -2};
    MathUtil::Intersect(a, b);
    EXPECT_EQ(a, (Rect{1, 0, 2, 1}));
    EXPECT_EQ(b, (Rect{1, 0, 1, 2}));
}

} // namespace
