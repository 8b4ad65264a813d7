// Firmware from the main window: File > Open and its model-text test, Utilities > Firmware
// Update, and the image staying valid for an update dialog whatever File > Open does later.
#include "ARMUpdateUI.h"
#include "Brindle.h"
#include "ConsoleModelFactory.h"
#include "FirmwareFixtures.h"
#include "IntHex.h"
#include "LabNetwork.h"
#include "MessageBoxCloser.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace tessaly;
using namespace tessaly::test;

namespace {
struct ChooserCall {
    QWidget *parent;
    QString caption;
    QString directory;
    QString filter;
};

QByteArray modelField(const QByteArray &text)
{
    return text.leftJustified(int(IntHex::modelLength), '\0');
}

const QByteArray endOfFile = hexRecord(1, 0, {});

QList<ARMUpdateUI *> updateDialogs()
{
    QList<ARMUpdateUI *> dialogs;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<ARMUpdateUI *>(widget); dialog && dialog->isVisible())
            dialogs << dialog;
    }
    return dialogs;
}

bool showsLabel(QWidget *dialog, const QString &text)
{
    for (const QLabel *label : dialog->findChildren<QLabel *>()) {
        if (label->text() == text)
            return true;
    }
    return false;
}
} // namespace

class tst_BrindleFirmware : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void modelTextTest_data();
    void modelTextTest();
    void cancelledOpenKeepsImage();
    void firmwareUpdateWithoutImage_data();
    void firmwareUpdateWithoutImage();
    void eachFirmwareUpdateOpensAnotherDialog();
    void imageOutlivesFileOpen();

private:
    QString write(const QString &name, const QByteArray &text);
    void open(const QString &fileName);
    void firmwareUpdate(const QString &fileName);

    QTemporaryDir m_dir;
    std::unique_ptr<Brindle> m_window;
    QList<ChooserCall> m_chooserCalls;
    QString m_chosen;
    QAction *m_openAction = nullptr;
    QAction *m_firmwareUpdateAction = nullptr;
};

void tst_BrindleFirmware::initTestCase()
{
    // The window starts the manager, which binds its UDP port and broadcasts.
    if (!LabNetwork::insideLabSession())
        QSKIP(qPrintable(LabNetwork::skipReason()));
    QCoreApplication::setOrganizationName(QStringLiteral("Tessaly"));
    QCoreApplication::setApplicationName(QStringLiteral("KvNet Driver"));
}

void tst_BrindleFirmware::init()
{
    m_window = std::make_unique<Brindle>(createConsoleModel);
    m_window->setFileChooser([this](QWidget *parent, const QString &caption,
                                    const QString &directory, const QString &filter) {
        m_chooserCalls.append({parent, caption, directory, filter});
        return m_chosen;
    });
    m_openAction = m_window->findChild<QAction *>(QStringLiteral("actionOpen"));
    for (QAction *action : m_window->findChildren<QAction *>()) {
        if (action->text() == QStringLiteral("Firmware Update"))
            m_firmwareUpdateAction = action;
    }
    QVERIFY(m_openAction && m_firmwareUpdateAction);
    QVERIFY(m_openAction->isEnabled() && m_firmwareUpdateAction->isEnabled());
    m_chooserCalls.clear();
}

void tst_BrindleFirmware::cleanup()
{
    qDeleteAll(updateDialogs());
    m_window.reset();
    QTest::qWait(0);
}

QString tst_BrindleFirmware::write(const QString &name, const QByteArray &text)
{
    return writeFile(m_dir.path(), name, text);
}

void tst_BrindleFirmware::open(const QString &fileName)
{
    m_chosen = fileName;
    m_openAction->trigger();
}

void tst_BrindleFirmware::firmwareUpdate(const QString &fileName)
{
    m_chosen = fileName;
    m_firmwareUpdateAction->trigger();
}

void tst_BrindleFirmware::modelTextTest_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("accepted");

    const auto image = [this](const char *name, quint16 address, const QByteArray &data) {
        return write(QString::fromLatin1(name), hexRecord(0, address, data) + endOfFile);
    };
    const auto imageInShortRecords = [this](const char *name, const QByteArray &data) {
        QByteArray text;
        for (int offset = 0; offset < data.size(); offset += 16)
            text += hexRecord(0, quint16(0x8000 + offset), data.mid(offset, 16));
        return write(QString::fromLatin1(name), text + endOfFile);
    };
    QTest::newRow("KDX4410 Control")
        << image("a.hex", 0x8000, modelField("KDX4410 Control")) << true;
    QTest::newRow("KDX6620-MLT Control")
        << image("b.hex", 0x8000, modelField("KDX6620-MLT Control")) << true;
    QTest::newRow("4410 Control") << image("c.hex", 0x8000, modelField("4410 Control")) << true;
    QTest::newRow("4410 Control inside a longer text")
        << image("d.hex", 0x8000, modelField("Compass 4410 Control")) << true;
    QTest::newRow("text ending at the field's last byte")
        << image("e.hex", 0x8000, QByteArray(17, ' ') + "KDX4410 Control" + QByteArray(16, '\0'))
        << true;
    QTest::newRow("text running past the field")
        << image("f.hex", 0x8000, QByteArray(20, ' ') + "KDX4410 Control" + QByteArray(13, '\0'))
        << false;
    QTest::newRow("shortest text running past the field, in records of 16 bytes")
        << imageInShortRecords("j.hex",
                               (QByteArray(28, 'x') + "4410 Control").leftJustified(48, '\0'))
        << false;
    QTest::newRow("text in the version field")
        << image("g.hex", 0x8000, QByteArray(32, '\0') + "KDX4410 Control") << false;
    QTest::newRow("another model")
        << image("h.hex", 0x8000, modelField("KDX5512 Control")) << false;
    QTest::newRow("image ends inside the field")
        << image("i.hex", 0x8000, "KDX4410 Control") << false;
    QTest::newRow("empty image") << write(QStringLiteral("empty.hex"), endOfFile) << false;
    QByteArray corrupt = hexRecord(0, 0x8000, modelField("KDX4410 Control")) + endOfFile;
    corrupt[corrupt.indexOf('\n') - 2] ^= 1; // the first line's checksum
    QTest::newRow("corrupt file") << write(QStringLiteral("corrupt.hex"), corrupt) << false;
    QTest::newRow("missing file") << m_dir.filePath(QStringLiteral("missing.hex")) << false;
}

