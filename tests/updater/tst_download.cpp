/*
 * Tests updater::downloadRelease against local HTTP peers: each case serves a reply, runs one
 * download into the fresh working folder through download(), and checks the statuses posted,
 * whether the archive was handed over, what lies at the archive path and what the error log holds.
 * download() records every posted status as a Post and moves a final error status into
 * Run::failure, so posts keeps only the statuses before a failure. Cases that need a small mounted
 * disk or acting as another user skip when the process lacks those rights.
 */
#include "core/errorlog.h"
#include "download.h"
#include "support/httppeer.h"
#include "support/loggedmessages.h"
#include "support/otheruser.h"
#include "support/smalldisk.h"
#include "support/workdir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include <sys/stat.h>

using namespace testsupport;

namespace {

// One status post; the defaulted == lets QCOMPARE compare lists of posts.
struct Post {
    QString text;
    int progress;
    bool operator==(const Post&) const = default;
};

// Connecting posts progress 0 and installing 50; the download statuses in the rows below run up to
// 50.
const Post kConnecting{updater::kStatusConnecting, 0};
const Post kInstalling{updater::kStatusInstalling, 50};

Post downloading(int progress) {
    return {updater::kStatusDownloading, progress};
}

// Filler whose byte i is i·7 + 3 modulo 256: 3, 10, 17 and on; as 7 is odd, each run of 256 bytes
// holds every value once, so a piece written at a wrong place shows in a comparison.
QByteArray bytes(qsizetype n) {
    QByteArray b(n, '\0');
    for (qsizetype i = 0; i < n; ++i) {
        b[i] = char(i * 7 + 3);
    }
    return b;
}

// One download into master.zip of the working folder, with every status it posted before a
// failure, and the failure that took the status line at the end.
struct Run {
    bool handedOver = false;
    QList<Post> posts;
    std::optional<Post> failure;
};

// Defaults that a case may override: the time allowed and the least speed, both handed to
// downloadRelease as they are.
struct Limits {
    std::chrono::milliseconds timeout{5000};
    qint64 lowSpeed = updater::kArchiveLowSpeed;
};

// `posted` runs on the download's thread after each status, between two pieces.
Run download(const QString& url, std::optional<core::ProxyMap> proxies = core::ProxyMap{},
             const QString& archive = QStringLiteral("master.zip"), Limits limits = {},
             const std::function<void()>& posted = {}) {
    Run run;
    // An empty ProxyMap by default still counts as given settings; only std::nullopt means none,
    // which withoutProxyMapNoRequest covers.
    run.handedOver = updater::downloadRelease(
        url, proxies, archive,
        [&run, &posted](const QString& text, int progress) {
            run.posts.append({text, progress});
            if (posted) {
                posted();
            }
        },
        limits.timeout, limits.lowSpeed);
    // Only a last post with the error prefix counts as the failure; takeLast removes it, so posts
    // holds just the statuses before it, as the cases compare them.
    if (!run.posts.isEmpty() &&
        run.posts.constLast().text.startsWith(
            QStringLiteral("Fehler beim Download und der Installation: "))) {
        run.failure = run.posts.takeLast();
    }
    return run;
}

}  // namespace

namespace QTest {
// Lets QCOMPARE print Posts as (text, progress) on a mismatch; QTest frees the returned string
// with delete[], which matches qstrdup.
template <>
char* toString(const Post& p) {
    return qstrdup(QStringLiteral("(%1, %2)").arg(p.text).arg(p.progress).toUtf8().constData());
}
}  // namespace QTest

// Needed so that QList<Post> can be a column of test data.
Q_DECLARE_METATYPE(Post)

class DownloadTest : public QObject {
    Q_OBJECT

private slots:
    // Each case gets a fresh working folder, so the relative archive name lands in it, and an
    // error log set up anew.
    void init() {
        dir_ = std::make_unique<WorkDir>();
        core::resetErrorLogForTests();
        core::setupErrorLog();
    }
    // The log is reset while the working folder still exists; dir_.reset() then leaves and removes
    // it.
    void cleanup() {
        core::resetErrorLogForTests();
        dir_.reset();
    }

