#include "Brindle.h"
#include "ConsoleModelFactory.h"
#include "DriverOptions.h"
#include "HeadlessDriver.h"
#include "NetworkMidiService.h"
#include "TerminationSignals.h"
#include "virtualMIDI.h"

#include <QApplication>
#include <QPointer>
#include <QSettings>
#include <QTextStream>
#include <QTimer>
#include <cstdio>

using tessaly::DriverOptions;

namespace {
constexpr int badUsageStatus = 2;

QStringList argumentsOf(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

void setApplicationIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Tessaly"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("tessaly.example"));
    QCoreApplication::setApplicationName(QStringLiteral("KvNet Driver"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION));
}

// Whether the ports the DAW reads get a JACK client of their own, so that what a console
// sends back reaches the DAW a cycle sooner (their full names then start with that client's).
void applyJackSettings()
{
    tessaly::virtualMIDISetSeparateCaptureClient(
        QSettings().value(QStringLiteral("JACK/separateCaptureClient"), false).toBool());
}

int runWindow(int argc, char *argv[])
{
    QApplication application(argc, argv);
    setApplicationIdentity();
    applyJackSettings();
    QGuiApplication::setDesktopFileName(QStringLiteral("kvnet-driver"));

    tessaly::NetworkMidiService networkMidi;
    QPointer<Brindle> window = new Brindle(networkMidi.sharingPorts(tessaly::createConsoleModel));
    window->setNetworkMidi(&networkMidi);
    tessaly::TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &tessaly::TerminationSignals::received, window,
                     &Brindle::quitHandler);
    window->show();
    const int result = application.exec();
    // However the loop ended, the manager must still save the connected consoles and say
    // goodbye to each of them.
    delete window;
    return result;
}

int runHeadless(int argc, char *argv[], const DriverOptions &options)
{
    QCoreApplication application(argc, argv);
    setApplicationIdentity();
    applyJackSettings();
    QTextStream out(stdout);
    QTextStream err(stderr);
    tessaly::NetworkMidiService networkMidi(options.networkMidi);
    QObject::connect(&networkMidi, &tessaly::NetworkMidiService::sessionOpened, &application,
                     [&out](const QString &line) { out << "Network MIDI " << line << Qt::endl; });
    QObject::connect(&networkMidi, &tessaly::NetworkMidiService::error, &application,
                     [&err](const QString &message) { err << message << Qt::endl; });
    tessaly::HeadlessDriver driver(networkMidi.sharingPorts(tessaly::createConsoleModel), out, err);
    tessaly::TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &tessaly::TerminationSignals::received, &application,
                     [&driver] {
                         driver.stop();
                         QCoreApplication::exit(0);
                     });
    if (options.mode == DriverOptions::Mode::List) {
        driver.startListing();
        QTimer::singleShot(options.listSeconds * 1000, &application, [&driver, &out] {
            for (const QString &line : driver.consoleLines())
                out << line << Qt::endl;
            for (const QString &line : tessaly::NetworkMidiService::rememberedLines())
                out << "Network MIDI " << line << Qt::endl;
            driver.stop();
            QCoreApplication::exit(0);
        });
    } else {
        driver.start(options.connectSerials);
    }
    return application.exec();
}
} // namespace

int main(int argc, char *argv[])
{
    const DriverOptions options = DriverOptions::parse(argumentsOf(argc, argv));
    switch (options.mode) {
    case DriverOptions::Mode::Help:
        std::fputs(qPrintable(DriverOptions::usage()), stdout);
        return 0;
    case DriverOptions::Mode::Version:
        std::printf("kvnet-driver %s\n", PROJECT_VERSION);
        return 0;
    case DriverOptions::Mode::Invalid:
        std::fprintf(stderr, "kvnet-driver: %s\nTry \"kvnet-driver --help\".\n",
                     qPrintable(options.error));
        return badUsageStatus;
    case DriverOptions::Mode::Window:
        return runWindow(argc, argv);
    case DriverOptions::Mode::Headless:
    case DriverOptions::Mode::List:
        return runHeadless(argc, argv, options);
    }
    return 0;
}
