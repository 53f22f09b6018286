#pragma once

#include <QDialog>
#include <QFont>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include "credentials/CertificateFields.h"

namespace Ui {
class CCertificateViewer;
}

class QTreeWidgetItem;

namespace halden {

// Our own viewer of one certificate, where other platforms have one of their own: the general fields, every
// field in detail, and the certification path up through the issuers that the caller offers.
class CCertificateViewer : public QDialog {
    Q_OBJECT

  public:
    // `der` is the certificate to show; `issuerCandidates` are DER certificates that may have issued it
    // or its issuers (the CA and root stores, say), in any order. A certificate that cannot be read shows
    // one line saying so.
    CCertificateViewer(std::vector<std::uint8_t> der, std::vector<std::vector<std::uint8_t>> issuerCandidates,
                       QWidget* parent = nullptr);
    ~CCertificateViewer() override;

  private:
    void ShowUnreadable();
    void FillGeneral(const CertificateFields& fields, std::time_t now);
    void FillDetails(const CertificateFields& fields);
    void FillPath(const CertificateChain& chain);
    void OnDetailSelected(QTreeWidgetItem* item);
    void OnPathNodeSelected(QTreeWidgetItem* item);

    std::unique_ptr<Ui::CCertificateViewer> m_ui;
    std::vector<CertificateDetail> m_details;
    QFont m_textFont;
};

}  // namespace halden
