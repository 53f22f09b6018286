/*
 * Builds a message box from a request, runs it modally and maps the button pressed to a
 * MessageResult. Both public entry points only choose the parent and then share RunBox, which
 * first looks for reasons not to show a box: the program is ending, or an answer function has been
 * set. That function is shared by all threads and guarded by a mutex.
 */
#include "ui/MessageBox.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTextDocumentFragment>
#include <algorithm>
#include <mutex>

#include "ui/ProgramEnd.h"

namespace halden::ui {

namespace {

std::mutex g_answerMutex;
MessageBoxAnswer g_answer;

QMessageBox::Icon ToQtIcon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::kError:
            return QMessageBox::Critical;
        case MessageIcon::kWarning:
            return QMessageBox::Warning;
        case MessageIcon::kInformation:
            return QMessageBox::Information;
        case MessageIcon::kQuestion:
            return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

void SetMessageBoxAnswer(MessageBoxAnswer answer) {
    const std::lock_guard lock(g_answerMutex);
    // An empty function brings the real boxes back.
    g_answer = std::move(answer);
}

namespace {

MessageResult RunBox(const MessageBoxRequest& request, QWidget* parent) {
    // Nobody is left to answer: a box asked for on the way out counts as closed unanswered.
    if (ProgramEnding()) {
        return MessageResult::kCancel;
    }
    {
        const std::lock_guard lock(g_answerMutex);
        if (g_answer) {
            // The mutex is held while the answer runs, so the answer must not call
            // SetMessageBoxAnswer or open another box.
            return g_answer(request);
        }
    }
    QMessageBox box(parent);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.setWindowTitle(QString::fromStdString(request.caption));
    box.setTextFormat(Qt::RichText);
    box.setText(QString::fromStdString(request.message));
    box.setIcon(ToQtIcon(request.icon));
    // Room for the whole first line of a long message, so that the box does not wrap it again on its
    // own before the "<br>" that ends it.
    const QString message = QString::fromStdString(request.message);
    const qsizetype lineBreak = message.indexOf(QStringLiteral("<br>"));
    // Qt's internal name for the text label; if it is not found, the box keeps its default width.
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    // Without a break the index is -1 and with a leading one 0; neither gives a first line to
    // measure.
    if (lineBreak > 0 && label != nullptr) {
        // Measured as plain text, so tags add no width and an entity such as &lt; counts as the
        // one character shown.
        const QString firstLine = QTextDocumentFragment::fromHtml(message.left(lineBreak)).toPlainText();
        const QFontMetrics metrics(label->font());
        const int screenWidth = box.screen() != nullptr ? box.screen()->availableGeometry().width() : 1024;
        // Two average characters of slack, capped at three quarters of the screen: 1440 pixels on
        // a width of 1920.
        label->setMinimumWidth(std::min(metrics.horizontalAdvance(firstLine) + 2 * metrics.averageCharWidth(),
                                        screenWidth * 3 / 4));
    }

    QPushButton* ok = nullptr;
    QPushButton* yes = nullptr;
    QPushButton* no = nullptr;
    if (request.buttons == MessageButtons::kYesNo) {
        yes = box.addButton(QString::fromStdString(request.yesText), QMessageBox::YesRole);
        no = box.addButton(QString::fromStdString(request.noText), QMessageBox::NoRole);
        box.setDefaultButton(yes);
        // Escape and the close box count as No here, and as OK in the one-button box.
        box.setEscapeButton(no);
    } else {
        ok = box.addButton(QString::fromStdString(request.okText), QMessageBox::AcceptRole);
        box.setDefaultButton(ok);
        box.setEscapeButton(ok);
    }
    box.exec();

    const QAbstractButton* clicked = box.clickedButton();
    // The box ended without any button being recorded.
    if (clicked == nullptr) {
        return MessageResult::kCancel;
    }
    // Buttons that were not created are null while clicked is not, so a one-button box matches
    // neither test and ends at kOk.
    if (clicked == yes) {
        return MessageResult::kYes;
    }
    if (clicked == no) {
        return MessageResult::kNo;
    }
    return MessageResult::kOk;
}

}  // namespace

MessageResult RunMessageBox(const MessageBoxRequest& request, QWidget* owner) {
    QWidget* parent = QApplication::activeWindow();
    if (owner != nullptr) {
        QWidget* window = owner->window();
        // A hidden owner gives no parent at all, rather than falling back to the active window.
        parent = window->isVisible() ? window : nullptr;
    }
    return RunBox(request, parent);
}

MessageResult RunUnownedMessageBox(const MessageBoxRequest& request) {
    return RunBox(request, nullptr);
}

}  // namespace halden::ui
