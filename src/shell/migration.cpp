#include "shell/migration.h"

#include "core/errorlog.h"
#include "core/filelock.h"
#include "core/qrcodefile.h"
#include "core/utf8.h"
#include "core/wait.h"
#include "shell/loginapp.h"
#include "shell/readconfig.h"

#include <QFileInfo>

#include <stdexcept>

namespace shell {

std::optional<QByteArray> addCollectorColumn(const QByteArray& content) {
    if (!core::utf8::isValid(content)) {
        throw std::runtime_error("Die Datei ist kein gültiger UTF-8-Text.");
    }
    if (content.isEmpty()) {
        throw std::runtime_error("Die Datei ist leer: Es gibt keine Kopfzeile.");
    }

    // Each line keeps its own end; semicolons are single bytes in UTF-8, so counting bytes is
    // counting characters.
    QList<QByteArray> lines;
    for (qsizetype start = 0; start < content.size();) {
        const qsizetype newline = content.indexOf('\n', start);
        const qsizetype end = newline < 0 ? content.size() : newline + 1;
        lines.append(content.mid(start, end - start));
        start = end;
    }
    if (lines.front().count(';') != 4)
        return std::nullopt;

    // A byte-order mark is no white space: it stays where it stands (QString::fromUtf8 would
    // drop it).
    const auto trimmed = [](const QByteArray& line) {
        return core::utf8::decode(line).value_or(QString()).trimmed().toUtf8();
    };
    QByteArray out = trimmed(lines.front()) + ";Abholer\n";
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        out += line.count(';') == 4 ? trimmed(line) + ";\n" : line;
    }
    return out;
}

void migrateQrCodesFile(const QString& path) {
    if (!QFileInfo::exists(path)) {
        core::console(
            QStringLiteral("Datei %1 existiert nicht. Bitte überprüfen Sie den Pfad.").arg(path));
        return;
    }
    try {
        // Another workstation may hold the lock for a while; the window keeps painting.
        // The lock is held from before the read to after the rewrite, so that no other
        // writer's line can fall between them.
        core::runBlocking([&path] { core::qrcodes::rewriteLocked(path, addCollectorColumn); });
    } catch (const core::FileLockError&) {
        core::logError(QStringLiteral("Fehler beim Sperren der Datei."));
    } catch (const std::exception& e) {
        core::logError(QStringLiteral("Fehler beim Aktualisieren der CSV-Struktur: %1")
                           .arg(QString::fromUtf8(e.what())));
    }
}

void updateQrCodesCsvStructure() {
    QString path;
    try {
        path = read_config().pathQrcodes;
    } catch (const std::exception& e) {
        core::logError(QStringLiteral("Fehler beim Aktualisieren der CSV-Struktur: %1")
                           .arg(QString::fromUtf8(e.what())));
        return;
    }
    migrateQrCodesFile(path);
}

}  // namespace shell

void LoginApp::update_qrcodes_csv_structure() {
    shell::updateQrCodesCsvStructure();
}
