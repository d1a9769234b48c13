// The register's entry when one resident's street is N MiB long (the argument; 0 is the same
// file without it): the resident file's load into the list, the rows in sight and the first
// frame that draws them, as each entry of the register does (BM_RegisterEntry), and the same
// without the drawing (BM_RegisterLoadOnly). Offscreen, software renderer, the whole application
// as `main` builds it. The counter peak_rss_MiB is the process's peak so far.
#include "core/config.h"
#include "core/csv.h"
#include "core/ini.h"
#include "register/mainscreen.h"
#include "register/rv.h"
#include "sharedscreen/sharedscreenmanager.h"
#include "support/guiapp.h"
#include "support/workdir.h"

#include <benchmark/benchmark.h>

#include <QtQml/qqmlextensionplugin.h>
#include <QGuiApplication>
#include <QImage>

#include <sys/resource.h>

Q_IMPORT_QML_PLUGIN(ZelvarPlugin)

namespace {

constexpr int kResidents = 200;

QByteArray residentFile(qsizetype fieldBytes) {
    QByteArray out = "UUID;Anrede;Vorname;Nachname;Strasse;Hausnummer;Ort;Postleitzahl\r\n";
    for (int i = 0; i < kResidents; ++i) {
        out += core::csv::formatRow({QStringLiteral("u%1").arg(i), "Herr", "Max", "Müller",
                                     "Hauptstraße", QString::number(i), "Morlenbrück", "05318"},
                                    "\r\n");
    }
    if (fieldBytes > 0) {
        // The last row: the list shows it on top.
        out += "big;Frau;Ada;Lang;" + QByteArray(fieldBytes, 'x') + ";2;Kiel;24103\r\n";
    }
    return out;
}

// Runs the register entry of `state.range(0)` MiB once per iteration; `withFrame` false leaves
// the drawing out of the timing.
void registerEntry(benchmark::State& state, bool withFrame) {
    testsupport::WorkDir dir;
    dir.write(QStringLiteral("datenbank.csv"), residentFile(state.range(0) * 1024 * 1024));
    core::IniFile ini = core::defaultConfig();
    ini.set(QStringLiteral("DATABASE"), QStringLiteral("path_database"),
            dir.file(QStringLiteral("datenbank.csv")));
    ini.save(core::kConfigFile);

    testsupport::GuiApp gui;
    auto* screen = new residents::MainScreen;
    sharedscreen::shared_sm().add_widget(screen);
    sharedscreen::shared_sm().setCurrent(QStringLiteral("main_screen"));
    gui.waitFor([&] { return !gui.window()->property("sliding").toBool(); }, 600000);
    if (screen->rv()->count() != kResidents + (state.range(0) > 0 ? 1 : 0)) {
        state.SkipWithError("the register did not load the file");
        return;
    }
    for (auto _ : state) {
        screen->rv()->load_csv_data();
        if (!withFrame) {
            state.PauseTiming();
        }
        const QImage frame = gui.window()->grabWindow();
        benchmark::DoNotOptimize(frame.constBits());
        if (!withFrame) {
            state.ResumeTiming();
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_RegisterEntry(benchmark::State& state) {
    registerEntry(state, true);
}

void BM_RegisterLoadOnly(benchmark::State& state) {
    registerEntry(state, false);
}

}  // namespace

BENCHMARK(BM_RegisterEntry)->Arg(0)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RegisterLoadOnly)->Arg(0)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
