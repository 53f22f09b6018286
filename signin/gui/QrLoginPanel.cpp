/*
 * Shows the state of a QR login in widgets that belong to the dialog. The flow object drives it
 * through the view overrides: placeholder, code and expired picture go through ShowPicture, which
 * sets the picture, the cursor and the refresh label together. In the other direction, the event
 * filter turns a left click on the picture into a renewal, and Post queues the flow's steps to the
 * panel.
 */
#include "signin/gui/QrLoginPanel.h"

#include <QByteArray>
#include <QCursor>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>

#include "signin/gui/TimerTicker.h"
#include "ui/GuiThread.h"
#include "ui/Texts.h"

namespace halden {

namespace {

constexpr int kTextExpired = 165;

QPixmap Picture(const char* resource) {
    return QIcon(QString::fromLatin1(resource)).pixmap(QrLogin::kImageSize, QrLogin::kImageSize);
}

}  // namespace

QrLoginPanel::QrLoginPanel(Context context, std::int32_t langId, Widgets widgets, QWidget* dialog,
                           std::unique_ptr<Ticker> ticker)
    : m_widgets(widgets),
      m_langId(langId),
      m_placeholder(Picture(":/icons/qr-placeholder.svg")),
      m_expired(Picture(":/icons/qr-expired.svg")),
      m_user(context.config, dialog),
      m_waiter(dialog),
      m_flow(context, m_user, *this, ticker ? std::move(ticker) : std::make_unique<TimerTicker>(),
             &m_waiter) {
    // A plain QLabel has no click signal, so the panel watches its events.
    m_widgets.image->installEventFilter(this);
    ShowPlaceholder();
}

QrLoginPanel::~QrLoginPanel() = default;

void QrLoginPanel::Enter() {
    m_flow.Enter();
}

void QrLoginPanel::Leave() {
    m_flow.Leave();
    m_widgets.refresh->hide();
}

void QrLoginPanel::ShowPicture(const QPixmap& picture, bool expired) {
    m_widgets.image->setPixmap(picture);
    m_widgets.image->setCursor(expired ? Qt::PointingHandCursor : Qt::ArrowCursor);
    m_widgets.refresh->setText(ui::Text(m_langId, kTextExpired));
    m_widgets.refresh->setVisible(expired);
}

void QrLoginPanel::ShowPlaceholder() {
    ShowPicture(m_placeholder, false);
}

bool QrLoginPanel::ShowCode(const std::string& png) {
    QPixmap code;
    // Bytes that do not decode as PNG return before ShowPicture, so the picture, cursor and label
    // already on screen stay.
    if (!code.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<uint>(png.size()),
                           "PNG")) {
        return false;
    }
    ShowPicture(code, false);
    return true;
}

void QrLoginPanel::ShowExpired() {
    ShowPicture(m_expired, true);
}

void QrLoginPanel::SignedIn() {
    emit signedIn();
}

void QrLoginPanel::Post(std::function<void()> step) {
    // Queued to the panel: dropped with it when the dialog is gone by then.
    ui::PostTo(this, std::move(step));
}

bool QrLoginPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_widgets.image && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // The flow's answer doubles as the filter result: true ends the event here, false lets the
        // label handle it too.
        return m_flow.Renew();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace halden
