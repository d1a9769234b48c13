#pragma once

#include "core/csv.h"
#include "service/service.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QLoggingCategory>
#include <QStringList>

#include <array>
#include <optional>

namespace statistik {

// Lines below the error log's level (INFO, WARNING, DEBUG): off unless enabled with
// QT_LOGGING_RULES ("zelvar.statistik.*=true").
Q_DECLARE_LOGGING_CATEGORY(lcStatistik)

// Calendar order; month m has the name at m − 1.
QStringList german_month_names();

// config.ini of the working folder; nothing (and the error logged) when it cannot be read.
std::optional<service::Config> read_config();

// The QR-code file as read for counting: its whole text (valid UTF-8), the header row apart; or,
// for a large file counted while it was read, the counts in place of the text.
struct QrData {
    QByteArray text;
    qsizetype body = 0;  // offset of the first row below the header
    QStringList headers;
    std::optional<std::array<qint64, 12>> counted;
};

// Reads the QR-code file without a lock. Empty on any failure, which is logged. Unless lines
// are logged per row, a file of several pieces of `pieceBytes` is read and counted in pieces
// side by side, never held whole; tests pass tiny pieces.
constexpr qsizetype kReadPieceBytes = qsizetype(2) << 20;
QrData load_qr_data(qsizetype pieceBytes = kReadPieceBytes);

// Uses per calendar month (index m − 1), counted by the fourth field of each row below the
// header, all years together. Unless lines are logged per row, large text is counted in pieces
// of about `pieceBytes` side by side; tests pass tiny pieces.
using MonthlyCounts = std::array<qint64, 12>;
MonthlyCounts analyze_data(const QrData& qr_data,
                           qsizetype pieceBytes = core::csv::kScanPieceBytes);

// The month (1–12) of a time stamp of the form "%Y-%m-%dT%H:%M:%S.%fZ" as strptime reads it,
// or 0 when the text does not have that form or names no real date and time.
int use_month(QByteArrayView text);

}  // namespace statistik
