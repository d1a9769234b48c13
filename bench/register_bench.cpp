// Load of the resident file into the register list and one search keystroke, with a file of
// 100 000 residents (or --residents=N); the save of an edit and its rewrite, with 200 000.
// Extra modes for the comparison script:
//   bench_register --write=<file> [--residents=N]   writes the test file and exits
//   bench_register --peak=<file>                    loads it once, prints the peak RSS in KiB
//   bench_register --limit=<file>                   reads it through once, prints the time
//   bench_register --measure=<file> [--runs=N]      in this fresh process: the first load and
//                  the first keystrokes (cold), then N more of each (warm); prints one JSON line
#include "measure.h"

#include "core/config.h"
#include "core/errorlog.h"
#include "core/filelock.h"
#include "core/ini.h"
#include "core/sharedfile.h"
#include "core/sidebyside.h"
#include "register/residentfile.h"
#include "register/rv.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

int gResidents = 100000;

// Builds the resident file as bytes: the header, then `count` rows. Every pick comes from the
// generator seeded with 4711, so names, streets and numbers repeat from run to run, but the UUIDs
// come from QUuid::createUuid and differ each time.
QByteArray residentFile(int count) {
    static const char* const anrede[] = {"Herr", "Frau", "Divers"};
    static const char* const vornamen[] = {"Max",    "Anna",  "Jürgen", "Özlem", "Lena",  "Paul",
                                           "Sophie", "Lukas", "Mia",    "Björn", "Émile", "Ida"};
    static const char* const nachnamen[] = {"Müller", "Schmidt", "Schneider", "Fischer", "Weber",
                                            "Meyer",  "Wagner",  "Becker",    "Schulz",  "Hoffmann",
                                            "Koch",   "Größer",  "Öztürk",    "Bauer"};
    static const char* const strassen[] = {
        "Hauptstraße",  "Bahnhofstraße", "Am Markt",   "Lindenallee", "Schulweg",
        "Gartenstraße", "Kirchgasse",    "Ringstraße", "Am Mühlbach", "Birkenweg; Hinterhaus"};
    static const char* const orte[] = {"Morlenbrück", "Kiel", "Bonn", "Überlingen", "Essen"};
    QRandomGenerator random(4711);
    QByteArray out = "UUID;Anrede;Vorname;Nachname;Strasse;Hausnummer;Ort;Postleitzahl\r\n";
    // About 100 bytes per row, so the appends seldom have to grow the buffer.
    out.reserve(count * 100);
    // Takes one entry of a fixed array with equal chance; std::size gives its length, e.g. 3 for
    // anrede.
    auto pick = [&random](const auto& list) { return list[random.bounded(int(std::size(list)))]; };
    for (int i = 0; i < count; ++i) {
        out += QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
        out += ';';
        out += pick(anrede);
        out += ';';
        out += pick(vornamen);
        out += ';';
        out += pick(nachnamen);
        out += ';';
        const QByteArray street = pick(strassen);
        // A street holding the separator, here "Birkenweg; Hinterhaus", is written in double
        // quotes so that it stays one field.
        out += street.contains(';') ? '"' + street + '"' : street;
        out += ';';
        out += QByteArray::number(random.bounded(1, 200));
        // One row in ten gets a house number such as "17a".
        if (random.bounded(10) == 0) {
            out += 'a';
        }
        out += ';';
        out += pick(orte);
        out += ';';
        // bounded(1000, 99999) gives 1000 to 99998; padding keeps five digits, so 1000 becomes
        // "01000".
        out += QByteArray::number(random.bounded(1000, 99999)).rightJustified(5, '0');
        out += "\r\n";
    }
    return out;
}

// A working folder with config.ini and the resident file, entered for the process's life.
class Fixture {
public:
    // Enters the temporary folder first, so config.ini is saved there and points at d.csv in the
    // same folder. The resident file is written afterwards and closed when `file` leaves scope at
    // the constructor's end.
    explicit Fixture(int residents) {
        QDir::setCurrent(dir_.path());
        core::IniFile ini = core::defaultConfig();
        ini.set(QStringLiteral("DATABASE"), QStringLiteral("path_database"),
                dir_.filePath("d.csv"));
        ini.save(core::kConfigFile);
        QFile file(dir_.filePath("d.csv"));
        file.open(QIODevice::WriteOnly);
        file.write(residentFile(residents));
    }

private:
    // Removed with its files when the Fixture is destroyed.
    QTemporaryDir dir_;
};

// Keeps one fixture for the last resident count asked for. Callers use it only for its effect on
// the working folder. BM_Load at 100 000 and BM_KeystrokeOneField at 100 000 share one file; the
// next Arg of 400 000 builds a new one.
Fixture& fixture(int residents) {
    static std::unique_ptr<Fixture> current;
    static int made = -1;
    if (made != residents) {
        // Resetting first removes the old folder before the new file is written, so only one test
        // file is on disk at a time.
        current.reset();
        current = std::make_unique<Fixture>(residents);
        made = residents;
    }
    return *current;
}

