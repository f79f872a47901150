#include "app/GuardedApplication.h"
#include "app/MineUnit.h"
#include "platform/MessageBoxes.h"
#include "platform/SwitchedPort.h"
#include "platform/SystemSerialPort.h"
#include "sim/SimFactory.h"

#include <memory>

int main(int argc, char** argv)
{
    ketrel::GuardedApplication app(argc, argv);
    ketrel::installMessageBoxErrorReporter();

    auto port = std::make_unique<ketrel::SwitchedPort>([](const std::string& name) {
        return name == ketrel::kSimPortName ? ketrel::makeSimulatedPort() : ketrel::makeSystemSerialPort();
    });
    TMineForm form(std::move(port));
    form.show();
    return app.exec();
}
