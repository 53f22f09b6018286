#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace halden {

enum class MessageIcon { kError, kWarning, kInformation, kQuestion };

enum class MessageButtons { kOk, kYesNo };

// The button the user chose. kCancel when the box was closed without one (Escape, the window's close box).
enum class MessageResult { kOk, kCancel, kYes, kNo };

// One message box, ready to show: ShowMessageBox (service/Reports.h) builds it.
struct MessageBoxRequest {
    std::string message;  // simple HTML: the text escaped, with a "<br>" line break in long ones
    std::string caption;  // plain text
    MessageIcon icon = MessageIcon::kError;
    MessageButtons buttons = MessageButtons::kOk;
    // Button captions in the current language; the box uses those of its buttons.
    std::string okText;
    std::string cancelText;
    std::string yesText;
    std::string noText;

    bool operator==(const MessageBoxRequest&) const = default;
};

// What the service client and the flows need from the user and from the window that started them. The
// flows stay plain C++ and testable: the GUI implements this next to the window (marshalling to the GUI
// thread where a worker calls it), tests script it. Every call may block until the user has answered.
class UserInterface {
  public:
    virtual ~UserInterface() = default;

    // Shows a modal message box, topmost, owned by the foreground window; returns the button pressed.
    virtual MessageResult ShowMessage(const MessageBoxRequest& request) = 0;

    // A plain system message box with no owner and an OK button, for when the program's own windows are
    // already gone (the relaunch failed after the main window was closed). Plain text.
    virtual void ShowSystemMessage(const std::string& message, const std::string& caption,
                                   MessageIcon icon) = 0;

    // Removes the notification-area icon; the main window does it before it goes.
    virtual void RemoveTrayIcon() = 0;

    // Closes the window that started the flow: the main window is destroyed, a page or dialog ends itself.
    virtual void CloseWindow() = 0;

    // Asks the GUI thread's event loop to end with `exitCode` once control returns to it.
    virtual void PostQuit(int exitCode) = 0;

    // Lets `duration` pass. The sign-out waits here so that the old instance has let go before the new
    // one starts; tests return at once.
    virtual void Wait(std::chrono::milliseconds duration) = 0;

    // Starts a new instance of the program with "--Restart"; false when it could not be started. Does not
    // end this one.
    virtual bool Relaunch() = 0;

    // Opens a web page in the user's browser.
    virtual void OpenWebPage(const std::string& url) = 0;

    // The language the configuration file holds now (language.langId; the default when it cannot be
    // read). Message boxes take their button captions from it: a language page may have changed the file
    // since the caller loaded its record.
    virtual std::int32_t SavedLanguage() = 0;
};

}  // namespace halden
