/*
 * Tests core::runBlocking and the press watching from core/wait.h in a GUI application. On the UI
 * thread the blocking call returns its result or rethrows, while the windows keep painting. During
 * the wait a wait cursor shows, and input is dropped rather than queued, apart from the release of
 * a press begun before the wait. InputWindow counts the input that reaches it. duringWait posts
 * UI-thread work through a zero timer, which runs only if the UI thread keeps handling events
 * during the call. Press and send build timestamped events to check that, after a press starting
 * an action, a repeat of it within the double-click interval and distance is swallowed.
 */
#include "core/wait.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Counts the input that reaches it; `onPress` runs for each press of a button or key.
class InputWindow : public QWindow {
public:
    // The counters are read by the tests right after sending, since sendEvent and the QTest
    // helpers deliver before they return.
    int presses = 0;
    int releases = 0;
    int keys = 0;
    int keyReleases = 0;
    int moves = 0;
    int wheels = 0;
    // Runs during delivery of a press, so anything it calls happens while that press is being
    // handled.
    std::function<void()> onPress;

protected:
    bool event(QEvent* e) override {
        switch (e->type()) {
            case QEvent::MouseButtonPress:
                ++presses;
                if (onPress) {
                    onPress();
                }
                break;
            case QEvent::MouseButtonRelease:
                ++releases;
                break;
            case QEvent::KeyPress:
                ++keys;
                if (onPress) {
                    onPress();
                }
                break;
            case QEvent::KeyRelease:
                ++keyReleases;
                break;
            case QEvent::MouseMove:
                ++moves;
                break;
            case QEvent::Wheel:
                ++wheels;
                break;
            default:
                break;
        }
        // Forwards every event to QWindow, so counting never changes how the window handles it.
        return QWindow::event(e);
    }
};

// Blocks the worker until the UI thread has done its part, or gives up after a while so that a
// UI thread that does not run fails the test instead of hanging it.
void awaitFlag(const std::atomic<bool>& flag) {
    // 500 rounds of 10 ms give the UI thread about five seconds.
    for (int i = 0; i < 500 && !flag; ++i) {
        std::this_thread::sleep_for(10ms);
    }
}

// Runs `onUiThread` on the UI thread while a blocking call waits for it; true when it ran.
bool duringWait(const std::function<void()>& onUiThread) {
    std::atomic<bool> done = false;
    // A zero-delay timer fires only from the UI thread's event loop, so it runs during the call
    // only if runBlocking keeps events flowing.
    QTimer::singleShot(0, [&] {
        onUiThread();
        done = true;
    });
    return core::runBlocking([&] {
        awaitFlag(done);
        // Returns the flag as read after the wait, so a timeout yields false and the caller's
        // QVERIFY fails.
        return done.load();
    });
}

// Only an application override cursor with the wait shape counts; no override, or any other shape,
// gives false.
bool waitCursorShown() {
    return QGuiApplication::overrideCursor() != nullptr &&
           QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor;
}

// Clicks, a double click, a move and two keys, so dropping is checked for each kind of input the
// window counts.
void sendInput(QWindow* window) {
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseDClick(window, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(window, QPoint(20, 20));
    QTest::keyClick(window, Qt::Key_A);
    QTest::keyClick(window, Qt::Key_Return);
}

// One press (and its release) as a window gets it: 'L' and 'R' mouse buttons at x, 'E' Enter,
// 'e' a repeat of a held Enter, 'T' Tab; `time` in milliseconds after the first. `acts`: its
// handler starts a user action.
struct Press {
    char input = 'L';
    int time = 0;
    // Only mouse presses use x; with the defaults, {'L', 80} is a left click at x 10, 80 ms in,
    // that starts no action.
    int x = 10;
    bool acts = false;
};

// Builds the events by hand, because the timestamp is what the double-click check compares.
// sendEvent delivers at once, so the counts are up to date when send returns.
void send(QWindow* window, const Press& press, quint64 time) {
    if (press.input == 'L' || press.input == 'R') {
        const Qt::MouseButton button = press.input == 'L' ? Qt::LeftButton : Qt::RightButton;
        const QPointF at(press.x, 10);
        const QPointF global = window->mapToGlobal(at);
        QMouseEvent down(QEvent::MouseButtonPress, at, at, global, button, button, {});
        // The release carries the button as the one that changed, but with no buttons still held.
        QMouseEvent up(QEvent::MouseButtonRelease, at, at, global, button, {}, {});
        for (QMouseEvent* event : {&down, &up}) {
            event->setTimestamp(time);
            QCoreApplication::sendEvent(window, event);
        }
        return;
    }
    // Every input other than 'T' is Return, so 'E' and 'e' differ only in the autorepeat flag.
    const int key = press.input == 'T' ? Qt::Key_Tab : Qt::Key_Return;
    const bool repeat = press.input == 'e';
    QKeyEvent down(QEvent::KeyPress, key, {}, {}, repeat);
    QKeyEvent up(QEvent::KeyRelease, key, {}, {}, repeat);
    for (QKeyEvent* event : {&down, &up}) {
        event->setTimestamp(time);
        QCoreApplication::sendEvent(window, event);
    }
}

}  // namespace

