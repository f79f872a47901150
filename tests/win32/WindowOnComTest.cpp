// The window on the Win32 port, COM1 being ketrel-ecu-sim's pseudo-terminal under Wine, as a mechanic
// uses it: connect, read the trouble codes, stream, disconnect. KETREL_SIM_TRACE names the file the
// simulator writes its trace to (--trace); the frames on the line are checked against it. With
// KETREL_SHOT_READY set, the test creates that file once the stream runs and waits up to 20 s for
// KETREL_SHOT_DONE, so that a screenshot of the connected window can be taken.
#include "app/GuardedApplication.h"
#include "app/MineUnit.h"
#include "app/ProgramPorts.h"
#include "diagnostics/TroubleCodes.h"
#include "link/KwpServices.h"
#include "livedata/RecordDefinitions.h"
#include "tests/support/LinkProbe.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using ketrel::Bytes;

namespace
{

// A request as the tester's frame carries it, written out here rather than taken from the codec.
Bytes requestFrame(const Bytes& data)
{
    Bytes f;
    f.reserve(data.size() + 5);
    // Up to 63 bytes the length rides in the format byte, longer frames carry a length byte.
    f.push_back(static_cast<std::uint8_t>(data.size() <= 63 ? 0x80 | data.size() : 0x80));
    f.push_back(0x11);
    f.push_back(0xF1);
    if (data.size() > 63)
        f.push_back(static_cast<std::uint8_t>(data.size()));
    for (std::uint8_t b : data)
        f.push_back(b);
    unsigned sum = 0;
    for (std::uint8_t b : f)
        sum += b;
    f.push_back(static_cast<std::uint8_t>(sum));
    return f;
}

// The tester's frames of the trace, lines "<seconds> tester|ecu <hex bytes> [(ignored)]"; ignored ones
// are marked with an empty frame so that they fail any comparison.
std::vector<Bytes> testerFrames(const std::string& path)
{
    std::ifstream file(path);
    std::vector<Bytes> frames;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream in(line);
        double t = 0;
        std::string who, token;
        if (!(in >> t >> who) || who != "tester")
            continue;
        Bytes f;
        while (in >> token) {
            if (token == "(ignored)") {
                f.clear();
                break;
            }
            f.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
        }
        frames.push_back(f);
    }
    return frames;
}

void waitForScreenshot()
{
    const char* ready = std::getenv("KETREL_SHOT_READY");
    const char* done = std::getenv("KETREL_SHOT_DONE");
    if (!ready || !done)
        return;
    QFile marker(QString::fromLocal8Bit(ready));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    QElapsedTimer clock;
    clock.start();
    while (!QFile::exists(QString::fromLocal8Bit(done)) && clock.elapsed() < 20000)
        ketrel::test::idle(std::chrono::milliseconds(100));
}

TEST(WindowOnCom1, ConnectsReadsTroubleCodesStreamsAndDisconnects)
{
    const char* trace = std::getenv("KETREL_SIM_TRACE");
    ASSERT_TRUE(trace) << "KETREL_SIM_TRACE names the simulator's trace file";
    // A message box would wait for a user forever: close it as one would and fail with its text.
    QStringList boxes;
    QTimer boxCloser;
    QObject::connect(&boxCloser, &QTimer::timeout, [&boxes] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                boxes << box->text();
                box->accept();
            }
    });
    boxCloser.start(100);

    TMineForm form(ketrel::makeProgramPort(), ketrel::programPortNames);
    ASSERT_EQ(KwpLinkProbe::port(form).settings().port, "COM1");
    form.show();
    ketrel::test::idle(std::chrono::milliseconds(300));

    form.ToolButton2->click();
    ASSERT_TRUE(form.linkUp()) << boxes.join("\n").toStdString();
    EXPECT_EQ(form.Edit4->text().toStdString(), "EF8F");

    form.Button1->click();
    const QString codes = form.Memo1->toPlainText();
    EXPECT_TRUE(codes.contains(QStringLiteral("Количество обноруженных ошибок: 6"))) << codes.toStdString();
    // The simulated ECU's six codes, each with its text from errors.txt.
    for (const char* code : {"P0102 :  ", "P0117 :  ", "P0300 :  ", "P0335 :  ", "P0505 :  ", "P1602 :  "})
        EXPECT_TRUE(codes.contains(QLatin1String(code))) << code << "\n" << codes.toStdString();
    EXPECT_FALSE(codes.contains(QStringLiteral("Неизвестная ошибка"))) << codes.toStdString();

    form.ToolButton9->click();
    ketrel::test::idle(std::chrono::milliseconds(3000));
    int filled = 0;
    for (int r = 0; r < form.ValueGrid->rowCount(); ++r)
        if (const QTableWidgetItem* item = form.ValueGrid->item(r, 1); item && !item->text().isEmpty())
            ++filled;
    EXPECT_GT(filled, 10) << "the value table stayed empty";
    waitForScreenshot();
    form.ToolButton12->click();
    ketrel::test::idle(std::chrono::milliseconds(300));

    form.ToolButton3->click();
    EXPECT_FALSE(form.portOpen());
    EXPECT_FALSE(form.linkUp());
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("\n").toStdString();

    ketrel::test::idle(std::chrono::milliseconds(300));
    const std::vector<Bytes> frames = testerFrames(trace);
    ASSERT_GE(frames.size(), 6u);
    EXPECT_EQ(frames[0], requestFrame({0x81}));
    EXPECT_EQ(frames[1], requestFrame(ketrel::StreamDefinition1()));
    EXPECT_EQ(frames[2], requestFrame(ketrel::StreamDefinition2()));
    EXPECT_EQ(frames[3], requestFrame(ketrel::troubleCodeReadRequest(
                             ketrel::troubleCodeVariant(form.RadioGroup1ItemIndex()))));
    int recordReads = 0;
    for (std::size_t i = 4; i + 1 < frames.size(); ++i) {
        EXPECT_FALSE(frames[i].empty()) << "request " << i << " was not taken";
        if (frames[i].size() == 6 && frames[i][3] == ketrel::kwp::kReadDataByLocalIdentifier)
            ++recordReads;
    }
    // Two records a cycle for three seconds; the exchanges take some 100 ms each.
    EXPECT_GT(recordReads, 10);
    EXPECT_EQ(frames.back(), requestFrame({0x82}));
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    ketrel::GuardedApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
