#pragma once

#include "link/KwpExchange.h"
#include "link/UsbAdapter.h"
#include "platform/Bytes.h"
#include "platform/Clock.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ketrel
{

// The first byte of the echo comes this soon after the request's first byte goes out: one byte on
// the line and a USB adapter's default 16 ms latency timer, with room to spare.
inline constexpr std::chrono::milliseconds kEchoExpected{20};

enum class CheckStep { OpenPort, UsbAdapter, Echo, Answer, Stop };
enum class StepResult { Passed, Warning, Failed, Skipped };
// Worst first: the check ends at the first step that fails.
enum class CheckVerdict { PortNotOpened, NoEcho, UnitSilent, UnitAnswered };

struct CheckStepReport {
    CheckStep step = CheckStep::OpenPort;
    StepResult result = StepResult::Passed;
    // When the step ended, counted from the start of the check, and how long it took.
    Clock::Duration at{};
    Clock::Duration took{};
};

// What the check found, step by step. Fields belong to the step that fills them and stay empty
// when the check did not get that far.
struct AdapterCheckReport {
    CheckVerdict verdict = CheckVerdict::PortNotOpened;
    std::string portName;
    std::vector<CheckStepReport> steps;

    // OpenPort
    std::string openError;
    int systemError = 0;
    // UsbAdapter
    std::optional<UsbAdapter> usb;
    std::optional<int> latencyBefore; // set when the latency timer was over 1 ms
    bool latencyLowered = false;
    // Echo: from the request's first byte going out to the echo's first byte.
    std::optional<Clock::Duration> echoDelay;
    bool echoGarbled = false; // bytes came back, but not the frame sent
    // Answer: from the echo's end to the answer's first byte; the answer's data bytes.
    std::optional<Clock::Duration> answerDelay;
    Bytes startAnswer;
    int startAttempts = 0;
    // Stop
    std::optional<Clock::Duration> stopAnswerDelay;
    Bytes stopAnswer;
    // A read or write that failed with the system's error during the exchange.
    std::string ioError;

    const CheckStepReport* step(CheckStep which) const;
    // StartCommunication's key bytes, as the window shows them; empty without a positive answer.
    Bytes keyBytes() const;
};

struct AdapterCheckOptions {
    // The sysfs tree the USB adapter is looked up in; empty leaves that step out.
    std::string sysfsRoot;
};

// "/sys" on Linux, where the adapter's chip can be found; empty elsewhere.
std::string defaultSysfsRoot();

// Opens the exchange's port, looks up the USB adapter, and sends the normal wake-up with
// StartCommunication and, once the unit answered, StopCommunication: nothing else goes on the line,
// so no unit takes it for another request. The port is closed at the end. `stepDone` sees the
// report after each step, on the calling thread.
AdapterCheckReport runAdapterCheck(KwpExchange& exchange, const AdapterCheckOptions& options,
                                   const std::function<void(const AdapterCheckReport&)>& stepDone = {});

} // namespace ketrel
