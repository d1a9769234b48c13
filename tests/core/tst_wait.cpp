#include "core/wait.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Counts the input that reaches it.
class InputWindow : public QWindow {
public:
    int presses = 0;
    int releases = 0;
    int keys = 0;
    int moves = 0;
    int wheels = 0;

protected:
    bool event(QEvent* e) override {
        switch (e->type()) {
            case QEvent::MouseButtonPress:
                ++presses;
                break;
            case QEvent::MouseButtonRelease:
                ++releases;
                break;
            case QEvent::KeyPress:
                ++keys;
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
        return QWindow::event(e);
    }
};

// Blocks the worker until the UI thread has done its part, or gives up after a while so that a
// UI thread that does not run fails the test instead of hanging it.
void awaitFlag(const std::atomic<bool>& flag) {
    for (int i = 0; i < 500 && !flag; ++i) {
        std::this_thread::sleep_for(10ms);
    }
}

// Runs `onUiThread` on the UI thread while a blocking call waits for it; true when it ran.
bool duringWait(const std::function<void()>& onUiThread) {
    std::atomic<bool> done = false;
    QTimer::singleShot(0, [&] {
        onUiThread();
        done = true;
    });
    return core::runBlocking([&] {
        awaitFlag(done);
        return done.load();
    });
}

bool waitCursorShown() {
    return QGuiApplication::overrideCursor() != nullptr &&
           QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor;
}

void sendInput(QWindow* window) {
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseDClick(window, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(window, QPoint(20, 20));
    QTest::keyClick(window, Qt::Key_A);
    QTest::keyClick(window, Qt::Key_Return);
}

}  // namespace

class TestWait : public QObject {
    Q_OBJECT

private slots:
    void returnsTheResult();
    void rethrowsTheCallsException();
    void keepsTheWindowPainting();
    void swallowsInputAndShowsTheWaitCursor();
    void nestedWaitsKeepTheLockUntilTheOuterEnds();
    void letsThroughTheReleaseOfAnEarlierPress();
    void waitsForAFutureThatHasAlreadyFinished();
    void blocksPlainlyOffTheUiThread();
};

void TestWait::returnsTheResult() {
    QCOMPARE(core::runBlocking([] { return QStringLiteral("answer"); }), "answer");
    int sideEffect = 0;
    core::runBlocking([&] { sideEffect = 42; });
    QCOMPARE(sideEffect, 42);
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
}

void TestWait::rethrowsTheCallsException() {
    try {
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
    std::atomic<int> frames = 0;
    connect(&window, &QQuickWindow::frameSwapped, this, [&] { ++frames; });

    const bool painted = core::runBlocking([&] {
        const int before = frames;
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
    QCoreApplication::processEvents();

    QVERIFY(cursorDuring);
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    // Swallowed, not postponed: nothing arrives after the wait either.
    QCOMPARE(window.presses, 0);
    QCOMPARE(window.releases, 0);
    QCOMPARE(window.moves, 0);
    QCOMPARE(window.keys, 0);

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
        QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(10, 10));
    }));

    QCOMPARE(window.presses, 1);
    QCOMPARE(window.releases, 1);
}

void TestWait::waitsForAFutureThatHasAlreadyFinished() {
    auto future = QtConcurrent::run([] {});
    future.waitForFinished();
    core::detail::waitForFinished(future);
    core::detail::waitForFinished(QtFuture::makeReadyFuture());
}

void TestWait::blocksPlainlyOffTheUiThread() {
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

QTEST_MAIN(TestWait)
#include "tst_wait.moc"
