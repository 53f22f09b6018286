// The login cache: the periods offered, each choice saved at once, and what the next start makes of it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "account/LoginCache.h"
#include "base/LocalTime.h"
#include "session/SessionFlows.h"
#include "support/SignedInSession.h"
#include "support/TestContext.h"
#include "support/TestSupport.h"

namespace halden {
namespace {

// The pairs are stored minutes and list index. Entries 1 to 6 are whole days: 1440 is one day,
// 10080 is 7 and 43200 is 30. The value -1 stands for no limit and selects the last entry, 7.
// Minutes without an entry, such as 60 or -2, fall back to index 0.
TEST(LoginCachePeriodTest, StoredMinutesSelectTheirEntryAndAnythingElseTheFirst) {
    const std::pair<std::int32_t, int> cases[] = {{0, 0},      {1440, 1},   {10080, 2},  {43200, 3},
                                                  {129600, 4}, {259200, 5}, {525600, 6}, {-1, 7},
                                                  {60, 0},     {-2, 0}};
    for (const auto& [minutes, index] : cases) {
        EXPECT_EQ(LoginCachePeriodIndex(minutes), index) << minutes;
    }
}

class LoginCacheTest : public ::testing::Test {
  protected:
    LoginCacheTest() {
        // Signed in an hour ago with tokens that last two: only the cache decides whether to ask again.
        m_signedIn = test::SignedInRecord("http://127.0.0.1:9/pellin/v1", "access", "refresh", kNow - 3600);
        m_signedIn.restAPI.lifeTime = 7200;
        m_signedIn.cache.owner_timeCache = 0;
        EXPECT_TRUE(m_context.Save(m_signedIn));
    }

    // A fixed time goes into both the record and DecideSignIn, so the result does not depend on
    // when the test runs.
    static constexpr std::time_t kNow = 1'797'000'000;
    test::TestContext m_context;
    // The log still finds its folder through the machine settings.
    test::MachineSettingsScope m_settings{{{"PathData", m_context.dataFolder()}}};
    ConfigRecord m_signedIn;
    LoginCache m_cache{m_context};
};

TEST_F(LoginCacheTest, EachChoiceIsSavedAtOnceAndDecidesTheNextStart) {
    struct Case {
        const char* name;
        // The steps are chained with &&, so a choice that fails to save makes the whole case
        // return false.
        std::function<bool(LoginCache&)> choose;
        bool requireLogin;
        bool cacheEnable;
        std::int32_t minutes;
        SignInStep nextStart;
    };
    // In the last case the minutes stay at -1: asking always switches the cache off but does not
    // erase the chosen period, and requireLogin still forces the login.
    const Case cases[] = {
        {"always ask", [](LoginCache& cache) { return cache.AlwaysAsk(); }, true, false, 0,
         SignInStep::kLogin},
        {"keep, no limit", [](LoginCache& cache) { return cache.KeepSignIn() && cache.ChoosePeriod(7); },
         false, true, -1, SignInStep::kNothing},
        {"keep for a day", [](LoginCache& cache) { return cache.KeepSignIn() && cache.ChoosePeriod(1); },
         false, true, 1440, SignInStep::kNothing},
        // The default period is this session only: kept, but every start asks all the same.
        {"keep, this session", [](LoginCache& cache) { return cache.KeepSignIn(); }, false, true, 0,
         SignInStep::kLogin},
        {"keep, then always ask",
         [](LoginCache& cache) { return cache.KeepSignIn() && cache.ChoosePeriod(7) && cache.AlwaysAsk(); },
         true, false, -1, SignInStep::kLogin},
    };
    for (const Case& c : cases) {
        // Each case starts from the same saved record. Without this, "keep, this session" would
        // find the 1440 minutes of the case before it instead of the 0 it expects.
        ASSERT_TRUE(m_context.Save(m_signedIn));
        EXPECT_TRUE(c.choose(m_cache)) << c.name;
        const ConfigRecord saved = m_context.Load();
        EXPECT_EQ(saved.cache.requireLogin, c.requireLogin) << c.name;
        EXPECT_EQ(saved.cache.owner_cacheEnable, c.cacheEnable) << c.name;
        EXPECT_EQ(saved.cache.owner_timeCache, c.minutes) << c.name;
        EXPECT_EQ(DecideSignIn(saved, kNow), c.nextStart) << c.name;
        EXPECT_EQ(m_cache.Current(), ReadLoginCache(saved)) << c.name;
        // Putting the original cache values back leaves only differences outside the cache, and
        // there must be none.
        ConfigRecord rest = saved;
        rest.cache = m_signedIn.cache;
        EXPECT_TRUE(rest == m_signedIn) << c.name << ": a cache choice changed more than the cache";
    }
}

TEST_F(LoginCacheTest, AFileThatCannotBeReadIsLeftAlone) {
    // A choice has to load the record before it can save it, so a file that does not load must
    // give false and keep its bytes.
    test::WriteFileBytes(m_context.configPath(), "not a configuration file");
    EXPECT_FALSE(m_cache.AlwaysAsk());
    EXPECT_FALSE(m_cache.ChoosePeriod(7));
    EXPECT_EQ(test::ReadFileBytes(m_context.configPath()), "not a configuration file");

    ASSERT_TRUE(m_context.Save(m_signedIn));
    // The last entry has index 7, so 8 is one past the end and must leave the saved record
    // unchanged.
    EXPECT_FALSE(m_cache.ChoosePeriod(8)) << "no such period";
    EXPECT_TRUE(m_context.Load() == m_signedIn);
}

}  // namespace
}  // namespace halden
