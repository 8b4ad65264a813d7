#pragma once

#include <QDialog>

class QBoxLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tessaly {

// Shows and edits the stored kvNet UDP port. Modeless; it shows itself when created. The
// running transport is not told of a change.
class preferences : public QDialog {
    Q_OBJECT

public:
    explicit preferences(QWidget *parent = nullptr);
    ~preferences() override;

signals:
    void settingsChanged();

private slots:
    void okButtonPressed();
    void cancelButtonPressed();

private:
    void createNetworkGroup(QBoxLayout *layout);

    QLabel *portLabel = nullptr;
    QLineEdit *portEdit = nullptr;
    QPushButton *closeButton = nullptr;
    QPushButton *applyButton = nullptr;
    QGroupBox *networkGroup = nullptr;
};

} // namespace tessaly
