/*
 * Builds the statistics table once, in the constructor. It loads qrcodes.csv and counts its uses
 * per month, then stores twelve month rows and a total row for QML and prints the month counts to
 * the console. on_enter only wraps the base entry so that its exceptions are logged.
 */
#include "statistik/statistikscreen.h"

#include "core/errorlog.h"
#include "sharedscreen/sharedscreenmanager.h"

#include <numeric>

namespace statistik {

StatistikScreen::StatistikScreen(QObject* parent)
    : ResizableScreen(QUrl(QStringLiteral("qrc:/Zelvar/statistik/StatistikScreen.qml")), parent),
      german_month_names(statistik::german_month_names()),
      sidebar_(new Sidebar(&sharedscreen::shared_sm(), this)) {
    qr_data = load_qr_data();
    monthly_counts = analyze_data(qr_data);
    // The sum of the twelve counts, appended after the loop as the thirteenth row, "Insgesamt".
    const qint64 total = std::accumulate(monthly_counts.begin(), monthly_counts.end(), qint64(0));

    QStringList printed;
    for (int m = 0; m < 12; ++m) {
        const QString& name = german_month_names.at(m);
        rows_.append(QVariantMap{{QStringLiteral("monat"), name},
                                 {QStringLiteral("verwendet"), monthly_counts[m]}});
        printed << QStringLiteral("('%1', %2)").arg(name).arg(monthly_counts[m]);
    }
    // Printed as a list of pairs, such as [('Januar', 3), ('Februar', 0), …]; the total is not
    // printed.
    core::console(QLatin1Char('[') + printed.join(QStringLiteral(", ")) + QLatin1Char(']'));
    rows_.append(QVariantMap{{QStringLiteral("monat"), QStringLiteral("Insgesamt")},
                             {QStringLiteral("verwendet"), total}});
}

QStringList StatistikScreen::columns() const {
    return {QStringLiteral("Monat"), QStringLiteral("Verwendet")};
}

void StatistikScreen::on_enter() {
    try {
        ResizableScreen::on_enter();
    } catch (const std::exception& e) {
        core::logError(QStringLiteral("Fehler beim Betreten des Statistikbildschirms: %1")
                           .arg(QString::fromUtf8(e.what())));
    }
}

}  // namespace statistik
