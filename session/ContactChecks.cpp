/*
 * Checks what was typed into the contact dialog and picks the message for a refusal.
 * CheckContactFields trims both fields, then either applies the e-mail or phone rule to the new
 * contact or measures the two codes. Nothing is kept between calls, and the texts are looked up in
 * the caller's language.
 */
#include "session/ContactChecks.h"

#include <algorithm>

#include "base/Text.h"
#include "base/TextFormat.h"
#include "base/Utf8.h"
#include "config/LanguageTable.h"

namespace halden {

namespace {

constexpr int kTextCodeLength = 221;
constexpr int kTextEmailInvalid = 270;
constexpr int kTextPhoneInvalid = 271;
constexpr int kTextEmailEmpty = 272;
constexpr int kTextPhoneEmpty = 293;

constexpr std::size_t kMinPhoneLength = 4;
constexpr std::size_t kMaxPhoneLength = 20;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A character outside the Basic Multilingual Plane counts as two units, so two such characters
// reach the minimum of 4.
bool CodeLengthAllowed(std::string_view code) {
    const std::size_t length = platform::Utf16Length(code);
    return length >= static_cast<std::size_t>(kMinContactCodeLength) &&
           length <= static_cast<std::size_t>(kMaxContactCodeLength);
}

std::optional<ContactRefusal> CheckNewContact(ContactKind kind, std::string_view contact,
                                              std::int32_t langId) {
    const bool email = kind == ContactKind::kEmail;
    // Must precede the format check: an empty contact fails that too and would get the wrong
    // message.
    if (contact.empty()) {
        return ContactRefusal{LookupText(langId, email ? kTextEmailEmpty : kTextPhoneEmpty), false};
    }
    if (email ? !IsEmailAddress(contact) : !IsPhoneNumber(contact)) {
        return ContactRefusal{LookupText(langId, email ? kTextEmailInvalid : kTextPhoneInvalid), true};
    }
    return std::nullopt;
}

}  // namespace

bool IsEmailAddress(std::string_view address) {
    // "@" and "." are ASCII: a byte search in UTF-8 finds them and nothing else.
    const std::size_t at = address.rfind('@');
    const std::size_t dot = address.rfind('.');
    // Without this test "a@b" would pass: npos is greater than any position, and npos + 1 wraps to
    // 0.
    if (at == std::string_view::npos || dot == std::string_view::npos) {
        return false;
    }
    // In "a.b@c" the last dot (1) precedes the "@" (3); in "a@b." 3 + 1 equals the size, so both
    // fail.
    return dot > at && dot + 1 < address.size();
}

bool IsPhoneNumber(std::string_view number) {
    // Only ASCII passes, so bytes count as characters.
    if (number.size() < kMinPhoneLength || number.size() > kMaxPhoneLength || !IsDigit(number.front())) {
        return false;
    }
    return std::all_of(number.begin(), number.end(), [](char c) { return IsDigit(c) || c == ' '; });
}

ContactCheck CheckContactFields(ContactKind kind, ContactStep step, const ContactFields& fields,
                                std::int32_t langId) {
    ContactCheck check;
    // Trimming first makes a contact of only white space count as empty.
    check.fields = {std::string(Trim(fields.first)), std::string(Trim(fields.second))};
    if (step == ContactStep::kContact) {
        check.refusal = CheckNewContact(kind, check.fields.second, langId);
        return check;
    }
    if (!CodeLengthAllowed(check.fields.first) || !CodeLengthAllowed(check.fields.second)) {
        check.refusal = ContactRefusal{
            FormatText(LookupText(langId, kTextCodeLength), {kMinContactCodeLength, kMaxContactCodeLength}),
            false};
    }
    return check;
}

}  // namespace halden
