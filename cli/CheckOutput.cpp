/*
 * Turns the report of an adapter check into lines for people, JSON for programs and an exit code.
 * Both written forms take each step's wording from stepText(), which reads the facts gathered in
 * the AdapterCheckReport, while small switch functions supply the fixed names, marks and codes.
 * Lines can be built one at a time while the check runs, or together by checkLines() from a whole
 * report. Nothing here keeps state or talks to the port: the text depends on the step results and
 * on which optional values the report holds.
 */
#include "cli/CheckOutput.h"

#include "cli/Commands.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace ketrel::cli
{

namespace
{

double milliseconds(Clock::Duration d)
{
    // A duration counted in double keeps the fraction: 1500 microseconds give 1.5, where a cast to
    // whole std::chrono::milliseconds would give 1.
    return std::chrono::duration<double, std::milli>(d).count();
}

std::string msText(Clock::Duration d)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", milliseconds(d));
    return text;
}

std::string hexText(const Bytes& bytes)
{
    std::string out;
    // Holds the longest piece exactly: a space, two hex digits and the terminating zero. The first
    // byte goes without the space, so C1 and 6B become "C1 6B", and no bytes give an empty string.
    char b[4];
    for (std::uint8_t v : bytes) {
        std::snprintf(b, sizeof b, out.empty() ? "%02X" : " %02X", v);
        out += b;
    }
    return out;
}

// These names are the "step" values in the JSON, so changing one changes what programs read. With
// no default case, a compiler can warn when a new enumerator is not handled.
const char* stepName(CheckStep step)
{
    switch (step) {
    case CheckStep::OpenPort:
        return "open-port";
    case CheckStep::UsbAdapter:
        return "usb-adapter";
    case CheckStep::Echo:
        return "echo";
    case CheckStep::Answer:
        return "answer";
    case CheckStep::Stop:
        return "stop";
    }
    return "";
}

const char* resultName(StepResult result)
{
    switch (result) {
    case StepResult::Passed:
        return "passed";
    case StepResult::Warning:
        return "warning";
    case StepResult::Failed:
        return "failed";
    case StepResult::Skipped:
        return "skipped";
    }
    return "";
}

// Each mark is padded to four characters, so the times printed after it in checkStepLine() stay in
// one column.
const char* resultMark(StepResult result)
{
    switch (result) {
    case StepResult::Passed:
        return "ok  ";
    case StepResult::Warning:
        return "warn";
    case StepResult::Failed:
        return "FAIL";
    case StepResult::Skipped:
        return "--  ";
    }
    return "";
}

const char* verdictName(CheckVerdict verdict)
{
    switch (verdict) {
    case CheckVerdict::PortNotOpened:
        return "port-not-opened";
    case CheckVerdict::NoEcho:
        return "no-echo";
    case CheckVerdict::UnitSilent:
        return "unit-silent";
    case CheckVerdict::UnitAnswered:
        return "unit-answered";
    }
    return "";
}

// Builds one sentence from whatever the adapter reported, leaving out empty parts. The parenthesis
// opened after the chip name stays open for maker, product and driver, and is closed before the
// latency text.
std::string usbText(const AdapterCheckReport& report, StepResult result)
{
    if (!report.usb)
        return "not a USB adapter: no chip to name";
    const UsbAdapter& usb = *report.usb;
    std::string text = "USB adapter: " + (usb.chip.empty() ? std::string("unknown chip") : usb.chip) + " (" +
                       usb.vendorId + ":" + usb.productId;
    for (const std::string* part : {&usb.manufacturer, &usb.product})
        if (!part->empty())
            text += " " + *part;
    if (!usb.driver.empty())
        text += ", driver " + usb.driver;
    text += ")";
    // The order of the cases matters. A lowered timer is told with its old value, as in "lowered
    // from 16 to 1 ms"; a warning with a known old value explains how to lower it by hand;
    // otherwise the current reading is given, if there is one.
    if (report.latencyBefore && report.latencyLowered)
        text += ", latency timer lowered from " + std::to_string(*report.latencyBefore) + " to 1 ms";
    else if (result == StepResult::Warning && report.latencyBefore)
        text += ", latency timer " + std::to_string(*report.latencyBefore) +
                " ms and it could not be lowered: echo and answers come up to that much late. As root: "
                "echo 1 > " +
                usb.latencyTimerPath;
    else if (usb.latencyTimerMs)
        text += ", latency timer " + std::to_string(*usb.latencyTimerMs) + " ms";
    return text;
}

// Used for both the printed line and the JSON, so the two agree on what a step found. The delays
// are read without a test: an Echo or Answer step that is not Failed must come with its delay, and
// a Passed Stop step with stopAnswerDelay.
std::string stepText(const AdapterCheckReport& report, const CheckStepReport& step)
{
    switch (step.step) {
    case CheckStep::OpenPort:
        // The error is put together again from the fields kept in the report, so that
        // portOpenMessage() words it as it does for the commands that connect.
        if (step.result == StepResult::Failed)
            return portOpenMessage(report.portName, SerialOpenError(report.openError, report.systemError));
        return "the port " + report.portName + " opens";
    case CheckStep::UsbAdapter:
        return usbText(report, step.result);
    case CheckStep::Echo: {
        if (step.result == StepResult::Failed) {
            std::string text =
                "no echo: the adapter is not powered from the car, not on the line, or this is "
                "not its port";
            if (report.echoGarbled)
                text += " (only stray bytes came back: is the baud rate 10400?)";
            return text;
        }
        std::string text = "echo after " + msText(*report.echoDelay);
        // Both remarks can apply to one echo: it may be late and also differ from the bytes sent,
        // and then the text names the two in turn.
        if (*report.echoDelay > kEchoExpected)
            text += ", later than the expected " + msText(kEchoExpected);
        if (report.echoGarbled)
            text += ", but not the bytes sent";
        return text;
    }
    case CheckStep::Answer:
        if (step.result == StepResult::Failed) {
            std::string text =
                "adapter works, the unit does not answer: ignition off, wrong connector, or another protocol";
            if (!report.startAnswer.empty())
                text += " (it answered " + hexText(report.startAnswer) + ")";
            return text;
        }
        return "the unit answers StartCommunication after " + msText(*report.answerDelay) + ", key bytes " +
               hexText(report.keyBytes());
    case CheckStep::Stop:
        if (step.result == StepResult::Passed)
            return "the unit answers StopCommunication after " + msText(*report.stopAnswerDelay);
        // A port failure is the more exact reason, so it is told before the general "not
        // confirmed".
        if (!report.ioError.empty())
            return "StopCommunication failed: " + report.ioError;
        return "StopCommunication not confirmed: the unit ends its session on its own within 5 s";
    }
    return {};
}

} // namespace

