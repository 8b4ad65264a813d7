#pragma once

#include <QString>
#include <array>

namespace tessaly {

// Faults the simulated boot loader can be told to show. Each counts its events from the
// moment the faults were last changed, across connections.
class IspFaults
{
public:
    enum class CommandFault { None, Close, Silent };
    static constexpr int defaultFailCode = 11; // BUSY

    // RESEND for checksums number first .. first + count - 1 (counted from 1).
    void setResend(int first, int count);
    // Reply code to the Nth command of letter P, E or C, which then has no effect.
    bool setFail(char command, int nth, int code);
    void setCloseAt(int nth);
    void setSilentAt(int nth);
    void setSlowErase(int milliseconds);
    void clear();

    // Called once per event; true / non-zero when this event is to fail.
    bool resendChecksum();
    int failCode(char command);
    CommandFault commandFault();
    int slowEraseMilliseconds() const { return m_slowEraseMs; }

    QString describe() const;

private:
    struct CodeFault
    {
        int nth = 0;
        int code = 0;
        int seen = 0;
    };
    static int commandIndex(char command);
    void resetCounters();

    int m_resendFirst = 0;
    int m_resendCount = 0;
    int m_checksums = 0;
    std::array<CodeFault, 3> m_codeFaults{};
    int m_closeAt = 0;
    int m_silentAt = 0;
    int m_commands = 0;
    int m_slowEraseMs = 0;
};

} // namespace tessaly
