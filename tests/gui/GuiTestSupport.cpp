/*
 * Drives windows, menus and message boxes from within a test, where no user is there to answer.
 * Blocking calls are handled from inside the event loop: a 5 ms timer finds an open menu and sends
 * it keys, while message boxes are answered by an installed function before any window is needed.
 * The helpers therefore have to exist before the action that opens something. The fixture resets
 * the process-wide language table and provider check around each test.
 */
#include "gui/GuiTestSupport.h"

#include <QEventLoop>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <utility>

#include "credentials/CertificateStores.h"
#include "session/Reports.h"
#include "ui/MessageBox.h"

namespace halden::test {

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // Asks once more, since the condition may have come true just as the time ran out.
            return condition();
        }
        // Wakes for the next event, or after a short while to look at the condition again.
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

MessageBoxScript::MessageBoxScript(MessageResult yesNo) : m_yesNo(yesNo) {
    // The installed function is shared by the whole process and holds `this`, so only one script
    // can be in force at a time.
    ui::SetMessageBoxAnswer([this](const MessageBoxRequest& request) {
        const std::lock_guard lock(m_mutex);
        m_boxes.push_back(request);
        return request.buttons == MessageButtons::kYesNo ? m_yesNo : MessageResult::kOk;
    });
}

MessageBoxScript::~MessageBoxScript() {
    // Removes the function before the object it points to is gone.
    ui::SetMessageBoxAnswer(nullptr);
}

std::vector<MessageBoxRequest> MessageBoxScript::boxes() const {
    const std::lock_guard lock(m_mutex);
    return m_boxes;
}

void ExpectBox(const MessageBoxRequest& box, const std::string& text, MessageIcon icon,
               MessageButtons buttons) {
    // A request carries the text already turned into HTML, so the expected text goes through the
    // same conversion.
    EXPECT_EQ(box.message, MessageBoxHtml(text));
    EXPECT_EQ(box.icon, icon);
    EXPECT_EQ(box.buttons, buttons);
    // The windows ask under caption 90 and report errors under caption 91.
    if (icon == MessageIcon::kQuestion || icon == MessageIcon::kError) {
        EXPECT_EQ(box.caption, LookupText(kLangIdEnglish, icon == MessageIcon::kQuestion ? 90 : 91));
    }
}

void PressKey(QWidget& widget, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(&widget, &release);
}

void Click(QWidget& widget, const QPoint& position, Qt::MouseButton button, bool twice) {
    const QPointF local(position);
    const QPointF global(widget.mapToGlobal(position));
    // `held` is the state after the event: the button itself on a press, none on a release.
    const auto send = [&](QEvent::Type type, Qt::MouseButtons held) {
        QMouseEvent event(type, local, global, button, held, Qt::NoModifier);
        QApplication::sendEvent(&widget, &event);
    };
    send(QEvent::MouseButtonPress, button);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
    if (twice) {
        send(QEvent::MouseButtonDblClick, button);
        send(QEvent::MouseButtonRelease, Qt::NoButton);
    }
}

MenuScript::MenuScript(QString choice) : m_choice(std::move(choice)) {
    m_poll.setInterval(5);
    QObject::connect(&m_poll, &QTimer::timeout, [this] { Poll(); });
    m_poll.start();
}

void MenuScript::Poll() {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr || !menu->isVisible()) {
        return;
    }
    m_shown = true;
    // The timer may meet the same menu again before it closes, so the entries are collected afresh
    // rather than appended twice.
    m_entries.clear();
    QAction* chosen = nullptr;
    for (QAction* action : menu->actions()) {
        m_entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
        if (!action->isSeparator() && action->text() == m_choice) {
            chosen = action;
        }
    }
    if (chosen == nullptr) {
        PressKey(*menu, Qt::Key_Escape);
        return;
    }
    // Return triggers the active entry, so the chosen one has to be made active first.
    menu->setActiveAction(chosen);
    PressKey(*menu, Qt::Key_Return);
}

GuiTest::GuiTest() {
    ResetLanguageTable();
    ResetProviderCheck();
    // The settings name this file as the root of the machine's stores; as it is no folder, no
    // store can be opened or created beneath it.
    WriteFileBytes(m_stores.file("machine-root-is-a-file"), "not a folder");
    WriteFileBytes(m_stores.file(std::string(kCspProviderName) + ".provider"), "Type=1\n");
}

GuiTest::~GuiTest() {
    ResetLanguageTable();
    ResetProviderCheck();
}

void GuiTest::TearDown() {
    // Lets pending closes take effect before the windows are checked.
    QApplication::processEvents();
    for (QWidget* window : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(window->isVisible()) << "left on screen: " << window->metaObject()->className() << " "
                                          << window->windowTitle().toStdString();
    }
}

}  // namespace halden::test
