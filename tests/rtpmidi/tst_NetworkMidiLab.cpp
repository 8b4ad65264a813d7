// The driver's network MIDI sessions in the lab: the real program, headless, bridging a
// simulated console that echoes MIDI, with peers on lab hosts of its LAN and one beyond it.
#include "LabLan.h"
#include "LabNetwork.h"
#include "RtpMidiTestPeer.h"
#include "SimulatorProcess.h"

#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace tessaly;
using namespace tessaly::test;

namespace {
constexpr int subnet = 83;
const char serial[] = "NM00000001";
const char foreignAddress[] = "10.83.9.5";
constexpr quint16 basePort = 5004;
// The automation port is remembered from an earlier run as session 0, so the control surface
// port, which opens first, takes the next free number.
constexpr quint16 sessionPort = basePort + 2;
constexpr int peerTimeoutSeconds = 2;

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

QByteArray sysEx(int size)
{
    QByteArray message(size, '\0');
    message[0] = char(0xF0);
    for (int i = 1; i < size - 1; ++i)
        message[i] = char((i * 7) % 0x80);
    message[size - 1] = char(0xF7);
    return message;
}

QByteArray note(int number)
{
    return QByteArray("\x90", 1) + char(number) + char(0x40);
}

bool run(const QString &program, const QStringList &arguments, QString *output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000))
        return false;
    if (output)
        *output = QString::fromLocal8Bit(process.readAllStandardOutput());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
} // namespace

class tst_NetworkMidiLab : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void settingOffOpensNoSocket();
    void sessionsOpenOnTheirPorts();
    void invitedPeerGetsTheConsolesEcho();
    void sysEx4KiBBothWaysWhole();
    void foreignSubnetIsRefused();
    void twoPeersShareASession();
    void goodbyeEndsAPeer();
    void vanishedPeerIsDroppedAndMayReturn();
    void publicImplementationPeer();
    void driverSaysGoodbyeWhenItEnds();
    void foreignSubnetJoinsOnceAllowed();

private:
    bool startDriver(bool networkMidi);
    void stopDriver();
    bool driverPrinted(const QString &line) const;
    std::unique_ptr<RtpMidiTestPeer> joinedPeer(const QString &host, int hostNumber, quint32 ssrc);
    QString driverAddress() const { return m_lan->driverAddress(); }

    std::unique_ptr<LabLan> m_lan;
    std::unique_ptr<SimulatorProcess> m_console;
    QString m_consoleHost;
    QString m_peerHost;
    QString m_otherPeerHost;
    QString m_foreignHost;
    QTemporaryDir m_config;
    std::unique_ptr<QProcess> m_driver;
    QString m_driverOutput;
    std::unique_ptr<RtpMidiTestPeer> m_peer;
};

void tst_NetworkMidiLab::initTestCase()
{
    if (!LabNetwork::insideLabSession())
        QSKIP(qPrintable(LabNetwork::skipReason()));
    m_lan = std::make_unique<LabLan>(subnet);
    QVERIFY(m_lan->create());
    m_consoleHost = m_lan->addHost(QStringLiteral("nmconsole"), 100);
    m_peerHost = m_lan->addHost(QStringLiteral("nmpeer"), 20);
    m_otherPeerHost = m_lan->addHost(QStringLiteral("nmpeer2"), 21);
    QVERIFY(!m_consoleHost.isEmpty() && !m_peerHost.isEmpty() && !m_otherPeerHost.isEmpty());

    // A host on the same wire but another subnet, routed both ways: reachable, not local.
    m_foreignHost = QStringLiteral("nmforeign-%1").arg(QCoreApplication::applicationPid());
    QVERIFY(LabNetwork::addHost(m_foreignHost, m_lan->bridge(),
                                QStringLiteral("%1/24").arg(foreignAddress)));
    QVERIFY(run(QStringLiteral("ip"), {"route", "add", "10.83.9.0/24", "dev", m_lan->bridge()}));
    QVERIFY(run(QStringLiteral("ip"),
                {"-n", LabNetwork::netns(m_foreignHost), "route", "add",
                 QStringLiteral("192.168.%1.0/24").arg(subnet), "dev", "eth0"}));

    m_console = std::make_unique<SimulatorProcess>(m_consoleHost);
    QVERIFY(m_console->start({"--model", "KDX4410", "--serial", serial, "--echo"}));

    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
    QSettings settings(m_config.filePath("Tessaly/KvNet Driver.conf"), QSettings::IniFormat);
    settings.setValue("Network MIDI/peerTimeoutSeconds", peerTimeoutSeconds);
    settings.setValue("Network MIDI/basePort", basePort);
    settings.setValue("Network MIDI/sessions", QStringList {"KDX4410 Automation"});
}

void tst_NetworkMidiLab::cleanupTestCase()
{
    m_peer.reset();
    stopDriver();
    if (m_console)
        m_console->stop();
    if (m_foreignHost.size())
        run(QStringLiteral("ip"), {"netns", "del", LabNetwork::netns(m_foreignHost)});
}

