#pragma once

#include <QSocketNotifier>
#include <functional>
#include <memory>

#include "platform/InstanceChannel.h"

namespace halden {

// The requests of later starts to show the main window, each turned into a call of `onRequest` on the GUI
// thread, for as long as it lives. A request that comes before the event loop runs waits for it.
class ShowRequests {
  public:
    ShowRequests(std::unique_ptr<platform::InstanceChannel> channel, std::function<void()> onRequest);
    ShowRequests(const ShowRequests&) = delete;
    ShowRequests& operator=(const ShowRequests&) = delete;

  private:
    void OnReadable();

    std::unique_ptr<platform::InstanceChannel> m_channel;
    std::function<void()> m_onRequest;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace halden
