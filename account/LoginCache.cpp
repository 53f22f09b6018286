/*
 * Reads and changes the stored choice of how long a sign-in is kept. Each setter hands a lambda to
 * ChangeStored, which loads the whole record, lets the lambda edit the cache section and saves the
 * record, so settings outside that section go back as loaded. The object holds no copy of the
 * choice.
 */
#include "account/LoginCache.h"

#include <algorithm>
#include <functional>

namespace halden {

namespace {

// A file that cannot be read is left alone: saving the defaults with the choice over it would throw the
// sign-in away with everything else it holds.
bool ChangeStored(const Context& context, const std::function<void(CacheSection&)>& change) {
    ConfigRecord record;
    if (!context.config.Load(record)) {
        return false;
    }
    change(record.cache);
    return context.config.Save(record);
}

}  // namespace

int LoginCachePeriodIndex(std::int32_t minutes) {
    // 10080 gives 2 and -1 gives 7; 50 is not in the array and gives 0, the same as a stored 0.
    const auto found = std::find(kLoginCachePeriods.begin(), kLoginCachePeriods.end(), minutes);
    return found == kLoginCachePeriods.end() ? 0 : static_cast<int>(found - kLoginCachePeriods.begin());
}

LoginCacheChoice ReadLoginCache(const ConfigRecord& record) {
    return {record.cache.owner_cacheEnable, LoginCachePeriodIndex(record.cache.owner_timeCache)};
}

LoginCacheChoice LoginCache::Current() const {
    ConfigRecord record;
    m_context.config.Load(record);
    return ReadLoginCache(record);
}

// Leaves owner_timeCache alone, as AlwaysAsk does, so the period chosen earlier applies again.
bool LoginCache::KeepSignIn() {
    return ChangeStored(m_context, [](CacheSection& cache) {
        cache.owner_cacheEnable = true;
        cache.requireLogin = false;
    });
}

bool LoginCache::AlwaysAsk() {
    return ChangeStored(m_context, [](CacheSection& cache) {
        cache.owner_cacheEnable = false;
        cache.requireLogin = true;
    });
}

bool LoginCache::ChoosePeriod(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= kLoginCachePeriods.size()) {
        return false;
    }
    return ChangeStored(m_context, [index](CacheSection& cache) {
        cache.requireLogin = false;
        cache.owner_timeCache = kLoginCachePeriods[static_cast<std::size_t>(index)];
    });
}

}  // namespace halden
