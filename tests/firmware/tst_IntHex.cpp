#include "FirmwareFixtures.h"
#include "FirmwareIdentity.h"
#include "IntHex.h"

#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace tessaly;
using namespace tessaly::test;

class tst_IntHex : public QObject {
    Q_OBJECT

private slots:
    void agreesWithSrecCat_data();
    void agreesWithSrecCat();
    void load_data();
    void load();
    void recordsStopAtEndOfFile();
    void lineCountIsLinesPlusOne();
    void getDataNeedsTheWholeRange();
    void laterDataOverwritesEarlierData();

private:
    QTemporaryDir m_dir;
};

void tst_IntHex::agreesWithSrecCat_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("model"); // empty: not firmware
    for (const char *name :
         {"small.hex", "small-linear.hex", "wide.hex", "wide-linear.hex", "large.hex"})
        QTest::newRow(name) << fixturePath(QString::fromLatin1(name)) << "KDX4410 Control";
    // The segment is shifted by four bits and added to the offset, not or-ed into it.
    QTest::newRow("segment bits overlapping the offset")
        << writeFile(m_dir.path(), QStringLiteral("segment.hex"),
                     hexRecord(2, 0, QByteArray::fromHex("0001")) + hexRecord(0, 0x0010, "Z")
                         + hexRecord(1, 0, {}))
        << QString();
}

// The image must be what srec_cat makes of the same file, gaps read as spaces, from address 0
// to where srec_cat finds the file's last byte.
void tst_IntHex::agreesWithSrecCat()
{
    QFETCH(QString, file);
    QFETCH(QString, model);
    if (QStandardPaths::findExecutable(QStringLiteral("srec_cat")).isEmpty())
        QSKIP("srec_cat is not installed (scripts/install-deps.sh)");
    IntHex image(file);
    QVERIFY(image.recordCount() > 0);
    QProcess srecCat;
    srecCat.start(QStringLiteral("srec_cat"),
                  {file, QStringLiteral("-intel"), QStringLiteral("-fill"), QStringLiteral("0x20"),
                   QStringLiteral("0"), QStringLiteral("-maximum-address"), file,
                   QStringLiteral("-intel"), QStringLiteral("-o"), QStringLiteral("-"),
                   QStringLiteral("-binary")});
    QVERIFY(srecCat.waitForFinished(30000));
    QCOMPARE(srecCat.exitCode(), 0);
    const QByteArray expected = srecCat.readAllStandardOutput();
    QVERIFY(!expected.isEmpty());
    QCOMPARE(qsizetype(image.imageSize()), expected.size());
    QVERIFY(image.getData(0, quint32(expected.size())) == expected);
    if (model.isEmpty())
        return;
    QCOMPARE(firmwareModelText(image), model);
    QCOMPARE(firmwareVersionText(image), QStringLiteral("1.02-fixture"));
}

void tst_IntHex::load_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("missing");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("records");
    QTest::addColumn<QByteArray>("image");

    const QByteArray data = hexRecord(0, 0x0004, "ABCD");
    const QByteArray eof = hexRecord(1, 0, {});
    QByteArray badChecksum = data;
    badChecksum[badChecksum.size() - 3] = badChecksum.at(badChecksum.size() - 3) == '0' ? '1' : '0';

    QTest::newRow("missing file") << QByteArray() << true << "Cannot open file." << 0
                                  << QByteArray();
    QTest::newRow("good") << data + eof << false << QString() << 2 << QByteArray("    ABCD");
    QTest::newRow("bad checksum") << badChecksum + eof << false << "File currupted." << 0
                                  << QByteArray();
    QTest::newRow("bad checksum after end of file")
        << data + eof + badChecksum << false << "File currupted." << 0 << QByteArray();
    QTest::newRow("no end of file record")
        << data << false << QString() << 1 << QByteArray("    ABCD");
    QTest::newRow("odd data length listed without bytes") << QByteArray(":030000004142476\r\n")
            + data + eof << false << QString() << 3 << QByteArray("    ABCD");
    QTest::newRow("blank and foreign lines ignored") << "\n" + data + "not a record 00\n"
            + eof << false << QString() << 2 << QByteArray("    ABCD");
    QTest::newRow("LF line ends") << QByteArray(data).replace("\r\n", "\n") + eof << false
                                  << QString() << 2 << QByteArray("    ABCD");
    // Hex pairs are read by lookup; these keep the reading of odd pairs what it always was.
    QTest::newRow("lower-case digits")
        << QByteArray(data).toLower() + eof << false << QString() << 2 << QByteArray("    ABCD");
    QTest::newRow("pair that is not hexadecimal reads as 0")
        << ":01000000G0FF\n" + eof << false << QString() << 2 << QByteArray(1, '\0');
    QTest::newRow("non-ASCII character in a pair reads as 0") << QByteArray(":01000000\xC3\xA9"
                                                                            "0FF\n")
            + eof << false << QString() << 2 << QByteArray(1, '\0');
    QTest::newRow("extended segment address")
        << hexRecord(2, 0, QByteArray::fromHex("0001")) + hexRecord(0, 0x0002, "Z") + eof << false
        << QString() << 3 << QByteArray(0x12, ' ') + "Z";
    QTest::newRow("extended linear address far beyond any flash is not imaged")
        << data + hexRecord(4, 0, QByteArray::fromHex("8000")) + hexRecord(0, 0, "Z") + eof << false
        << QString() << 4 << QByteArray("    ABCD");
}

