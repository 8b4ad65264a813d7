#include "HexBytes.h"
#include "JackSession.h"
#include "JackTestClient.h"
#include "WinMIDIInterface.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <QtTest>
#include <memory>

using namespace tessaly;
using namespace tessaly::test;

namespace {
const QString portName = QStringLiteral("KvNet Test Port");

QByteArray sysEx(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i % 0x80);
    bytes[0] = char(0xF0);
    bytes[size - 1] = char(0xF7);
    return bytes;
}

QList<QByteArray> split(const QByteArray &bytes, int piece)
{
    QList<QByteArray> pieces;
    for (int offset = 0; offset < bytes.size(); offset += piece)
        pieces.append(bytes.mid(offset, piece));
    return pieces;
}

QList<QByteArray> readAll(MIDIInterface &port, int count)
{
    QList<QByteArray> packets;
    QByteArray packet;
    const auto drain = [&] {
        while (port.hasData()) {
            port.readData(&packet);
            packets.append(packet);
        }
        return packets.size() >= count;
    };
    (void)QTest::qWaitFor(drain, 5000); // the caller compares what arrived
    return packets;
}
} // namespace

class tst_WinMIDIInterface : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void portIsVisibleUnderItsNameWhileItLives();
    void writersPacketsArriveWholeAndInOrder();
    void pollSignalsOnlyWhenDataWaits();
    void dataWakesThePortWithoutWaitingForThePoll();
    void pollGoesOnWhenOtherPortsClose();
    void writesReachReadersAsCompleteMessages_data();
    void writesReachReadersAsCompleteMessages();
    void emptyWriteDoesNothing();
    void oversizedSysExIsRefusedAndNothingElseLost();
    void duplicateNameIsRefused();
    void closingWhileTrafficFlowsStopsCallbacks();
    void separateCaptureClientCarriesTheReadersPorts();
    void closingPortsLeavesTheOthersConnected_data();
    void closingPortsLeavesTheOthersConnected();

private:
    std::unique_ptr<JackTestClient> m_daw;
};

void tst_WinMIDIInterface::init()
{
    if (!haveLabJackServer())
        QSKIP(noJackReason());
    m_daw = std::make_unique<JackTestClient>(QStringLiteral("kvnet-test-daw"));
    QVERIFY(m_daw->isOpen());
}

void tst_WinMIDIInterface::cleanup()
{
    m_daw.reset();
}

void tst_WinMIDIInterface::portIsVisibleUnderItsNameWhileItLives()
{
    const QStringList expected {JackTestClient::capturePort(portName),
                                JackTestClient::playbackPort(portName)};
    {
        WinMIDIInterface port(portName, portName);
        QVERIFY(port.isOpen());
        QStringList ports = m_daw->driverPorts();
        ports.sort();
        QCOMPARE(ports, expected);
        for (const QString &name : expected)
            QCOMPARE(m_daw->prettyName(name), portName);
    }
    QVERIFY(m_daw->driverPorts().isEmpty());
}

void tst_WinMIDIInterface::writersPacketsArriveWholeAndInOrder()
{
    WinMIDIInterface port(portName, portName);
    QVERIFY(m_daw->attach(portName));
    const QList<QByteArray> packets {hex("903c7f"), hex("f8"), hex("c005"), sysEx(3000)};
    QVERIFY(m_daw->send(packets));

    QCOMPARE(readAll(port, packets.size()), packets);
    QByteArray leftover = hex("903c7f");
    port.readData(&leftover);
    QVERIFY(leftover.isEmpty());
}

void tst_WinMIDIInterface::pollSignalsOnlyWhenDataWaits()
{
    WinMIDIInterface port(portName, portName);
    QVERIFY(m_daw->attach(portName));
    QSignalSpy dataInBuffer(&port, &MIDIInterface::dataInBuffer);

    QVERIFY(QMetaObject::invokeMethod(&port, "checkInput"));
    QCOMPARE(dataInBuffer.size(), 0);

    QVERIFY(m_daw->send({hex("903c7f")}));
    QVERIFY(dataInBuffer.wait(5000));
    // Not drained: every tick says so again.
    QVERIFY(dataInBuffer.wait(5000));
    dataInBuffer.clear();
    QVERIFY(QMetaObject::invokeMethod(&port, "checkInput"));
    QCOMPARE(dataInBuffer.size(), 1);

    QCOMPARE(readAll(port, 1), QList {hex("903c7f")});
    dataInBuffer.clear();
    QVERIFY(QMetaObject::invokeMethod(&port, "checkInput"));
    QCOMPARE(dataInBuffer.size(), 0);
}

