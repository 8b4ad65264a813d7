#include "MessageBoxCloser.h"

#include "LabNetwork.h"

#include <QApplication>
#include <QDir>
#include <QTest>

namespace tessaly::test {

MessageBoxCloser::MessageBoxCloser(QString screenshotName)
    : m_screenshotName(std::move(screenshotName))
{
    connect(&m_timer, &QTimer::timeout, this, &MessageBoxCloser::closeActiveBox);
    m_timer.start(10);
}

QStringList MessageBoxCloser::texts() const
{
    QStringList texts;
    for (const ShownBox &box : m_shown)
        texts << box.text;
    return texts;
}

void MessageBoxCloser::closeActiveBox()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box)
        return;
    m_shown.append({box->windowTitle(), box->text(), box->icon()});
    if (!m_screenshotName.isEmpty())
        saveScreenshot(box, QStringLiteral("%1-box%2").arg(m_screenshotName).arg(m_shown.size()));
    box->accept();
}

void saveScreenshot(QWidget *widget, const QString &name)
{
    const QString dir = LabNetwork::binaryDir() + QStringLiteral("/artifacts/firmware-ui");
    QDir().mkpath(dir);
    const QString file = QStringLiteral("%1/%2.png").arg(dir, name);
    if (!widget->grab().save(file))
        qWarning("could not save %s", qPrintable(file));
}

char *toString(const ShownBox &box)
{
    return QTest::toString(
        QStringLiteral("[%1] %2 / %3").arg(int(box.icon)).arg(box.title, box.text));
}

} // namespace tessaly::test