    void progressPerPiece_data();
    void progressPerPiece();
    void withoutContentLengthKeepsOlderArchive();
    void contentLengthNotANumber();
    void connectionBrokenMidBody();
    void bodyLongerThanAnnounced_data();
    void bodyLongerThanAnnounced();
    void refusedBeforeWriting_data();
    void refusedBeforeWriting();
    void olderArchiveMakesRoom();
    void linkAtTheArchiveIsNotFollowed_data();
    void linkAtTheArchiveIsNotFollowed();
    void tooSlowFailsLikeATimeOut();
    void fullDiskNamesTheSystemError();
    void errorStatusWithBodyIsHandedOver();
    void withoutProxyMapNoRequest();
    void proxyMapCarriesTheRequest();

private:
    std::unique_ptr<WorkDir> dir_;
};

// The expected progress values fit 50 × bytes received ÷ announced length, rounded down: 4096 of
// 10000 gives 20, 8192 gives 40, all 10000 gives 50.
void DownloadTest::progressPerPiece_data() {
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<QList<Post>>("expected");
    QTest::newRow("10000 = 4096 + 4096 + 1808")
        << qsizetype(10000)
        << QList<Post>{kConnecting, downloading(20), downloading(40), downloading(50), kInstalling};
    QTest::newRow("exactly one piece")
        << qsizetype(4096) << QList<Post>{kConnecting, downloading(50), kInstalling};
    // With nothing to receive, no download status is posted, yet the empty body is still handed
    // over.
    QTest::newRow("Content-Length 0: empty archive, no download status")
        << qsizetype(0) << QList<Post>{kConnecting, kInstalling};
}

void DownloadTest::progressPerPiece() {
    QFETCH(qsizetype, size);
    QFETCH(QList<Post>, expected);
    HttpPeer peer;
    const QByteArray body = bytes(size);
    peer.on("GET", updater::kArchivePath, Reply(200, body, "application/zip"));

    const Run run = download(peer.url(updater::kArchivePath));
    QVERIFY(run.handedOver);
    QCOMPARE(run.posts, expected);
    QVERIFY(dir_->exists(QStringLiteral("master.zip")));
    QCOMPARE(dir_->read(QStringLiteral("master.zip")), body);
    QCOMPARE(loggedMessages(*dir_), QStringList());
}

void DownloadTest::withoutContentLengthKeepsOlderArchive() {
    dir_->write(QStringLiteral("master.zip"), "older archive");
    HttpPeer peer;
    Reply reply(200, bytes(9000), "application/zip");
    // Chunked transfer sends no Content-Length, so the length is unknown.
    reply.chunked = true;
    peer.on("GET", updater::kArchivePath, reply);

    const Run run = download(peer.url(updater::kArchivePath));
    QVERIFY(!run.handedOver);
    // The missing length ends the download with its own status at progress 0, which is neither an
    // error post nor logged, and the older archive stays.
    QCOMPARE(run.posts, (QList<Post>{kConnecting, {updater::kStatusNoLength, 0}}));
    QCOMPARE(dir_->read(QStringLiteral("master.zip")), QByteArray("older archive"));
    QCOMPARE(loggedMessages(*dir_), QStringList());
}

void DownloadTest::contentLengthNotANumber() {
    HttpPeer peer;
    Reply reply(200, "0123456789", "application/zip");
    // A length that is not a number fails the download right after connecting, before any file is
    // made.
    reply.headers.append(qMakePair(QByteArray("Content-Length"), QByteArray("zehn")));
    peer.on("GET", updater::kArchivePath, reply);

    const Run run = download(peer.url(updater::kArchivePath));
    QVERIFY(!run.handedOver);
    QCOMPARE(run.posts, QList<Post>{kConnecting});
    QVERIFY(!dir_->exists(QStringLiteral("master.zip")));
    const QStringList log = loggedMessages(*dir_);
    QCOMPARE(log.size(), 1);
    QVERIFY2(log.first().startsWith(QStringLiteral("Fehler beim Download und der Installation: ")),
             qPrintable(log.first()));
}

