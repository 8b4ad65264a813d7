#pragma once

#include "IspTarget.h"
#include "SimulatorComponent.h"

namespace tessaly {

struct SimulatorReply;

// The console's path to its LPC23xx boot loader (TCP port 10000) as a part of the simulator
// program: the boot loader's options, and its control lines under the command "isp".
class IspSimulatorComponent : public SimulatorComponent {
public:
    void addOptions(QCommandLineParser &parser) override;
    void attach(SimulatorControl &control) override;
    bool configure(const QCommandLineParser &parser, QString *error) override;
    bool start(QString *error) override;

    IspTarget &target() { return m_target; }

private:
    SimulatorReply run(const QStringList &arguments);

    IspTarget m_target;
};

} // namespace tessaly
