#include "app/GuardedApplication.h"
#include "app/MineUnit.h"
#include "app/ProgramPorts.h"
#include "platform/MessageBoxes.h"

int main(int argc, char** argv)
{
    ketrel::GuardedApplication app(argc, argv);
    ketrel::installMessageBoxErrorReporter();

    TMineForm form(ketrel::makeProgramPort(), ketrel::programPortNames);
    form.show();
    return app.exec();
}
