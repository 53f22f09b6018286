#pragma once

// What the fuzz targets share: a world of their own (a data folder whose log goes nowhere) and a check
// that stops the run with the condition that failed, so that libFuzzer keeps the input.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)

namespace halden::fuzz {

// Makes a temporary folder and names it as the data and the installation folder in a machine.conf of
// its own ($XDG_CONFIG_DIRS), so that the log, the notices and the language files are the target's own.
// The folder is removed at exit. Returns the folder; later calls return the same one.
const std::string& SetUpWorld();

// What the log has been given since the last call, which empties it: a target that logs calls it after
// each input, so that millions of inputs do not fill the disk, and can check what reached the log.
std::string TakeLog();

// `size` bytes at `data` as text.
inline std::string_view Bytes(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace halden::fuzz
