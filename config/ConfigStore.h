#pragma once

#include <optional>
#include <string>

#include "config/ConfigRecord.h"

namespace halden {

// Where the configuration record lives. Flows get one through their context and never reach the file by
// a global, so that a test gives each of them a folder of its own. Every reader still reloads before it
// acts: the file is the meeting point of every window's record and of the provider module.
class ConfigStore {
  public:
    virtual ~ConfigStore() = default;

    // Resets `record` to its defaults and fills it from the file. True only when a record was read; on
    // every failure the record holds the defaults.
    virtual bool Load(ConfigRecord& record) const = 0;

    // Writes the whole record. True when the file was replaced; a failure is logged and leaves the old
    // file as it was.
    [[nodiscard]] virtual bool Save(const ConfigRecord& record) const = 0;

    // The data folder beside the file, where the notices meet; empty when none is set.
    virtual std::string DataFolder() const = 0;
};

// The encrypted "HaldenManager.cfg" of a data folder.
class FileConfigStore final : public ConfigStore {
  public:
    // The machine's data folder (the machine setting "PathData"), the one the provider module reads.
    static FileConfigStore OfMachine();

    // The file in `dataFolder`, a folder of the caller's own.
    explicit FileConfigStore(std::string dataFolder);

    bool Load(ConfigRecord& record) const override;
    [[nodiscard]] bool Save(const ConfigRecord& record) const override;
    std::string DataFolder() const override;

    // The file's path.
    std::string Path() const;

    // Deletes the temporary files of saves that were cut short beside the file (each holds a whole
    // encrypted record, tokens included). Run at start, before the first load.
    void RemoveInterruptedSaves() const;

  private:
    FileConfigStore() = default;

    std::optional<std::string> m_dataFolder;  // none: the machine's, looked up as the file is used
};

}  // namespace halden
