// Certificate store entry files, as the provider module or another manager may have written them. The
// entry's name is the thumbprint of the certificate it holds, found here the way the store names it.
#include <cpprest/json.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "FuzzSupport.h"
#include "base/Base64.h"
#include "platform/CertStore.h"
#include "platform/CertStoreEntry.h"

namespace {

using halden::platform::StoreEntry;
using web::json::value;

// The thumbprint of the entry's certificate when it has one, so that the decoder goes past the name
// check; another name otherwise.
std::string NameOf(const std::string& content) {
    try {
        std::error_code error;
        const value entry = value::parse(content, error);
        if (!error && entry.is_object() && entry.has_string_field("certificate")) {
            if (const auto der = halden::DecodeBase64Strict(entry.at("certificate").as_string())) {
                return halden::platform::Thumbprint({der->begin(), der->end()});
            }
        }
    } catch (const std::range_error&) {
        // a surrogate escape without its pair, which the library refuses this way
    }
    return std::string(40, '0');
}

// DecodeEntry promises a json_exception for text that is not JSON, and nothing else.
std::optional<StoreEntry> Decode(const std::string& content, const std::string& name, bool& json) {
    try {
        json = true;
        return halden::platform::certstore::DecodeEntry(content, name);
    } catch (const web::json::json_exception&) {
        json = false;
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string content(halden::fuzz::Bytes(data, size));
    const std::string name = NameOf(content);
    bool json = false;
    const std::optional<StoreEntry> entry = Decode(content, name, json);
    if (!entry) {
        return 0;
    }
    FUZZ_CHECK(json);
    FUZZ_CHECK(halden::platform::certstore::IsThumbprint(entry->thumbprint));
    FUZZ_CHECK(entry->thumbprint == halden::platform::Thumbprint(entry->der));
    FUZZ_CHECK(halden::platform::certstore::ParseCertificate(entry->der) != nullptr);

    // What the store writes back of an entry it has read reads as the same entry.
    const std::string written = halden::platform::certstore::EncodeEntry(entry->der, entry->properties);
    const std::optional<StoreEntry> again = Decode(written, name, json);
    FUZZ_CHECK(again);
    FUZZ_CHECK(again->der == entry->der);
    FUZZ_CHECK(again->properties == entry->properties);
    return 0;
}
