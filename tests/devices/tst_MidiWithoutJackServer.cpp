#include "ModelFixture.h"
#include "WinMIDIInterface.h"

#include <QSignalSpy>
#include <QtTest>

using namespace tessaly;
using namespace tessaly::test;

// The driver's failure path: no JACK server under the name the ports would use.
class tst_MidiWithoutJackServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void portReportsTheMissingServerOnce();
    void modelForwardsEachPortsFailure();
};

void tst_MidiWithoutJackServer::initTestCase()
{
    qputenv("JACK_DEFAULT_SERVER",
            "kvnet-absent-" + QByteArray::number(QCoreApplication::applicationPid()));
}

void tst_MidiWithoutJackServer::portReportsTheMissingServerOnce()
{
    WinMIDIInterface port(QStringLiteral("KDX4410 Control Surface"),
                          QStringLiteral("KDX4410 Control Surface"));
    QSignalSpy errors(&port, &MIDIInterface::error);
    QVERIFY(!port.isOpen());
    QVERIFY(errors.wait(5000));
    QCoreApplication::processEvents();
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("MIDI Driver Error"));
    QCOMPARE(errors.at(0).at(1).toString(), QStringLiteral("Failed with error 1: JACK server not running"));

    // Each later write fails again, with its own cause; an empty one calls nothing.
    QByteArray empty;
    port.sendData(&empty);
    QCOMPARE(errors.size(), 1);
    QByteArray note = QByteArray::fromHex("903c7f");
    port.sendData(&note);
    QCOMPARE(errors.size(), 2);
    QVERIFY(errors.at(1).at(1).toString().startsWith(QStringLiteral("Failed with error ")));
}

void tst_MidiWithoutJackServer::modelForwardsEachPortsFailure()
{
    ModelFixture fixture(0, 1, ModelFixture::Ports::driver);
    QSignalSpy errors(fixture.model(), &ConsoleModel::midiDriverError);
    fixture.model()->connectDevice();
    QCOMPARE(fixture.model()->status(), int(Connected));
    QTRY_COMPARE(errors.size(), 2);
    for (const QList<QVariant> &error : errors) {
        QCOMPARE(error.at(0).toString(), QStringLiteral("MIDI Driver Error"));
        QVERIFY(error.at(1).toString().startsWith(QStringLiteral("Failed with error ")));
    }
}

QTEST_MAIN(tst_MidiWithoutJackServer)
#include "tst_MidiWithoutJackServer.moc"
