#pragma once

#include "service/qrfixture.h"
#include "service/service.h"
#include "support/httppeer.h"
#include "support/workdir.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

namespace crashsafety {

// The resident file with `firstRow` for its first resident and 299 more.
inline QByteArray residentFile(const QByteArray& firstRow) {
    QByteArray out = "UUID;Anrede;Vorname;Nachname;Strasse;Hausnummer;Ort;Postleitzahl\r\n";
    out += "00000000-0000-4000-8000-000000000000;" + firstRow + "\r\n";
    for (int i = 1; i < 300; ++i) {
        out += QStringLiteral(
                   "%1-0000-4000-8000-000000000000;Frau;Erika %2;Musterfrau;"
                   "Lindenallee;%2;Berlin;10115\r\n")
                   .arg(i, 8, 10, QLatin1Char('0'))
                   .arg(i)
                   .toUtf8();
    }
    return out;
}

inline QByteArray codeUuid(int i) {
    return QStringLiteral("%1-1111-4111-8111-111111111111")
        .arg(i, 8, 10, QLatin1Char('0'))
        .toUtf8();
}

// The QR-code file with `count` codes.
inline QByteArray qrCodes(int count) {
    QByteArray out = qrfixture::kHeader + "\r\n";
    for (int i = 0; i < count; ++i) {
        out += qrfixture::line(codeUuid(i));
    }
    return out;
}

// Runs the other workstation's rewrite_victim to its end (`step` "none") or to its death at
// `step`.
inline void runVictim(const QString& step, const QString& operation, const QString& path,
                      const QStringList& args) {
    QProcess victim;
    victim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    victim.start(testsupport::helperExecutable(QStringLiteral("rewrite_victim")),
                 QStringList{step, operation, path} + args);
    QVERIFY2(victim.waitForFinished(60000), "the victim hangs");
    if (step == QLatin1String("none")) {
        QCOMPARE(victim.exitStatus(), QProcess::NormalExit);
        QCOMPARE(victim.exitCode(), 0);
    } else {
        QCOMPARE(victim.exitStatus(), QProcess::CrashExit);
    }
}

// A synchronisation pass over the QR-code file at `path` against a web API that answers
// "verwendet" for every code, with `updatedAt` as its time ("null": none).
inline void passAllUsed(const QString& path, const QString& updatedAt) {
    testsupport::HttpPeer peer;
    const QByteArray date =
        updatedAt == QLatin1String("null") ? QByteArray("null") : '"' + updatedAt.toUtf8() + '"';
    peer.on("GET", "/api/qr-codes/find-by-qrcode/.+",
            testsupport::Reply::json(R"({"data":{"attributes":{"Status":"verwendet","updatedAt":)" +
                                     date + "}}}"));
    service::PassContext context;
    context.api_url = peer.url();
    context.path_qrcodes = path;
    context.token = QStringLiteral("token");
    service::run_pass(context);
}

inline void write(const QString& path, const QByteArray& content) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

inline QByteArray rawContent(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace crashsafety
