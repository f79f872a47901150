#pragma once

#include "platform/Bytes.h"
#include "platform/SerialPort.h"

#include <atomic>
#include <cstdint>
#include <memory>

// The K-line link of the main window: the shared link state, the port, the frame codec and the
// request exchange. TMineForm derives from it; the tests use it without a window.
class KwpLink {
public:
    explicit KwpLink(std::unique_ptr<ketrel::SerialPort> port);
    virtual ~KwpLink();
    KwpLink(const KwpLink&) = delete;
    KwpLink& operator=(const KwpLink&) = delete;

    // Written by the worker thread as well as by the UI thread.
    std::atomic<bool> LinkUp{false};
    std::atomic<bool> StreamOn{false};
    // UI thread only.
    bool RequestIdle = true;
    ketrel::Bytes LastResponse;

    const std::unique_ptr<ketrel::SerialPort> ComPort;

    // UI thread only: one exchange on a worker thread; user input stays queued meanwhile.
    ketrel::Bytes ZaprosECU(const ketrel::Bytes& request);
    void UpdateLinkState(std::uint8_t expectedFirstByte);

    void SendBlockECU(const ketrel::Bytes& data);
    // Throws ketrel::SilentAbort when a frame header breaks off.
    ketrel::Bytes RecieveBlockECU();
    ketrel::Bytes ZaprosTH(const ketrel::Bytes& request);
    void BreackCom(const ketrel::Bytes& request);
    static void Delay(std::uint16_t ms);

protected:
    // The checksum message, always on the UI thread; the worker waits until it is closed.
    virtual void ShowChecksumMessage();
};
