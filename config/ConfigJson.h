#pragma once

#include <cpprest/json.h>

#include <string>
#include <string_view>

#include "config/ConfigRecord.h"

namespace halden {

// JSON form of the configuration record. Every key is written whatever its value; reading takes a
// member only when its key is present with the expected JSON type and leaves it as it was otherwise.

web::json::value ToJson(const RestApiSection& section);
web::json::value ToJson(const ProxySection& section);
web::json::value ToJson(const LanguageSection& section);
web::json::value ToJson(const CacheSection& section);
web::json::value ToJson(const CredentialEntry& entry);
web::json::value ToJson(const ConfigRecord& record);

void FromJson(const web::json::value& json, RestApiSection& section);
void FromJson(const web::json::value& json, ProxySection& section);
void FromJson(const web::json::value& json, LanguageSection& section);
void FromJson(const web::json::value& json, CacheSection& section);
void FromJson(const web::json::value& json, CredentialEntry& entry);
void FromJson(const web::json::value& json, ConfigRecord& record);

// Compact UTF-8 text of the record's JSON: the plaintext of the configuration file.
std::string SerializeConfig(const ConfigRecord& record);

// Parses a UTF-8 JSON text into `record`, which keeps its current values where the text has nothing; a
// lone surrogate escape in a string is read as U+FFFD. Throws std::invalid_argument for invalid UTF-8 and
// web::json::json_exception for invalid JSON.
void ParseConfig(std::string_view utf8, ConfigRecord& record);

}  // namespace halden
