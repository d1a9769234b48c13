/*
 * Decides whether the release server offers a newer version than the one in version.txt, and
 * starts the updater. LoginApp::check_for_updates compares current_version, which
 * read_current_version supplies, with the server's latest tag and opens the update dialog when the
 * tag is newer. start_updater dismisses that dialog, launches the updater and stops the
 * application only if the launch succeeded. The steps log their own failures and return an empty
 * or false result instead of passing exceptions to the caller.
 */
#include "shell/releasecheck.h"

#include "core/errorlog.h"
#include "core/http.h"
#include "core/platform.h"
#include "core/releaseserver.h"
#include "core/wait.h"
#include "shell/loginapp.h"
#include "shell/updatedialog.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringDecoder>

#include <algorithm>
#include <stdexcept>

namespace shell {

QString updaterProgram() {
#ifdef Q_OS_WIN
    // A relative path, resolved against the working folder.
    return QStringLiteral("./updater/updater.exe");
#else
    return QStringLiteral("./updater/updater");
#endif
}

std::optional<QString> readCurrentVersion() {
    QFile file(kVersionFile);
    // A missing file gives nullopt; releaseToOffer later logs that the installed version is
    // unknown.
    if (!file.exists()) {
        core::logError(QStringLiteral("Versionsdatei nicht gefunden."));
        return std::nullopt;
    }
    try {
        if (!file.open(QIODevice::ReadOnly)) {
            throw std::runtime_error(file.errorString().toStdString());
        }
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            throw std::runtime_error(file.errorString().toStdString());
        }
        // A byte-order mark is part of the version text, not white space to drop.
        QStringDecoder decoder(
            QStringConverter::System,
            QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        const QString text = decoder.decode(bytes);
        // Bytes that are invalid in the system encoding end in a logged failure and nullopt, never
        // in a partly decoded version.
        if (decoder.hasError()) {
            throw std::runtime_error("version.txt ist in der Systemkodierung nicht lesbar.");
        }
        // Surrounding white space is dropped, e.g. "1.4.0\r\n" becomes "1.4.0".
        return text.trimmed();
    } catch (const std::exception& e) {
        core::logError(
            QStringLiteral("Fehler beim Lesen der Version: %1").arg(QString::fromUtf8(e.what())));
        return std::nullopt;
    }
}

namespace {

// A JSON value on the diagnostic line: text as it is, the other kinds as the console shows them.
QString printedValue(const QJsonValue& value) {
    // Only the diagnostic line uses this. A number prints through QVariant, e.g. 2 as "2", and
    // arrays and objects print as compact JSON.
    switch (value.type()) {
        case QJsonValue::String:
            return value.toString();
        case QJsonValue::Null:
            return QStringLiteral("None");
        case QJsonValue::Bool:
            return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
        case QJsonValue::Double:
            return value.toVariant().toString();
        case QJsonValue::Array:
            return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
        case QJsonValue::Object:
            return QString::fromUtf8(
                QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
        // The caller rejects an undefined tag before printing, so this empty result is not shown.
        case QJsonValue::Undefined:
            break;
    }
    return QString();
}

}  // namespace

// A plain code-point comparison, not a numeric one: "v2.0" against installed "v1.9" is newer,
// equal texts are not, and "1.2.1" against installed "1.2" is newer because the shorter prefix
// sorts first.
bool isNewerRelease(const QString& tag, const QString& installed) {
    // By code point, so that characters beyond the BMP sort as characters, not as surrogates.
    const QList<uint> a = tag.toUcs4();
    const QList<uint> b = installed.toUcs4();
    // The installed version comes first, so the result is true only when it sorts strictly below
    // the tag.
    return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
}

std::optional<QString> releaseToOffer(const std::optional<QString>& currentVersion,
                                      std::chrono::milliseconds timeout) {
    QJsonValue answer;
    try {
        const QString url = core::releaseServer() + kLatestReleasePath;
        const core::HttpResponse response = core::runBlocking([&url, timeout] {
            core::HttpClient client;
            core::RequestOptions options;
            options.proxies = core::ProxyMap{};  // direct, even where PROXY is configured
            options.timeout = timeout;
            return client.get(url, options);
        });
        // A status other than 200 offers nothing and is not logged.
        if (response.status != 200)
            return std::nullopt;
        answer = response.json();
    } catch (const core::HttpError& e) {
        core::logError(QStringLiteral("Fehler beim Überprüfen auf Updates: %1")
                           .arg(QString::fromUtf8(e.what())));
        return std::nullopt;
    } catch (const std::exception& e) {
        core::logError(QStringLiteral("Allgemeiner Fehler bei der Update-Prüfung: %1")
                           .arg(QString::fromUtf8(e.what())));
        return std::nullopt;
    }

    // A separate stage from the network one: each failed check throws, so this one handler logs
    // every malformed or uncomparable answer.
    try {
        if (!answer.isObject()) {
            throw std::runtime_error("Die Antwort des Release-Servers ist kein JSON-Objekt.");
        }
        const QJsonValue tagValue = answer.toObject().value(QStringLiteral("tag_name"));
        if (tagValue.isUndefined()) {
            throw std::runtime_error("Die Antwort des Release-Servers enthält kein tag_name.");
        }
        // Both lines print before the tag's type and the installed version are checked, so a
        // non-text tag still shows its value, e.g. 7 as "Update Version: 7".
        core::console(QStringLiteral("Aktuelle Version: %1")
                          .arg(currentVersion ? *currentVersion : QStringLiteral("None")));
        core::console(QStringLiteral("Update Version: %1").arg(printedValue(tagValue)));
        if (!tagValue.isString()) {
            throw std::runtime_error("tag_name in der Antwort des Release-Servers ist kein Text.");
        }
        const QString tag = tagValue.toString();
        // With no known installed version, nothing can be compared, so nothing is offered.
        if (!currentVersion) {
            throw std::runtime_error(
                "Die installierte Version ist unbekannt und kann nicht verglichen werden.");
        }
        if (isNewerRelease(tag, *currentVersion))
            return tag;
        return std::nullopt;
    } catch (const std::exception& e) {
        core::logError(QStringLiteral("Allgemeiner Fehler bei der Update-Prüfung: %1")
                           .arg(QString::fromUtf8(e.what())));
        return std::nullopt;
    }
}

bool launchUpdater() {
    try {
        const QString program = updaterProgram();
        // Started with no arguments; a false result becomes an exception so that the one handler
        // below logs it.
        if (!core::Platform::instance().startProcess(program, {})) {
            throw std::runtime_error(
                QStringLiteral("%1 konnte nicht gestartet werden.").arg(program).toStdString());
        }
        return true;
    } catch (const std::exception& e) {
        core::logError(QStringLiteral("Fehler beim Starten des Updaters: %1")
                           .arg(QString::fromUtf8(e.what())));
        return false;
    }
}

}  // namespace shell

std::optional<QString> LoginApp::read_current_version() {
    return shell::readCurrentVersion();
}

void LoginApp::check_for_updates() {
    if (const std::optional<QString> tag = shell::releaseToOffer(current_version)) {
        prompt_for_update(*tag);
    }
}

void LoginApp::prompt_for_update(const QString& version) {
    try {
        // The new dialog is built before the old one is touched, so a failed construction leaves
        // update_dialog as it was.
        auto dialog = std::make_unique<UpdateDialog>(version);
        // The previous dialog goes through retireDialog before the member is replaced.
        retireDialog(update_dialog);
        update_dialog = std::move(dialog);
        update_dialog->open();
        // The window dismisses a dialog whose view it cannot create.
        if (!update_dialog->isOpen()) {
            // The closed dialog stays in update_dialog; only the failure is logged.
            throw std::runtime_error("Die Ansicht des Dialogs konnte nicht erzeugt werden.");
        }
    } catch (const std::exception& e) {
        core::logError(QStringLiteral("Fehler beim Öffnen des Update-Dialogs: %1")
                           .arg(QString::fromUtf8(e.what())));
    }
}

void LoginApp::start_updater() {
    if (update_dialog != nullptr) {
        // Dismissed before the launch, whether or not the updater then starts.
        update_dialog->dismiss();
    }
    // A failed start is logged; the user goes on with the installed version.
    if (shell::launchUpdater()) {
        // Only after a successful start does the window close and the event loop end.
        stop();
    }
}
