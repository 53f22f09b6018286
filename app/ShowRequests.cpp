/*
 * Watches the instance channel's descriptor and runs the callback once a request has been taken
 * from it.
 */
#include "app/ShowRequests.h"

namespace halden {

ShowRequests::ShowRequests(std::unique_ptr<platform::InstanceChannel> channel,
                           std::function<void()> onRequest)
    : m_channel(std::move(channel)), m_onRequest(std::move(onRequest)) {
    // Without a channel no notifier is made, so OnReadable never runs and can use m_channel
    // unchecked.
    if (!m_channel) {
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_channel->descriptor(), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { OnReadable(); });
}

void ShowRequests::OnReadable() {
    if (m_channel->TakeRequest() && m_onRequest) {
        m_onRequest();
    }
}

}  // namespace halden
