// Who may join a network MIDI session, by the setting's texts, against a fixed set of this
// computer's subnets: 192.168.83.1/24 and 172.20.0.7/16.
#include "PeerAddressFilter.h"

#include <QTest>

using namespace tessaly;

namespace {
QList<PeerAddressFilter::Subnet> localSubnets()
{
    return {{QHostAddress(QStringLiteral("192.168.83.1")), 24},
            {QHostAddress(QStringLiteral("172.20.0.7")), 16}};
}

const QString local = QStringLiteral("192.168.83.20");
const QString foreign = QStringLiteral("10.83.9.5");
} // namespace

class tst_PeerAddressFilter : public QObject {
    Q_OBJECT

private slots:
    void allows_data();
    void allows();
    void interfaceSubnetsHoldLoopback();
};

void tst_PeerAddressFilter::allows_data()
{
    QTest::addColumn<QStringList>("setting");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<bool>("allowed");

    const QStringList unset;
    QTest::newRow("unset: own subnet") << unset << local << true;
    QTest::newRow("unset: own second subnet") << unset << "172.20.254.1" << true;
    QTest::newRow("unset: foreign subnet") << unset << foreign << false;
    QTest::newRow("unset: next to own /24") << unset << "192.168.84.20" << false;
    QTest::newRow("unset: loopback") << unset << "127.0.0.1" << true;
    QTest::newRow("unset: own, IPv4-mapped") << unset << "::ffff:192.168.83.20" << true;
    QTest::newRow("unset: foreign, IPv4-mapped") << unset << "::ffff:10.83.9.5" << false;

    const QStringList foreign24 {"10.83.9.0/24"};
    QTest::newRow("/24 listed: its peer") << foreign24 << foreign << true;
    QTest::newRow("/24 listed: its last address") << foreign24 << "10.83.9.255" << true;
    QTest::newRow("/24 listed: just past it") << foreign24 << "10.83.10.0" << false;
    QTest::newRow("/24 listed: just before it") << foreign24 << "10.83.8.255" << false;
    QTest::newRow("/24 listed: own subnet still") << foreign24 << local << true;
    QTest::newRow("/24 listed: IPv4-mapped peer") << foreign24 << "::ffff:10.83.9.5" << true;
    QTest::newRow("host bits set: masked") << QStringList {"10.83.9.77/24"} << foreign << true;
    QTest::newRow("netmask form") << QStringList {"10.0.0.0/255.0.0.0"} << foreign << true;
    QTest::newRow("/8") << QStringList {"10.0.0.0/8"} << "10.200.1.1" << true;
    QTest::newRow("/32: the host") << QStringList {"10.83.9.5/32"} << foreign << true;
    QTest::newRow("/32: its neighbour") << QStringList {"10.83.9.5/32"} << "10.83.9.4" << false;
    QTest::newRow("lone address: the host") << QStringList {foreign} << foreign << true;
    QTest::newRow("lone address: its neighbour") << QStringList {foreign} << "10.83.9.6" << false;
    QTest::newRow("/31: upper") << QStringList {"10.83.9.4/31"} << foreign << true;
    QTest::newRow("/31: next pair") << QStringList {"10.83.9.4/31"} << "10.83.9.6" << false;
    QTest::newRow("/0") << QStringList {"0.0.0.0/0"} << "203.0.113.9" << true;
    QTest::newRow("any") << QStringList {"any"} << "203.0.113.9" << true;
    QTest::newRow("Any, spaced") << QStringList {" Any "} << "203.0.113.9" << true;
    QTest::newRow("two in one text, comma")
        << QStringList {"172.16.0.0/12,10.83.9.0/24"} << foreign << true;
    QTest::newRow("two in one text, space")
        << QStringList {"172.16.0.0/12 10.83.9.0/24"} << foreign << true;
    QTest::newRow("malformed next to a good one")
        << QStringList {"garbage", "10.83.9.0/33", "10.83.9.0/24"} << foreign << true;

    const QStringList malformed {"10.83.9.0/33",  "10.83.9.0/-1",
                                 "10.83.9.0/",    "/24",
                                 "10.83.9.0/24x", "10.83.9.0/255.0.255.0",
                                 "300.83.9.0/24", "10",
                                 "10.83",         "10.83.9",
                                 "anything",      "",
                                 "anyone"};
    for (const QString &text : malformed) {
        const QByteArray row = "malformed \"" + text.toUtf8() + "\"";
        QTest::newRow(row + ": foreign refused") << QStringList {text} << foreign << false;
        QTest::newRow(row + ": own allowed") << QStringList {text} << local << true;
    }
}

void tst_PeerAddressFilter::allows()
{
    QFETCH(QStringList, setting);
    QFETCH(QString, peer);
    QFETCH(bool, allowed);
    const PeerAddressFilter filter(setting, localSubnets);
    QCOMPARE(filter.allows(QHostAddress(peer)), allowed);
}

// The lookup the driver uses by default sees at least loopback's own entry.
void tst_PeerAddressFilter::interfaceSubnetsHoldLoopback()
{
    const auto subnets = PeerAddressFilter::interfaceSubnets();
    const bool hasLoopback = std::any_of(subnets.begin(), subnets.end(), [](const auto &subnet) {
        return subnet.first == QHostAddress(QHostAddress::LocalHost) && subnet.second == 8;
    });
    QVERIFY(hasLoopback);
}

QTEST_GUILESS_MAIN(tst_PeerAddressFilter)
#include "tst_PeerAddressFilter.moc"
