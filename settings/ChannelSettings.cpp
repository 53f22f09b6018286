/*
 * Moves the seven channel fields between a configuration record and the page, and saves them
 * without disturbing the other sections. Save works on a freshly loaded local record, and
 * m_record, which Stored() reads, is replaced only once that record has been written.
 */
#include "settings/ChannelSettings.h"

#include <utility>

#include "settings/SettingsSave.h"

namespace halden {

ChannelFields ChannelFieldsOf(const ConfigRecord& record) {
    const RestApiSection& api = record.restAPI;
    // The values are matched by position, so their order must follow the members of ChannelFields;
    // all seven are strings, and a swapped pair would still compile.
    return {api.service_url,    api.channel_code,     api.channel_sig,   api.channel_username,
            api.channel_userpw, api.channel_p12_data, api.channel_p12_pw};
}

void StoreChannelFields(ConfigRecord& record, const ChannelFields& fields) {
    RestApiSection& api = record.restAPI;
    api.service_url = fields.serviceUrl;
    api.channel_code = fields.channelCode;
    api.channel_sig = fields.channelSig;
    api.channel_username = fields.channelUsername;
    api.channel_userpw = fields.channelUserpw;
    api.channel_p12_data = fields.p12Data;
    api.channel_p12_pw = fields.p12Password;
}

ChannelSettings::ChannelSettings(const Context& context) : m_context(context) {
    m_context.config.Load(m_record);
}

bool ChannelSettings::Save(const ChannelFields& fields, UserInterface& ui) {
    ConfigRecord record;
    m_context.config.Load(record);
    StoreChannelFields(record, fields);
    if (!SaveSettingsPage(m_context, record, ui)) {
        return false;  // the page's record stays what the file holds, for Cancel
    }
    m_record = std::move(record);
    return true;
}

}  // namespace halden
