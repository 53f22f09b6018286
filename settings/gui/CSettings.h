#pragma once

#include <cstdint>
#include <memory>

#include "session/Context.h"
#include "ui/CTabCtrlSSL.h"

class QTreeWidgetItem;

namespace Ui {
class CSettings;
}

namespace halden {

class CHomeView;
class CManage;

// The settings page, the main window's third tab: a tree of two items on the left, and beside it the
// view of the selected item (the home view, or the management view with its tabs).
class CSettings : public ui::CTabPageSSL {
    Q_OBJECT

  public:
    // `langId` is the language of the page's texts; the tree items are told apart by them.
    CSettings(const Context& context, std::int32_t langId, QWidget* parent = nullptr);
    ~CSettings() override;

    CHomeView& Home() { return *m_home; }
    CManage& Manage() { return *m_manage; }

  signals:
    // The language page stored a new language: the program starts again in it.
    void languageChanged();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    // Shows the view of the selected item, and only that one.
    void OnSelectionChanged(QTreeWidgetItem* current);

    std::unique_ptr<Ui::CSettings> m_ui;
    std::int32_t m_langId;
    CHomeView* m_home;
    CManage* m_manage;
};

}  // namespace halden
