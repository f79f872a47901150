/*
 * Runs the command-line program inside the test process, with its output caught in strings and its
 * serial port chosen by name. A test sets up the ECU, calls run, and then checks the result and
 * the requests taken from the ECU's line record. The ECU and the stop signal belong to the bench
 * and outlast a single run, while the simulated port is made anew whenever the program asks for
 * one.
 */
#pragma once

#include "cli/Commands.h"
#include "platform/SystemSerialPort.h"
#include "sim/SimPort.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace ketrel::test
{

struct CliResult {
    int code = -1;
    std::string out;
    std::string err;

    // One final newline is dropped so that it does not count as a line: "a\nb\n" gives two lines
    // and "a\n\n" gives "a" and an empty one. No output gives an empty list, where split would
    // give one empty string.
    QStringList outLines() const
    {
        QString text = QString::fromStdString(out);
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        return text.isEmpty() ? QStringList{} : text.split(QLatin1Char('\n'));
    }
};

// ketrel-cli in this process: "SIM" is the simulated adapter on the bench's ECU, any other name the
// real serial backend, as in the program.
class CliBench
{
public:
    std::shared_ptr<sim::AdapterLineEcu> ecu = std::make_shared<sim::AdapterLineEcu>();
    cli::StopSignal stop;
    // The simulated port of the run in progress.
    std::atomic<sim::SimPort*> port{nullptr};

    CliResult run(const std::vector<std::string>& args, bool inputIsTerminal = false,
                  std::function<std::optional<std::string>()> answer = {})
    {
        std::ostringstream out;
        std::ostringstream err;
        cli::Console console{out, err};
        console.inIsTerminal = inputIsTerminal;
        // Without an answer the console keeps its own readLine.
        if (answer)
            console.readLine = std::move(answer);
        cli::Platform platform;
        platform.stop = &stop;
        platform.makePort = [this](const std::string& name) -> std::unique_ptr<SerialPort> {
            if (name == "SIM") {
                auto simPort = std::make_unique<sim::SimPort>(ecu);
                // Only a borrowed pointer: the program owns the port, so it is cleared after the
                // run and must not be kept by a test.
                port = simPort.get();
                return simPort;
            }
            auto real = makeSystemSerialPort();
            SerialSettings settings = real->settings();
            settings.port = name;
            real->setSettings(settings);
            return real;
        };
        CliResult result;
        result.code = cli::run(args, console, platform);
        port = nullptr;
        result.out = out.str();
        result.err = err.str();
        return result;
    }

    // The data bytes of every request frame the tester sent.
    std::vector<Bytes> requests() const
    {
        std::vector<Bytes> out;
        for (const Bytes& frame : sim::frameBytesOf(ecu->lineRecord())) {
            // The header takes 3 bytes when the low six bits of the first byte are not zero,
            // otherwise 4. The last byte is dropped too, so 82 10 F1 3E 01 C2 yields 3E 01. A
            // frame no longer than its header is skipped, as its range would run backwards.
            const std::size_t header = (frame.at(0) & 0x3F) ? 3 : 4;
            if (frame.size() > header)
                out.emplace_back(frame.begin() + static_cast<std::ptrdiff_t>(header), frame.end() - 1);
        }
        return out;
    }
};

} // namespace ketrel::test
