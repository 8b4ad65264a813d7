// Time of a full ISP run of the large fixture against the simulated boot loader over
// loopback, as a ratio to the pacing floor (20 ms per UU line, 1 ms per checksum line).
#include "IntHex.h"
#include "IspTarget.h"
#include "LPC23xxFWUpdateWin.h"
#include "LabNetwork.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <cstdio>

using namespace tessaly;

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
    IspTarget target;
    if (!target.server().listen(QHostAddress::LocalHost, 0))
        return 1;

    LPC23xxFWUpdateWin updater;
    bool completed = false;
    bool finished = false;
    QObject::connect(&updater, &LPC23xxFWUpdate::complete, &app, [&completed] { completed = true; });
    QObject::connect(&updater, &QThread::finished, &app, [&finished] { finished = true; });
    updater.setHexFile(&image);
    updater.setTarget(QStringLiteral("127.0.0.1"), target.server().serverPort());

    QElapsedTimer timer;
    timer.start();
    updater.start();
    if (!QTest::qWaitFor([&finished] { return finished; }, 600000)) {
        std::printf("the run did not end within 10 minutes\n");
        return 1;
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;

    const IspStatistics &stats = target.server().statistics();
    const double floor = stats.uuLines * 0.020 + stats.checksumLines * 0.001;
    std::printf("ISP run of %s: %s in %.2f s; %d UU lines, %d checksum lines; pacing floor %.2f s; "
                "ratio %.3f\n",
                qPrintable(file), completed ? "completed" : "FAILED", seconds, stats.uuLines,
                stats.checksumLines, floor, seconds / floor);
    return completed ? 0 : 1;
}
