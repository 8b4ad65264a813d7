#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tessaly {

// The texts shown for a console's maker, model and status. Built once, translated, after the
// application object exists; a lookup outside a table gives an empty text.
class kvNetDisplayNames {
public:
    static const kvNetDisplayNames &instance();

    QString manufacturerName(int manufacturerId) const;
    QString modelName(int manufacturerId, int deviceId) const;
    QString statusName(int status) const;

    const QStringList &manufacturerNames() const { return m_manufacturerNames; }
    const QList<QStringList> &modelNames() const { return m_modelNames; }
    const QStringList &statusNames() const { return m_statusNames; }

private:
    kvNetDisplayNames();

    QStringList m_manufacturerNames;
    QList<QStringList> m_modelNames;
    QStringList m_statusNames;
};

} // namespace tessaly
