#include "ui/MessageBox.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <mutex>

namespace halden::ui {

namespace {

constexpr int kLineCharacters = 74;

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
    g_answer = std::move(answer);
}

MessageResult RunMessageBox(const MessageBoxRequest& request, BoxOwner owner) {
    {
        const std::lock_guard lock(g_answerMutex);
        if (g_answer) {
            return g_answer(request);
        }
    }
    QMessageBox box(owner == BoxOwner::kActiveWindow ? QApplication::activeWindow() : nullptr);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.setWindowTitle(QString::fromStdString(request.caption));
    box.setTextFormat(Qt::RichText);
    box.setText(QString::fromStdString(request.message));
    box.setIcon(ToQtIcon(request.icon));
    // Room for the 70 characters before the "<br>" of a long message, so that the box does not wrap
    // them again on its own.
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        label->setMinimumWidth(QFontMetrics(label->font()).averageCharWidth() * kLineCharacters);
    }

    QPushButton* ok = nullptr;
    QPushButton* yes = nullptr;
    QPushButton* no = nullptr;
    if (request.buttons == MessageButtons::kYesNo) {
        yes = box.addButton(QString::fromStdString(request.yesText), QMessageBox::YesRole);
        no = box.addButton(QString::fromStdString(request.noText), QMessageBox::NoRole);
        box.setDefaultButton(yes);
        box.setEscapeButton(no);
    } else {
        ok = box.addButton(QString::fromStdString(request.okText), QMessageBox::AcceptRole);
        box.setDefaultButton(ok);
        box.setEscapeButton(ok);
    }
    box.exec();

    const QAbstractButton* clicked = box.clickedButton();
    if (clicked == nullptr) {
        return MessageResult::kCancel;
    }
    if (clicked == yes) {
        return MessageResult::kYes;
    }
    if (clicked == no) {
        return MessageResult::kNo;
    }
    return MessageResult::kOk;
}

}  // namespace halden::ui
