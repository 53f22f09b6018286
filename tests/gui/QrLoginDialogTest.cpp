// The QR side of the login dialog against the local stand-in service, driven through its widgets; the
// polls tick by the test's hand.
#include <cpprest/json.h>

#include <QComboBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <memory>
#include <string>

#include "gui/GuiTestSupport.h"
#include "signin/ManualTicker.h"
#include "signin/gui/CLoginv2.h"
#include "support/LocalServiceClient.h"

namespace halden {
namespace {

using test::Child;
using test::DialogEnding;
using test::MessageBoxScript;
using test::WaitUntil;
using web::json::value;

// Runs the login dialog in its QR mode against a local service, with a ticker that fires when the
// test tells it to. The fixture first saves a record that points at the service, with the proxy
// off, and the dialog is then built on that context. A test picks the second login method, sorts
// the picture into one of the enum's values by its pixels, and plays the phone through the
// service's control paths. It then fires one tick and waits for the dialog to follow, while the
// service's request log tells how many codes were asked for.
enum class Picture { kPlaceholder, kExpired, kCode, kOther };

class QrLoginDialogTest : public test::GuiTest {
  protected:
    // m_service is already built when this body runs, so its URL is known. A constructor cannot
    // use ASSERT, which returns from the function, hence EXPECT.
    QrLoginDialogTest() {
        ConfigRecord record;
        record.restAPI.service_url = m_service.service().serviceUrl();
        record.proxy.enabled = false;
        EXPECT_TRUE(m_context.Save(record));
    }

    // Drawn at the 220 by 220 pixels the label is expected to show, because images of different
    // sizes never compare equal.
    static QImage Resource(const char* name) {
        return QIcon(QString::fromLatin1(name)).pixmap(220, 220).toImage();
    }

    // What the dialog's picture shows: one of its two pictures, or a code of 220 pixels in black and white.
    static Picture Shown(CLoginv2& login) {
        const QImage shown = Child<QLabel>(login, "qrImage").pixmap().toImage();
        // The two known pictures are ruled out first; one that held pure black and pure white
        // would otherwise pass for a code in the pixel scan.
        if (shown == Resource(":/icons/qr-placeholder.svg")) {
            return Picture::kPlaceholder;
        }
        if (shown == Resource(":/icons/qr-expired.svg")) {
            return Picture::kExpired;
        }
        // A label without a picture ends here too, since its image has no size.
        if (shown.size() != QSize(220, 220)) {
            return Picture::kOther;
        }
        bool black = false;
        bool white = false;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                const QRgb pixel = shown.pixel(x, y);
                // Only exact 0 and 255 count and both must occur. An all-white picture gives
                // kOther, while grey pixels beside black and white do no harm.
                black = black || qGray(pixel) == 0;
                white = white || qGray(pixel) == 255;
            }
        }
        return black && white ? Picture::kCode : Picture::kOther;
    }

    // A label has no click() of its own, so the press and the release are sent as events. On
    // release the left button is the cause but no longer held, hence NoButton as the state.
    // sendEvent delivers at once, so the handlers have run when this returns.
    static void Click(QWidget& widget) {
        const QPointF centre(widget.width() / 2.0, widget.height() / 2.0);
        QMouseEvent press(QEvent::MouseButtonPress, centre, widget.mapToGlobal(centre), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&widget, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, centre, widget.mapToGlobal(centre), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&widget, &release);
    }

    // Counts over the whole life of the fixture's service, so a second code in the same test gives
    // 2, not 1.
    std::size_t Sent() {
        std::size_t count = 0;
        const value log = m_service.Control("GET", "/requests").json.at("requests");
        for (std::size_t i = 0; i < log.size(); ++i) {
            count += log.at(i).at("path").as_string() == "/pellin/v1/qrCode/sendRequest" ? 1 : 0;
        }
        return count;
    }

    // The one code the service has on display.
    void Phone(const std::string& action) {
        const value codes = m_service.Control("GET", "/qr").json.at("qrCodes");
        // More than one code would leave it open which one the action is meant for.
        ASSERT_EQ(codes.size(), 1u);
        value user = value::object();
        user["user"] = value::string("an.nguyen");
        ASSERT_EQ(
            m_service.Control("POST", "/qr/" + codes.at(0).at("qrCodeUUID").as_string() + "/" + action, user)
                .status,
            200);
    }

