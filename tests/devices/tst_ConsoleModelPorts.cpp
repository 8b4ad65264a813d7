#include "JackSession.h"
#include "JackTestClient.h"
#include "ModelFixture.h"

#include <QtTest>

using namespace tessaly;
using namespace tessaly::test;

namespace {
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

QStringList jackPorts(const QStringList &ports)
{
    QStringList names;
    for (const QString &port : ports)
        names << JackTestClient::capturePort(port) << JackTestClient::playbackPort(port);
    names.sort();
    return names;
}

QStringList sorted(QStringList names)
{
    names.sort();
    return names;
}
} // namespace

// The models on the real virtual MIDI driver, with a JACK client playing the DAW.
class tst_ConsoleModelPorts : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void portsExistOnlyWhileConnected_data();
    void portsExistOnlyWhileConnected();
    void consoleMIDIReachesTheDAW_data();
    void consoleMIDIReachesTheDAW();
    void dawMIDIReachesTheConsole_data();
    void dawMIDIReachesTheConsole();

private:
    std::unique_ptr<JackTestClient> m_daw;
};

void tst_ConsoleModelPorts::init()
{
    if (!haveLabJackServer())
        QSKIP(noJackReason());
    m_daw = std::make_unique<JackTestClient>(QStringLiteral("kvnet-test-daw"));
    QVERIFY(m_daw->isOpen());
}

void tst_ConsoleModelPorts::cleanup()
{
    m_daw.reset();
}

void tst_ConsoleModelPorts::portsExistOnlyWhileConnected_data()
{
    ModelFixture::addPortNameRows();
}

void tst_ConsoleModelPorts::portsExistOnlyWhileConnected()
{
    QFETCH(int, manufacturer);
    QFETCH(int, device);
    QFETCH(QStringList, ports);

    ModelFixture fixture(manufacturer, device, ModelFixture::Ports::driver);
    QSignalSpy errors(fixture.model(), &ConsoleModel::midiDriverError);
    QVERIFY(m_daw->driverPorts().isEmpty());

    fixture.model()->connectDevice();
    QCOMPARE(sorted(m_daw->driverPorts()), jackPorts(ports));
    for (const QString &port : ports)
        QCOMPARE(m_daw->prettyName(JackTestClient::capturePort(port)), port);

    fixture.model()->disconnectDevice();
    QVERIFY(m_daw->driverPorts().isEmpty());

    fixture.model()->connectDevice();
    QCOMPARE(sorted(m_daw->driverPorts()), jackPorts(ports));
    QCoreApplication::processEvents();
    QCOMPARE(errors.size(), 0);
}

void tst_ConsoleModelPorts::consoleMIDIReachesTheDAW_data()
{
    QTest::addColumn<int>("manufacturer");
    QTest::addColumn<int>("device");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QList<QByteArray>>("events");

    const auto midi = ModelFixture::midiMessage;
    QTest::newRow("control change pair") << 0 << 1 << midi(0, 0, hex("b007640a40"))
                                         << "KDX4410 Control Surface"
                                         << QList{hex("b00764"), hex("b00a40")};
    QTest::newRow("note with running status")
        << 1 << 1 << midi(1, 0, hex("903c7f3c00")) << "Compass 4410 - Automation"
        << QList{hex("903c7f"), hex("903c00")};
    QTest::newRow("bank 3 automation") << 0 << 5 << midi(1, 3, hex("e00040")) << "KDX5512 Automation 25-32"
                                       << QList{hex("e00040")};
}

void tst_ConsoleModelPorts::consoleMIDIReachesTheDAW()
{
    QFETCH(int, manufacturer);
    QFETCH(int, device);
    QFETCH(QByteArray, message);
    QFETCH(QString, port);
    QFETCH(QList<QByteArray>, events);

    ModelFixture fixture(manufacturer, device, ModelFixture::Ports::driver);
    fixture.model()->connectDevice();
    QVERIFY(m_daw->attach(port));
    fixture.handle(message);
    QCOMPARE(m_daw->receive(int(events.size())), events);
}

void tst_ConsoleModelPorts::dawMIDIReachesTheConsole_data()
{
    QTest::addColumn<int>("manufacturer");
    QTest::addColumn<int>("device");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("stream");
    QTest::addColumn<int>("bank");

    QTest::newRow("KDX6620MLT control surface") << 0 << 2 << "KDX6620-MLT Control Surface" << 0 << 0;
    QTest::newRow("KDX5512 automation 17-24") << 0 << 4 << "KDX5512 Automation 17-24" << 1 << 2;
    QTest::newRow("KDX5512 control surface 9-16") << 0 << 5 << "KDX5512 Control Surface 9-16" << 0 << 1;
}

void tst_ConsoleModelPorts::dawMIDIReachesTheConsole()
{
    QFETCH(int, manufacturer);
    QFETCH(int, device);
    QFETCH(QString, port);
    QFETCH(int, stream);
    QFETCH(int, bank);

    ModelFixture fixture(manufacturer, device, ModelFixture::Ports::driver);
    fixture.model()->connectDevice();
    fixture.sent().clear();
    QVERIFY(m_daw->attach(port));
    const QList<QByteArray> events{hex("903c7f"), hex("b00764"), hex("f07e00060110f7"), hex("c005")};
    QVERIFY(m_daw->send(events));

    QByteArray expected;
    for (const QByteArray &event : events)
        expected += event;
    QByteArray sentMIDI;
    const auto allArrived = [&] {
        for (const QByteArray &message : fixture.sent().all()) {
            const QByteArray header = ModelFixture::wire(
                ModelFixture::midiMessage(quint8(stream), quint8(bank), message.mid(6)));
            if (message != header)
                return true; // wrong stream or bank: stop waiting, the comparison fails below
            sentMIDI += message.mid(6);
        }
        fixture.sent().clear();
        return sentMIDI.size() >= expected.size();
    };
    QVERIFY(QTest::qWaitFor(allArrived, 5000));
    QCOMPARE(sentMIDI, expected);
}

QTEST_MAIN(tst_ConsoleModelPorts)
#include "tst_ConsoleModelPorts.moc"
