#include "support/guiapp.h"

#include "core/errorlog.h"
#include "service/service.h"
#include "sharedscreen/sharedscreenmanager.h"
#include "support/httppeer.h"
#include "support/input.h"
#include "support/waituntil.h"
#include "support/workdir.h"

#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QTest>
#include <QTextLayout>

namespace testsupport {

namespace {

QByteArray readLog() {
    QFile file(core::kLogFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList lines(const QByteArray& text) {
    QStringList result = QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString& line : result) {
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
    }
    return result;
}

void collect(QQuickItem* item, const QString& name, QList<QQuickItem*>& found) {
    if (item->objectName() == name) {
        found.append(item);
    }
    for (QQuickItem* child : item->childItems()) {
        collect(child, name, found);
    }
}

// The register starts the process's synchronisation job on its first entry, and the job reads
// config.ini and token.txt of whatever folder is current when its thread gets to them: under load
// that can be a later test's folder, and the job would then run a pass against that test's web
// API peer and write into that test's log and files. So the one job of the process runs here,
// before the first window, in a folder of its own without a token, and has ended when this
// returns; a register entered later finds it started and starts no other.
void endSynchronisationJob() {
    static bool ended = false;
    if (ended) {
        return;
    }
    const WorkDir dir;
    core::resetErrorLogForTests();
    core::setupErrorLog(core::kLogFile);
    service::start_update_thread();
    // The job's last act before its thread ends.
    ended = waitUntil(
        [&] { return dir.read(core::kLogFile).contains("Kein Token vorhanden"); }, 60000);
    core::resetErrorLogForTests();
    if (!ended) {
        qFatal("GuiApp: the synchronisation job did not end without a token");
    }
}

}  // namespace

GuiApp::GuiApp(bool runOnStart) {
    endSynchronisationJob();
    if (qEnvironmentVariableIsEmpty("ZELVAR_RELEASE_SERVER")) {
        qputenv("ZELVAR_RELEASE_SERVER",
                QStringLiteral("http://127.0.0.1:%1").arg(refusedPort()).toUtf8());
    }
    core::resetErrorLogForTests();
    core::setupErrorLog(core::kLogFile);
    app_ = std::make_unique<LoginApp>(nullptr);
    app_->prepare();
    if (!QTest::qWaitForWindowExposed(app_->window())) {
        qWarning("GuiApp: the window was not exposed");
    }
    if (runOnStart) {
        app_->on_start();
    }
    logOffset_ = readLog().size();
}

GuiApp::~GuiApp() {
    app_.reset();
    core::resetErrorLogForTests();
}

QQuickWindow* GuiApp::window() const {
    return app_->window();
}

QQuickItem* GuiApp::item(const QString& objectName) const {
    QList<QQuickItem*> found;
    collect(window()->contentItem(), objectName, found);
    for (QQuickItem* candidate : found) {
        if (candidate->isVisible()) {
            return candidate;
        }
    }
    return found.isEmpty() ? nullptr : found.constFirst();
}

QObject* GuiApp::object(const QString& objectName) const {
    if (QQuickItem* found = item(objectName)) {
        return found;
    }
    return window()->findChild<QObject*>(objectName);
}

bool GuiApp::click(const QString& objectName) {
    QQuickItem* target = nullptr;
    const bool ready = waitFor([&] {
        target = item(objectName);
        return target != nullptr && target->isVisible() && target->isEnabled() &&
               !window()->property("sliding").toBool() && laidOut(window());
    });
    if (!ready) {
        return false;
    }
    click(target);
    return true;
}

void GuiApp::click(QQuickItem* item) {
    clickItem(item);
}

void GuiApp::typeText(const QString& text) {
    testsupport::typeText(window(), text);
}

void GuiApp::key(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(window(), key, modifiers);
}

bool GuiApp::waitFor(const std::function<bool()>& condition, int timeoutMs) const {
    return waitUntil(condition, timeoutMs);
}

QString GuiApp::snackbarText() const {
    QObject* snackbar = object(QStringLiteral("snackbar"));
    QQuickItem* text = item(QStringLiteral("snackbarText"));
    if (snackbar == nullptr || text == nullptr || !snackbar->property("visible").toBool()) {
        return QString();
    }
    return text->property("text").toString();
}

QStringList GuiApp::log() const {
    return lines(readLog().mid(logOffset_));
}

QStringList GuiApp::fullLog() const {
    return lines(readLog());
}

void GuiApp::signInScreens() {
    app_->initialize_other_screens();
    sharedscreen::shared_sm().setCurrent(QStringLiteral("main_screen"));
    if (!waitFor([this] { return !window()->property("sliding").toBool(); })) {
        qWarning("GuiApp: main_screen was not entered");
    }
}

QImage GuiApp::grab() {
    return window()->grabWindow();
}

void GuiApp::shot(const QString& name) {
    const QString folder = qEnvironmentVariable("ZELVAR_SHOTS_DIR");
    if (folder.isEmpty()) {
        return;
    }
    QTest::qWait(500);  // let animations and ripples settle
    grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

bool drawnAsTyped(const QQuickItem* label) {
    const QString text = label->property("text").toString();
    const QFontMetricsF metrics(label->property("font").value<QFont>());
    const qreal natural = label->implicitWidth() - label->property("leftPadding").toReal() -
                          label->property("rightPadding").toReal();
    return qAbs(natural - metrics.horizontalAdvance(text)) <= 2.0;
}

QStringList laidOutLines(const QQuickItem* label) {
    QString text = label->property("text").toString();
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextOption option;
    option.setWrapMode(static_cast<QTextOption::WrapMode>(label->property("wrapMode").toInt()));
    // Text.NativeRendering is 1; Qt's own rendering lays out with design metrics.
    option.setUseDesignMetrics(label->property("renderType").toInt() != 1);
    QTextLayout layout(text, label->property("font").value<QFont>());
    layout.setTextOption(option);
    const qreal width = label->width() - label->property("leftPadding").toReal() -
                        label->property("rightPadding").toReal();
    // Lines beyond the label's most are not drawn (its last one ends in "…").
    const int most = label->property("maximumLineCount").toInt();
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid() && lines.size() < most;
         line = layout.createLine()) {
        line.setLineWidth(width);
        lines.append(text.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    return lines;
}

}  // namespace testsupport
