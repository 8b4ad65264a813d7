#include "JackTestClient.h"
#include "ModelFixture.h"
#include "PrivateJackServer.h"
#include "virtualMIDI.h"

#include <QtTest>

#include <memory>

using namespace tessaly;
using namespace tessaly::test;

namespace {
const QString controlSurface = QStringLiteral("KDX4410 Control Surface");
const QString automation = QStringLiteral("KDX4410 Automation");
constexpr quint8 controlStream = 0;
// Two retry intervals of the driver's watch and the time a server takes to start.
constexpr int serverFollowMs = 8000;

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Distinct notes, so that a lost, doubled or reordered one shows.
QList<QByteArray> notes(int first, int count)
{
    QList<QByteArray> events;
    for (int n = first; n < first + count; ++n)
        events.append(QByteArray(1, char(0x90)) + char(n % 128) + char(1 + (n / 128) % 127));
    return events;
}

QByteArray joined(const QList<QByteArray> &events)
{
    QByteArray all;
    for (const QByteArray &event : events)
        all += event;
    return all;
}

// The ports under the driver's client: the capture ports too unless they have a client of
// their own.
QStringList driverPortNames(bool separateCapture)
{
    QStringList names;
    for (const QString &port : {automation, controlSurface}) {
        if (!separateCapture)
            names << JackTestClient::capturePort(port);
        names << JackTestClient::playbackPort(port);
    }
    return names;
}
} // namespace

// A connected console's ports on a JACK server that starts late, goes away and comes back,
// and changes its period: the model stays connected throughout and its MIDI follows.
class tst_JackServerFollowing : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void portsWaitForTheServerAndOpenWhenItStarts();
    void portsComeBackAfterEachRestart_data();
    void portsComeBackAfterEachRestart();
    void periodChangesLoseNothing();

private:
    void connectModel();
    bool waitForPortsWaiting(bool waiting);
    void verifyPortsAndMidiBothWays(int firstNote);
    // What the model sent to the console on the control-surface stream since the last call.
    QByteArray takeSentMIDI();
    QByteArray sentMIDIOnceComplete(int size);

    std::unique_ptr<PrivateJackServer> m_server;
    std::unique_ptr<ModelFixture> m_fixture;
    std::unique_ptr<JackTestClient> m_daw;
    QString m_captureClient = JackTestClient::driverClient();
};

void tst_JackServerFollowing::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("KVNET_LAB_PREFIX"))
        QSKIP("needs a lab session (scripts/lab-session.sh): it starts JACK servers of its own");
    m_server = std::make_unique<PrivateJackServer>("following");
}

void tst_JackServerFollowing::init()
{
    m_fixture = std::make_unique<ModelFixture>(0, 1, ModelFixture::Ports::driver);
}

void tst_JackServerFollowing::cleanup()
{
    m_daw.reset();
    m_fixture.reset();
    virtualMIDISetSeparateCaptureClient(false);
    m_captureClient = JackTestClient::driverClient();
    QVERIFY(m_server->stop());
}

void tst_JackServerFollowing::connectModel()
{
    m_fixture->model()->connectDevice();
    m_fixture->sent().clear();
}

bool tst_JackServerFollowing::waitForPortsWaiting(bool waiting)
{
    return QTest::qWaitFor([&] { return m_fixture->model()->portsWaitForServer() == waiting; },
                           serverFollowMs);
}

QByteArray tst_JackServerFollowing::takeSentMIDI()
{
    QByteArray midi;
    for (const QByteArray &message : m_fixture->sent().all()) {
        const QByteArray payload = message.mid(6);
        if (message == ModelFixture::wire(ModelFixture::midiMessage(controlStream, 0, payload)))
            midi += payload;
        else
            midi += "<unexpected message>";
    }
    m_fixture->sent().clear();
    return midi;
}

QByteArray tst_JackServerFollowing::sentMIDIOnceComplete(int size)
{
    QByteArray midi;
    (void)QTest::qWaitFor([&] { return (midi += takeSentMIDI()).size() >= size; }, 10000);
    return midi;
}

// A new DAW, as after a restart every client is new: the same four ports with their pretty
// names, and MIDI both ways through the model.
void tst_JackServerFollowing::verifyPortsAndMidiBothWays(int firstNote)
{
    m_daw = std::make_unique<JackTestClient>(QStringLiteral("kvnet-test-daw"));
    QVERIFY(m_daw->isOpen());
    QStringList ports = m_daw->driverPorts();
    ports.sort();
    const bool separateCapture = m_captureClient != JackTestClient::driverClient();
    QCOMPARE(ports, driverPortNames(separateCapture));
    QCOMPARE(m_daw->prettyName(JackTestClient::playbackPort(controlSurface)), controlSurface);
    QCOMPARE(m_daw->prettyName(JackTestClient::capturePort(controlSurface, m_captureClient)),
             controlSurface);
    QVERIFY(m_daw->attach(controlSurface, m_captureClient));

    const QList<QByteArray> toDaw = notes(firstNote, 20);
    m_fixture->handle(ModelFixture::midiMessage(controlStream, 0, joined(toDaw)));
    QCOMPARE(m_daw->receive(int(toDaw.size())), toDaw);

    const QList<QByteArray> fromDaw = notes(firstNote + 20, 20);
    QVERIFY(m_daw->send(fromDaw));
    QCOMPARE(sentMIDIOnceComplete(int(joined(fromDaw).size())), joined(fromDaw));
}

