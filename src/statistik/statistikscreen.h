#pragma once

#include "sharedscreen/resizablescreen.h"
#include "sidebar/sidebar.h"
#include "statistik/usage.h"

#include <QStringList>
#include <QVariantList>

namespace statistik {

// The statistics screen "statistik_screen": the sidebar and a table of the codes used per
// calendar month, counted once when the screen is made.
class StatistikScreen : public ResizableScreen {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QObject* sidebar READ sidebar CONSTANT)
    Q_PROPERTY(QStringList columns READ columns CONSTANT)
    // Thirteen rows {"monat", "verwendet"}: the months in calendar order, then "Insgesamt".
    Q_PROPERTY(QVariantList rows READ rows CONSTANT)

public:
    static constexpr int kRowsNum = 13;

    explicit StatistikScreen(QObject* parent = nullptr);

    QObject* sidebar() const { return sidebar_; }
    QStringList columns() const;
    QVariantList rows() const { return rows_; }

    // The base's entry, whose configuration errors are logged here instead of ending anything.
    void on_enter() override;

    QStringList german_month_names;
    QrData qr_data;
    MonthlyCounts monthly_counts{};

private:
    Sidebar* sidebar_ = nullptr;
    QVariantList rows_;
};

}  // namespace statistik
