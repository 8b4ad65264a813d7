#include "FirmwareFixtures.h"
#include "IntHex.h"
#include "IspTarget.h"
#include "LPC23xxFWUpdateWin.h"
#include "LabNetwork.h"

#include <QTemporaryDir>
#include <QTest>

using namespace tessaly;
using namespace tessaly::test;
using namespace std::chrono_literals;

namespace {
// The real TCP link without the line pacing, so that many runs fit in a test.
class UnpacedUpdater : public LPC23xxFWUpdateWin
{
public:
    using LPC23xxFWUpdateWin::LPC23xxFWUpdateWin;

protected:
    void pause(std::chrono::milliseconds) override {}
};

struct RunResult
{
    QStringList messages;
    bool completed = false;
};
} // namespace

class tst_IspUpdater : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void programsFixtures_data();
    void programsFixtures();
    void faults_data();
    void faults();
    void refusedImages_data();
    void refusedImages();
    void unreachableDevice();

private:
    RunResult run(const QString &hexFile, std::chrono::milliseconds replyTimeout = 5s);
    void verifyFlash(const QString &hexFile);

    QTemporaryDir m_dir;
    std::unique_ptr<IspTarget> m_target;
};

void tst_IspUpdater::init()
{
    if (!LabNetwork::insideLabSession())
        QSKIP(qPrintable(LabNetwork::skipReason()));
    m_target = std::make_unique<IspTarget>();
    QVERIFY(m_target->server().listen(QHostAddress::LocalHost, 0));
}

RunResult tst_IspUpdater::run(const QString &hexFile, std::chrono::milliseconds replyTimeout)
{
    RunResult result;
    IntHex image(hexFile);
    UnpacedUpdater updater(1s, replyTimeout);
    bool finished = false;
    connect(&updater, &LPC23xxFWUpdate::error, this,
            [&result](const QString &message, const QString &title) {
                QCOMPARE(title, QStringLiteral("Update Error"));
                result.messages << message;
            });
    connect(&updater, &LPC23xxFWUpdate::complete, this, [&result] { result.completed = true; });
    connect(&updater, &QThread::finished, this, [&finished] { finished = true; });
    updater.setHexFile(&image);
    if (updater.setTarget(QStringLiteral("127.0.0.1"), m_target->server().serverPort()) != 0)
        qWarning("connect failed");
    updater.start();
    if (!QTest::qWaitFor([&finished] { return finished; }, 60000))
        qFatal("the update run did not end");
    return result;
}

void tst_IspUpdater::verifyFlash(const QString &hexFile)
{
    const QByteArray flash = m_target->server().flash().bytes();
    const QByteArray expected = expectedFlash(hexFile);
    for (qsizetype address = 0; address < flash.size(); ++address) {
        if (flash[address] != expected[address])
            QFAIL(qPrintable(QStringLiteral("flash differs first at 0x%1").arg(address, 0, 16)));
    }
}

void tst_IspUpdater::programsFixtures_data()
{
    QTest::addColumn<QString>("file");
    for (const char *name : {"small.hex", "small-linear.hex", "wide.hex", "wide-linear.hex"})
        QTest::newRow(name) << fixturePath(QString::fromLatin1(name));

    QTemporaryDir &dir = m_dir;
    const QByteArray eof = hexRecord(1, 0, {});
    // Records that start and end inside words, one running into the next block, and data below
    // 0x8000 that must be left alone.
    QTest::newRow("unaligned records")
        << writeFile(dir.path(), QStringLiteral("unaligned.hex"),
                     hexRecord(0, 0x7FF8, QByteArray(16, 'a')) + hexRecord(0, 0x8009, "bcdefgh")
                         + hexRecord(0, 0x8010, "ij") + hexRecord(0, 0x8013, "k") + hexRecord(0, 0x8FFD, "lmnop")
                         + eof);
    QTest::newRow("records out of order within a block")
        << writeFile(dir.path(), QStringLiteral("within.hex"),
                     hexRecord(0, 0x8010, "ZYXWVUTS") + hexRecord(0, 0x8000, QByteArray(18, 'q')) + eof);
    QTest::newRow("linear base 0 then segment base 0x1000")
        << writeFile(dir.path(), QStringLiteral("bases.hex"),
                     hexRecord(4, 0, QByteArray::fromHex("0000")) + hexRecord(0, 0xF000, "eight")
                         + hexRecord(2, 0, QByteArray::fromHex("1000")) + hexRecord(0, 0x1000, "sector nine") + eof);
}

void tst_IspUpdater::programsFixtures()
{
    QFETCH(QString, file);
    const RunResult result = run(file);
    QCOMPARE(result.messages, QStringList());
    QVERIFY(result.completed);
    verifyFlash(file);
}

