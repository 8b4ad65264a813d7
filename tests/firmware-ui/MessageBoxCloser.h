#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

namespace tessaly::test {

struct ShownBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;

    bool operator==(const ShownBox &other) const
    {
        return title == other.title && text == other.text && icon == other.icon;
    }
};

// Message boxes are modal and run their own event loop; this records and accepts each one as
// it becomes the active modal widget, for as long as the object lives.
class MessageBoxCloser : public QObject {
    Q_OBJECT

public:
    // With a screenshot name, each box is also saved as an artifact before it is closed.
    explicit MessageBoxCloser(QString screenshotName = {});

    const QList<ShownBox> &shown() const { return m_shown; }
    QStringList texts() const;
    void clear() { m_shown.clear(); }

private:
    void closeActiveBox();

    QTimer m_timer;
    QList<ShownBox> m_shown;
    QString m_screenshotName;
};

char *toString(const ShownBox &box);

// Saves a picture of the widget under the build directory's artifacts (never committed).
void saveScreenshot(QWidget *widget, const QString &name);

} // namespace tessaly::test
