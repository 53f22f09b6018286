#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace halden {

// One argument of a numbered text: an integer or a UTF-8 string.
class TextArg {
  public:
    TextArg(int number) : m_value(static_cast<std::int64_t>(number)) {}
    TextArg(long number) : m_value(static_cast<std::int64_t>(number)) {}
    TextArg(long long number) : m_value(static_cast<std::int64_t>(number)) {}
    TextArg(unsigned number) : m_value(static_cast<std::int64_t>(number)) {}
    TextArg(const char* text) : m_value(std::string(text)) {}
    TextArg(std::string_view text) : m_value(std::string(text)) {}
    TextArg(const std::string& text) : m_value(text) {}

    const std::variant<std::int64_t, std::string>& value() const { return m_value; }

  private:
    std::variant<std::int64_t, std::string> m_value;
};

// Fills the printf conversions of a text from the language files with `args`. Texts come from files
// outside the program, so they are never handed to printf as they stand: each conversion must be one
// we know (%d, %i, %u for integers; %s, %S for strings; "%%"), with optional flags, width and precision,
// and must match its argument in kind and number. Anything else shows the text unformatted.
std::string FormatText(std::string_view text, std::initializer_list<TextArg> args);

}  // namespace halden
