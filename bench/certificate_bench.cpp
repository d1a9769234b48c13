// A certificate of 50 pages on the letterhead template, built as "E-Mail senden" builds it.
// Run in a working folder that holds res/ (the build folder does); the files land in the
// temporary folder ($TMPDIR).
#include "datensatz/certificate.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QUuid>

#include <benchmark/benchmark.h>

namespace {

void BM_Certificate50(benchmark::State& state) {
    datensatz::CertificateValues values;
    values.details.fields = {{QStringLiteral("Anrede"), QStringLiteral("Frau")},
                             {QStringLiteral("Vorname"), QStringLiteral("Jördis")},
                             {QStringLiteral("Nachname"), QStringLiteral("Übelacker")},
                             {QStringLiteral("Strasse"), QStringLiteral("Lindenallee")},
                             {QStringLiteral("Hausnummer"), QStringLiteral("17a")},
                             {QStringLiteral("Ort"), QStringLiteral("Zelvar")},
                             {QStringLiteral("Postleitzahl"), QStringLiteral("12345")}};
    values.firstname = QStringLiteral("Mark");
    values.lastname = QStringLiteral("Bender");
    values.date_today = QDate(2025, 3, 5);
    QStringList uuids;
    for (int i = 0; i < 50; ++i) {
        uuids.append(QUuid::createUuid().toString(QUuid::WithoutBraces));
    }
    datensatz::startup();
    qint64 bytes = 0;
    for (auto _ : state) {
        const QString pdf =
            datensatz::build_certificate(datensatz::Letterhead::With, values, uuids);
        bytes = QFileInfo(pdf).size();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Certificate50)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
