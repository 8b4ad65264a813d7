#include "ConnectPolicy.h"

namespace tessaly {

ConnectPolicy::ConnectPolicy(Mode mode, quint8 result, int refusals)
    : m_mode(mode), m_result(result), m_refusalsLeft(refusals)
{
}

ConnectPolicy ConnectPolicy::always(quint8 result)
{
    return ConnectPolicy(Mode::Always, result, 0);
}

ConnectPolicy ConnectPolicy::refuseThenAccept(int refusals)
{
    return ConnectPolicy(Mode::RefuseThenAccept, accepted, refusals);
}

ConnectPolicy ConnectPolicy::ignore()
{
    return ConnectPolicy(Mode::Ignore, accepted, 0);
}

QString ConnectPolicy::syntax()
{
    return QStringLiteral("accept, locked, refuse:K (refuse K times, then accept), ignore, "
                          "or a result 0-255");
}

std::optional<ConnectPolicy> ConnectPolicy::parse(const QString &text, QString *error)
{
    const QString word = text.trimmed().toLower();
    if (word == QLatin1String("accept"))
        return always(accepted);
    if (word == QLatin1String("locked"))
        return always(locked);
    if (word == QLatin1String("ignore"))
        return ignore();
    bool ok = false;
    if (word.startsWith(QLatin1String("refuse:"))) {
        const int refusals = word.mid(7).toInt(&ok);
        if (ok && refusals >= 0)
            return refuseThenAccept(refusals);
    } else {
        const uint result = word.toUInt(&ok);
        if (ok && result <= 0xFF)
            return always(quint8(result));
    }
    *error = QStringLiteral("bad connect reply \"%1\"; expected %2").arg(text, syntax());
    return std::nullopt;
}

std::optional<quint8> ConnectPolicy::nextResult()
{
    switch (m_mode) {
    case Mode::Always:
        return m_result;
    case Mode::RefuseThenAccept:
        if (m_refusalsLeft > 0) {
            --m_refusalsLeft;
            return refused;
        }
        return accepted;
    case Mode::Ignore:
        break;
    }
    return std::nullopt;
}

QString ConnectPolicy::describe() const
{
    switch (m_mode) {
    case Mode::Always:
        return QString::number(m_result);
    case Mode::RefuseThenAccept:
        return QStringLiteral("refuse:%1").arg(m_refusalsLeft);
    case Mode::Ignore:
        break;
    }
    return QStringLiteral("ignore");
}

} // namespace tessaly
