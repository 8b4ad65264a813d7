// The driver's network MIDI sessions announced over DNS-SD: the real program, headless, bridging
// a simulated console, with an Avahi daemon and system bus of the test's own in the lab.
#include "LabDnsSd.h"
#include "LabLan.h"
#include "LabNetwork.h"
#include "RtpMidiTestPeer.h"
#include "SimulatorProcess.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>

using namespace tessaly;
using namespace tessaly::test;

namespace {
constexpr int subnet = 84;
const char serial[] = "NM00000002";
constexpr int announceTimeoutMs = 15000;
const QStringList portNames {"KDX4410 Control Surface", "KDX4410 Automation"};

QList<LabDnsSd::Service> sorted(QList<LabDnsSd::Service> services)
{
    std::sort(services.begin(), services.end(),
              [](const auto &a, const auto &b) { return a.name < b.name; });
    return services;
}

QString describe(const std::optional<QList<LabDnsSd::Service>> &services)
{
    if (!services)
        return QStringLiteral("no daemon answered");
    QStringList lines;
    for (const LabDnsSd::Service &service : *services)
        lines << QStringLiteral("%1 at %2:%3").arg(service.name, service.address).arg(service.port);
    return QStringLiteral("announced: [%1]").arg(lines.join(QStringLiteral(", ")));
}
} // namespace

class tst_NetworkMidiDnsSd : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void announcedWhileTheDaemonRuns();
    void announcedAgainAfterTheDaemonRestarts();
    void withdrawnWhenTheDriverQuits();
    void namesHeldElsewhereGetAlternatives();
    void sessionsWorkUntilADaemonStarts();
    void withdrawnWhenThePortsClose();

private:
    bool startDriver();
    // Ends the driver as a user would; true when it ended cleanly (a sanitizer's report fails it).
    bool stopDriver();
    // Each open session as the driver printed it, at the driver's address.
    QList<LabDnsSd::Service> openSessions() const;
    // Waits until the daemon announces exactly these sessions; each look takes a while, so
    // the wait is on the clock rather than QTRY's count of steps.
    bool waitUntilAnnounced(const QList<LabDnsSd::Service> &expected);
    bool setConsoleSerial(const QString &serialNumber);

    std::unique_ptr<LabLan> m_lan;
    std::unique_ptr<LabDnsSd> m_dnsSd;
    std::unique_ptr<SimulatorProcess> m_console;
    QString m_peerHost;
    QTemporaryDir m_config;
    std::unique_ptr<QProcess> m_driver;
    QString m_driverOutput;
    QString m_lastBrowse;
};

void tst_NetworkMidiDnsSd::initTestCase()
{
    if (!LabNetwork::insideLabSession())
        QSKIP(qPrintable(LabNetwork::skipReason()));
    if (const QString missing = LabDnsSd::missingPrograms(); !missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("not installed: %1 (scripts/install-deps.sh installs them)")
                             .arg(missing)));
    m_lan = std::make_unique<LabLan>(subnet);
    QVERIFY(m_lan->create());
    const QString consoleHost = m_lan->addHost(QStringLiteral("dsconsole"), 100);
    m_peerHost = m_lan->addHost(QStringLiteral("dspeer"), 20);
    QVERIFY(!consoleHost.isEmpty() && !m_peerHost.isEmpty());

    m_dnsSd = std::make_unique<LabDnsSd>(m_lan->bridge(), QStringLiteral("kvlab-driver"));
    QVERIFY(m_dnsSd->startBus());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_dnsSd->busAddress().toLocal8Bit());

    m_console = std::make_unique<SimulatorProcess>(consoleHost);
    QVERIFY(m_console->start({"--model", "KDX4410", "--serial", serial}));

    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
    QSettings settings(m_config.filePath("Tessaly/KvNet Driver.conf"), QSettings::IniFormat);
    settings.setValue("Network MIDI/basePort", 5004);
}

void tst_NetworkMidiDnsSd::cleanupTestCase()
{
    stopDriver();
    if (m_console)
        m_console->stop();
    m_dnsSd.reset();
}

bool tst_NetworkMidiDnsSd::startDriver()
{
    m_driver = std::make_unique<QProcess>();
    m_driverOutput.clear();
    connect(m_driver.get(), &QProcess::readyReadStandardOutput, this, [this] {
        m_driverOutput += QString::fromLocal8Bit(m_driver->readAllStandardOutput());
    });
    m_driver->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_driver->start(LabNetwork::binaryDir() + "/app/kvnet-driver",
                    {"--headless", "--connect", serial, "--network-midi"});
    if (!m_driver->waitForStarted())
        return false;
    return QTest::qWaitFor([&] { return openSessions().size() == portNames.size(); }, 15000);
}

bool tst_NetworkMidiDnsSd::stopDriver()
{
    if (!m_driver)
        return false;
    m_driver->terminate();
    const bool clean = m_driver->waitForFinished(10000)
        && m_driver->exitStatus() == QProcess::NormalExit && m_driver->exitCode() == 0;
    m_driver.reset();
    return clean;
}

