#pragma once

#include "link/AdapterCheck.h"

#include <QByteArray>

#include <string>
#include <vector>

namespace ketrel::cli
{

// The exit code of `check` for its verdict.
int checkExitCode(CheckVerdict verdict);

// One line per step: its result, when it ended, what it found; then the verdict.
std::vector<std::string> checkLines(const AdapterCheckReport& report);
// The line of one step, as the check prints it while it runs.
std::string checkStepLine(const AdapterCheckReport& report, const CheckStepReport& step);
std::string checkVerdictLine(const AdapterCheckReport& report);

// {"port", "verdict", "exitCode", "echoMs", "answerMs", "keyBytes", "usb", "steps": [{"step",
// "result", "atMs", "tookMs", "text"}]}; a value the check did not get to is null.
QByteArray checkJson(const AdapterCheckReport& report);

} // namespace ketrel::cli
