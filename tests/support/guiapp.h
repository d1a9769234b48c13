#pragma once

#include "shell/loginapp.h"

#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace testsupport {

// The whole application as `main` starts it, offscreen, in the current working folder (enter a
// WorkDir first): the error log goes to its log.txt, Main.qml is loaded, the sign-in screen is
// current, and on_start has run. The release check is pointed at a refused loopback port unless
// ZELVAR_RELEASE_SERVER is set. One GuiApp at a time.
class GuiApp {
public:
    explicit GuiApp(bool runOnStart = true);
    ~GuiApp();
    GuiApp(const GuiApp&) = delete;
    GuiApp& operator=(const GuiApp&) = delete;

    LoginApp& app() { return *app_; }
    QQuickWindow* window() const;

    // The item with this objectName (popups included); a visible one is preferred when several
    // views hold the same name. nullptr when there is none.
    QQuickItem* item(const QString& objectName) const;
    // Any object below the window with this objectName (e.g. a Dialog, which is no item).
    QObject* object(const QString& objectName) const;

    // Waits until the item exists, is visible, no slide is running and the window is laid out
    // (positioners place new items only then), then clicks its centre. False when it never
    // became clickable.
    bool click(const QString& objectName);
    void click(QQuickItem* item);
    // Key events to the window, i.e. to the item with the active focus.
    void typeText(const QString& text);
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

    // Processes events until `condition` holds; false on time-out.
    bool waitFor(const std::function<bool()>& condition, int timeoutMs = 5000) const;
    // The text of the snackbar while it is shown, else empty.
    QString snackbarText() const;

    // The error log's lines written after the constructor returned / all of them.
    QStringList log() const;
    QStringList fullLog() const;

    // Creates the working screens as a sign-in does, makes main_screen current and waits until
    // it has slid in and been entered.
    void signInScreens();

    // The window's content as drawn now.
    QImage grab();
    // Saves grab() as <name>.png in $ZELVAR_SHOTS_DIR when that is set (for looking at the
    // screens by eye); does nothing otherwise.
    void shot(const QString& name);

private:
    std::unique_ptr<LoginApp> app_;
    qint64 logOffset_ = 0;
};

// True when the Text or Label lays out its `text` character for character: its natural width is
// the text's advance in its font. Markup taken as rich text (bold, an image, a vanished "<")
// changes that width.
bool drawnAsTyped(const QQuickItem* label);

// The lines of a Text or Label as it lays out its text now: its text, font, width, padding and
// wrap mode through QTextLayout, as Qt Quick's Text does. Each line keeps the white space that
// it ends with, so that the lines joined are the text again.
QStringList laidOutLines(const QQuickItem* label);

}  // namespace testsupport