QList<LabDnsSd::Service> tst_NetworkMidiDnsSd::openSessions() const
{
    static const QRegularExpression sessionLine(QStringLiteral("^Network MIDI (.+): UDP (\\d+)/"),
                                                QRegularExpression::MultilineOption);
    QList<LabDnsSd::Service> sessions;
    for (auto match = sessionLine.globalMatch(m_driverOutput); match.hasNext();) {
        const QRegularExpressionMatch line = match.next();
        const LabDnsSd::Service session {line.captured(1), m_lan->driverAddress(),
                                         quint16(line.captured(2).toUInt())};
        if (!sessions.contains(session))
            sessions.append(session);
    }
    return sorted(sessions);
}

bool tst_NetworkMidiDnsSd::waitUntilAnnounced(const QList<LabDnsSd::Service> &expected)
{
    return QTest::qWaitFor(
        [&] {
            const auto announced = m_dnsSd->browse();
            m_lastBrowse = describe(announced);
            return announced && sorted(*announced) == sorted(expected);
        },
        announceTimeoutMs);
}

// The console identifies itself again under another serial number: the driver drops a
// connected console that changed.
bool tst_NetworkMidiDnsSd::setConsoleSerial(const QString &serialNumber)
{
    return m_console->command(QStringLiteral("identity serial=") + serialNumber).ok
        && m_console->command(QStringLiteral("announce reply")).ok;
}

void tst_NetworkMidiDnsSd::announcedWhileTheDaemonRuns()
{
    QVERIFY2(m_dnsSd->startDaemon(), qPrintable(m_dnsSd->daemonLog()));
    QVERIFY(startDriver());
    const QList<LabDnsSd::Service> sessions = openSessions();
    QStringList names;
    for (const LabDnsSd::Service &session : sessions)
        names << session.name;
    QCOMPARE(names, QStringList({"KDX4410 Automation", "KDX4410 Control Surface"}));
    QVERIFY2(waitUntilAnnounced(sessions), qPrintable(m_lastBrowse));
}

void tst_NetworkMidiDnsSd::announcedAgainAfterTheDaemonRestarts()
{
    QVERIFY(m_driver);
    m_dnsSd->stopDaemon();
    QVERIFY2(m_dnsSd->startDaemon(), qPrintable(m_dnsSd->daemonLog()));
    QVERIFY2(waitUntilAnnounced(openSessions()), qPrintable(m_lastBrowse));
}

void tst_NetworkMidiDnsSd::withdrawnWhenTheDriverQuits()
{
    QVERIFY(stopDriver());
    QVERIFY2(waitUntilAnnounced({}), qPrintable(m_lastBrowse));
}

// A program on this computer holds one session's name, another host on the LAN the other's:
// the driver announces both under the next free name, "NAME #2".
void tst_NetworkMidiDnsSd::namesHeldElsewhereGetAlternatives()
{
    LabDnsSd peerDnsSd(QStringLiteral("eth0"), QStringLiteral("kvlab-peer"), m_peerHost);
    QVERIFY(peerDnsSd.startBus());
    QVERIFY2(peerDnsSd.startDaemon(), qPrintable(peerDnsSd.daemonLog()));
    const auto onThePeer = peerDnsSd.publish(QStringLiteral("KDX4410 Automation"), 9);
    const auto onThisComputer = m_dnsSd->publish(QStringLiteral("KDX4410 Control Surface"), 9);
    QVERIFY(onThePeer && onThisComputer);

    QVERIFY(startDriver());
    QList<LabDnsSd::Service> expected {{"KDX4410 Automation", m_lan->address(20), 9},
                                       {"KDX4410 Control Surface", m_lan->driverAddress(), 9}};
    for (LabDnsSd::Service session : openSessions()) {
        session.name += QStringLiteral(" #2");
        expected << session;
    }
    QVERIFY2(waitUntilAnnounced(expected), qPrintable(m_lastBrowse));
    QVERIFY(stopDriver());
    for (QProcess *publisher : {onThePeer.get(), onThisComputer.get()}) {
        publisher->terminate();
        publisher->waitForFinished();
    }
}

// With a system bus but no Avahi daemon the sessions open and peers join by address; a daemon
// that starts later gets them announced.
void tst_NetworkMidiDnsSd::sessionsWorkUntilADaemonStarts()
{
    m_dnsSd->stopDaemon();
    QVERIFY(startDriver());
    const QList<LabDnsSd::Service> sessions = openSessions();
    RtpMidiTestPeer peer(QStringLiteral("by address"), 0x66666666);
    QVERIFY(peer.bind(m_peerHost, QHostAddress(m_lan->address(20))));
    for (const LabDnsSd::Service &session : sessions)
        QCOMPARE(peer.invite(QHostAddress(session.address), session.port),
                 AppleMidiCommand::Type::Accepted);

    QVERIFY2(m_dnsSd->startDaemon(), qPrintable(m_dnsSd->daemonLog()));
    QVERIFY2(waitUntilAnnounced(sessions), qPrintable(m_lastBrowse));
}

void tst_NetworkMidiDnsSd::withdrawnWhenThePortsClose()
{
    QVERIFY(m_driver);
    QVERIFY(waitUntilAnnounced(openSessions()));
    m_console->clearEvents();
    QVERIFY(setConsoleSerial(QStringLiteral("NM99999999")));
    QVERIFY(m_console->waitForEvents(QStringLiteral("rx disconnectRequest")));
    QVERIFY2(waitUntilAnnounced({}), qPrintable(m_lastBrowse));
}

QTEST_GUILESS_MAIN(tst_NetworkMidiDnsSd)
#include "tst_NetworkMidiDnsSd.moc"
