#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace shell {

// The QR-code file in its older five-field form gains the collector column "Abholer".
// Works on text lines, testing each by its number of semicolons.

// Whether the file whose first line (with its end) is `firstLine` is in the five-field form:
// the line holds exactly four semicolons. Throws std::runtime_error for an empty file (no first
// line) and for a first line that is not UTF-8.
bool inFiveFieldForm(QByteArrayView firstLine);

// The converted content, or nothing when the file is not in the five-field form. Throws
// std::runtime_error for content that is empty or not UTF-8.
std::optional<QByteArray> addCollectorColumn(const QByteArray& content);

// Converts the file at `path` under one exclusive lock held from the read to the end of the
// rewrite; a file that has its collector column is left as it is, but checked for UTF-8 all
// through. Prints a line when the file is missing; logs every failure and never throws.
void migrateQrCodesFile(const QString& path);

// The start-up step: takes the path from config.ini (creating it on a first start) and
// converts the file.
void updateQrCodesCsvStructure();

}  // namespace shell