// The poll is a 250 ms safety net; the DAW's data wakes the port within a few JACK cycles.
void tst_WinMIDIInterface::dataWakesThePortWithoutWaitingForThePoll()
{
    constexpr qint64 wellBeforeThePollMs = 150;
    WinMIDIInterface port(portName, portName);
    QVERIFY(m_daw->attach(portName));
    QSignalSpy dataInBuffer(&port, &MIDIInterface::dataInBuffer);
    QList<QByteArray> burst;
    for (int note = 0; note < 40; ++note)
        burst.append(hex("903c7f").replace(1, 1, QByteArray(1, char(note))));

    for (int round = 0; round < 3; ++round) {
        dataInBuffer.clear();
        QElapsedTimer sent;
        sent.start();
        QVERIFY(m_daw->send(burst));
        QVERIFY(dataInBuffer.wait(5000));
        QVERIFY2(sent.elapsed() < wellBeforeThePollMs, qPrintable(QString::number(sent.elapsed())));
        QCOMPARE(readAll(port, int(burst.size())), burst);
    }
}

// The ports share their poll timer; it must outlive every port but the last.
void tst_WinMIDIInterface::pollGoesOnWhenOtherPortsClose()
{
    auto first = std::make_unique<WinMIDIInterface>(QStringLiteral("KvNet Test First"),
                                                    QStringLiteral("KvNet Test First"));
    WinMIDIInterface port(portName, portName);
    first.reset();
    auto later = std::make_unique<WinMIDIInterface>(QStringLiteral("KvNet Test Later"),
                                                    QStringLiteral("KvNet Test Later"));
    later.reset();
    // Closed ports leave JACK a moment later, dropping the others' connections meanwhile.
    QTRY_COMPARE(m_daw->driverPorts().size(), 2);
    QVERIFY(m_daw->attach(portName));
    QSignalSpy dataInBuffer(&port, &MIDIInterface::dataInBuffer);
    QVERIFY(m_daw->send({hex("903c7f")}));
    QVERIFY(dataInBuffer.wait(5000));
    QCOMPARE(readAll(port, 1), QList {hex("903c7f")});
}

void tst_WinMIDIInterface::writesReachReadersAsCompleteMessages_data()
{
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QList<QByteArray>>("events");

    QTest::newRow("running status is expanded")
        << QList {hex("903c7f3c00")} << QList {hex("903c7f"), hex("903c00")};
    QTest::newRow("control change pair as two writes")
        << QList {hex("b00764"), hex("b00a40")} << QList {hex("b00764"), hex("b00a40")};
    QTest::newRow("note split across writes")
        << QList {hex("903c"), hex("7f")} << QList {hex("903c7f")};
    QTest::newRow("clock inside a sysex")
        << QList {hex("f00102"), hex("03f804f7")} << QList {hex("f8"), hex("f001020304f7")};
    QTest::newRow("4 KiB sysex in 100-byte writes then a note")
        << split(sysEx(4096) + hex("903c7f"), 100) << QList {sysEx(4096), hex("903c7f")};
}

void tst_WinMIDIInterface::writesReachReadersAsCompleteMessages()
{
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QList<QByteArray>, events);

    WinMIDIInterface port(portName, portName);
    QVERIFY(m_daw->attach(portName));
    QSignalSpy errors(&port, &MIDIInterface::error);
    for (QByteArray write : writes)
        port.sendData(&write);

    QCOMPARE(m_daw->receive(int(events.size())), events);
    QCOMPARE(errors.size(), 0);
}

void tst_WinMIDIInterface::emptyWriteDoesNothing()
{
    WinMIDIInterface port(portName, portName);
    QVERIFY(m_daw->attach(portName));
    QSignalSpy errors(&port, &MIDIInterface::error);
    QByteArray empty;
    port.sendData(&empty);
    QByteArray marker = hex("fa");
    port.sendData(&marker);

    QCOMPARE(m_daw->receive(1), QList {marker});
    QCOMPARE(errors.size(), 0);
}

void tst_WinMIDIInterface::oversizedSysExIsRefusedAndNothingElseLost()
{
    WinMIDIInterface port(portName, portName);
    QVERIFY(m_daw->attach(portName));
    QSignalSpy errors(&port, &MIDIInterface::error);
    QByteArray before = hex("903c7f");
    QByteArray huge = sysEx(300 * 1024);
    QByteArray after = hex("803c00");
    port.sendData(&before);
    port.sendData(&huge);
    port.sendData(&after);

    QCOMPARE(m_daw->receive(2), (QList {before, after}));
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("MIDI Driver Error"));
    QVERIFY2(
        errors.at(0).at(1).toString().startsWith("Failed with error 9: MIDI message too large"),
        qPrintable(errors.at(0).at(1).toString()));
}

