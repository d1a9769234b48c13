#include "core/platform.h"
#include "core/wait.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QUrl>

#include <atomic>
#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#endif

namespace core {

namespace {

bool haveGui() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

// The window a dialog should belong to: the focused one, else any visible Qt Quick window.
QQuickWindow* dialogParentWindow() {
    if (auto* focused = qobject_cast<QQuickWindow*>(QGuiApplication::focusWindow())) {
        return focused;
    }
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow* window : windows) {
        auto* quick = qobject_cast<QQuickWindow*>(window);
        if (quick != nullptr && quick->isVisible()) {
            return quick;
        }
    }
    return nullptr;
}

QQmlEngine* engineOf(QQuickWindow* window) {
    if (window == nullptr) {
        return nullptr;
    }
    if (QQmlEngine* engine = qmlEngine(window)) {
        return engine;
    }
    const auto items = window->contentItem()->childItems();
    for (QQuickItem* item : items) {
        if (QQmlEngine* engine = qmlEngine(item)) {
            return engine;
        }
    }
    return nullptr;
}

// Without a running QML scene the dialog gets an engine of its own, kept for later dialogs.
QQmlEngine* fallbackEngine() {
    static QPointer<QQmlEngine> engine;
    if (engine.isNull()) {
        engine = new QQmlEngine(QCoreApplication::instance());
    }
    return engine.data();
}

// "PDF files (*.pdf)" -> "*.pdf": the patterns that the dialog lists files by.
QStringList globs(const QStringList& nameFilters) {
    static const QRegularExpression pattern(QStringLiteral("\\*\\.[A-Za-z0-9]+"));
    QStringList result;
    for (const QString& filter : nameFilters) {
        for (auto it = pattern.globalMatch(filter); it.hasNext();) {
            result.append(it.next().captured());
        }
    }
    return result;
}

// The suffix that a name without one gets: the first filter's first pattern's.
QString defaultSuffix(const QStringList& nameFilters) {
    return globs(nameFilters).value(0).mid(2);
}

#ifdef Q_OS_WIN
// Qt Quick's FileDialog is the system's own save-as dialog here.
const char* const kSaveDialogQml = R"(
import QtQuick
import QtQuick.Dialogs

FileDialog {
    fileMode: FileDialog.SaveFile
    acceptLabel: "Speichern"
    rejectLabel: "Abbrechen"
}
)";
#endif

// The accepted dialog's answer as a local path.
QString chosenPath(const QObject& dialog) {
#ifdef Q_OS_WIN
    const QUrl selected = dialog.property("selectedFile").toUrl();
    return selected.isLocalFile() ? selected.toLocalFile() : QString();
#else
    // A name belongs to the folder shown; filePath() keeps a full path as it was typed.
    const QString name = dialog.property("fileName").toString();
    return name.isEmpty() ? name
                          : QDir(dialog.property("folder").toUrl().toLocalFile()).filePath(name);
#endif
}

#ifndef Q_OS_WIN
bool writeAll(int fd, const char* data, ssize_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

bool copyContent(int from, int to) {
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return ::fsync(to) == 0;
        }
        if (!writeAll(to, buffer, got)) {
            return false;
        }
    }
}

// Another file system: copy into a target that O_EXCL creates (so an existing file is never
// touched), then delete the source. Any failure removes the partial copy and keeps the source.
bool moveAcrossDevices(const QByteArray& source, const QByteArray& target) {
    const int from = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
    if (from < 0) {
        return false;
    }
    struct stat info {};
    if (::fstat(from, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(from);
        return false;
    }
    const int to =
        ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 0777);
    if (to < 0) {
        ::close(from);
        return false;
    }
    const bool copied = copyContent(from, to);
    ::close(from);
    if (::close(to) != 0 || !copied || ::unlink(source.constData()) != 0) {
        ::unlink(target.constData());
        return false;
    }
    return true;
}
#endif

class QtPlatform final : public Platform {
public:
    bool startProcess(const QString& program, const QStringList& arguments) override {
        // Not waited for and outliving `main`: Qt's detached start in the current working folder.
        return QProcess::startDetached(program, arguments);
    }

    bool startDetached(const QString& program, const QStringList& arguments,
                       const QString& workingFolder, QString* error) override {
        QProcess process;
        process.setProgram(program);
        process.setArguments(arguments);
        process.setWorkingDirectory(workingFolder);
        if (process.startDetached()) {
            return true;
        }
        if (error != nullptr) {
            *error = process.errorString();
        }
        return false;
    }

    bool openFile(const QString& path) override {
        if (!haveGui()) {
            return false;
        }
        return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
    }

    bool openText(const QString& text) override {
        if (!haveGui()) {
            return false;
        }
        const QUrl url(text);
        return url.isValid() && QDesktopServices::openUrl(url);
    }

    QString tempFolder() override { return QDir::tempPath(); }