// Needed so that QList<Press> can serve as a QTest data column.
Q_DECLARE_METATYPE(QList<Press>)

class TestWait : public QObject {
    Q_OBJECT

private slots:
    void returnsTheResult();
    void rethrowsTheCallsException();
    void keepsTheWindowPainting();
    void swallowsInputAndShowsTheWaitCursor();
    void nestedWaitsKeepTheLockUntilTheOuterEnds();
    void letsThroughTheReleaseOfAnEarlierPress();
    void waitsForAFutureThatHasAlreadyFinished_data();
    void waitsForAFutureThatHasAlreadyFinished();
    void blocksPlainlyOffTheUiThread();
    void restOfAnActionsDoubleClickIsSwallowed_data();
    void restOfAnActionsDoubleClickIsSwallowed();
};

void TestWait::returnsTheResult() {
    // Checks a call with a value and one without, and that no override cursor is left afterwards.
    QCOMPARE(core::runBlocking([] { return QStringLiteral("answer"); }), "answer");
    int sideEffect = 0;
    core::runBlocking([&] { sideEffect = 42; });
    QCOMPARE(sideEffect, 42);
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
}

void TestWait::rethrowsTheCallsException() {
    try {
        // The explicit return type gives the call an int result, so the value path, not the void
        // one, has to carry the exception.
        core::runBlocking([]() -> int { throw std::runtime_error("Zeitüberschreitung"); });
        QFAIL("no exception");
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString::fromUtf8(e.what()), "Zeitüberschreitung");
    }
    QVERIFY_THROWS_EXCEPTION(std::logic_error,
                             core::runBlocking([] { throw std::logic_error("void call"); }));
    // The lock ends with the exception.
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
}

