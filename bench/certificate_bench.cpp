// A certificate of 50 pages on the letterhead template, built as "E-Mail senden" builds it.
// Run in a working folder that holds res/ (the build folder does); the files land in the
// temporary folder ($TMPDIR).
//   bench_certificate [google benchmark options]   repeats in one process (warm)
//   bench_certificate --cold                        the first certificate in this process, after
//                                                   the program's start-up; prints a JSON line
#include "measure.h"

#include "datensatz/certificate.h"
#include "datensatz/recordconfig.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace {

datensatz::CertificateValues certificateValues() {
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
    return values;
}

QStringList codes() {
    QStringList uuids;
    for (int i = 0; i < 50; ++i) {
        uuids.append(QUuid::createUuid().toString(QUuid::WithoutBraces));
    }
    return uuids;
}

void BM_Certificate50(benchmark::State& state) {
    const datensatz::CertificateValues values = certificateValues();
    const QStringList uuids = codes();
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

int cold() {
    const datensatz::CertificateValues values = certificateValues();
    const QStringList uuids = codes();
    datensatz::startup();  // at the program's start, before anyone asks for a certificate
    const bench::Clock::time_point start = bench::Clock::now();
    const QString pdf = datensatz::build_certificate(datensatz::Letterhead::With, values, uuids);
    const double ms = bench::msSince(start);
    std::printf("{\"cold_ms\": %.3f, \"pdf\": \"%s\"}\n", ms, qPrintable(pdf));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--cold") == 0) {
        return cold();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