void tst_WinMIDIInterface::duplicateNameIsRefused()
{
    WinMIDIInterface first(portName, portName);
    WinMIDIInterface second(portName, portName);
    QSignalSpy errors(&second, &MIDIInterface::error);
    QVERIFY(first.isOpen());
    QVERIFY(!second.isOpen());

    QTRY_COMPARE(errors.size(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("MIDI Driver Error"));
    QVERIFY(errors.at(0).at(1).toString().startsWith("Failed with error 3: "));

    QByteArray note = hex("903c7f");
    second.sendData(&note);
    QCOMPARE(errors.size(), 2);
    QVERIFY(errors.at(1).at(1).toString().startsWith("Failed with error 7: "));

    QVERIFY(m_daw->attach(portName));
    first.sendData(&note);
    QCOMPARE(m_daw->receive(1), QList {note});
}

// A callback after the port is gone would touch a deleted object; the sanitizer builds see it.
void tst_WinMIDIInterface::closingWhileTrafficFlowsStopsCallbacks()
{
    m_daw->setFlood(hex("903c7f"));
    for (int round = 0; round < 20; ++round) {
        auto port = std::make_unique<WinMIDIInterface>(portName, portName);
        QVERIFY(m_daw->attach(portName));
        QTRY_VERIFY_WITH_TIMEOUT(port->hasData(), 5000);
        port.reset();
    }
    m_daw->stopFlood();
}

// The readers' ports in a client of their own, which JACK may run before the DAW's: names under
// that client, the same pretty names, MIDI both ways; the setting reaches the next client only.
void tst_WinMIDIInterface::separateCaptureClientCarriesTheReadersPorts()
{
    const QString captureClient = QStringLiteral("KvNet Driver Capture");
    virtualMIDISetSeparateCaptureClient(true);
    auto port = std::make_unique<WinMIDIInterface>(portName, portName);
    virtualMIDISetSeparateCaptureClient(false);
    QVERIFY(port->isOpen());
    QCOMPARE(m_daw->driverPorts(), QStringList {JackTestClient::playbackPort(portName)});
    const QString capture = JackTestClient::capturePort(portName, captureClient);
    QCOMPARE(m_daw->prettyName(capture), portName);

    QVERIFY(m_daw->attach(portName, captureClient));
    QVERIFY(m_daw->send({hex("903c7f")}));
    QCOMPARE(readAll(*port, 1), QList {hex("903c7f")});
    QByteArray note = hex("803c00");
    port->sendData(&note);
    QCOMPARE(m_daw->receive(1), QList {note});

    port.reset();
    QVERIFY(m_daw->prettyName(capture).isEmpty());
    port = std::make_unique<WinMIDIInterface>(portName, portName);
    QCOMPARE(m_daw->driverPorts().size(), 2);
}

// libjack's notification thread walks the client's list of ports without a lock while the
// server recomputes latencies, and unregistering a port frees an entry of that list: ports are
// removed only while the driver's client is out of the graph, so the DAW sees the remaining
// port's connections dropped before and made again after, once for all the ports a console
// closes together. Then both directions work again.
void tst_WinMIDIInterface::closingPortsLeavesTheOthersConnected_data()
{
    QTest::addColumn<int>("openPorts");
    QTest::addColumn<int>("closedPorts");
    QTest::newRow("one of two") << 2 << 1;
    QTest::newRow("a console's eight of sixteen consoles' 128") << 128 << 8;
}

void tst_WinMIDIInterface::closingPortsLeavesTheOthersConnected()
{
    QFETCH(int, openPorts);
    QFETCH(int, closedPorts);
    WinMIDIInterface kept(portName, portName);
    std::vector<std::unique_ptr<WinMIDIInterface>> others;
    for (int i = 1; i < openPorts; ++i) {
        const QString name = QStringLiteral("KvNet Other Port %1").arg(i);
        others.push_back(std::make_unique<WinMIDIInterface>(name, name));
        QVERIFY2(others.back()->isOpen(), qPrintable(name));
    }
    QVERIFY(kept.isOpen());
    QCOMPARE(m_daw->driverPorts().size(), 2 * openPorts);
    QVERIFY(m_daw->attach(portName));
    m_daw->takeGraphEvents();

    others.resize(others.size() - std::size_t(closedPorts));
    QStringList events;
    const auto settled = [&] {
        for (const QString &event : m_daw->takeGraphEvents()) {
            if (events.isEmpty() || events.constLast() != event)
                events.append(event);
        }
        // Every closed port gone and the kept one connected again: a drop per port would
        // show as the three events over again.
        return m_daw->driverPorts().size() == 2 * (openPorts - closedPorts) && !events.isEmpty()
            && events.constLast() == QLatin1String("connected");
    };
    QVERIFY2(QTest::qWaitFor(settled, 5000), qPrintable(events.join(QLatin1Char(' '))));
    QCOMPARE(events, (QStringList {"disconnected", "unregistered", "connected"}));

    m_daw->setFlood(hex("903c7f"));
    QTRY_VERIFY_WITH_TIMEOUT(kept.hasData(), 5000);
    m_daw->stopFlood();
    // Written until it arrives: what goes out before the connection joins the graph is lost.
    QByteArray note = hex("803c00");
    QVERIFY(QTest::qWaitFor(
        [&] {
            kept.sendData(&note);
            return m_daw->takeReceived().contains(note);
        },
        5000));
}

QTEST_MAIN(tst_WinMIDIInterface)
#include "tst_WinMIDIInterface.moc"
