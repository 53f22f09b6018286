// The layer order of the tree: every #include of a product file points down the order, or within its own
// folder; sibling subsystems never include each other; the layers below the widgets hold no Qt; the local
// service takes nothing of the manager but base/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace halden {
namespace {

namespace fs = std::filesystem;

// One row of the order, lowest first. A subsystem's flows and its windows name their subsystem, so that
// a window may take its own flows and no other subsystem's.
struct Layer {
    std::string folder;
    int rank;
    std::string subsystem;  // empty for the shared layers
    bool qt;                // may include Qt
};

const std::vector<Layer>& Layers() {
    static const std::vector<Layer> kLayers = {
        {"base", 0, "", false},
        {"platform", 1, "", false},
        {"config", 2, "", false},
        {"service", 3, "", false},
        {"session", 4, "", false},
        {"signin", 5, "signin", false},
        {"credentials", 5, "credentials", false},
        {"account", 5, "account", false},
        {"settings", 5, "settings", false},
        {"ui", 6, "", true},
        {"signin/gui", 7, "signin", true},
        {"credentials/gui", 7, "credentials", true},
        {"account/gui", 7, "account", true},
        {"settings/gui", 7, "settings", true},
        {"app", 8, "", true},
    };
    return kLayers;
}

// The deepest layer whose folder holds `path` ("signin/gui/CLoginv2.h" is in signin/gui, not signin).
std::optional<Layer> LayerOf(const std::string& path) {
    std::optional<Layer> found;
    for (const Layer& layer : Layers()) {
        if (path.rfind(layer.folder + "/", 0) == 0 &&
            (!found || layer.folder.size() > found->folder.size())) {
            found = layer;
        }
    }
    return found;
}

struct Include {
    std::string file;
    int line;
    std::string target;  // as written between the quotes or angle brackets
    bool quoted;
};

std::vector<Include> IncludesOf(const fs::path& root, const std::string& file) {
    static const std::regex kInclude(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    std::vector<Include> includes;
    std::ifstream in(root / file);
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        std::smatch match;
        if (std::regex_search(text, match, kInclude)) {
            includes.push_back({file, line, match[2].str(), match[1].str() == "\""});
        }
    }
    return includes;
}

// Every rule an include breaks, as "file:line: text".
std::vector<std::string> Violations(const fs::path& root) {
    std::vector<std::string> found;
    const auto report = [&](const Include& include, const std::string& why) {
        found.push_back(include.file + ":" + std::to_string(include.line) + ": " + include.target + " — " +
                        why);
    };
    std::vector<std::string> files;
    for (const std::string top : {"base", "platform", "config", "service", "session", "signin", "credentials",
                                  "account", "settings", "ui", "app", "tools/localsvc"}) {
        std::error_code error;
        for (fs::recursive_directory_iterator it(root / top, error), end; !error && it != end;
             it.increment(error)) {
            const std::string extension = it->path().extension().string();
            if (it->is_regular_file() && (extension == ".h" || extension == ".cpp")) {
                files.push_back(fs::relative(it->path(), root).generic_string());
            }
        }
    }
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        const bool localService = file.rfind("tools/localsvc/", 0) == 0;
        const std::optional<Layer> from = LayerOf(file);
        for (const Include& include : IncludesOf(root, file)) {
            const bool qtHeader = !include.quoted && include.target.size() > 1 && include.target[0] == 'Q' &&
                                  std::isupper(static_cast<unsigned char>(include.target[1]));
            if (qtHeader && (localService || (from && !from->qt))) {
                report(include, "Qt below the widgets");
            }
            if (!include.quoted) {
                continue;
            }
            // Generated headers (forms, embedded data, build settings) carry no folder.
            if (include.target.find('/') == std::string::npos) {
                continue;
            }
            const std::optional<Layer> to = LayerOf(include.target);
            if (localService) {
                if (include.target.rfind("tools/localsvc/", 0) != 0 && (!to || to->folder != "base")) {
                    report(include, "the local service takes only base/ of the manager");
                }
                continue;
            }
            if (!from || !to || from->folder == to->folder) {
                continue;
            }
            if (to->rank > from->rank) {
                report(include, "runs up from " + from->folder + "/ to " + to->folder + "/");
            } else if (to->rank == from->rank) {
                report(include, "a sibling: " + from->folder + "/ and " + to->folder + "/");
            } else if (!from->subsystem.empty() && !to->subsystem.empty() &&
                       to->subsystem != from->subsystem) {
                report(include, "another subsystem: " + from->folder + "/ takes " + to->folder + "/");
            }
        }
    }
    return found;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

TEST(LayerTest, EveryIncludeFollowsTheLayerOrder) {
    const std::vector<std::string> violations = Violations(HALDEN_SOURCE_DIR);
    EXPECT_TRUE(violations.empty()) << Joined(violations);
}

// The check itself, on a small tree with one include of each kind that must be refused.
TEST(LayerTest, RefusesPlantedIncludes) {
    test::TempDir tree;
    const auto plant = [&](const std::string& file, const std::string& text) {
        fs::create_directories(fs::path(tree.file(file)).parent_path());
        test::WriteFileBytes(tree.file(file), text);
    };
    plant("base/Text.h", "#include <string>\n");
    plant("config/Log.cpp", "#include \"config/Log.h\"\n#include \"base/Text.h\"\n#include \"ui_Form.h\"\n");
    plant("platform/CertStore.cpp", "#include \"config/Log.h\"\n");                // upwards
    plant("signin/LoginFlow.cpp", "#include \"credentials/CredentialSync.h\"\n");  // a sibling
    plant("credentials/gui/CListCertView.cpp",
          "#include \"signin/SessionFlows.h\"\n"
          "#include \"credentials/CredentialSync.h\"\n");  // another subsystem
    plant("session/Notices.cpp", "#include <QString>\n");  // Qt in a flow
    plant("tools/localsvc/Pki.cpp", "#include \"base/Hex.h\"\n#include \"config/Log.h\"\n");

    const std::vector<std::string> violations = Violations(tree.path());
    const std::vector<std::string> expected = {
        "credentials/gui/CListCertView.cpp:1: signin/SessionFlows.h",
        "platform/CertStore.cpp:1: config/Log.h", "session/Notices.cpp:1: QString",
        "signin/LoginFlow.cpp:1: credentials/CredentialSync.h", "tools/localsvc/Pki.cpp:2: config/Log.h"};
    ASSERT_EQ(violations.size(), expected.size()) << Joined(violations);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(violations[i].rfind(expected[i], 0), 0u) << violations[i];
    }
}

}  // namespace
}  // namespace halden
