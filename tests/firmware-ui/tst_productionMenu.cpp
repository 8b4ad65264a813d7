// A console's production submenu: what it adds to and removes from a menu, the dialogs its
// actions open and how they are wired to the model, and the submenus following the manager's
// connected consoles.
#include "FakePortConsoles.h"
#include "MACAddressDialog.h"
#include "MessageBoxCloser.h"
#include "ModelFixture.h"
#include "ProductionMenu.h"
#include "ProductionMenus.h"
#include "kvNet.h"
#include "serialNumberDialog.h"

#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

using namespace tessaly;
using namespace tessaly::test;

namespace {
QStringList actionTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts << action->text();
    return texts;
}

QMenu *submenu(const QMenu *menu, const QString &title)
{
    for (QAction *action : menu->actions()) {
        if (action->menu() && action->text() == title)
            return action->menu();
    }
    return nullptr;
}

QAction *action(const QMenu *menu, const QString &text)
{
    for (QAction *candidate : menu->actions()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

QList<QDialog *> openDialogs(const QByteArray &className)
{
    QList<QDialog *> dialogs;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<QDialog *>(widget);
        if (dialog && dialog->isVisible() && dialog->inherits(className.constData()))
            dialogs << dialog;
    }
    return dialogs;
}

QPushButton *button(QWidget *dialog, const QString &text)
{
    for (QPushButton *candidate : dialog->findChildren<QPushButton *>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

QByteArray acknowledgement(quint8 command, quint8 status)
{
    return SentMessages::hostMessage(kvNetClass::network, command, QByteArray(1, char(status)));
}

QByteArray identifyReply()
{
    QByteArray bytes = QByteArray::fromHex("80001580800000000101");
    bytes.append(QByteArray("SN4410").leftJustified(11, '\0'));
    return bytes;
}

constexpr quint32 consoleAddress = 0xC0A80064; // 192.168.0.100, never sent to: no transport
} // namespace

Q_DECLARE_METATYPE(tessaly::test::ShownBox)

class tst_productionMenu : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void addAndRemove_data();
    void addAndRemove();
    void dialogTalksThroughModel_data();
    void dialogTalksThroughModel();
    void managerInstallsMenuWhileConnected_data();
    void managerInstallsMenuWhileConnected();
};

void tst_productionMenu::cleanup()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QDialog *>(widget))
            delete widget;
    }
    QSettings().remove(QStringLiteral("Production"));
}

void tst_productionMenu::addAndRemove_data()
{
    QTest::addColumn<quint16>("manufacturerId");
    QTest::addColumn<quint16>("deviceId");
    QTest::addColumn<QString>("title");
    QTest::newRow("KDX4410") << quint16(0) << quint16(1) << "KDX4410";
    QTest::newRow("KDX6620MLT") << quint16(0) << quint16(2) << "KDX6620-MLT";
    QTest::newRow("KDX5512") << quint16(0) << quint16(4) << "KDX5512";
    QTest::newRow("Compass4410") << quint16(1) << quint16(1) << "Compass 4410";
}

void tst_productionMenu::addAndRemove()
{
    QFETCH(quint16, manufacturerId);
    QFETCH(quint16, deviceId);
    QFETCH(QString, title);
    ModelFixture fixture(manufacturerId, deviceId);
    QMenu utilities;
    utilities.addAction(QStringLiteral("Firmware Update"));

    auto menu = std::make_unique<ProductionMenu>(fixture.model(), &utilities);
    QCOMPARE(actionTexts(&utilities), (QStringList {"Firmware Update", title}));
    const QPointer<QMenu> production = submenu(&utilities, title);
    QVERIFY(production);
    QCOMPARE(actionTexts(production), (QStringList {"Set MAC Address", "Set Serial Number"}));
    for (const QAction *action : production->actions())
        QVERIFY(action->isEnabled());

    menu.reset();
    QVERIFY(!production);
    QCOMPARE(actionTexts(&utilities), QStringList {"Firmware Update"});

    // Added again after a removal.
    menu = std::make_unique<ProductionMenu>(fixture.model(), &utilities);
    QCOMPARE(actionTexts(&utilities), (QStringList {"Firmware Update", title}));
}

