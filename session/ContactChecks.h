#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halden {

// The contacts the service sends one-time codes to. A credential has one of each; the account's own
// address follows the e-mail rules too.
enum class ContactKind { kEmail = 0, kPhone = 1 };

// The two steps of a contact change: name the new contact, then give the codes sent to the old and the
// new one.
enum class ContactStep { kContact = 0, kCodes = 1 };

inline constexpr int kMinContactCodeLength = 4;
inline constexpr int kMaxContactCodeLength = 16;

// An "@", and a "." after the last "@" that is not the last character. Nothing more: the service has the
// last word on what it delivers to.
bool IsEmailAddress(std::string_view address);

// 4 to 20 characters: a digit, then digits and spaces.
bool IsPhoneNumber(std::string_view number);

// The contact dialog's two fields: the current contact (read-only) and the new one, or the code sent to
// the old contact and the code sent to the new one.
struct ContactFields {
    std::string first;
    std::string second;

    bool operator==(const ContactFields&) const = default;
};

struct ContactRefusal {
    std::string message;       // for an error box
    bool emptySecond = false;  // the new contact is emptied and takes the focus

    bool operator==(const ContactRefusal&) const = default;
};

struct ContactCheck {
    ContactFields fields;                   // both trimmed of white space
    std::optional<ContactRefusal> refusal;  // nothing: the dialog may end with OK
};

// What the contact dialog's OK makes of `fields` in the language `langId`: the contact step checks the
// new contact, the code step the length of each code (UTF-16 code units), the old contact's code first.
ContactCheck CheckContactFields(ContactKind kind, ContactStep step, const ContactFields& fields,
                                std::int32_t langId);

}  // namespace halden