// The list is made once outside the loop, so the loop times reloads of a list that already holds
// the file. The counter reports the row count after the last load.
void BM_Load(benchmark::State& state) {
    fixture(static_cast<int>(state.range(0)));
    residents::RV rv;
    for (auto _ : state) {
        rv.load_csv_data();
        benchmark::DoNotOptimize(rv.count());
    }
    state.counters["residents"] = rv.count();
}

// The load without the file: splitting the text into rows and folding the searched columns.
void BM_LoadParseOnly(benchmark::State& state) {
    // The text is built before the loop, so only parse is timed, with no file reading.
    const QByteArray text = residentFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        QStringList headers;
        benchmark::DoNotOptimize(residents::ResidentTable::parse(text, &headers).rowCount());
    }
}

// One keystroke: the whole search over every row, with text in one or in all seven fields.
void keystroke(benchmark::State& state, const QStringList& texts) {
    // Texts go to the search fields by position: index i sets field i. They are set once, and each
    // iteration runs the full filter again. "hits" is the row count after the last one.
    fixture(static_cast<int>(state.range(0)));
    residents::RV rv;
    for (int i = 0; i < texts.size(); ++i) {
        rv.set_search_text(i, texts[i]);
    }
    for (auto _ : state) {
        rv.filter_table();
        benchmark::DoNotOptimize(rv.count());
    }
    state.counters["hits"] = rv.count();
}

void BM_KeystrokeOneField(benchmark::State& state) {
    // Only field 2 gets text; fields 0 and 1 stay empty.
    keystroke(state, {QString(), QString(), QStringLiteral("mü")});
}

void BM_KeystrokeSevenFields(benchmark::State& state) {
    keystroke(state,
              {QStringLiteral("r"), QStringLiteral("a"), QStringLiteral("e"), QStringLiteral("str"),
               QStringLiteral("1"), QStringLiteral("e"), QStringLiteral("0")});
}

// The save of one edited resident (the file work of RV.save_to_csv), and the rewrite alone: in
// place as the register wrote before the journal, that with a sync, and through the journal.
void BM_SaveResident(benchmark::State& state) {
    // Row 0 of the fixture's file is edited. Each round writes a new first name, "Vorname 1" and
    // then "Vorname 2", so every rewrite changes the stored row.
    fixture(static_cast<int>(state.range(0)));
    const QString path = QDir::current().filePath("d.csv");
    QStringList entry = residents::loadFile(path).rows.row(0);
    int round = 0;
    for (auto _ : state) {
        entry[2] = QStringLiteral("Vorname %1").arg(++round);
        bool replaced = false;
        residents::rewriteRow(path, entry, &replaced);
        benchmark::DoNotOptimize(replaced);
    }
}

// The file is read once. Each iteration writes the same content back under a lock taken for that
// round. Bytes processed are iterations times the file size.
template <typename Write>
void rewrite(benchmark::State& state, Write write) {
    fixture(static_cast<int>(state.range(0)));
    QFile file(QDir::current().filePath("d.csv"));
    file.open(QIODevice::ReadWrite);
    const QByteArray content = file.readAll();
    for (auto _ : state) {
        core::FileLock lock(file);
        write(file, lock, content);
        lock.unlock();
    }
    state.SetBytesProcessed(state.iterations() * content.size());
}

// readAll leaves the position at the end, so this seeks to 0 and truncates before writing. Any
// failed step aborts the process, so a broken write never yields a time.
void inPlace(QFile& file, const QByteArray& content) {
    if (!file.seek(0) || !file.resize(0) || file.write(content) != content.size() ||
        !file.flush()) {
        std::abort();
    }
}

void BM_RewriteInPlace(benchmark::State& state) {
    rewrite(state, [](QFile& file, core::FileLock&, const QByteArray& content) {
        inPlace(file, content);
    });
}

void BM_RewriteInPlaceSynced(benchmark::State& state) {
    // fsync also makes each round wait until the data has gone to the device.
    rewrite(state, [](QFile& file, core::FileLock&, const QByteArray& content) {
        inPlace(file, content);
        ::fsync(file.handle());
    });
}

void BM_RewriteJournalled(benchmark::State& state) {
    rewrite(state, [](QFile& file, core::FileLock& lock, const QByteArray& content) {
        core::sharedfile::rewrite(file, lock, content);
    });
}

}  // namespace

// Arguments are resident counts handed to fixture(). The rewrite and save benchmarks use real
// time, so the wait for file writes counts as well.
BENCHMARK(BM_Load)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadParseOnly)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokeOneField)
    ->Arg(100000)
    ->Arg(400000)
    ->Arg(1600000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokeSevenFields)
    ->Arg(100000)
    ->Arg(400000)
    ->Arg(1600000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveResident)->Arg(200000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RewriteInPlace)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RewriteInPlaceSynced)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RewriteJournalled)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();