    test::LocalServiceClient m_service;
};

TEST_F(QrLoginDialogTest, ACodeIsShownRenewedWhenExpiredAndConfirmed) {
    MessageBoxScript boxes;
    // The dialog takes the ticker over; the plain pointer is kept to fire it and is good only
    // while the dialog holds it.
    auto* ticker = new test::ManualTicker;
    CLoginv2 login(m_context, std::unique_ptr<Ticker>(ticker));
    const DialogEnding ending(login);
    login.open();
    auto& image = Child<QLabel>(login, "qrImage");
    auto& refresh = Child<QLabel>(login, "qrRefresh");

    // Choosing the entry asks for a code straight away, and the picture is checked without a wait.
    Child<QComboBox>(login, "loginMethod").setCurrentIndex(1);
    EXPECT_FALSE(Child<QWidget>(login, "passwordMode").isVisible());
    EXPECT_FALSE(Child<QPushButton>(login, "ok").isVisible());
    EXPECT_TRUE(image.isVisible());
    EXPECT_EQ(Shown(login), Picture::kCode);
    EXPECT_FALSE(refresh.isVisible());
    EXPECT_TRUE(ticker->running());

    Click(image);  // a valid code is not renewed
    EXPECT_EQ(Sent(), 1u);

    Phone("expire");
    ASSERT_TRUE(ticker->Fire());
    // The tick only sets the poll going, so the test waits for its effect. The refresh label
    // serves as the sign that the expiry has arrived.
    ASSERT_TRUE(WaitUntil([&] { return refresh.isVisible(); }));
    EXPECT_EQ(Shown(login), Picture::kExpired);
    EXPECT_EQ(refresh.text().toStdString(), Text(165));
    EXPECT_FALSE(ticker->running());

    // The same click that did nothing on a valid code now asks for a second one and starts the
    // ticker again.
    Click(image);
    EXPECT_EQ(Sent(), 2u);
    EXPECT_EQ(Shown(login), Picture::kCode);
    EXPECT_FALSE(refresh.isVisible());
    EXPECT_TRUE(ticker->running());

    Phone("confirm");
    ASSERT_TRUE(ticker->Fire());
    ASSERT_TRUE(WaitUntil([&] { return ending.ended(); }));
    EXPECT_EQ(ending.result(), QDialog::Accepted);
    EXPECT_TRUE(boxes.boxes().empty());
    // The sign-in is judged by the file as well: the access token must have been saved by the time
    // the dialog has ended.
    EXPECT_FALSE(m_context.Load().restAPI.accessToken.empty());
}

TEST_F(QrLoginDialogTest, BackToPasswordModeStopsThePolls) {
    MessageBoxScript boxes;
    auto* ticker = new test::ManualTicker;
    CLoginv2 login(m_context, std::unique_ptr<Ticker>(ticker));
    const DialogEnding ending(login);
    login.open();
    auto& method = Child<QComboBox>(login, "loginMethod");

    method.setCurrentIndex(1);
    ASSERT_TRUE(ticker->running());
    // Leaving the QR mode has to stop the ticker, or polls would go on behind the password fields.
    method.setCurrentIndex(0);
    EXPECT_FALSE(ticker->running());
    EXPECT_TRUE(Child<QWidget>(login, "passwordMode").isVisible());
    EXPECT_TRUE(Child<QPushButton>(login, "ok").isVisible());
    EXPECT_FALSE(Child<QLabel>(login, "qrImage").isVisible());
    EXPECT_FALSE(Child<QLabel>(login, "qrRefresh").isVisible());

    // Each entry asks for a code of its own.
    method.setCurrentIndex(1);
    // The first code had not expired, yet it is not shown again: two entries make two requests.
    EXPECT_EQ(Sent(), 2u);
    EXPECT_EQ(Shown(login), Picture::kCode);
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_FALSE(ending.ended());
    login.reject();
}

}  // namespace
}  // namespace halden
