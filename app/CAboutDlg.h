#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class CAboutDlg;
}

namespace halden {

// The maker's notice, shown in the About box and the main window's footer.
inline constexpr char kLegalNotice[] = "Copyright \u00a9 2026 TARNWELL. All rights reserved.";

// The About box: the program's version and the maker's notice.
class CAboutDlg : public QDialog {
    Q_OBJECT

  public:
    // `langId`: the language of the opener.
    explicit CAboutDlg(std::int32_t langId, QWidget* parent = nullptr);
    ~CAboutDlg() override;

  private:
    std::unique_ptr<Ui::CAboutDlg> m_ui;
};

}  // namespace halden
