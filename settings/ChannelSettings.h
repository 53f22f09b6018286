#pragma once

#include <cstdint>
#include <string>

#include "config/ConfigRecord.h"
#include "session/Context.h"

namespace halden {

class UserInterface;

// The seven fields of the service and channel page, as typed: the service address and the relying-party
// channel with its PKCS #12 container (base64) and the container's password.
struct ChannelFields {
    std::string serviceUrl;
    std::string channelCode;
    std::string channelSig;
    std::string channelUsername;
    std::string channelUserpw;
    std::string p12Data;
    std::string p12Password;

    bool operator==(const ChannelFields&) const = default;
};

ChannelFields ChannelFieldsOf(const ConfigRecord& record);

// Stores the fields as typed: no trimming, no checks. A wrong value shows up at the next exchange.
void StoreChannelFields(ConfigRecord& record, const ChannelFields& fields);

// The service and channel page's record: read once when the page is built and again at each Save, so
// that Cancel and every showing of the page return to what was read last, not to the file as it is now.
class ChannelSettings {
  public:
    explicit ChannelSettings(const Context& context);

    ChannelFields Stored() const { return ChannelFieldsOf(m_record); }
    std::int32_t langId() const { return m_record.language.langId; }

    // Reads the file again (the other sections stay current), stores the fields and saves the whole
    // record; SaveSettingsPage tells the user. True when the file holds the fields; after a failed save
    // the page keeps the record it had.
    bool Save(const ChannelFields& fields, UserInterface& ui);

  private:
    Context m_context;
    ConfigRecord m_record;
};

}  // namespace halden