bool tst_NetworkMidiLab::startDriver(bool networkMidi)
{
    m_driver = std::make_unique<QProcess>();
    m_driverOutput.clear();
    connect(m_driver.get(), &QProcess::readyReadStandardOutput, this, [this] {
        m_driverOutput += QString::fromLocal8Bit(m_driver->readAllStandardOutput());
    });
    m_driver->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments {"--headless", "--connect", serial};
    if (networkMidi)
        arguments << "--network-midi";
    m_driver->start(LabNetwork::binaryDir() + "/app/kvnet-driver", arguments);
    if (!m_driver->waitForStarted())
        return false;
    const QString connected
        = QStringLiteral("KDX4410 %1 %2: Connected").arg(serial, m_lan->address(100));
    return QTest::qWaitFor([&] { return driverPrinted(connected); }, 15000);
}

void tst_NetworkMidiLab::stopDriver()
{
    if (!m_driver)
        return;
    m_driver->terminate();
    m_driver->waitForFinished(10000);
    m_driver.reset();
}

bool tst_NetworkMidiLab::driverPrinted(const QString &line) const
{
    return m_driverOutput.split(QLatin1Char('\n')).contains(line);
}

std::unique_ptr<RtpMidiTestPeer> tst_NetworkMidiLab::joinedPeer(const QString &host, int hostNumber,
                                                                quint32 ssrc)
{
    auto peer = std::make_unique<RtpMidiTestPeer>(QStringLiteral("peer %1").arg(hostNumber), ssrc);
    if (!peer->bind(host, QHostAddress(m_lan->address(hostNumber))))
        return nullptr;
    const auto answer = peer->invite(QHostAddress(driverAddress()), sessionPort);
    if (answer != AppleMidiCommand::Type::Accepted)
        return nullptr;
    return peer;
}

void tst_NetworkMidiLab::settingOffOpensNoSocket()
{
    QVERIFY(startDriver(false));
    QString sockets;
    QVERIFY(run(QStringLiteral("ss"), {"-Hluan"}, &sockets));
    QVERIFY2(sockets.contains(":1212"), qPrintable(sockets));
    QVERIFY2(!sockets.contains(QStringLiteral(":%1 ").arg(basePort)), qPrintable(sockets));
    QVERIFY(!m_driverOutput.contains(QLatin1String("Network MIDI")));
    stopDriver();
}

void tst_NetworkMidiLab::sessionsOpenOnTheirPorts()
{
    QVERIFY(startDriver(true));
    QTRY_VERIFY(driverPrinted("Network MIDI KDX4410 Control Surface: UDP 5006/5007"));
    QTRY_VERIFY(driverPrinted("Network MIDI KDX4410 Automation: UDP 5004/5005"));
    QString sockets;
    QVERIFY(run(QStringLiteral("ss"), {"-Hluan"}, &sockets));
    for (const int port : {5004, 5005, 5006, 5007})
        QVERIFY2(sockets.contains(QStringLiteral(":%1 ").arg(port)), qPrintable(sockets));
}

void tst_NetworkMidiLab::invitedPeerGetsTheConsolesEcho()
{
    m_peer = joinedPeer(m_peerHost, 20, 0x11111111);
    QVERIFY(m_peer);
    const QList<QByteArray> messages {note(60), hex("b0 07 64"), hex("e0 00 40"), hex("c0 05")};
    m_peer->sendMidi(messages);
    QTRY_COMPARE(m_peer->received, messages);
    QVERIFY(m_console->waitForEvents(QStringLiteral("rx midi")));
    // Both sides of a clock sync, and receiver feedback for what we sent.
    m_peer->sendSync();
    QTRY_VERIFY(m_peer->syncAnswersReceived > 0);
    QTRY_VERIFY(m_peer->syncsCompletedByDriver > 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_peer->feedbackReceived > 0, 3000);
}

void tst_NetworkMidiLab::sysEx4KiBBothWaysWhole()
{
    QVERIFY(m_peer);
    m_peer->received.clear();
    const QList<QByteArray> messages {sysEx(4096), note(61), sysEx(4096)};
    m_peer->sendMidi(messages);
    QTRY_COMPARE_WITH_TIMEOUT(m_peer->received.size(), messages.size(), 10000);
    QCOMPARE(m_peer->received, messages);
}

void tst_NetworkMidiLab::foreignSubnetIsRefused()
{
    RtpMidiTestPeer stranger(QStringLiteral("stranger"), 0x22222222);
    QVERIFY(stranger.bind(m_foreignHost, QHostAddress(QString::fromLatin1(foreignAddress))));
    const auto answer = stranger.invite(QHostAddress(driverAddress()), sessionPort);
    QVERIFY2(answer.has_value(), "the driver should answer, not stay silent");
    QCOMPARE(int(*answer), int(AppleMidiCommand::Type::Rejected));
}

void tst_NetworkMidiLab::twoPeersShareASession()
{
    QVERIFY(m_peer);
    auto second = joinedPeer(m_otherPeerHost, 21, 0x33333333);
    QVERIFY(second);
    m_peer->received.clear();
    m_peer->sendMidi({note(62)});
    QTRY_COMPARE(m_peer->received, QList {note(62)});
    second->sendMidi({note(63)});
    const QList<QByteArray> both {note(62), note(63)};
    QTRY_COMPARE(m_peer->received, both);
    QTRY_COMPARE(second->received, both);
}

