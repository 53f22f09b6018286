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

// What a load of one file came to; a store's Load is true only for kLoaded.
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

// The file at `path`: load it (on every failure the record holds the defaults), save the whole record
// (true when the file was replaced; a failure is logged and leaves the old file as it was), and delete
// the temporary files of saves that were cut short (a crash, a kill, a power cut) beside it: each holds a
// whole encrypted record, tokens included. The removal takes the lock that saves hold from creating their
// temporary file to renaming it, so every one it sees is stale. Flows reach the file through a
// ConfigStore (config/ConfigStore.h), which calls these.
LoadResult LoadConfigFile(const std::string& path, ConfigRecord& record);
[[nodiscard]] bool SaveConfigFile(const std::string& path, const ConfigRecord& record);
void RemoveInterruptedSavesOf(const std::string& path);

// The file's content for a record, and the record for a file's content, without touching the disk.
std::string EncodeConfigFile(const ConfigRecord& record);
LoadResult DecodeConfigFile(std::string_view content, ConfigRecord& record);

// Forgets the cached data folder, so that the next use reads the machine setting again. For tests.
void ResetDataFolderCache();

}  // namespace halden
