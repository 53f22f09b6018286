/*
 * Fills printf-style conversions in two passes. The first parses each conversion and checks it
 * against the argument at the same position, and any mismatch returns the text as it came. The
 * second runs only on a text that passed, copying the plain stretches and formatting one argument
 * per conversion, so no output is ever half filled.
 */
#include "base/TextFormat.h"

#include <cstdio>
#include <optional>
#include <vector>

namespace halden {
namespace {

// Widths and precisions beyond this are no text of ours.
constexpr int kMaxFieldWidth = 256;

struct Conversion {
    std::size_t begin = 0;  // the "%"
    std::size_t end = 0;    // one past the conversion letter
    std::string spec;       // flags, width and precision, as written
    char letter = 0;
};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads digits at `pos` into a number no larger than kMaxFieldWidth.
std::optional<int> ReadNumber(std::string_view text, std::size_t& pos) {
    // Width and precision are optional, so no digits gives 0 and leaves `pos` where it was;
    // nullopt means only a number that is too large.
    int number = 0;
    while (pos < text.size() && IsDigit(text[pos])) {
        number = number * 10 + (text[pos] - '0');
        // Checked at every digit, so a long run of digits is refused before `number` can overflow.
        if (number > kMaxFieldWidth) {
            return std::nullopt;
        }
        ++pos;
    }
    return number;
}

// Parses the conversion that starts at text[begin] == '%'; nullopt for one we do not accept.
std::optional<Conversion> ParseConversion(std::string_view text, std::size_t begin) {
    std::size_t pos = begin + 1;
    while (pos < text.size() && std::string_view("-+ #0").find(text[pos]) != std::string_view::npos) {
        ++pos;
    }
    if (!ReadNumber(text, pos)) {
        return std::nullopt;
    }
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        if (!ReadNumber(text, pos)) {
            return std::nullopt;
        }
    }
    // The spec ends before an "l", because FormatOne adds its own length modifier: "%-5ld" gives
    // spec "-5" and letter 'd', with `end` past the 'd'.
    const std::size_t specEnd = pos;
    if (pos < text.size() && text[pos] == 'l') {
        ++pos;  // %ls and %ld as the original's wide printf wrote them
    }
    // Also refuses a "%" at the end of the text, which lets the second pass of FormatText read the
    // character after each "%".
    if (pos >= text.size() || std::string_view("diusS").find(text[pos]) == std::string_view::npos) {
        return std::nullopt;
    }
    Conversion conversion;
    conversion.begin = begin;
    conversion.end = pos + 1;
    conversion.spec = std::string(text.substr(begin + 1, specEnd - begin - 1));
    conversion.letter = text[pos];
    return conversion;
}

bool TakesString(char letter) {
    return letter == 's' || letter == 'S';
}

// Relies on FormatText having matched letter and argument kind; std::get would throw otherwise.
// The format is rebuilt from the checked spec and a length modifier that fits the type passed.
std::string FormatOne(const Conversion& conversion, const TextArg& arg) {
    // Room for a number padded to the largest width or precision, with its sign and the
    // terminator.
    char buffer[2 * kMaxFieldWidth + 32];
    std::string format = "%" + conversion.spec;
    int length = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (TakesString(conversion.letter)) {
        const auto& text = std::get<std::string>(arg.value());
        if (conversion.spec.empty()) {
            return text;
        }
        format += "s";
        // Width and precision are small, so the text itself is the only thing that can be long.
        std::vector<char> wide(text.size() + std::size_t{2} * kMaxFieldWidth + 1);
        length = std::snprintf(wide.data(), wide.size(), format.c_str(), text.c_str());
        return length < 0 ? text : std::string(wide.data(), static_cast<std::size_t>(length));
    }
    const std::int64_t number = std::get<std::int64_t>(arg.value());
    if (conversion.letter == 'u') {
        format += "llu";
        // Narrowed to 32 bits first, so that -1 prints as 4294967295 and not as a 64-bit value.
        length = std::snprintf(buffer, sizeof buffer, format.c_str(),
                               static_cast<unsigned long long>(static_cast<std::uint32_t>(number)));
    } else {
        format += "lld";
        length = std::snprintf(buffer, sizeof buffer, format.c_str(), static_cast<long long>(number));
    }
#pragma GCC diagnostic pop
    return length < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace

std::string FormatText(std::string_view text, std::initializer_list<TextArg> args) {
    // With no arguments the text is not scanned at all, so "%%" keeps both signs here.
    if (args.size() == 0) {
        return std::string(text);
    }
    std::vector<Conversion> conversions;
    for (std::size_t pos = text.find('%'); pos != std::string_view::npos; pos = text.find('%', pos)) {
        if (pos + 1 < text.size() && text[pos + 1] == '%') {
            pos += 2;
            continue;
        }
        auto conversion = ParseConversion(text, pos);
        // The count is checked before the argument is looked up, as one conversion too many would
        // index past the end of `args`.
        if (!conversion || conversions.size() == args.size()) {
            return std::string(text);
        }
        const TextArg& arg = args.begin()[conversions.size()];
        if (TakesString(conversion->letter) != std::holds_alternative<std::string>(arg.value())) {
            return std::string(text);
        }
        pos = conversion->end;
        conversions.push_back(std::move(*conversion));
    }
    // Arguments left over also leave the text unformatted.
    if (conversions.size() != args.size()) {
        return std::string(text);
    }

    std::string out;
    std::size_t copied = 0;
    std::size_t index = 0;
    // Meets the conversions in the order the first pass stored them, so `index` picks both
    // conversion and argument. "%d of 100%%" with 7 becomes "7 of 100%".
    for (std::size_t pos = text.find('%'); pos != std::string_view::npos; pos = text.find('%', pos)) {
        out.append(text, copied, pos - copied);
        if (text[pos + 1] == '%') {
            out += '%';
            pos += 2;
        } else {
            const Conversion& conversion = conversions[index];
            out += FormatOne(conversion, args.begin()[index]);
            ++index;
            pos = conversion.end;
        }
        // Plain text resumes after the conversion or "%%"; what follows the last one is appended
        // below the loop.
        copied = pos;
    }
    out.append(text, copied);
    return out;
}

}  // namespace halden
