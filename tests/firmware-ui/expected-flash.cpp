// expected-flash FILE.hex OUT: writes what the simulated boot loader's flash must hold after
// programming FILE.hex, for scripts that compare it with a flash dump.
#include "FirmwareFixtures.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: expected-flash FILE.hex OUT\n");
        return 2;
    }
    const QByteArray flash = tessaly::test::expectedFlash(arguments[1]);
    QFile out(arguments[2]);
    if (!out.open(QIODevice::WriteOnly) || out.write(flash) != flash.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(arguments[2]));
        return 1;
    }
    return 0;
}