void DownloadTest::connectionBrokenMidBody() {
    HttpPeer peer;
    Reply reply(200, bytes(20000), "application/zip");
    // 12288 of 20000 bytes arrive: three pieces, posting 10, 20 and 30, since 4096 × 50 ÷ 20000
    // rounds down to 10.
    reply.cutAfter = 3 * 4096;
    peer.on("GET", updater::kArchivePath, reply);

    const Run run = download(peer.url(updater::kArchivePath));
    QVERIFY(!run.handedOver);
    QCOMPARE(run.posts,
             (QList<Post>{kConnecting, downloading(10), downloading(20), downloading(30)}));
    // A part of an archive is of no use: it goes.
    QVERIFY(!dir_->exists(QStringLiteral("master.zip")));
    const QStringList log = loggedMessages(*dir_);
    QCOMPARE(log.size(), 1);
    QVERIFY2(log.first().startsWith(QStringLiteral("Fehler beim Download und der Installation: ")),
             qPrintable(log.first()));
    // The logged failure takes the status line; the bar stays where it was.
    QVERIFY(run.failure.has_value());
    // The failure post carries the logged text and the last progress, 30.
    QCOMPARE(*run.failure, (Post{log.first(), 30}));
}

void DownloadTest::bodyLongerThanAnnounced_data() {
    QTest::addColumn<QByteArray>("contentLength");
    QTest::addColumn<QList<Post>>("posts");
    // curl ignores the length of a chunked body and hands over whatever comes.
    QTest::newRow("chunked, length 0") << QByteArray("0") << QList<Post>{kConnecting};
    // With 5000 announced, the first 4096-byte piece fits and posts 40 (4096 × 50 ÷ 5000 rounded
    // down); the second would reach 8192 and fails.
    QTest::newRow("chunked, length 5000")
        << QByteArray("5000") << QList<Post>{kConnecting, downloading(40)};
}

// The download fails at the first piece beyond the announced length, and what was written goes.
void DownloadTest::bodyLongerThanAnnounced() {
    QFETCH(QByteArray, contentLength);
    QFETCH(QList<Post>, posts);
    RawPeer peer([&](const QByteArray&) {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + contentLength +
               "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n2328\r\n" +
               bytes(9000) + "\r\n0\r\n\r\n";
    });

    const Run run = download(peer.url(updater::kArchivePath));
    QVERIFY(!run.handedOver);
    QCOMPARE(run.posts, posts);
    QVERIFY(!dir_->exists(QStringLiteral("master.zip")));
    // The logged reason names the announced length as sent.
    QCOMPARE(loggedMessages(*dir_),
             QStringList{QStringLiteral("Fehler beim Download und der Installation: Der Download "
                                        "ist größer als die angekündigten %1 Bytes.")
                             .arg(QString::fromLatin1(contentLength))});
}

void DownloadTest::refusedBeforeWriting_data() {
    QTest::addColumn<QByteArray>("contentLength");
    QTest::addColumn<qint64>("diskBytes");  // > 0: master.zip lies on a disk of this size
    QTest::addColumn<QString>("reason");
    // 10 GiB against the limit of 1 GiB, 1073741824 bytes, which the reason names.
    QTest::newRow("10 GiB announced")
        << QByteArray("10737418240") << qint64(0)
        << QStringLiteral("Das Update ist mit 10737418240 Bytes größer als die zulässigen "
                          "1073741824 Bytes.");
    // 64 KiB of disk cannot hold 100000 bytes; only the start of this reason is fixed here, and
    // the case compares only that start.
    QTest::newRow("more than the disk holds")
        << QByteArray("100000") << qint64(64 << 10)
        << QStringLiteral("Nicht genug freier Speicherplatz für den Download: 100000 Bytes "
                          "nötig, ");
}

// A length the updater will not take is refused when the head arrives: nothing is written, and
// an older archive stays as it was.
void DownloadTest::refusedBeforeWriting() {
    QFETCH(QByteArray, contentLength);
    QFETCH(qint64, diskBytes);
    QFETCH(QString, reason);
    std::optional<SmallDisk> disk;
    QString archive = QStringLiteral("master.zip");
    // Only the disk row mounts a file system; without the right to mount, the case is skipped
    // rather than failed.
    if (diskBytes > 0) {
        disk.emplace(dir_->file(QStringLiteral("disk")), diskBytes);
        if (!disk->mounted()) {
            QSKIP("needs permission to mount a small file system");
        }
        archive = QStringLiteral("disk/master.zip");
    }
    dir_->write(archive, "older archive");
    // The body is 8192 bytes whatever length is announced, so the refusal must come from the head
    // alone.
    RawPeer peer([&](const QByteArray&) {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + contentLength +
               "\r\nConnection: close\r\n\r\n" + bytes(8192);
    });

    const Run run = download(peer.url(updater::kArchivePath), core::ProxyMap{}, archive);
    QVERIFY(!run.handedOver);
    QCOMPARE(run.posts, QList<Post>{kConnecting});
    QCOMPARE(dir_->read(archive), QByteArray("older archive"));
    const QStringList log = loggedMessages(*dir_);
    QCOMPARE(log.size(), 1);
    QVERIFY2(log.first().startsWith(QStringLiteral("Fehler beim Download und der Installation: ") +
                                    reason),
             qPrintable(log.first()));
}

