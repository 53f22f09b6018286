/*
 * Turns a configuration record into JSON text and back. For each section a generic lambda calls a
 * callback with every key and its member; SectionToJson passes a callback that encodes,
 * SectionFromJson one that decodes, so both directions share one list. SerializeConfig builds the
 * whole tree through the ToJson overloads, and ParseConfig checks the text, parses it and hands
 * the tree to the FromJson overloads. Reading overlays the record it is given: a value that is
 * absent or of the wrong kind leaves the member as it was, so the caller passes a record that
 * already holds the defaults, as DecodeConfigFile does.
 */
#include "config/ConfigJson.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "base/Utf8.h"

namespace halden {
namespace {

using web::json::value;
using Fields = std::vector<std::pair<std::string, value>>;

// Each section's keys are listed once, here, in declaration order; writing and reading both walk these
// lists. The JSON object sorts its members by key, which is the order the file is written in.

constexpr auto kRestApiFields = [](auto& s, auto&& field) {
    // The quoted keys are the stored format. Changing one makes loads of existing files miss that
    // value and keep the default, while the C++ member may be renamed freely. `s` deduces as const
    // when writing and as mutable when reading, so one list serves both.
    field("service_url", s.service_url);
    field("username", s.username);
    field("userpw", s.userpw);
    field("passcode", s.passcode);
    field("accessToken", s.accessToken);
    field("tokenType", s.tokenType);
    field("loginedTime", s.loginedTime);
    field("refreshToken", s.refreshToken);
    field("lifeTime", s.lifeTime);
    field("owner_fullname", s.owner_fullname);
    field("owner_email", s.owner_email);
    field("owner_phoneNo", s.owner_phoneNo);
    field("owner_Type", s.owner_Type);
    field("owner_id", s.owner_id);
    field("owner_idType", s.owner_idType);
    field("channel_code", s.channel_code);
    field("channel_sig", s.channel_sig);
    field("channel_username", s.channel_username);
    field("channel_userpw", s.channel_userpw);
    field("channel_p12_data", s.channel_p12_data);
    field("channel_p12_pw", s.channel_p12_pw);
    field("ssoCode", s.ssoCode);
    field("ssoState", s.ssoState);
    field("ssoToken", s.ssoToken);
    field("ssoTokenType", s.ssoTokenType);
    field("ssoScope", s.ssoScope);
    field("ssoCodeChallenge", s.ssoCodeChallenge);
    field("ssoCodeChallengeMethod", s.ssoCodeChallengeMethod);
    field("ssoEnabled", s.ssoEnabled);
};

constexpr auto kProxyFields = [](auto& s, auto&& field) {
    field("enabled", s.enabled);
    field("auto_detect", s.auto_detect);
    field("proxy_host", s.proxy_host);
    field("proxy_port", s.proxy_port);
    field("proxy_userid", s.proxy_userid);
    field("proxy_passwd", s.proxy_passwd);
};

constexpr auto kLanguageFields = [](auto& s, auto&& field) { field("langId", s.langId); };

// Keys need to be unique within their section alone: "enabled" stands here and in the proxy list,
// but each section becomes a JSON object of its own.
constexpr auto kCacheFields = [](auto& s, auto&& field) {
    field("enabled", s.enabled);
    field("requireLogin", s.requireLogin);
    field("timeCache", s.timeCache);
    field("owner_timeCache", s.owner_timeCache);
    field("owner_cacheEnable", s.owner_cacheEnable);
};

constexpr auto kCredentialFields = [](auto& s, auto&& field) {
    field("container", s.container);
    field("derEncode", s.derEncode);
    field("agreementUUID", s.agreementUUID);
    field("authMode", s.authMode);
    field("SAD", s.SAD);
    field("MaxAllow", s.MaxAllow);
    field("NumSig", s.NumSig);
    field("cacheEnable", s.cacheEnable);
    field("SCAL", s.SCAL);
    field("remainingSigningCounter", s.remainingSigningCounter);
    field("certProfile", s.certProfile);
    field("certProfileDesc", s.certProfileDesc);
    field("validFrom", s.validFrom);
    field("validTo", s.validTo);
    field("serialNumber", s.serialNumber);
    field("purpose", s.purpose);
    field("authorizationEmail", s.authorizationEmail);
    field("authorizationPhone", s.authorizationPhone);
    field("version", s.version);
    field("subjectDN", s.subjectDN);
};

// The member's type picks the Encode and Decode overload at compile time. Decode takes a non-const
// reference, so a listed member must be exactly a string, a 32-bit integer or a bool; another type
// needs a new pair of overloads.
value Encode(const std::string& text) {
    return value::string(text);
}
value Encode(std::int32_t number) {
    return value::number(number);
}
value Encode(bool flag) {
    return value::boolean(flag);
}

// A lone surrogate escape is valid JSON text that the library turns into bytes that are no UTF-8: kept,
// they would make the next load of the file fail, and every setting with it.
void Decode(const value& json, std::string& text) {
    if (json.is_string()) {
        text = platform::ValidUtf8(json.as_string());
    }
}

// Only numbers stored as integers that fit 32 bits: 3.0, 3.5 and 4294967296 leave the member alone.
void Decode(const value& json, std::int32_t& number) {
    // The kind is tested first because as_number throws on a value that is no number; a quoted
    // "30" is therefore skipped instead of ending the load.
    if (json.is_integer() && json.as_number().is_int32()) {
        number = json.as_number().to_int32();
    }
}

// Takes the JSON literals true and false; 1 or "true" leaves the flag unchanged.
void Decode(const value& json, bool& flag) {
    if (json.is_boolean()) {
        flag = json.as_bool();
    }
}

template <class Section, class FieldList>
value SectionToJson(const Section& section, FieldList fields) {
    Fields members;
    // The pairs are collected in list order and sorted by value::object, so the proxy section,
    // listed as enabled, auto_detect, is written with auto_detect first.
    fields(section, [&](const char* key, const auto& member) { members.emplace_back(key, Encode(member)); });
    return value::object(std::move(members));
}

// Looks up each listed key in the object. A key that is in no list is ignored, and it disappears
// from the file at the next save, because writing walks the same lists.
template <class Section, class FieldList>
void SectionFromJson(const value& json, Section& section, FieldList fields) {
    if (!json.is_object()) {
        return;
    }
    const auto& object = json.as_object();
    fields(section, [&](const char* key, auto& member) {
        const auto found = object.find(key);
        if (found != object.end()) {
            Decode(found->second, member);
        }
    });
}

// A member of `object` under `key`, or nullptr.
const value* Member(const web::json::object& object, const char* key) {
    // The pointer refers into `object` and is valid as long as the parsed tree lives.
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &found->second;
}

}  // namespace

value ToJson(const RestApiSection& section) {
    return SectionToJson(section, kRestApiFields);
}
value ToJson(const ProxySection& section) {
    return SectionToJson(section, kProxyFields);
}
value ToJson(const LanguageSection& section) {
    return SectionToJson(section, kLanguageFields);
}
value ToJson(const CacheSection& section) {
    return SectionToJson(section, kCacheFields);
}
value ToJson(const CredentialEntry& entry) {
    return SectionToJson(entry, kCredentialFields);
}

value ToJson(const ConfigRecord& record) {
    std::vector<value> credentials;
    credentials.reserve(record.certStorage.size());
    for (const auto& entry : record.certStorage) {
        credentials.push_back(ToJson(entry));
    }
    Fields members;
    // Unlike the section keys, these top-level names are written out a second time in FromJson
    // below; the two must stay identical or a saved part is not read back.
    members.emplace_back("restAPI", ToJson(record.restAPI));
    members.emplace_back("proxy", ToJson(record.proxy));
    members.emplace_back("language", ToJson(record.language));
    members.emplace_back("cache", ToJson(record.cache));
    members.emplace_back("certStorage", value::array(std::move(credentials)));
    members.emplace_back("certExpiredIn", Encode(record.certExpiredIn));
    return value::object(std::move(members));
}

void FromJson(const value& json, RestApiSection& section) {
    SectionFromJson(json, section, kRestApiFields);
}
void FromJson(const value& json, ProxySection& section) {
    SectionFromJson(json, section, kProxyFields);
}
void FromJson(const value& json, LanguageSection& section) {
    SectionFromJson(json, section, kLanguageFields);
}
void FromJson(const value& json, CacheSection& section) {
    SectionFromJson(json, section, kCacheFields);
}
void FromJson(const value& json, CredentialEntry& entry) {
    SectionFromJson(json, entry, kCredentialFields);
}

void FromJson(const value& json, ConfigRecord& record) {
    // Valid JSON of another kind, such as [] or 5, changes nothing and throws nothing, so
    // DecodeConfigFile returns kLoaded with the defaults.
    if (!json.is_object()) {
        return;
    }
    const auto& object = json.as_object();
    // Sections are read only when they are objects; FromJson of a section ignores anything else.
    if (const value* section = Member(object, "restAPI")) {
        FromJson(*section, record.restAPI);
    }
    if (const value* section = Member(object, "proxy")) {
        FromJson(*section, record.proxy);
    }
    if (const value* section = Member(object, "language")) {
        FromJson(*section, record.language);
    }
    if (const value* section = Member(object, "cache")) {
        FromJson(*section, record.cache);
    }
    if (const value* list = Member(object, "certStorage"); list != nullptr && list->is_array()) {
        // Without the clear, the file's entries would be appended to those already in the record.
        // A missing or non-array certStorage skips this block and keeps the existing entries.
        record.certStorage.clear();
        record.certStorage.reserve(list->size());
        for (const auto& element : list->as_array()) {
            // The entry is added before it is decoded, so an element that is no object still
            // counts: [{}, 5] gives two default entries.
            FromJson(element, record.certStorage.emplace_back());
        }
    }
    if (const value* days = Member(object, "certExpiredIn")) {
        Decode(*days, record.certExpiredIn);
    }
}

std::string SerializeConfig(const ConfigRecord& record) {
    return ToJson(record).serialize();
}

void ParseConfig(std::string_view utf8, ConfigRecord& record) {
    // Checked before parsing, so that text with broken bytes is rejected whole and none of it
    // reaches the record.
    if (!platform::IsValidUtf8(utf8)) {
        throw std::invalid_argument("configuration text is not valid UTF-8");
    }
    // Parsing finishes before FromJson starts, so a syntax error throws with the record still
    // untouched. DecodeConfigFile turns this exception and the one above into kException.
    FromJson(value::parse(std::string(utf8)), record);
}

}  // namespace halden