void tst_IspUpdater::faults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("replyTimeout");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("completes");

    const QString closed = QStringLiteral("Cannot Rx, Connection closed.");
    const QString noReply = QStringLiteral("No reply from device.");
    const QString pageError = QStringLiteral("Error writing to RAM whilst sending page");
    // Commands: 1 "?", 2 "Synchronized", 3 unlock, 4-8 the RAM clear, 9 the first load write.
    // Checksums: 1-5 the RAM clear, 6 the first load write.
    QTest::newRow("resend once while clearing") << "resend 1" << 5000 << QStringList() << true;
    QTest::newRow("resend thrice while clearing") << "resend 1 3" << 5000 << QStringList() << true;
    QTest::newRow("clearing fails three times") << "resend 1 9" << 5000 << QStringList{"Error Clearing RAM"} << false;
    QTest::newRow("load write fails once, data sent again") << "resend 6 3" << 5000 << QStringList{pageError} << true;
    QTest::newRow("load fails three times")
        << "resend 6 9" << 5000 << QStringList{pageError, pageError, pageError, "Write to RAM failed three times."}
        << false;
    QTest::newRow("prepare refused") << "fail P 1" << 5000 << QStringList{"Error Preparing sector"} << true;
    QTest::newRow("erase refused") << "fail E 1 9" << 5000 << QStringList{"Error erasing sector"} << true;
    QTest::newRow("copy refused") << "fail C 2" << 5000 << QStringList{"Error Copying RAM to Flash"} << true;
    QTest::newRow("closed at detect") << "close 1" << 5000 << QStringList{closed, "Could not detect device"} << false;
    QTest::newRow("closed at synchronise")
        << "close 2" << 5000 << QStringList{closed, "Could not Synchronise with device"} << false;
    QTest::newRow("closed at unlock") << "close 3" << 5000 << QStringList{closed, "Could not unlock device"} << false;
    QTest::newRow("closed while clearing") << "close 4" << 5000 << QStringList{closed, "Error Clearing RAM"} << false;
    QTest::newRow("silent at detect") << "silent 1" << 300 << QStringList{noReply, "Could not detect device"} << false;
    QTest::newRow("silent while loading")
        << "silent 9" << 300
        << QStringList{noReply, pageError, pageError, pageError, "Write to RAM failed three times."} << false;
    QTest::newRow("slow erase within the timeout") << "slow-erase 150" << 2000 << QStringList() << true;
    QTest::newRow("erase slower than the timeout")
        << "slow-erase 1500" << 300 << QStringList{noReply, "Write to Flash failed three times."} << false;
}

void tst_IspUpdater::faults()
{
    QFETCH(QString, fault);
    QFETCH(int, replyTimeout);
    QFETCH(QStringList, messages);
    QFETCH(bool, completes);
    QVERIFY(m_target->handleControlLine(QStringLiteral("isp fault ") + fault).startsWith(QStringLiteral("ok")));

    const QString file = fixturePath(QStringLiteral("small.hex"));
    const RunResult result = run(file, std::chrono::milliseconds(replyTimeout));
    QCOMPARE(result.messages.join(QLatin1Char('|')), messages.join(QLatin1Char('|')));
    QCOMPARE(result.completed, completes);
    if (completes) {
        verifyFlash(file);
    } else {
        const QByteArray flash = m_target->server().flash().bytes();
        for (quint32 address : {0x0u, 0x7FFFu, 0x17FFFu})
            QCOMPARE(quint8(flash[address]), IspFlash::oldFirmwareByte(address));
    }
}

void tst_IspUpdater::refusedImages_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("sendsNothing");

    const QByteArray eof = hexRecord(1, 0, {});
    const QByteArray data = hexRecord(0, 0x8000, "data");
    QTest::newRow("data past the last sector")
        << writeFile(m_dir.path(), QStringLiteral("beyond.hex"),
                     data + hexRecord(4, 0, QByteArray::fromHex("0004")) + hexRecord(0, 0x7FFE, "xyz") + eof)
        << "Firmware data beyond 0x47FFF cannot be programmed." << true;
    QTest::newRow("no end-of-file record")
        << writeFile(m_dir.path(), QStringLiteral("noeof.hex"), data) << "Firmware file has no end-of-file record."
        << true;
    QTest::newRow("data back in an earlier block")
        << writeFile(m_dir.path(), QStringLiteral("back.hex"), hexRecord(0, 0x9000, "late") + data + eof)
        << "Firmware data is not in ascending address order." << true;
    QTest::newRow("nothing at or above 0x8000")
        << writeFile(m_dir.path(), QStringLiteral("low.hex"), hexRecord(0, 0x100, "boot") + eof)
        << "No firmware data to program at or above 0x8000." << false;
}

void tst_IspUpdater::refusedImages()
{
    QFETCH(QString, file);
    QFETCH(QString, message);
    QFETCH(bool, sendsNothing);
    const RunResult result = run(file);
    QCOMPARE(result.messages, QStringList{message});
    QVERIFY(!result.completed);
    QCOMPARE(m_target->server().statistics().commands == 0, sendsNothing);
    QCOMPARE(m_target->server().flash().bytes(), IspFlash().bytes());
}

void tst_IspUpdater::unreachableDevice()
{
    const quint16 port = m_target->server().serverPort();
    m_target->server().close();
    IntHex image(fixturePath(QStringLiteral("small.hex")));
    UnpacedUpdater updater(1s, 1s);
    QStringList messages;
    connect(&updater, &LPC23xxFWUpdate::error, this, [&messages](const QString &message) { messages << message; });
    QVERIFY(updater.setTarget(QStringLiteral("127.0.0.1"), port) != 0);
    QVERIFY(updater.setTarget(QStringLiteral("not an address"), port) != 0);
    QCOMPARE(messages, (QStringList{"Cannot conect to device", "Error processing address"}));
}

QTEST_GUILESS_MAIN(tst_IspUpdater)
#include "tst_IspUpdater.moc"