// The older archive goes before the new one is written: its room counts as free.
void DownloadTest::olderArchiveMakesRoom() {
    // 128 KiB of disk with a 60 KiB older archive and a filler leaving 16 KiB: the new 60 KiB fit
    // only once the older archive's 60 KiB are freed, 76 KiB in all.
    SmallDisk disk(dir_->file(QStringLiteral("disk")), 128 << 10);
    if (!disk.mounted()) {
        QSKIP("needs permission to mount a small file system");
    }
    const QString archive = QStringLiteral("disk/master.zip");
    dir_->write(archive, bytes(60 << 10));
    QVERIFY(disk.fillLeaving(16 << 10));
    HttpPeer peer;
    const QByteArray body = bytes(60 << 10);
    peer.on("GET", updater::kArchivePath, Reply(200, body, "application/zip"));

    const Run run = download(peer.url(updater::kArchivePath), core::ProxyMap{}, archive);
    QVERIFY(run.handedOver);
    QCOMPARE(dir_->read(archive), body);
    QCOMPARE(loggedMessages(*dir_), QStringList());
}

void DownloadTest::linkAtTheArchiveIsNotFollowed_data() {
    QTest::addColumn<qint64>("cutAfter");  // -1: the whole body comes
    QTest::newRow("whole download") << qint64(-1);
    QTest::newRow("connection broken mid-body") << qint64(3 * 4096);
}

// Another user who may write the updater folder links master.zip to a file of this user. The
// download makes a new archive in the link's place, or leaves nothing there when it fails; the
// linked file keeps its content and its mode.
void DownloadTest::linkAtTheArchiveIsNotFollowed() {
    QFETCH(qint64, cutAfter);
    if (!canActAsOtherUsers()) {
        QSKIP("only root acts as another user");
    }
    const QString own = dir_->file(QStringLiteral("eigen.bin"));
    dir_->write(QStringLiteral("eigen.bin"), "eigene Daten");
    QCOMPARE(::chmod(QFile::encodeName(own).constData(), 0644), 0);
    // eigen.bin stands for a file of this user; the folder is opened to everyone so that the user
    // nobody can place the link in it.
    QCOMPARE(::chmod(QFile::encodeName(dir_->path()).constData(), 0777), 0);
    const QString archive = dir_->file(QStringLiteral("master.zip"));
    // symlinkAs makes master.zip, as the user nobody, a link to eigen.bin; an empty result means
    // success, anything else is the reason shown.
    const QString failed = symlinkAs(QStringLiteral("nobody"), own, archive);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    HttpPeer peer;
    const QByteArray body = bytes(20000);
    Reply reply(200, body, "application/zip");
    reply.cutAfter = cutAfter;
    peer.on("GET", updater::kArchivePath, reply);

    const Run run = download(peer.url(updater::kArchivePath));

    QCOMPARE(run.handedOver, cutAfter < 0);
    QCOMPARE(dir_->read(QStringLiteral("eigen.bin")), QByteArray("eigene Daten"));
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(own).constData(), &info), 0);
    // Masking with 07777 drops the file type bits, leaving the permissions to compare.
    QCOMPARE(info.st_mode & 07777, mode_t(0644));
    const QFileInfo written(archive);
    // Whatever happened, no link is left at the archive path.
    QVERIFY(!written.isSymLink());
    if (cutAfter < 0) {
        QVERIFY(written.isFile());
        QCOMPARE(dir_->read(QStringLiteral("master.zip")), body);
    } else {
        QVERIFY(!written.exists());
    }
}