void tst_productionMenu::dialogTalksThroughModel_data()
{
    QTest::addColumn<quint16>("manufacturerId");
    QTest::addColumn<quint16>("deviceId");
    QTest::addColumn<QString>("menuTitle");
    QTest::addColumn<QString>("actionText");
    QTest::addColumn<QByteArray>("dialogClass");
    QTest::addColumn<QStringList>("typed"); // into each of the dialog's line edits, in order
    QTest::addColumn<QString>("setButton");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<quint8>("ackCommand");
    QTest::addColumn<quint8>("acceptedStatus"); // any status but zero is an acceptance
    QTest::addColumn<QString>("screenshot");
    QTest::addColumn<ShownBox>("refusedBox");
    QTest::addColumn<ShownBox>("acceptedBox");

    QTest::newRow("MAC address") << quint16(0) << quint16(1) << "KDX4410"
                                 << "Set MAC Address"
                                 << QByteArray(MACAddressDialog::staticMetaObject.className())
                                 << QStringList {"00", "1A", "2B", "3C", "4D", "5E"} << "Set MAC"
                                 << QByteArray::fromHex("80000b8009001a2b3c4d5e")
                                 << quint8(kvNetCommand::macAddressAck) << quint8(1)
                                 << "production-mac"
                                 << ShownBox {"MAC Address not set",
                                              "Failed to set MAC Address.\n Please try again.",
                                              QMessageBox::Critical}
                                 << ShownBox {"MAC Address set",
                                              "MAC Address has been set successfully",
                                              QMessageBox::Information};
    QTest::newRow("serial number")
        << quint16(1) << quint16(1) << "Compass 4410"
        << "Set Serial Number" << QByteArray(serialNumberDialog::staticMetaObject.className())
        << QStringList {"CP44100042"} << "Set"
        << QByteArray::fromHex("8000108008") + "CP44100042" + QByteArray(1, '\0')
        << quint8(kvNetCommand::serialNumberAck) << quint8(7) << "production-serial"
        << ShownBox {"Serial Number not set", "Failed to set Serial Number.\n Please try again.",
                     QMessageBox::Critical}
        << ShownBox {"Serial Number set", "Serial has been set successfully",
                     QMessageBox::Information};
}

// A refusal leaves the dialog open for another attempt; an acceptance closes it.
void tst_productionMenu::dialogTalksThroughModel()
{
    QFETCH(quint16, manufacturerId);
    QFETCH(quint16, deviceId);
    QFETCH(QString, menuTitle);
    QFETCH(QString, actionText);
    QFETCH(QByteArray, dialogClass);
    QFETCH(QStringList, typed);
    QFETCH(QString, setButton);
    QFETCH(QByteArray, sent);
    QFETCH(quint8, ackCommand);
    QFETCH(quint8, acceptedStatus);
    QFETCH(QString, screenshot);
    QFETCH(ShownBox, refusedBox);
    QFETCH(ShownBox, acceptedBox);
    ModelFixture fixture(manufacturerId, deviceId);
    QMenu utilities;
    ProductionMenu menu(fixture.model(), &utilities);
    const QMenu *production = submenu(&utilities, menuTitle);
    QVERIFY(production);
    QAction *opener = action(production, actionText);
    QVERIFY(opener);
    opener->trigger();
    const QList<QDialog *> dialogs = openDialogs(dialogClass);
    QCOMPARE(dialogs.size(), 1);
    const QPointer<QDialog> dialog = dialogs.first();

    const QList<QLineEdit *> edits = dialog->findChildren<QLineEdit *>();
    QCOMPARE(edits.size(), typed.size());
    for (int i = 0; i < edits.size(); ++i)
        QTest::keyClicks(edits[i], typed[i]);
    QTest::mouseClick(button(dialog, setButton), Qt::LeftButton);
    QCOMPARE(fixture.sent().all(), QList<QByteArray> {sent});

    MessageBoxCloser boxes(screenshot);
    fixture.handle(acknowledgement(ackCommand, 0));
    QCOMPARE(boxes.shown(), QList<ShownBox> {refusedBox});
    QTest::qWait(0); // a close or delete the refusal wrongly posted would run here
    QVERIFY(dialog && dialog->isVisible());

    fixture.handle(acknowledgement(ackCommand, acceptedStatus));
    QCOMPARE(boxes.shown(), (QList<ShownBox> {refusedBox, acceptedBox}));
    QTRY_VERIFY(!dialog);
}

void tst_productionMenu::managerInstallsMenuWhileConnected_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::newRow("production enabled") << true;
    QTest::newRow("production off") << false;
}

// Driven through the manager's receive path; the manager is never started, so nothing is sent.
void tst_productionMenu::managerInstallsMenuWhileConnected()
{
    QFETCH(bool, enabled);
    QSettings().setValue(QStringLiteral("Production/enabled"), enabled);
    kvNet manager(consoleModelWithFakePorts);
    QMenu utilities;
    ProductionMenus menus(&manager, &utilities);

    QByteArray identity = identifyReply();
    manager.handleIncomingMessage(kvNetMessage(identity), consoleAddress);
    QCOMPARE(manager.deviceCount(), 1);
    QVERIFY(actionTexts(&utilities).isEmpty());

    manager.connectDevice(0);
    QByteArray accepted = acknowledgement(kvNetCommand::connectReply, 0);
    manager.handleIncomingMessage(kvNetMessage(accepted), consoleAddress);
    QCOMPARE(manager.device(0)->status(), int(Connected));
    QCOMPARE(actionTexts(&utilities), enabled ? QStringList {"KDX4410"} : QStringList());
    const QPointer<QMenu> production = submenu(&utilities, QStringLiteral("KDX4410"));

    // A keep-alive passes through Reconnecting; the submenu a user may have open stays.
    manager.handleIncomingMessage(kvNetMessage(identity), consoleAddress);
    QCOMPARE(manager.device(0)->status(), int(Reconnecting));
    manager.handleIncomingMessage(kvNetMessage(accepted), consoleAddress);
    QCOMPARE(manager.device(0)->status(), int(Connected));
    QCOMPARE(submenu(&utilities, QStringLiteral("KDX4410")), production.data());

    manager.disconnectDevice(0);
    QVERIFY(actionTexts(&utilities).isEmpty());
}

QTEST_MAIN(tst_productionMenu)
#include "tst_productionMenu.moc"
