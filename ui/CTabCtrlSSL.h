#pragma once

#include <QTabWidget>
#include <QWidget>

namespace halden::ui {

// A page of a CTabCtrlSSL: a child window built from its own form. The pages of the main window and of
// the settings derive from it.
class CTabPageSSL : public QWidget {
    Q_OBJECT

  public:
    explicit CTabPageSSL(QWidget* parent = nullptr) : QWidget(parent) {}
};

// A tab control whose pages are child windows.
class CTabCtrlSSL : public QTabWidget {
    Q_OBJECT

  public:
    explicit CTabCtrlSSL(QWidget* parent = nullptr) : QTabWidget(parent) {}

    // Adds `page` with `title` at `position` (or at the end when past it); returns the position it got.
    int AddSSLPage(const QString& title, int position, CTabPageSSL* page) {
        return insertTab(position, page, title);
    }
};

}  // namespace halden::ui
