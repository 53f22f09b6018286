#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>
#include <optional>

#include "config/ConfigStore.h"
#include "session/ResetPrompt.h"

namespace Ui {
class CResetPW;
}

namespace halden::ui {

// The three-field dialog of the password reset and of the passphrase change and reset. OK ends it only
// once the texts pass the checks of its mode (CheckResetInput); each failed check is shown in an error box
// and the dialog stays.
class CResetPW : public QDialog {
    Q_OBJECT

  public:
    // `config` is the file the error boxes take their button captions from; `langId` the opener's language.
    CResetPW(const ConfigStore& config, std::int32_t langId, const ResetPromptRequest& request,
             QWidget* parent = nullptr);
    ~CResetPW() override;

    // The three texts once the dialog has ended with OK; nothing otherwise.
    std::optional<ResetPromptAnswer> answer() const { return m_answer; }

  private:
    void OnOk();

    std::unique_ptr<Ui::CResetPW> m_ui;
    const ConfigStore& m_config;
    std::int32_t m_langId;
    ResetPromptMode m_mode;
    std::optional<ResetPromptAnswer> m_answer;
};

// The dialog for a flow: run modally on the GUI thread over `owner`, also when a worker asks.
class ResetDialogPrompt : public ResetPrompt {
  public:
    ResetDialogPrompt(const ConfigStore& config, std::int32_t langId, QWidget* owner)
        : m_config(config), m_langId(langId), m_owner(owner) {}

    std::optional<ResetPromptAnswer> Ask(const ResetPromptRequest& request) override;

  private:
    const ConfigStore& m_config;
    std::int32_t m_langId;
    QWidget* m_owner;
};

}  // namespace halden::ui
