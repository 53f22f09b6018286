#pragma once

#include <memory>

#include "ui/CTabCtrlSSL.h"

namespace Ui {
class CHomeView;
}

namespace halden {

// The settings page's home view: a picture, nothing to do.
class CHomeView : public ui::CTabPageSSL {
    Q_OBJECT

  public:
    explicit CHomeView(QWidget* parent = nullptr);
    ~CHomeView() override;

  private:
    std::unique_ptr<Ui::CHomeView> m_ui;
};

}  // namespace halden
