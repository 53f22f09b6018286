#include "base/LogExcerpt.h"

namespace halden {

std::string LogExcerpt(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return std::string(text);
    }
    // Back off to the first byte of the character the limit falls in.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    std::string excerpt(text.substr(0, cut));
    excerpt += "\xE2\x80\xA6 [cut, " + std::to_string(text.size()) + " bytes]";
    return excerpt;
}

}  // namespace halden
