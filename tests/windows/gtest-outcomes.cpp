// A GoogleTest program with tests of each outcome, for counts_test.py: what
// tests/windows/counts.py makes of its report is checked against the
// outcomes written here (3 passed, 2 failed, 1 skipped, 1 disabled).
#include <gtest/gtest.h>

namespace {

TEST(Outcomes, Passes) { EXPECT_EQ(1 + 1, 2); }

TEST(Outcomes, PassesToo) { EXPECT_STREQ("a", "a"); }

TEST(Outcomes, Fails) { EXPECT_EQ(1 + 1, 3); }

TEST(Outcomes, IsSkipped) { GTEST_SKIP() << "needs what this run lacks"; }

TEST(Outcomes, DISABLED_IsDisabled) { FAIL() << "a disabled test never runs"; }

// A set-up that fails, as one does where a folder it needs is missing.
class FailingSetUp : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(2, 183) << "the set-up failed"; }
};

TEST_F(FailingSetUp, NeverReachesItsBody) { EXPECT_TRUE(true); }

TEST(MoreOutcomes, Passes) { EXPECT_NE(1, 2); }

}  // namespace