    QString saveFileDialog(const QString& title, const QString& suggestedName,
                           const QStringList& nameFilters) override {
        if (!haveGui()) {
            return {};
        }
        QQuickWindow* parent = dialogParentWindow();
        // The Qt Quick dialog draws inside a window; without one it brings its own.
        std::unique_ptr<QQuickWindow> ownWindow;
        if (parent == nullptr) {
            ownWindow = std::make_unique<QQuickWindow>();
            ownWindow->setTitle(title);
            ownWindow->resize(800, 600);
            ownWindow->show();
            parent = ownWindow.get();
        }
        QQmlEngine* engine = engineOf(parent);
        if (engine == nullptr) {
            engine = fallbackEngine();
        }

        QQmlComponent component(engine);
#ifdef Q_OS_WIN
        component.setData(kSaveDialogQml, QUrl());
#else
        component.loadUrl(QUrl(QStringLiteral("qrc:/zelvar/core/SaveFileDialog.qml")));
#endif
        const QString suffix = defaultSuffix(nameFilters);
        // Given as initial values, so that they replace the dialog's own defaults.
        QVariantMap initial;
        if (!title.isEmpty()) {
            initial.insert(QStringLiteral("title"), title);
        }
#ifdef Q_OS_WIN
        initial.insert(QStringLiteral("nameFilters"), nameFilters);
        initial.insert(QStringLiteral("defaultSuffix"), suffix);
        initial.insert(QStringLiteral("parentWindow"),
                       QVariant::fromValue(static_cast<QWindow*>(parent)));
        if (!suggestedName.isEmpty()) {
            initial.insert(QStringLiteral("selectedFile"),
                           QUrl::fromLocalFile(QFileInfo(suggestedName).absoluteFilePath()));
        }
#else
        initial.insert(QStringLiteral("parent"), QVariant::fromValue(parent->contentItem()));
        initial.insert(QStringLiteral("folder"), QUrl::fromLocalFile(QDir::currentPath()));
        initial.insert(QStringLiteral("filterText"), nameFilters.value(0));
        initial.insert(QStringLiteral("globs"), globs(nameFilters));
        if (!suggestedName.isEmpty()) {
            initial.insert(QStringLiteral("fileName"), suggestedName);
        }
#endif
        std::unique_ptr<QObject> dialog(
            component.createWithInitialProperties(initial, engine->rootContext()));
        if (dialog == nullptr) {
            qWarning("save dialog: %s", qPrintable(component.errorString()));
            return {};
        }

        const NestedLoop nested;
        QEventLoop loop;
#ifdef Q_OS_WIN
        QObject::connect(dialog.get(), SIGNAL(accepted()), &loop, SLOT(quit()));
        QObject::connect(dialog.get(), SIGNAL(rejected()), &loop, SLOT(quit()));
#else
        // Escape closes the popup without an answer; closed() comes in every case.
        QObject::connect(dialog.get(), SIGNAL(closed()), &loop, SLOT(quit()));
#endif
        QMetaObject::invokeMethod(dialog.get(), "open");
        if (dialog->property("visible").toBool()) {
            loop.exec();
        }
        if (dialog->property("result").toInt() != 1) {
            return {};
        }
        QString chosen = chosenPath(*dialog);
        if (!chosen.isEmpty() && !suffix.isEmpty() && QFileInfo(chosen).suffix().isEmpty()) {
            chosen += QLatin1Char('.') + suffix;
        }
        return chosen;
    }

    bool renameNoReplace(const QString& from, const QString& to) override {
#ifdef Q_OS_WIN
        // Without MOVEFILE_REPLACE_EXISTING an existing target makes the move fail; another
        // drive is reached by copy and delete.
        return MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(from).utf16()),
                           reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(to).utf16()),
                           MOVEFILE_COPY_ALLOWED) != 0;
#else
        const QByteArray source = QFile::encodeName(from);
        const QByteArray target = QFile::encodeName(to);
#ifdef Q_OS_LINUX
        if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(),
                        RENAME_NOREPLACE) == 0) {
            return true;
        }
        if (errno == EXDEV) {
            return moveAcrossDevices(source, target);
        }
        if (errno != EINVAL && errno != ENOSYS) {
            return false;
        }
#endif
        // A file system without the flag: link() fails on an existing target, so nothing is
        // replaced even when another process creates the target meanwhile.
        if (::link(source.constData(), target.constData()) != 0) {
            return errno == EXDEV && moveAcrossDevices(source, target);
        }
        if (::unlink(source.constData()) != 0) {
            ::unlink(target.constData());
            return false;
        }
        return true;
#endif
    }
};

QtPlatform& qtPlatform() {
    static QtPlatform platform;
    return platform;
}

std::atomic<Platform*> installed{nullptr};

}  // namespace

Platform& Platform::instance() {
    Platform* platform = installed.load();
    return platform != nullptr ? *platform : qtPlatform();
}

void Platform::setInstance(Platform* platform) {
    installed.store(platform);
}

}  // namespace core
