// Notice files as any peer may drop them into the notices folder, read by a real notice pass. The first
// byte picks what the rest is: even, the file's content; odd, a message that we write with WriteNoticeTo
// and must read back as it was, cut to what is shown.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "FuzzSupport.h"
#include "base/Base64.h"
#include "base/Utf8.h"
#include "session/Notices.h"

namespace {

namespace fs = std::filesystem;

// What a pass adds to the queue for a file that holds `content`, and what a complete reader would see.
std::string Expected(std::string_view content) {
    // The pass reads no further than the base64 of one byte more than is shown.
    const std::size_t limit = (halden::kMaxNoticeBytes + 1 + 2) / 3 * 4;
    return halden::CutNoticeText(halden::DecodeBase64UntilStop(content.substr(0, limit)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    halden::fuzz::SetUpWorld();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string& dataFolder = halden::fuzz::SetUpWorld();
    const std::string folder = halden::NoticesFolder(dataFolder);
    const std::string_view input = halden::fuzz::Bytes(data + 1, size - 1);
    std::string expected;
    if ((data[0] & 1) == 0) {
        fs::create_directories(folder);
        std::ofstream(folder + "/" + halden::MakeNoticeName() + ".tmp", std::ios::binary)
            .write(input.data(), static_cast<std::streamsize>(input.size()));
        expected = Expected(input);
    } else {
        halden::WriteNoticeTo(dataFolder, std::string(input));
        expected = halden::CutNoticeText(std::string(input));
        FUZZ_CHECK(input.substr(0, expected.size()) == expected);
    }
    FUZZ_CHECK(expected.size() <= halden::kMaxNoticeBytes);

    halden::NoticeQueue queue;
    const std::size_t added = halden::RunNoticePass(dataFolder, queue);
    const std::optional<std::string> shown = queue.TakeNext();
    if (halden::platform::IsValidUtf8(expected)) {
        FUZZ_CHECK(added == 1);
        FUZZ_CHECK(shown == expected);
    } else {
        // Text that can never be shown is dropped with its file.
        FUZZ_CHECK(added == 0);
        FUZZ_CHECK(!shown);
    }
    FUZZ_CHECK(queue.empty());
    FUZZ_CHECK(fs::is_empty(folder));
    halden::fuzz::TakeLog();
    return 0;
}
