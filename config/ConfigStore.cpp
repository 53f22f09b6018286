/*
 * Ties the configuration record to one file. Loading, saving and clean-up each ask Path() for the
 * location anew, so a store keeps no record and no open file between calls.
 */
#include "config/ConfigStore.h"

#include <utility>

#include "config/ConfigFile.h"

namespace halden {

FileConfigStore FileConfigStore::OfMachine() {
    return FileConfigStore();
}

FileConfigStore::FileConfigStore(std::string dataFolder) : m_dataFolder(std::move(dataFolder)) {}

std::string FileConfigStore::DataFolder() const {
    return m_dataFolder ? *m_dataFolder : GetDataFolder();
}

std::string FileConfigStore::Path() const {
    if (!m_dataFolder) {
        return ConfigFilePath();
    }
    // An empty folder gives the bare file name, relative to the current directory; a leading "/"
    // would point at the root.
    return m_dataFolder->empty() ? kConfigFileName : *m_dataFolder + "/" + kConfigFileName;
}

void FileConfigStore::RemoveInterruptedSaves() const {
    RemoveInterruptedSavesOf(Path());
}

bool FileConfigStore::Load(ConfigRecord& record) const {
    return LoadConfigFile(Path(), record) == LoadResult::kLoaded;
}

bool FileConfigStore::Save(const ConfigRecord& record) const {
    return SaveConfigFile(Path(), record);
}

}  // namespace halden
