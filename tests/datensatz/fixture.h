#pragma once

#include "register/fixture.h"

// The register's working folder, with the QR-code file's side as well.
class RecordDir : public RegisterDir {
public:
    static inline const QByteArray kResidentHeader = RegisterDir::kHeader;
    static inline const QByteArray kQrHeader =
        "UUID;OwnerUUID;CreatedAt;UseDate;Status;Abholer\r\n";

    QString residentPath() { return dir().file(kFile); }
    QString qrPath() { return dir().file(QStringLiteral("qrcodes.csv")); }
    void writeQrCodes(const QByteArray& content) { dir().write("qrcodes.csv", content); }
};
