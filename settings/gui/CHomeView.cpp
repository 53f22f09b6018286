/*
 * Lays out the generated form and puts one resource icon, asked for at 240 by 240, into its
 * picture.
 */
#include "settings/gui/CHomeView.h"

#include <QIcon>

#include "ui_CHomeView.h"

namespace halden {

CHomeView::CHomeView(QWidget* parent) : ui::CTabPageSSL(parent), m_ui(std::make_unique<Ui::CHomeView>()) {
    m_ui->setupUi(this);
    m_ui->picture->setPixmap(QIcon(QStringLiteral(":/icons/settings-home.svg")).pixmap(240, 240));
}

CHomeView::~CHomeView() = default;

}  // namespace halden