void tst_JackServerFollowing::portsWaitForTheServerAndOpenWhenItStarts()
{
    QSignalSpy errors(m_fixture->model(), &ConsoleModel::midiDriverError);
    connectModel();
    QCOMPARE(m_fixture->model()->status(), int(Connected));
    QVERIFY(m_fixture->model()->portsWaitForServer());

    QVERIFY(m_server->start());
    QVERIFY(waitForPortsWaiting(false));
    verifyPortsAndMidiBothWays(0);
    // One report per port when it had to wait; the watch's tries say nothing.
    QCOMPARE(errors.size(), 2);
    QCOMPARE(m_fixture->model()->status(), int(Connected));
}

void tst_JackServerFollowing::portsComeBackAfterEachRestart_data()
{
    QTest::addColumn<bool>("separateCapture");
    QTest::newRow("one client") << false;
    QTest::newRow("capture ports in a client of their own") << true;
}

void tst_JackServerFollowing::portsComeBackAfterEachRestart()
{
    QFETCH(bool, separateCapture);
    virtualMIDISetSeparateCaptureClient(separateCapture);
    if (separateCapture)
        m_captureClient = QStringLiteral("KvNet Driver Capture");
    QVERIFY(m_server->start());
    QSignalSpy errors(m_fixture->model(), &ConsoleModel::midiDriverError);
    connectModel();
    QVERIFY(!m_fixture->model()->portsWaitForServer());
    verifyPortsAndMidiBothWays(0);

    for (int round = 1; round <= 2; ++round) {
        // A SysEx begun before the server goes: the readers of the next server get it whole.
        QVERIFY(m_daw->receive(0).isEmpty());
        m_fixture->handle(ModelFixture::midiMessage(controlStream, 0, hex("f07e0102")));
        m_daw.reset();
        QVERIFY(m_server->stop());
        QVERIFY(waitForPortsWaiting(true));
        // What the console sends while no server runs has no reader and goes nowhere.
        m_fixture->handle(ModelFixture::midiMessage(controlStream, 0, hex("0304f7903d7f")));

        QVERIFY(m_server->start());
        QVERIFY(waitForPortsWaiting(false));
        m_daw = std::make_unique<JackTestClient>(QStringLiteral("kvnet-test-daw"));
        QVERIFY(m_daw->attach(controlSurface, m_captureClient));
        m_fixture->handle(ModelFixture::midiMessage(controlStream, 0, hex("f07e0506f7803d00")));
        QCOMPARE(m_daw->receive(2), (QList {hex("f07e0506f7"), hex("803d00")}));

        verifyPortsAndMidiBothWays(round * 40);
        QCOMPARE(m_fixture->model()->status(), int(Connected));
        QCOMPARE(takeSentMIDI(), QByteArray());
    }
    QCOMPARE(errors.size(), 0);
}

// Events in flight both ways while the period goes from 256 to 64 and back.
void tst_JackServerFollowing::periodChangesLoseNothing()
{
    QVERIFY(m_server->start(256));
    connectModel();
    m_daw = std::make_unique<JackTestClient>(QStringLiteral("kvnet-test-daw"));
    QVERIFY(m_daw->attach(controlSurface));

    constexpr int burst = 100;
    QList<QByteArray> toDaw;
    QList<QByteArray> fromDaw;
    const auto sendBurst = [&] {
        const QList<QByteArray> down = notes(int(toDaw.size()), burst);
        const QList<QByteArray> up = notes(int(fromDaw.size()) + 5000, burst);
        for (int i = 0; i < burst; i += 10)
            m_fixture->handle(ModelFixture::midiMessage(controlStream, 0, joined(down.mid(i, 10))));
        QVERIFY(m_daw->send(up));
        toDaw += down;
        fromDaw += up;
    };
    for (int period : {64, 256}) {
        sendBurst();
        QCOMPARE(m_server->setPeriod(period), period);
        sendBurst();
    }
    QCOMPARE(m_daw->receive(int(toDaw.size()), 10000), toDaw);
    QCOMPARE(sentMIDIOnceComplete(int(joined(fromDaw).size())), joined(fromDaw));
}

QTEST_MAIN(tst_JackServerFollowing)
#include "tst_JackServerFollowing.moc"
