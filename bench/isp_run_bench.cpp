// Time of a full ISP run of the large fixture against the simulated boot loader over
// loopback, as a ratio to the pacing floor (20 ms per UU line, 1 ms per checksum line), with
// where the time beyond the floor went: sleeping longer than asked, waiting for replies, and
// the rest (encoding, sends).
//
// The boot loader runs in a thread of its own with an event loop that waits for its socket,
// as it does in the simulator program; a loop that polled would add its polling period to
// every reply and measure itself rather than the updater.
#include "BenchReport.h"
#include "IntHex.h"
#include "IspTarget.h"
#include "LPC23xxFWUpdateWin.h"
#include "LabNetwork.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>
#include <memory>

using namespace tessaly;

namespace {
struct Breakdown
{
    qint64 pauseNominalNs = 0;
    qint64 pauseActualNs = 0;
    qint64 replyWaitNs = 0;
    int replies = 0;
};

// The real TCP link, timing the two places a run waits: the pacing sleeps and the replies.
class TimedUpdater : public LPC23xxFWUpdateWin
{
public:
    const Breakdown &breakdown() const { return m_breakdown; }

protected:
    bool receiveLine(QByteArray &reply) override
    {
        QElapsedTimer timer;
        timer.start();
        const bool received = LPC23xxFWUpdateWin::receiveLine(reply);
        m_breakdown.replyWaitNs += timer.nsecsElapsed();
        ++m_breakdown.replies;
        return received;
    }

    void pause(std::chrono::milliseconds duration) override
    {
        QElapsedTimer timer;
        timer.start();
        LPC23xxFWUpdateWin::pause(duration);
        m_breakdown.pauseActualNs += timer.nsecsElapsed();
        m_breakdown.pauseNominalNs += std::chrono::nanoseconds(duration).count();
    }

private:
    Breakdown m_breakdown;
};

double seconds(qint64 ns)
{
    return double(ns) / 1e9;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (!test::LabNetwork::insideLabSession()) {
        std::printf("skipped: %s\n", qPrintable(test::LabNetwork::skipReason()));
        return 0;
    }
    const QString file = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                  : test::LabNetwork::sourceDir() + QStringLiteral("/tests/firmware/fixtures/large.hex");
    IntHex image(file);

    // Made, served and destroyed in its own thread.
    QThread targetThread;
    QObject inTargetThread;
    inTargetThread.moveToThread(&targetThread);
    targetThread.start();
    std::unique_ptr<IspTarget> target;
    IspStatistics stats;
    quint16 port = 0;
    QMetaObject::invokeMethod(
        &inTargetThread,
        [&target, &port] {
            target = std::make_unique<IspTarget>();
            if (target->server().listen(QHostAddress::LocalHost, 0))
                port = target->server().serverPort();
        },
        Qt::BlockingQueuedConnection);
    TimedUpdater updater;
    bool completed = false;
    QObject::connect(&updater, &LPC23xxFWUpdate::complete, &app, [&completed] { completed = true; });
    QObject::connect(&updater, &QThread::finished, &app, &QCoreApplication::quit);
    updater.setHexFile(&image);
    updater.setTarget(QStringLiteral("127.0.0.1"), port);

    QElapsedTimer timer;
    timer.start();
    updater.start();
    app.exec();
    const qint64 elapsedNs = timer.nsecsElapsed();
    QMetaObject::invokeMethod(
        &inTargetThread,
        [&target, &stats] {
            stats = target->server().statistics();
            target.reset();
        },
        Qt::BlockingQueuedConnection);
    targetThread.quit();
    targetThread.wait();

    const double floor = stats.uuLines * 0.020 + stats.checksumLines * 0.001;
    const Breakdown &b = updater.breakdown();
    const double oversleep = seconds(b.pauseActualNs - b.pauseNominalNs);
    const double replyWait = seconds(b.replyWaitNs);
    const double rest = seconds(elapsedNs) - seconds(b.pauseActualNs) - replyWait;
    std::printf("ISP run of %s: %s; %d UU lines, %d checksum lines, %d replies\n",
                qPrintable(file), completed ? "completed" : "FAILED", stats.uuLines,
                stats.checksumLines, b.replies);
    std::printf("beyond the floor: sleeps overran %.3f s, replies took %.3f s (%.2f ms each), "
                "the rest %.3f s\n",
                oversleep, replyWait, b.replies ? replyWait * 1000 / b.replies : 0.0, rest);
    // The machine's share: how much longer than asked its sleeps took in this run. What is left
    // beyond the sleeps as slept is the updater's own.
    const double ratio = seconds(elapsedNs) / floor;
    const double sleptRatio = seconds(elapsedNs) / (floor + oversleep);
    BenchReport report;
    report.add({QStringLiteral("ISP run, large fixture (%1 UU lines)").arg(stats.uuLines),
                QStringLiteral("%1 s").arg(seconds(elapsedNs), 0, 'f', 2),
                QStringLiteral("pacing floor %1 s").arg(floor, 0, 'f', 2), BenchReport::ratio(ratio),
                QStringLiteral("<= 1.05"), completed && ratio <= 1.05});
    report.add({QStringLiteral("ISP run against its sleeps as slept"),
                QStringLiteral("%1 s").arg(seconds(elapsedNs), 0, 'f', 2),
                QStringLiteral("floor + oversleep %1 s").arg(floor + oversleep, 0, 'f', 2),
                BenchReport::ratio(sleptRatio), QStringLiteral("<= 1.05"), completed && sleptRatio <= 1.05});
    report.print();
    return completed ? 0 : 1;
}
