/*
 * Turns a file the user picked into the base64 text of a PKCS #12 container. ReadContainerFile
 * reads it under the size limit, checks its structure and encodes it, logging the reason for a
 * refusal. LoadContainerFile calls it and translates a refusal's status into an error box. Base64
 * text comes back only with kLoaded.
 */
#include "settings/ContainerFile.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>

#include "base/Base64.h"
#include "base/OpenSslPtr.h"
#include "base/SafeFile.h"
#include "base/TextFormat.h"
#include "config/LanguageTable.h"
#include "config/Log.h"
#include "config/TextNumbers.h"
#include "session/Reports.h"

namespace halden {

namespace {

constexpr int kTextUnreadable = 1021;
constexpr int kTextTooLarge = 1022;
constexpr int kTextNotPkcs12 = 1023;

}  // namespace

bool IsPkcs12Container(std::string_view der) {
    const auto* start = reinterpret_cast<const unsigned char*>(der.data());
    const unsigned char* next = start;
    const Pkcs12Ptr p12(d2i_PKCS12(nullptr, &next, static_cast<long>(der.size())));
    // A failed parse leaves entries in OpenSSL's error queue for this thread; left there, they
    // could be taken for the errors of a later, unrelated call.
    ERR_clear_error();
    // The parser moves `next` past what it consumed, so this also rejects trailing bytes: a
    // 3000-byte structure followed by one more byte leaves `next` at start + 3000, not at start +
    // 3001.
    return p12 != nullptr && next == start + der.size();
}

ContainerFile ReadContainerFile(const std::string& path) {
    const FileContent content = ReadRegularFile(path, kMaxContainerFileBytes);
    if (!content.read()) {
        // Only the log tells a missing file from other read failures; its status is kUnreadable
        // like theirs.
        const std::string reason = content.status == ReadStatus::kMissing
                                       ? std::string("no such file")
                                       : RefusalReason(content, kMaxContainerFileBytes);
        WriteLog("P12 file %s not read: %s\n", path.c_str(), reason.c_str());
        return {content.status == ReadStatus::kTooLarge ? ContainerFileStatus::kTooLarge
                                                        : ContainerFileStatus::kUnreadable,
                {}};
    }
    if (!IsPkcs12Container(content.bytes)) {
        WriteLog("P12 file %s not read: not a PKCS#12 file\n", path.c_str());
        return {ContainerFileStatus::kNotPkcs12, {}};
    }
    return {ContainerFileStatus::kLoaded, EncodeBase64(content.bytes)};
}

std::optional<std::string> LoadContainerFile(const std::string& path, UserInterface& ui,
                                             std::int32_t langId) {
    ContainerFile file = ReadContainerFile(path);
    if (file.status == ContainerFileStatus::kLoaded) {
        return std::move(file.base64);
    }
    std::string message;
    switch (file.status) {
        case ContainerFileStatus::kTooLarge:
            // The text is given the limit in kilobytes: 65536 / 1024 = 64.
            message = FormatText(LookupText(langId, kTextTooLarge),
                                 {static_cast<int>(kMaxContainerFileBytes / 1024)});
            break;
        case ContainerFileStatus::kNotPkcs12:
            message = LookupText(langId, kTextNotPkcs12);
            break;
        case ContainerFileStatus::kUnreadable:
        // kLoaded has already returned above and is listed only to complete the switch.
        case ContainerFileStatus::kLoaded:
            message = LookupText(langId, kTextUnreadable);
            break;
    }
    ShowMessageBox(ui, message, LookupText(langId, texts::kErrorCaption), MessageIcon::kError);
    return std::nullopt;
}

}  // namespace halden
