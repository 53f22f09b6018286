#pragma once

#include <string>

#include "config/ConfigRecord.h"

namespace halden {

inline constexpr char kConfigFileName[] = "HaldenManager.cfg";

// The data folder: the machine setting "PathData", cached for the process once it was read non-empty.
std::string GetDataFolder();

// Path of the configuration file: data folder + "/HaldenManager.cfg", or the bare name (current
// directory) when no data folder is set.
std::string ConfigFilePath();

// Resets `record` to its defaults and fills it from the configuration file. True only when a non-empty
// JSON text was decrypted, parsed and read; on every failure the record holds the defaults.
bool LoadConfig(ConfigRecord& record);

// Writes the whole record to the configuration file. True when the file was replaced; a failure is logged
// and leaves the old file as it was.
[[nodiscard]] bool SaveConfig(const ConfigRecord& record);

// Deletes the temporary files of saves that were cut short (a crash, a kill, a power cut) beside the
// configuration file: each holds a whole encrypted record, tokens included. Takes the lock that saves
// hold from creating their temporary file to renaming it, so every one it sees is stale. Run at start,
// before the first load.
void RemoveInterruptedSaves();

// What a load of one file came to; LoadConfig is true only for kLoaded.
enum class LoadResult {
    kLoaded,
    kCannotOpen,    // "Error open file"
    kEmpty,         // empty file or short read
    kNoData,        // base64 yields no bytes
    kBadBlockSize,  // "Invalid 3DES block size"
    kBadPadding,    // "Invalid padding"
    kNothingAfterPadding,
    kException,  // "Exception during load config": UTF-8, JSON, size, memory
};

// The same operations on an explicit path, for the tools and tests that work on files of their own.
LoadResult LoadConfigFile(const std::string& path, ConfigRecord& record);
[[nodiscard]] bool SaveConfigFile(const std::string& path, const ConfigRecord& record);
void RemoveInterruptedSavesOf(const std::string& path);

// The file's content for a record, and the record for a file's content, without touching the disk.
std::string EncodeConfigFile(const ConfigRecord& record);
LoadResult DecodeConfigFile(std::string_view content, ConfigRecord& record);

// Forgets the cached data folder, so that the next use reads the machine setting again. For tests.
void ResetDataFolderCache();

}  // namespace halden