// A byte every half second never stalls, but stays far below the least speed.
void DownloadTest::tooSlowFailsLikeATimeOut() {
    HttpPeer peer;
    Reply reply(200, bytes(100), "application/zip");
    // One byte every 500 ms is 2 bytes per second: the 100 bytes would take 50 s, against a least
    // speed of 1024 bytes per second and a 2 s limit.
    reply.drip = std::chrono::milliseconds(500);
    peer.on("GET", updater::kArchivePath, reply);

    QElapsedTimer timer;
    timer.start();
    const Run run = download(peer.url(updater::kArchivePath), core::ProxyMap{},
                             QStringLiteral("master.zip"), {std::chrono::seconds(2), 1024});
    // 10 s is far below the 50 s the whole body would take, so passing shows that the speed limit
    // cut the transfer.
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!run.handedOver);
    QCOMPARE(run.posts, QList<Post>{kConnecting});
    const QStringList log = loggedMessages(*dir_);
    QCOMPARE(log.size(), 1);
    QVERIFY2(log.first().startsWith(
                 QStringLiteral("Fehler beim Download und der Installation: Operation too slow")),
             qPrintable(log.first()));
}

// A disk that another program fills while the body streams: the write fails with the system's
// reason, and the part written goes, so that the disk has its room back.
void DownloadTest::fullDiskNamesTheSystemError() {
    // 64 KiB of disk; the 20000 bytes would fit until the hook fills it.
    SmallDisk disk(dir_->file(QStringLiteral("disk")), 64 << 10);
    if (!disk.mounted()) {
        QSKIP("needs permission to mount a small file system");
    }
    HttpPeer peer;
    peer.on("GET", updater::kArchivePath, Reply(200, bytes(20000), "application/zip"));
    bool filled = false;
    const Run run = download(peer.url(updater::kArchivePath), core::ProxyMap{},
                             QStringLiteral("disk/master.zip"), {}, [&] {
                                 if (!filled && dir_->exists(QStringLiteral("disk/master.zip"))) {
                                     filled = disk.fillLeaving(0);
                                 }
                             });
    QVERIFY(filled);
    QVERIFY(!run.handedOver);
    QCOMPARE(run.posts.constFirst(), kConnecting);
    QVERIFY(!run.posts.contains(kInstalling));
    QVERIFY(!dir_->exists(QStringLiteral("disk/master.zip")));
    // The logged reason is exactly the system's text for ENOSPC, in the local encoding in which
    // strerror gives it.
    QCOMPARE(loggedMessages(*dir_),
             QStringList{QStringLiteral("Fehler beim Download und der Installation: ") +
                         QString::fromLocal8Bit(std::strerror(ENOSPC))});
}

void DownloadTest::errorStatusWithBodyIsHandedOver() {
    HttpPeer peer;
    // A 404 with a body counts as a download: its 10 bytes are written in one piece, posting 50,
    // and handed over.
    peer.on("GET", updater::kArchivePath, Reply::text("Not found.", 404));

    const Run run = download(peer.url(updater::kArchivePath));
    QVERIFY(run.handedOver);
    QCOMPARE(run.posts, (QList<Post>{kConnecting, downloading(50), kInstalling}));
    QCOMPARE(dir_->read(QStringLiteral("master.zip")), QByteArray("Not found."));
    QCOMPARE(loggedMessages(*dir_), QStringList());
}

void DownloadTest::withoutProxyMapNoRequest() {
    HttpPeer peer;
    // With std::nullopt the peer receives no request at all, and the reason is logged.
    const Run run = download(peer.url(updater::kArchivePath), std::nullopt);
    QVERIFY(!run.handedOver);
    QCOMPARE(run.posts, QList<Post>{kConnecting});
    QCOMPARE(peer.requestCount(), 0);
    QVERIFY(!dir_->exists(QStringLiteral("master.zip")));
    QCOMPARE(loggedMessages(*dir_),
             QStringList{QStringLiteral("Fehler beim Download und der Installation: Es liegen "
                                        "keine Proxy-Einstellungen vor.")});
}

void DownloadTest::proxyMapCarriesTheRequest() {
    HttpPeer proxy;
    // The proxy answers any path; the .invalid name is reserved and never resolves, so the reply
    // can only come through the proxy.
    proxy.on("GET", QStringLiteral(".*"), Reply(200, "PK", "application/zip"));
    const QString url = QStringLiteral("http://releases.invalid") + updater::kArchivePath;

    const Run run = download(url, core::ProxyMap{proxy.url(), QString()});
    QVERIFY(run.handedOver);
    QCOMPARE(proxy.requestCount(), 1);
    // Through a proxy, the request target is the full URL, not just the path.
    QCOMPARE(proxy.requests().first().target, url.toUtf8());
}

// A QCoreApplication is enough; no GUI is created.
QTEST_GUILESS_MAIN(DownloadTest)
#include "tst_download.moc"
