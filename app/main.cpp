#include "Brindle.h"
#include "ConsoleModelFactory.h"

#include <QApplication>
#include <QPointer>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tessaly"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("tessaly.example"));
    QCoreApplication::setApplicationName(QStringLiteral("KvNet Driver"));
    QGuiApplication::setDesktopFileName(QStringLiteral("kvnet-driver"));

    QPointer<Brindle> window = new Brindle(tessaly::createConsoleModel);
    window->show();
    const int result = application.exec();
    // However the loop ended, the manager must still save the connected consoles and say
    // goodbye to each of them.
    delete window;
    return result;
}