// A good file first: a rejected one must leave no image, so Firmware Update asks for a file.
void tst_BrindleFirmware::modelTextTest()
{
    QFETCH(QString, file);
    QFETCH(bool, accepted);
    MessageBoxCloser boxes;
    open(fixturePath(QStringLiteral("small.hex")));
    open(file);
    QCOMPARE(m_chooserCalls.size(), 2);
    const ChooserCall &call = m_chooserCalls.last();
    QCOMPARE(call.parent, m_window.get());
    QCOMPARE(call.caption, QStringLiteral("Open firmware file"));
    QVERIFY(call.directory.isEmpty());
    QCOMPARE(call.filter, QStringLiteral("HEX files (*.hex)"));
    if (accepted) {
        QCOMPARE(boxes.shown(), QList<ShownBox>());
    } else {
        QCOMPARE(boxes.shown(),
                 (QList<ShownBox> {{"File not recognised",
                                    "Loaded file not a valid Tessaly firmware file.",
                                    QMessageBox::Warning}}));
    }

    firmwareUpdate(QString()); // a file dialog, if one is shown, is cancelled
    QCOMPARE(m_chooserCalls.size(), accepted ? 2 : 3);
    QCOMPARE(updateDialogs().size(), accepted ? 1 : 0);
}

void tst_BrindleFirmware::cancelledOpenKeepsImage()
{
    open(fixturePath(QStringLiteral("small.hex")));
    open(QString());
    firmwareUpdate(QString());
    QCOMPARE(m_chooserCalls.size(), 2);
    QCOMPARE(updateDialogs().size(), 1);
}

void tst_BrindleFirmware::firmwareUpdateWithoutImage_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<int>("dialogs");
    QTest::newRow("a firmware file") << fixturePath(QStringLiteral("small.hex")) << 1;
    QTest::newRow("cancelled") << QString() << 0;
    QTest::newRow("a foreign file") << write(QStringLiteral("foreign.hex"), endOfFile) << 0;
}

void tst_BrindleFirmware::firmwareUpdateWithoutImage()
{
    QFETCH(QString, chosen);
    QFETCH(int, dialogs);
    MessageBoxCloser boxes;
    firmwareUpdate(chosen);
    QCOMPARE(m_chooserCalls.size(), 1);
    QCOMPARE(updateDialogs().size(), dialogs);
    if (dialogs)
        QVERIFY(showsLabel(updateDialogs().first(), QStringLiteral("KDX4410 Control")));
}

void tst_BrindleFirmware::eachFirmwareUpdateOpensAnotherDialog()
{
    open(fixturePath(QStringLiteral("small.hex")));
    firmwareUpdate(QString());
    firmwareUpdate(QString());
    QCOMPARE(m_chooserCalls.size(), 1);
    QCOMPARE(updateDialogs().size(), 2);
}

// The dialog's run reads the image from its own thread after File > Open has dropped the
// window's reference. Nothing answers at the default address in this namespace, so the run
// ends with "Could not detect device" once it has read the image (the suite holds the lock of
// the lab LANs on 192.168.0.0/24).
void tst_BrindleFirmware::imageOutlivesFileOpen()
{
    MessageBoxCloser boxes;
    open(fixturePath(QStringLiteral("small.hex")));
    firmwareUpdate(QString());
    QCOMPARE(updateDialogs().size(), 1);
    const QPointer<ARMUpdateUI> dialog = updateDialogs().first();
    open(write(QStringLiteral("foreign.hex"), endOfFile));
    open(fixturePath(QStringLiteral("wide.hex")));
    QCOMPARE(boxes.shown().size(), 1);

    const QPointer<QPushButton> update
        = dialog->findChild<QPushButton *>(QStringLiteral("updateButton"));
    QTest::mouseClick(update, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!update || (update->isEnabled() && !QApplication::activeModalWidget()),
                             20000);
    QVERIFY2(dialog, "the update dialog went away: did something answer at the default address?");
    QVERIFY(boxes.texts().contains(QStringLiteral("Could not detect device")));
    QVERIFY(showsLabel(dialog, QStringLiteral("KDX4410 Control")));
}

QTEST_MAIN(tst_BrindleFirmware)
#include "tst_BrindleFirmware.moc"