// Serves as the exit code of the command and as "exitCode" in the JSON, so the two cannot differ.
int checkExitCode(CheckVerdict verdict)
{
    switch (verdict) {
    case CheckVerdict::PortNotOpened:
        return kExitPort;
    case CheckVerdict::NoEcho:
        return kExitNoEcho;
    case CheckVerdict::UnitSilent:
        return kExitNoAnswer;
    case CheckVerdict::UnitAnswered:
        return kExitDone;
    }
    return kExitFailure;
}

std::string checkStepLine(const AdapterCheckReport& report, const CheckStepReport& step)
{
    char at[32];
    // Seven characters with three decimals keep the column steady: 1.25 s is written as "  1.250
    // s".
    std::snprintf(at, sizeof at, "%7.3f s", std::chrono::duration<double>(step.at).count());
    std::string text = stepText(report, step);
    // The Stop step is left out because stepText() already quotes ioError there. The suffix is
    // added before the line breaks are handled, so breaks inside it are indented too. The JSON
    // text comes straight from stepText() and has no such suffix.
    if (step.result == StepResult::Failed && !report.ioError.empty() && step.step != CheckStep::Stop)
        text += " (the port failed: " + report.ioError + ")";
    // A message of several lines keeps its later lines under the text.
    for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', nl + 1))
        text.insert(nl + 1, 19, ' ');
    return std::string(resultMark(step.result)) + "  " + at + "  " + text;
}