namespace {

using bench::Clock;
using bench::msSince;

// The same texts as the two keystroke benchmarks, used by the measure mode.
const QStringList kOneField{QString(), QString(), QStringLiteral("mü")};
const QStringList kSevenFields{QStringLiteral("r"),   QStringLiteral("a"), QStringLiteral("e"),
                               QStringLiteral("str"), QStringLiteral("1"), QStringLiteral("e"),
                               QStringLiteral("0")};

// The hits of one keystroke, after which the search texts are cleared again.
qsizetype search(residents::RV& rv, const QStringList& texts, double* ms) {
    // Sets the texts and times only filter_table. It reads the hits, then empties every field it
    // set, so the next call filters with its own texts only.
    for (int i = 0; i < texts.size(); ++i) {
        rv.set_search_text(i, texts[i]);
    }
    const Clock::time_point start = Clock::now();
    rv.filter_table();
    *ms = msSince(start);
    const qsizetype hits = rv.count();
    for (int i = 0; i < texts.size(); ++i) {
        rv.set_search_text(i, QString());
    }
    return hits;
}

// The file path must be absolute, because the working folder changes to a temporary one that holds
// config.ini.
int measure(const QString& path, int runs) {
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    core::IniFile ini = core::defaultConfig();
    ini.set(QStringLiteral("DATABASE"), QStringLiteral("path_database"), path);
    ini.save(core::kConfigFile);
    // The program starts its threads at start-up, before the sign-in.
    core::startThreads();
    // What a sign-in does: the list is made, which loads the file.
    Clock::time_point start = Clock::now();
    // Making the list loads the file, so this time is the first load.
    auto rv = std::make_unique<residents::RV>();
    const double coldLoad = msSince(start);
    double coldOne = 0, coldSeven = 0, ms = 0;
    const qsizetype one = search(*rv, kOneField, &coldOne);
    const qsizetype seven = search(*rv, kSevenFields, &coldSeven);
    // ru_maxrss is the peak so far, and it is read here, so the reported peak covers the cold load
    // and searches but not the warm runs.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::vector<double> loads, ones, sevens;
    // Each warm round reloads and then repeats both searches. With --runs=0 the vectors stay empty
    // and median gives 0.
    for (int i = 0; i < runs; ++i) {
        start = Clock::now();
        rv->load_csv_data();
        loads.push_back(msSince(start));
        search(*rv, kOneField, &ms);
        ones.push_back(ms);
        search(*rv, kSevenFields, &ms);
        sevens.push_back(ms);
    }
    std::printf(
        "{\"residents\": %lld, \"cold_load_ms\": %.3f, \"cold_one_ms\": %.3f, "
        "\"cold_seven_ms\": %.3f, \"warm_load_ms\": %.3f, \"warm_one_ms\": %.3f, "
        "\"warm_seven_ms\": %.3f, \"hits_one\": %lld, \"hits_seven\": %lld, "
        "\"peak_rss_kib\": %ld}\n",
        static_cast<long long>(rv->original_count()), coldLoad, coldOne, coldSeven,
        bench::median(loads), bench::median(ones), bench::median(sevens),
        static_cast<long long>(one), static_cast<long long>(seven), usage.ru_maxrss);
    return 0;
}

}  // namespace

// The first two passes read --residents= and --runs= wherever they stand, so they also apply to a
// mode named before them.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    for (int i = 1; i < argc; ++i) {
        // 12 is the length of "--residents="; the value starts right after it.
        if (std::strncmp(argv[i], "--residents=", 12) == 0) {
            gResidents = std::atoi(argv[i] + 12);
        }
    }
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--runs=", 7) == 0) {
            runs = std::atoi(argv[i] + 7);
        }
    }
    // The first mode option in argument order decides what runs.
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--limit=", 8) == 0) {
            return bench::limit(QString::fromLocal8Bit(argv[i] + 8));
        }
        if (std::strncmp(argv[i], "--measure=", 10) == 0) {
            // Made absolute before measure() changes the working folder.
            return measure(QFileInfo(QString::fromLocal8Bit(argv[i] + 10)).absoluteFilePath(),
                           runs);
        }
        if (std::strncmp(argv[i], "--write=", 8) == 0) {
            QFile file(QString::fromLocal8Bit(argv[i] + 8));
            if (!file.open(QIODevice::WriteOnly)) {
                return 1;
            }
            // Uses gResidents, which --residents= sets; the benchmarks take their counts from
            // their Args instead.
            file.write(residentFile(gResidents));
            return 0;
        }
        // Loads the file once, as measure() does, with the one-field search text set, then prints
        // the peak RSS in KiB as plain text.
        if (std::strncmp(argv[i], "--peak=", 7) == 0) {
            const QString path = QFileInfo(QString::fromLocal8Bit(argv[i] + 7)).absoluteFilePath();
            QTemporaryDir dir;
            QDir::setCurrent(dir.path());
            core::IniFile ini = core::defaultConfig();
            ini.set(QStringLiteral("DATABASE"), QStringLiteral("path_database"), path);
            ini.save(core::kConfigFile);
            residents::RV rv;
            rv.set_search_text(2, QStringLiteral("mü"));
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            std::printf("residents %lld peak_rss_kib %ld\n",
                        static_cast<long long>(rv.original_count()), usage.ru_maxrss);
            return 0;
        }
    }
    // Without a mode the Google benchmarks run; Initialize takes out the flags it knows.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