void TestWait::keepsTheWindowPainting() {
    QQuickWindow window;
    window.resize(200, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Counted from a frame signal and read by the blocking callable on another thread, hence
    // atomic.
    std::atomic<int> frames = 0;
    connect(&window, &QQuickWindow::frameSwapped, this, [&] { ++frames; });

    const bool painted = core::runBlocking([&] {
        const int before = frames;
        // Queued, so the update is performed by the UI thread's event loop while the call is still
        // blocking.
        QMetaObject::invokeMethod(&window, &QQuickWindow::update, Qt::QueuedConnection);
        for (int i = 0; i < 500 && frames == before; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        return frames > before;
    });
    QVERIFY(painted);
}

void TestWait::swallowsInputAndShowsTheWaitCursor() {
    InputWindow window;
    window.resize(100, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    bool cursorDuring = false;
    QVERIFY(duringWait([&] {
        cursorDuring = waitCursorShown();
        sendInput(&window);
    }));
    // Anything that had been postponed would arrive here, so the zero counts below show the input
    // was dropped.
    QCoreApplication::processEvents();

    QVERIFY(cursorDuring);
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    // Swallowed, not postponed: nothing arrives after the wait either.
    QCOMPARE(window.presses, 0);
    QCOMPARE(window.releases, 0);
    QCOMPARE(window.moves, 0);
    QCOMPARE(window.keys, 0);

    // Once the wait is over, the same input gets through again.
    sendInput(&window);
    QVERIFY(window.presses > 0);
    QVERIFY(window.keys > 0);
}

void TestWait::nestedWaitsKeepTheLockUntilTheOuterEnds() {
    InputWindow window;
    window.resize(100, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    bool cursorAfterInner = false;
    QVERIFY(duringWait([&] {
        // A nested blocking call on the UI thread inside the outer wait must not end the cursor or
        // the input lock when it returns.
        QCOMPARE(core::runBlocking([] { return 1; }), 1);
        cursorAfterInner = waitCursorShown();
        sendInput(&window);
    }));

    QVERIFY(cursorAfterInner);
    QCOMPARE(window.presses + window.keys, 0);
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
}

void TestWait::letsThroughTheReleaseOfAnEarlierPress() {
    InputWindow window;
    window.resize(100, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The press that started the wait ends during it; a new press during the wait does not count.
    QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(10, 10));
    QVERIFY(duringWait([&] {
        QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(10, 10));
        // Both halves of this click fall inside the wait and are dropped, which leaves one press
        // and one release in total.
        QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(10, 10));
    }));

    QCOMPARE(window.presses, 1);
    QCOMPARE(window.releases, 1);
}

void TestWait::waitsForAFutureThatHasAlreadyFinished_data() {
    QTest::addColumn<bool>("fromWorker");
    QTest::newRow("worker that has returned") << true;
    QTest::newRow("future made ready") << false;
}

// No local event loop runs for it: an event posted before the wait is still queued after it,
// and the future's result is there.
void TestWait::waitsForAFutureThatHasAlreadyFinished() {
    QFETCH(bool, fromWorker);
    // One future finished on the thread pool, the other was made ready without any work, so both
    // ways of finishing are covered.
    QFuture<int> future =
        fromWorker ? QtConcurrent::run([] { return 42; }) : QtFuture::makeReadyFuture(42);
    future.waitForFinished();
    bool delivered = false;
    // Posted before the wait; if it is delivered during the wait, an event loop must have run.
    QTimer::singleShot(0, this, [&] { delivered = true; });

    // The int future is passed as QFuture<void>, the type the wait takes, and its result stays
    // readable afterwards.
    core::detail::waitForFinished(QFuture<void>(future));

    QVERIFY(!delivered);
    QVERIFY(future.isFinished());
    QCOMPARE(future.result(), 42);
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    // QTRY_VERIFY runs the event loop, so the event then arrives, which shows it was still queued
    // and not lost.
    QTRY_VERIFY(delivered);
}

void TestWait::blocksPlainlyOffTheUiThread() {
    // Starts as true, so the check fails unless the callable really ran and saw no override
    // cursor.
    bool cursorOnWorker = true;
    int result = 0;
    std::thread worker([&] {
        result = core::runBlocking([&] {
            cursorOnWorker = QGuiApplication::overrideCursor() != nullptr;
            return 7;
        });
    });
    worker.join();
    QCOMPARE(result, 7);
    QVERIFY(!cursorOnWorker);
}

void TestWait::restOfAnActionsDoubleClickIsSwallowed_data() {
    QTest::addColumn<QList<Press>>("presses");
    QTest::addColumn<QList<bool>>("delivered");
    // 20 ms past the platform's double-click interval, and 10 pixels past its double-click
    // distance.
    const int later = QGuiApplication::styleHints()->mouseDoubleClickInterval() + 20;
    const int away = QGuiApplication::styleHints()->mouseDoubleClickDistance() + 10;

    // The first click starts an action; the second, 80 ms later at the same x, is swallowed with
    // its release.
    QTest::newRow("click again at the same place")
        << QList<Press>{{'L', 0, 10, true}, {'L', 80}} << QList<bool>{true, false};
    QTest::newRow("a third click") << QList<Press>{{'L', 0, 10, true}, {'L', 80}, {'L', 160}}
                                   << QList<bool>{true, false, false};
    QTest::newRow("click again after the double-click interval")
        << QList<Press>{{'L', 0, 10, true}, {'L', later}} << QList<bool>{true, true};
    QTest::newRow("click elsewhere")
        << QList<Press>{{'L', 0, 10, true}, {'L', 80, 10 + away}} << QList<bool>{true, true};
    QTest::newRow("another button")
        << QList<Press>{{'L', 0, 10, true}, {'R', 80}} << QList<bool>{true, true};
    // A right press in between breaks the pair, so the left click at 80 ms is delivered.
    QTest::newRow("another press between")
        << QList<Press>{{'L', 0, 10, true}, {'R', 40}, {'L', 80}} << QList<bool>{true, true, true};
    // Without an action started, a plain double click reaches the window in full.
    QTest::newRow("a double click that started no action")
        << QList<Press>{{'L', 0}, {'L', 80}} << QList<bool>{true, true};
    QTest::newRow("Enter twice") << QList<Press>{{'E', 0, 10, true}, {'E', 80}}
                                 << QList<bool>{true, false};
    QTest::newRow("Enter, then Tab")
        << QList<Press>{{'E', 0, 10, true}, {'T', 80}} << QList<bool>{true, true};
    // Repeats of a held Enter are swallowed even after the interval, as long as the key is held.
    QTest::newRow("Enter held down")
        << QList<Press>{{'E', 0, 10, true}, {'e', later}, {'e', later + 30}}
        << QList<bool>{true, false, false};
    QTest::newRow("Enter again after the interval")
        << QList<Press>{{'E', 0, 10, true}, {'E', later}} << QList<bool>{true, true};
}

void TestWait::restOfAnActionsDoubleClickIsSwallowed() {
    QFETCH(QList<Press>, presses);
    QFETCH(QList<bool>, delivered);
    // Called before any press is sent, so the watcher sees every press of this row.
    core::watchPresses();
    InputWindow window;
    window.resize(100, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    bool acts = false;
    // Marks the press as starting an action only while the current Press has acts set, and does so
    // inside its delivery.
    window.onPress = [&] {
        if (acts) {
            core::pressStartsAction();
        }
    };

    // Well after any press that an earlier case sent.
    static quint64 start = 1'000'000;
    start += 100'000;
    for (qsizetype i = 0; i < presses.size(); ++i) {
        const int before = window.presses + window.keys;
        const int releasesBefore = window.releases + window.keyReleases;
        acts = presses[i].acts;
        send(&window, presses[i], start + static_cast<quint64>(presses[i].time));
        // Mouse and key counts are summed, so one check covers both kinds; a delivered press
        // brings exactly one press and one release.
        QCOMPARE(window.presses + window.keys - before, delivered[i] ? 1 : 0);
        QCOMPARE(window.releases + window.keyReleases - releasesBefore, delivered[i] ? 1 : 0);
    }
}

QTEST_MAIN(TestWait)
#include "tst_wait.moc"