std::string checkVerdictLine(const AdapterCheckReport& report)
{
    switch (report.verdict) {
    case CheckVerdict::PortNotOpened:
        return "verdict: the port cannot be opened";
    case CheckVerdict::NoEcho:
        return "verdict: no echo from the adapter";
    case CheckVerdict::UnitSilent:
        return "verdict: the adapter works, the unit does not answer";
    case CheckVerdict::UnitAnswered:
        return "verdict: the adapter and the unit answer";
    }
    return {};
}

std::vector<std::string> checkLines(const AdapterCheckReport& report)
{
    std::vector<std::string> lines;
    for (const CheckStepReport& step : report.steps)
        lines.push_back(checkStepLine(report, step));
    lines.push_back(checkVerdictLine(report));
    return lines;
}

// The order of the insert calls does not show in the output, since QJsonObject keeps its keys
// sorted.
QByteArray checkJson(const AdapterCheckReport& report)
{
    // A default QJsonValue is null, so a delay that was not measured stays distinct from one of 0
    // ms.
    auto ms = [](const std::optional<Clock::Duration>& d) {
        return d ? QJsonValue(milliseconds(*d)) : QJsonValue();
    };
    QJsonArray steps;
    for (const CheckStepReport& step : report.steps) {
        QJsonObject o;
        o.insert(QStringLiteral("step"), QString::fromLatin1(stepName(step.step)));
        o.insert(QStringLiteral("result"), QString::fromLatin1(resultName(step.result)));
        o.insert(QStringLiteral("atMs"), milliseconds(step.at));
        o.insert(QStringLiteral("tookMs"), milliseconds(step.took));
        o.insert(QStringLiteral("text"), QString::fromStdString(stepText(report, step)));
        steps.append(o);
    }
    QJsonObject top;
    top.insert(QStringLiteral("port"), QString::fromStdString(report.portName));
    top.insert(QStringLiteral("verdict"), QString::fromLatin1(verdictName(report.verdict)));
    top.insert(QStringLiteral("exitCode"), checkExitCode(report.verdict));
    top.insert(QStringLiteral("echoMs"), ms(report.echoDelay));
    top.insert(QStringLiteral("answerMs"), ms(report.answerDelay));
    const Bytes keys = report.keyBytes();
    top.insert(QStringLiteral("keyBytes"),
               keys.empty() ? QJsonValue() : QJsonValue(QString::fromStdString(hexText(keys))));
    // Without a USB adapter the key is still present, with null as its value, so a reader can look
    // it up without first testing that it exists.
    if (report.usb) {
        QJsonObject usb;
        usb.insert(QStringLiteral("chip"), QString::fromStdString(report.usb->chip));
        usb.insert(QStringLiteral("vendorId"), QString::fromStdString(report.usb->vendorId));
        usb.insert(QStringLiteral("productId"), QString::fromStdString(report.usb->productId));
        usb.insert(QStringLiteral("manufacturer"), QString::fromStdString(report.usb->manufacturer));
        usb.insert(QStringLiteral("product"), QString::fromStdString(report.usb->product));
        usb.insert(QStringLiteral("driver"), QString::fromStdString(report.usb->driver));
        usb.insert(QStringLiteral("latencyTimerMs"),
                   report.usb->latencyTimerMs ? QJsonValue(*report.usb->latencyTimerMs) : QJsonValue());
        top.insert(QStringLiteral("usb"), usb);
    } else {
        top.insert(QStringLiteral("usb"), QJsonValue());
    }
    top.insert(QStringLiteral("steps"), steps);
    return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

} // namespace ketrel::cli
