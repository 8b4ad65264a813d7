#include "IspSimulatorComponent.h"

#include "SimulatorControl.h"

namespace tessaly {

namespace {
const QString errorPrefix = QStringLiteral("error:");

// The boot loader answers with one text; the control channel wants body lines and a verdict.
SimulatorReply toReply(const QString &answer)
{
    if (answer.startsWith(errorPrefix))
        return SimulatorReply::failure(answer.mid(errorPrefix.size()).trimmed());
    QStringList lines = answer.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString verdict = lines.value(lines.size() - 1);
    if (verdict != QLatin1String("ok") && !verdict.startsWith(QLatin1String("ok ")))
        return SimulatorReply::success(QString(), lines);
    lines.removeLast();
    return SimulatorReply::success(verdict.mid(3), lines);
}
} // namespace

void IspSimulatorComponent::addOptions(QCommandLineParser &parser)
{
    IspTarget::addOptions(parser);
}

void IspSimulatorComponent::attach(SimulatorControl &control)
{
    control.addCommand(
        QStringLiteral("isp"), QStringLiteral("isp COMMAND ..."),
        QStringLiteral("the boot loader behind the ISP port:\n    ")
            + IspTarget::helpText().trimmed().replace(QLatin1Char('\n'), QStringLiteral("\n    ")),
        [this](const QStringList &arguments) { return run(arguments); });
}

bool IspSimulatorComponent::configure(const QCommandLineParser &parser, QString *error)
{
    return m_target.configure(parser, error);
}

bool IspSimulatorComponent::start(QString *error)
{
    if (m_target.listen())
        return true;
    *error = QStringLiteral("cannot listen on the ISP port %1: %2")
                 .arg(m_target.port())
                 .arg(m_target.server().errorString());
    return false;
}

SimulatorReply IspSimulatorComponent::run(const QStringList &arguments)
{
    const QString line = (QStringList {QStringLiteral("isp")} + arguments).join(QLatin1Char(' '));
    return toReply(m_target.handleControlLine(line));
}

} // namespace tessaly
