#pragma once

#include <array>
#include <cstdint>

#include "config/ConfigRecord.h"
#include "session/Context.h"

namespace halden {

// The periods the user may keep a sign-in for, in minutes, in the order the page lists them; -1 is no
// limit. The texts of the list are 101 to 108 in the same order.
inline constexpr std::array<std::int32_t, 8> kLoginCachePeriods = {0,      1440,   10080,  43200,
                                                                   129600, 259200, 525600, -1};
inline constexpr int kFirstLoginCachePeriodText = 101;

// The list index of `minutes`; a value the list does not offer shows as its first entry.
int LoginCachePeriodIndex(std::int32_t minutes);

// What the page shows of the cache: whether a sign-in is kept for a period (or the password asked at
// every start), and which period.
struct LoginCacheChoice {
    bool keepSignIn = true;
    int periodIndex = 0;

    bool operator==(const LoginCacheChoice&) const = default;
};

LoginCacheChoice ReadLoginCache(const ConfigRecord& record);

// The page's cache group. Each choice reloads the file, changes only its own members and saves at once:
// there is no OK for it, and the sign-in decision at the next start reads what is saved. Every method is
// false when the file could not be read (then nothing is written) or written (the store logs why).
class LoginCache {
  public:
    explicit LoginCache(Context context) : m_context(context) {}

    // The stored choice, read afresh.
    LoginCacheChoice Current() const;

    // Keep the sign-in for the chosen period: no login needed at the next start while it lasts.
    [[nodiscard]] bool KeepSignIn();
    // Ask for the password at every start.
    [[nodiscard]] bool AlwaysAsk();
    // Keep the sign-in for the period at `index` of kLoginCachePeriods; an index outside it changes nothing.
    [[nodiscard]] bool ChoosePeriod(int index);

  private:
    Context m_context;
};

}  // namespace halden
