#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace shell {

// The QR-code file in its older five-field form gains the collector column "Abholer".
// Works on text lines, testing each by its number of semicolons.

// The converted content, or nothing when the header does not hold exactly four semicolons.
// Throws std::runtime_error for content that is empty or not UTF-8.
std::optional<QByteArray> addCollectorColumn(const QByteArray& content);

// Converts the file at `path` under one exclusive lock held from the read to the end of the
// rewrite. Prints a line when the file is missing; logs every failure and never throws.
void migrateQrCodesFile(const QString& path);

// The start-up step: takes the path from config.ini (creating it on a first start) and
// converts the file.
void updateQrCodesCsvStructure();

}  // namespace shell
