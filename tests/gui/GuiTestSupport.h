#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QPoint>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/ConfigRecord.h"
#include "config/LanguageTable.h"
#include "session/UserInterface.h"
#include "support/TestContext.h"
#include "support/TestSupport.h"

namespace halden::test {

// Runs the event loop until `condition` holds or `limit` has passed; returns the last answer of `condition`.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(30));

// Answers every message box while it lives (OK boxes with OK, Yes/No boxes with `yesNo`) and keeps what
// each box said. Boxes asked for by a worker are answered on the GUI thread, so reading is locked.
class MessageBoxScript {
  public:
    explicit MessageBoxScript(MessageResult yesNo = MessageResult::kYes);
    ~MessageBoxScript();
    MessageBoxScript(const MessageBoxScript&) = delete;
    MessageBoxScript& operator=(const MessageBoxScript&) = delete;

    std::vector<MessageBoxRequest> boxes() const;
    std::size_t count() const { return boxes().size(); }

  private:
    mutable std::mutex m_mutex;
    const MessageResult m_yesNo;
    std::vector<MessageBoxRequest> m_boxes;
};

// A box as ShowMessageBox builds it from a text, for comparing with what a window showed.
void ExpectBox(const MessageBoxRequest& box, const std::string& text, MessageIcon icon,
               MessageButtons buttons = MessageButtons::kOk);

// Remembers how a dialog ended: its `finished` result, or nothing while it runs.
class DialogEnding {
  public:
    explicit DialogEnding(QDialog& dialog) {
        QObject::connect(&dialog, &QDialog::finished, &dialog, [this](int result) { m_result = result; });
    }
    bool ended() const { return m_result.has_value(); }
    std::optional<int> result() const { return m_result; }

  private:
    std::optional<int> m_result;
};

// Runs `act` once on every visible top-level window of type W that turns up while it lives. It polls from
// a timer, so it also sees a window that runs its own modal loop (exec) inside a worker's request to the
// GUI thread.
template <typename W>
class OnWindow {
  public:
    explicit OnWindow(std::function<void(W&)> act) : m_act(std::move(act)) {
        m_poll.setInterval(5);
        QObject::connect(&m_poll, &QTimer::timeout, [this] { Poll(); });
        m_poll.start();
    }
    int handled() const { return static_cast<int>(m_done.size()); }

  private:
    void Poll() {
        if (m_acting) {
            return;
        }
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* window = qobject_cast<W*>(widget);
            if (window == nullptr || !window->isVisible() || Done(window)) {
                continue;
            }
            m_done.emplace_back(window);
            m_acting = true;
            m_act(*window);
            m_acting = false;
        }
    }
    bool Done(W* window) const {
        for (const QPointer<W>& done : m_done) {
            if (done == window) {
                return true;
            }
        }
        return false;
    }

    std::function<void(W&)> m_act;
    QTimer m_poll;
    std::vector<QPointer<W>> m_done;
    bool m_acting = false;
};

// The child of `window` named `name`, which the test cannot go on without.
template <typename T>
T& Child(QWidget& window, const char* name) {
    T* child = window.findChild<T*>(QString::fromLatin1(name));
    if (child == nullptr) {
        throw std::runtime_error(std::string("no child named ") + name);
    }
    return *child;
}

// Sends a key press and release to `widget`, as the keyboard would.
void PressKey(QWidget& widget, int key);

// A mouse click (or a double click) on `widget` at `position`, as the mouse would make it.
void Click(QWidget& widget, const QPoint& position, Qt::MouseButton button, bool twice = false);

// Answers the popup menu that opens while it lives: keeps its entries ("-" for a separator) and chooses the
// entry with the text `choice` as the keyboard would, or closes the menu without a choice.
class MenuScript {
  public:
    explicit MenuScript(QString choice = {});
    bool shown() const { return m_shown; }
    const QStringList& entries() const { return m_entries; }

  private:
    void Poll();

    QString m_choice;
    QTimer m_poll;
    bool m_shown = false;
    QStringList m_entries;
};

// A data folder and an installation folder with the real language files, the language table emptied
// before and after, certificate stores of the test's own with the provider installed (the machine's
// store out of reach, as for an ordinary user), and at the end no window of the test left on screen.
class GuiTest : public ::testing::Test {
  protected:
    GuiTest();
    ~GuiTest() override;
    void TearDown() override;

    static std::string Text(int number) { return LookupText(kLangIdEnglish, number); }

    TempDir m_data;
    TempDir m_stores;
    MachineSettingsScope m_settings{{{"PathData", m_data.path()},
                                     {"Path", HALDEN_SOURCE_DIR "/resources"},
                                     {"CertStoreUserRoot", m_stores.file("user")},
                                     {"CertStoreMachineRoot", m_stores.file("machine-root-is-a-file")},
                                     {"ProviderRegistry", m_stores.path()}}};
    TestContext m_context{m_data.path()};  // the windows' world: the data folder above
};

}  // namespace halden::test