void tst_IntHex::load()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, missing);
    QFETCH(QString, message);
    QFETCH(int, records);
    QFETCH(QByteArray, image);

    const QString path = missing ? m_dir.filePath(QStringLiteral("absent.hex"))
                                 : writeFile(m_dir.path(), QStringLiteral("case.hex"), text);
    IntHex hex(path, IntHex::Load::Later);
    QSignalSpy errors(&hex, &IntHex::error);
    QCOMPARE(hex.load(), message.isEmpty());
    if (message.isEmpty()) {
        QCOMPARE(errors.size(), 0);
    } else {
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors[0][0].toString(), message);
        QCOMPARE(errors[0][1].toString(), QStringLiteral("File Load Error"));
    }
    QCOMPARE(hex.recordCount(), records);
    QCOMPARE(hex.getData(0, quint32(image.size())), image);
    QVERIFY(hex.getData(0, quint32(image.size() + 1)).isEmpty());
}

void tst_IntHex::recordsStopAtEndOfFile()
{
    const QString path
        = writeFile(m_dir.path(), QStringLiteral("eof.hex"),
                    hexRecord(0, 0, "A") + hexRecord(1, 0, {}) + hexRecord(0, 1, "B"));
    IntHex hex(path);
    QCOMPARE(hex.recordCount(), 2);
    IntHexRecord record;
    QVERIFY(hex.getRecord(1, record));
    QCOMPARE(record.type, quint32(IntHexRecord::EndOfFile));
    QVERIFY(!hex.getRecord(2, record));
    QCOMPARE(record.type, quint32(IntHexRecord::EndOfFile));
    QCOMPARE(hex.getData(0, 2), QByteArray());
    QCOMPARE(hex.getData(0, 1), QByteArray("A"));
}

void tst_IntHex::lineCountIsLinesPlusOne()
{
    const QByteArray lines = hexRecord(0, 0, "A") + hexRecord(0, 1, "B") + hexRecord(1, 0, {});
    IntHex withFinalNewline(writeFile(m_dir.path(), QStringLiteral("n1.hex"), lines));
    QCOMPARE(withFinalNewline.lineCount(), 4);
    IntHex withoutFinalNewline(writeFile(m_dir.path(), QStringLiteral("n2.hex"), lines.chopped(2)));
    QCOMPARE(withoutFinalNewline.lineCount(), 4);
    QCOMPARE(withoutFinalNewline.lineCount(), 4); // counting again rewinds first
}

void tst_IntHex::getDataNeedsTheWholeRange()
{
    QByteArray text;
    QByteArray field(0x20, '\0');
    field.replace(0, 15, "KDX4410 Control");
    text += hexRecord(0, 0x8000, field.left(16)) + hexRecord(0, 0x8010, field.mid(16, 15));
    IntHex shortImage(
        writeFile(m_dir.path(), QStringLiteral("short.hex"), text + hexRecord(1, 0, {})));
    QVERIFY(shortImage.getData(0x8000, 32).isEmpty());
    QVERIFY(!isRecognisedFirmware(shortImage));

    text += hexRecord(0, 0x801F, QByteArray(1, '\0'));
    IntHex fullImage(
        writeFile(m_dir.path(), QStringLiteral("full.hex"), text + hexRecord(1, 0, {})));
    QCOMPARE(fullImage.getData(0x8000, 32), field);
    QCOMPARE(firmwareModelText(fullImage), QStringLiteral("KDX4410 Control"));
}

void tst_IntHex::laterDataOverwritesEarlierData()
{
    const QString path = writeFile(m_dir.path(), QStringLiteral("order.hex"),
                                   hexRecord(0, 0x10, "WXYZ") + hexRecord(0, 0x08, "abcd")
                                       + hexRecord(0, 0x12, "!") + hexRecord(1, 0, {}));
    IntHex hex(path);
    QCOMPARE(hex.getData(0x08, 12), QByteArray("abcd    WX!Z"));
    QVERIFY(hex.getData(0x08, 13).isEmpty());
}

QTEST_GUILESS_MAIN(tst_IntHex)
#include "tst_IntHex.moc"