void tst_NetworkMidiLab::goodbyeEndsAPeer()
{
    QVERIFY(m_peer);
    auto leaving = joinedPeer(m_otherPeerHost, 21, 0x44444444);
    QVERIFY(leaving);
    leaving->bye();
    // Two round trips: a copy still going to the one who left would have arrived by then.
    m_peer->received.clear();
    m_peer->sendMidi({note(64)});
    QTRY_COMPARE(m_peer->received.size(), 1);
    m_peer->sendMidi({note(65)});
    QTRY_COMPARE(m_peer->received.size(), 2);
    QVERIFY(leaving->received.isEmpty());
}

void tst_NetworkMidiLab::vanishedPeerIsDroppedAndMayReturn()
{
    QVERIFY(m_peer);
    auto vanishing = joinedPeer(m_otherPeerHost, 21, 0x55555555);
    QVERIFY(vanishing);
    vanishing->setSilent(true);
    // Probe with a new note each time until one reaches the peer that stays but not the
    // silent one.
    int probe = 70;
    bool dropped = false;
    QElapsedTimer waited;
    waited.start();
    while (!dropped && waited.elapsed() < (peerTimeoutSeconds + 5) * 1000) {
        m_peer->received.clear();
        vanishing->received.clear();
        m_peer->sendMidi({note(++probe)});
        QTRY_COMPARE(m_peer->received.size(), 1);
        m_peer->sendMidi({note(0)});
        QTRY_COMPARE(m_peer->received.size(), 2);
        dropped = vanishing->received.isEmpty();
    }
    QVERIFY2(dropped, "the silent peer kept getting MIDI");
    QVERIFY(waited.elapsed() >= (peerTimeoutSeconds - 1) * 1000);

    vanishing->setSilent(false);
    QCOMPARE(vanishing->invite(QHostAddress(driverAddress()), sessionPort),
             AppleMidiCommand::Type::Accepted);
    m_peer->sendMidi({note(90)});
    QTRY_COMPARE(vanishing->received.value(0), note(90));
}

void tst_NetworkMidiLab::publicImplementationPeer()
{
    const QString peerDir = LabNetwork::sourceDir() + "/tests/rtpmidi";
    if (!QDir(peerDir + "/node_modules/rtpmidi").exists())
        QSKIP("the npm package rtpmidi is not installed (scripts/install-deps.sh installs it)");
    QProcess node;
    node.setProcessChannelMode(QProcess::MergedChannels);
    node.setWorkingDirectory(peerDir);
    const QStringList command = LabNetwork::execIn(
        m_peerHost, QStringLiteral("node"),
        {peerDir + "/node-peer.js", driverAddress(), QString::number(sessionPort), "1000"});
    QSignalSpy finished(&node, &QProcess::finished);
    node.start(command.first(), command.mid(1));
    // Waits in the event loop, so that our own peer keeps the session alive meanwhile.
    QVERIFY(finished.wait(30000));
    const QString output = QString::fromLocal8Bit(node.readAll());
    QVERIFY2(node.exitCode() == 0 && output.contains("echoed"), qPrintable(output));
}

void tst_NetworkMidiLab::driverSaysGoodbyeWhenItEnds()
{
    QVERIFY(m_peer);
    stopDriver();
    QTRY_VERIFY(m_peer->goodbyesReceived > 0);

    // The numbers stay with the port names, and --list shows them.
    QProcess list;
    list.start(LabNetwork::binaryDir() + "/app/kvnet-driver", {"--list", "0"});
    QVERIFY(list.waitForFinished(10000));
    const QStringList lines = QString::fromLocal8Bit(list.readAllStandardOutput()).split('\n');
    QVERIFY(lines.contains("Network MIDI KDX4410 Automation: UDP 5004/5005"));
    QVERIFY(lines.contains("Network MIDI KDX4410 Control Surface: UDP 5006/5007"));
}

void tst_NetworkMidiLab::foreignSubnetJoinsOnceAllowed()
{
    {
        QSettings settings(m_config.filePath("Tessaly/KvNet Driver.conf"), QSettings::IniFormat);
        settings.setValue("Network MIDI/allowedSubnets", "10.83.9.0/24");
    }
    QVERIFY(startDriver(true));
    QTRY_VERIFY(driverPrinted("Network MIDI KDX4410 Control Surface: UDP 5006/5007"));
    RtpMidiTestPeer stranger(QStringLiteral("stranger"), 0x77777777);
    QVERIFY(stranger.bind(m_foreignHost, QHostAddress(QString::fromLatin1(foreignAddress))));
    QCOMPARE(stranger.invite(QHostAddress(driverAddress()), sessionPort),
             AppleMidiCommand::Type::Accepted);
    stranger.sendMidi({note(66)});
    QTRY_COMPARE(stranger.received, QList {note(66)});
    stopDriver();
}

QTEST_GUILESS_MAIN(tst_NetworkMidiLab)
#include "tst_NetworkMidiLab.moc"
