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

namespace {

[[noreturn]] void throwNotUtf8() {
    throw std::runtime_error("Die Datei ist kein gültiger UTF-8-Text.");
}

void requireUtf8(QByteArrayView text) {
    if (!core::utf8::isValid(text)) {
        throwNotUtf8();
    }
}

// The end of the line that starts at `start`: after its "\n", or the end of the text.
qsizetype lineEnd(QByteArrayView text, qsizetype start) {
    const qsizetype newline = text.indexOf('\n', start);
    return newline < 0 ? text.size() : newline + 1;
}

}  // namespace

bool inFiveFieldForm(QByteArrayView firstLine) {
    requireUtf8(firstLine);
    if (firstLine.isEmpty()) {
        throw std::runtime_error("Die Datei ist leer: Es gibt keine Kopfzeile.");
    }
    // Semicolons are single bytes in UTF-8, so counting bytes is counting characters.
    return firstLine.count(';') == 4;
}

std::optional<QByteArray> addCollectorColumn(const QByteArray& content) {
    requireUtf8(content);
    const QByteArrayView text(content);
    const qsizetype headerEnd = lineEnd(text, 0);
    if (!inFiveFieldForm(text.first(headerEnd))) {
        return std::nullopt;
    }

    // Built in one pass beside the content, each line keeping its own end. A converted line
    // grows by one byte at most (";" before its "\n"), a last one without an end by two.
    QByteArray out;
    out.reserve(content.size() + content.count('\n') + 16);
    out.append(core::utf8::trimmed(text.first(headerEnd))).append(";Abholer\n");
    for (qsizetype start = headerEnd; start < text.size();) {
        const qsizetype end = lineEnd(text, start);
        const QByteArrayView line = text.sliced(start, end - start);
        if (line.count(';') == 4) {
            out.append(core::utf8::trimmed(line)).append(";\n");
        } else {
            out.append(line);
        }
        start = end;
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
        // writer's line can fall between them. A file that has its collector column is never
        // held whole: below its header it is read a piece at a time, only to be checked for
        // UTF-8 as a converted file is.
        core::runBlocking([&path] {
            core::utf8::PieceCheck check;
            const auto checkPiece = [&check](QByteArrayView piece) {
                if (piece.isEmpty() ? !check.finish() : !check.add(piece)) {
                    throwNotUtf8();
                }
            };
            core::qrcodes::rewriteLocked(path, addCollectorColumn, inFiveFieldForm, checkPiece);
        });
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
