/*
 * Translates the port settings and timeouts into the structures Win32 takes, without calling the
 * driver. fillDcb overwrites the fields it owns in a DCB the caller supplies, and commTimeouts
 * builds its result from zero.
 */
#include "platform/win32/DcbSettings.h"

namespace ketrel::win32
{

namespace
{

constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;

DWORD ms(std::chrono::milliseconds m)
{
    return static_cast<DWORD>(m.count());
}

} // namespace

DWORD fillDcb(DCB& dcb, const SerialSettings& s, bool discardNull)
{
    // Checked before the first assignment, so a refused frame leaves dcb as it was.
    if (s.dataBits < 5 || s.dataBits > 8 || s.baudRate <= 0)
        return ERROR_INVALID_PARAMETER;
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = static_cast<DWORD>(s.baudRate);
    dcb.ByteSize = static_cast<BYTE>(s.dataBits);
    switch (s.parity) {
    case Parity::None:
        dcb.Parity = NOPARITY;
        break;
    case Parity::Odd:
        dcb.Parity = ODDPARITY;
        break;
    case Parity::Even:
        dcb.Parity = EVENPARITY;
        break;
    case Parity::Mark:
        dcb.Parity = MARKPARITY;
        break;
    case Parity::Space:
        dcb.Parity = SPACEPARITY;
        break;
    }
    switch (s.stopBits) {
    case StopBits::One:
        dcb.StopBits = ONESTOPBIT;
        break;
    case StopBits::OneAndHalf:
        dcb.StopBits = ONE5STOPBITS;
        break;
    case StopBits::Two:
        dcb.StopBits = TWOSTOPBITS;
        break;
    }
    dcb.fBinary = TRUE;
    dcb.fParity = s.parity != Parity::None;
    dcb.fErrorChar = FALSE;
    dcb.fNull = discardNull;
    // A framing error (the break reads back as one) must not stop all further reads until cleared.
    dcb.fAbortOnError = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    // The K-line adapter may take its supply from DTR or RTS; they stay low as on the POSIX side.
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    // Both modes are written out as on or off, so a DCB that still carries the driver's earlier
    // flow control does not keep it.
    const bool hardware = s.flowControl == FlowControl::Hardware;
    const bool software = s.flowControl == FlowControl::Software;
    dcb.fOutxCtsFlow = hardware;
    dcb.fRtsControl = hardware ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_DISABLE;
    dcb.fOutX = software;
    dcb.fInX = software;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.XonChar = kXon;
    dcb.XoffChar = kXoff;
    // With a queue of 1024 both limits are 256 bytes, but they count from opposite ends: XoffLim
    // is the free space left, so XOFF goes out at about 768 bytes queued, and XonLim is the fill
    // level, so XON follows once the queue has drained to about 256.
    dcb.XonLim = static_cast<WORD>(kQueueSize / 4);
    dcb.XoffLim = static_cast<WORD>(kQueueSize / 4);
    return 0;
}

COMMTIMEOUTS commTimeouts(const SerialTimeouts& t)
{
    // Win32 multiplies the per-byte value by the number of bytes requested and adds the constant:
    // 2 ms per byte and a constant of 50 ms give a 10-byte read 70 ms in total.
    COMMTIMEOUTS c{};
    c.ReadIntervalTimeout = ms(t.readInterval);
    c.ReadTotalTimeoutMultiplier = ms(t.readTotalPerByte);
    c.ReadTotalTimeoutConstant = ms(t.readTotalConstant);
    c.WriteTotalTimeoutMultiplier = ms(t.writeTotalPerByte);
    c.WriteTotalTimeoutConstant = ms(t.writeTotalConstant);
    return c;
}

} // namespace ketrel::win32
