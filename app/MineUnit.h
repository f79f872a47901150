#pragma once

#include "diagnostics/Identification.h"
#include "link/KwpLink.h"
#include "livedata/Decoding.h"
#include "livedata/Graphs.h"
#include "livedata/LiveRecording.h"
#include "livedata/ParameterFile.h"
#include "platform/AsyncTimer.h"
#include "platform/SerialPort.h"
#include "service/Slider.h"

#include <QString>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QButtonGroup;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QScrollBar;
class QTabWidget;
class QTableWidget;
class QTimer;
class QToolButton;

class TAboutForm;

namespace ketrel
{
class LineChart;
class LineSeries;
class ValueAxis;
// Where the file dialogs of recordings start at first: the user's documents folder, or the home
// folder where there is none, since a dialog shown a folder that is not there falls back to the
// working directory.
QString documentsOrHome();
} // namespace ketrel

// The main window: every control, the port, the timers and the link state. Control members carry
// the names users and later code refer to them by; each also has that name as its objectName.
class TMineForm : public QWidget, public KwpLink
{
    Q_OBJECT
public:
    // The names the serial setup offers, as the program's platform and its simulator give them.
    using PortNames = std::function<std::vector<std::string>()>;

    // The time the link and the four timers run on: the steady clock in the program; a test may give
    // a virtual one, with timer clocks it moves itself.
    struct Clocks {
        ketrel::Clock& link;
        std::function<std::unique_ptr<ketrel::TimerClock>()> timer;
    };

    explicit TMineForm(std::unique_ptr<ketrel::SerialPort> port, PortNames portNames = {},
                       QWidget* parent = nullptr);
    TMineForm(std::unique_ptr<ketrel::SerialPort> port, const Clocks& clocks, PortNames portNames = {},
              QWidget* parent = nullptr);
    ~TMineForm() override;

    // A port of its own for the setup dialog's adapter check; without it the check is not offered.
    using CheckPorts = std::function<std::unique_ptr<ketrel::SerialPort>(const ketrel::SerialSettings&)>;
    void setAdapterCheckPorts(CheckPorts checkPorts) { m_checkPorts = std::move(checkPorts); }

    // Link state beyond what KwpLink holds; UI thread only.
    bool ControlHeld = false;
    bool ReadSet1 = false;
    bool ReadSet2 = false;
    // The latest display text of every entry, numbered like the table.
    ketrel::ParamValueTexts ParamValues;

    ketrel::AsyncTimer ConnTimer;
    ketrel::AsyncTimer OnlineTimer;
    ketrel::AsyncTimer DsTimer;
    ketrel::AsyncTimer GTimer;

    int RadioGroupItemIndex() const;
    void setRadioGroupItemIndex(int index);
    int RadioGroup1ItemIndex() const;
    void setRadioGroup1ItemIndex(int index);

    TAboutForm* AboutForm() const { return m_about; }

    // Toolbar
    QWidget* ToolBar;
    QToolButton* ToolButton1;
    QToolButton* ToolButton2;
    QToolButton* ToolButton3;
    QToolButton* ToolButton4;
    QToolButton* ToolButton9;
    QToolButton* ToolButton12;
    QToolButton* ToolButton14;
    QLabel* ComLed1;
    QLabel* ComLed2;
    // Recording the stream into a file: the button, and while it records the time and rows.
    QToolButton* RecordButton;
    QLabel* RecordLabel;
    // Opens a recording in a viewer window of its own.
    QToolButton* ViewButton;

    QTabWidget* PageControl1;
    QWidget* TabSheet1;
    QWidget* TabSheet2;
    QWidget* TabSheet3;
    QWidget* TabSheet4;

    // "Процедуры"
    QFrame* Panel1;
    QPushButton* Button1;
    QPushButton* Button2;
    QPlainTextEdit* Memo1;
    QFrame* Panel3;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLineEdit* Edit1;
    QLineEdit* Edit2;
    QLineEdit* Edit3;
    QLineEdit* Edit4;
    QLineEdit* Edit5;
    QLineEdit* Edit6;
    QLineEdit* Edit7;
    QLineEdit* Edit8;
    QLineEdit* Edit9;
    QLineEdit* Edit10;
    QLineEdit* Edit11;
    QToolButton* SpeedButton1;
    QToolButton* SpeedButton2;
    QToolButton* SpeedButton3;
    QToolButton* SpeedButton4;
    QToolButton* SpeedButton5;
    QToolButton* SpeedButton6;
    QToolButton* SpeedButton7;
    QToolButton* SpeedButton8;
    QPushButton* Button6;
    QPushButton* Button7;

    // "Параметры"
    QFrame* Panel2;
    QPushButton* Button3;
    QPushButton* Button4;
    QPushButton* Button5;
    QFrame* Panel4;
    QFrame* Panel6;
    QFrame* Panel7;
    QComboBox* ComboBox1;
    QComboBox* ComboBox3;
    QPushButton* Button8;
    QPushButton* Button9;
    QPushButton* Button10;
    QPushButton* Button11;
    QPushButton* Button12;
    QPushButton* Button13;
    QFrame* Panel5;
    QLabel* Label5;
    QComboBox* ComboBox2;
    ketrel::Slider* ScrollBar1;
    QPushButton* Button14;
    QPushButton* Button15;
    QTableWidget* ValueGrid;
    QGroupBox* RadioGroup;

    // "Графики переменных"
    QFrame* Panel8;
    QFrame* Panel9;
    QFrame* Panel10;
    QFrame* Panel11;
    QFrame* Panel12;
    QFrame* Panel13;
    QComboBox* ComboBox4;
    QComboBox* ComboBox5;
    QComboBox* ComboBox6;
    QPlainTextEdit* Memo2;
    QPlainTextEdit* Memo3;
    QPlainTextEdit* Memo4;
    QLabel* Label7;
    QLabel* Label8;
    QLabel* Label9;
    ketrel::LineChart* Chart1;
    ketrel::LineChart* Chart2;
    ketrel::LineChart* Chart3;
    ketrel::LineSeries* Series1;
    ketrel::LineSeries* LineSeries1;
    ketrel::LineSeries* LineSeries2;
    ketrel::ValueAxis* Chart1LeftAxis;
    ketrel::ValueAxis* Chart2LeftAxis;
    ketrel::ValueAxis* Chart3LeftAxis;
    ketrel::ValueAxis* Chart1BottomAxis;
    ketrel::ValueAxis* Chart2BottomAxis;
    ketrel::ValueAxis* Chart3BottomAxis;

    // "Настройки"
    QGroupBox* RadioGroup1;

    // Handlers. Each runs inside the error guard on the UI thread.
    void FormCreate();
    void FormClose();
    void ToolButton1Click();
    void ToolButton2Click();
    void ToolButton3Click();
    void ToolButton4Click();
    void ToolButton9Click();
    void ToolButton12Click();
    void ToolButton14Click();
    void ViewButtonClick();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void Button8Click();
    void Button9Click();
    void Button10Click();
    void Button11Click();
    void Button12Click();
    void Button13Click();
    void Button14Click();
    void Button15Click();
    // Shared by SpeedButton1..8; the sender picks the record.
    void SpeedButton1Click(QObject* Sender);
    void ComboBox2Change();
    void ComboBox4Change();
    void ComboBox5Change();
    void ComboBox6Change();
    void ScrollBar1Change();
    // Shared by Edit1, Edit3 and Edit4.
    void Edit1MouseDown(QObject* Sender);
    // Shared by Chart1..3.
    void Chart1MouseDown(QObject* Sender);
    void ConnTimerTimer();
    void OnlineTimerTimer();
    void DsTimerTimer();
    void GTimerTimer();
    void RecordButtonClick();

    // Lamp picture now shown, for display and tests.
    static bool lampLit(const QLabel* lamp);

    // Link management and record definitions (app/MineLink.cpp).
    // Send the stream record layouts (PutID1) or the adaptation layouts (PutID2) under 0xF0 and 0xF1,
    // unless the protocol choice reads the ECU's own layouts.
    void PutID1();
    void PutID2();
    bool definesRecords() const;
    // Retries a close that came while a request was in flight, once the request has ended.
    void closeWhenIdle();
    bool m_closeDeferred = false;

    // Live data (app/MineLiveData.cpp).
    // The loaded file, unscrambled, and its size; read-only after FormCreate.
    ketrel::Bytes SettingsBuffer;
    std::int32_t SettingsLength = 0;
    ketrel::ParameterTable ParameterTable;
    void ReadDatasream1();
    void ReadDatasream2();
    // The three graphs' point histories, with Series1, LineSeries1, LineSeries2 showing them.
    std::array<ketrel::GraphHistory, ketrel::kGraphCount> GraphHistories;
    // FormCreate's step: the table, the value table's titles and the graph selectors.
    void loadParameterFile();
    void readStreamRecord(std::uint8_t localId, int set);
    void drawGraph(int graph, int entry);

    // Recording (app/MineRecording.cpp). The chooser is asked for the file with the name it
    // suggests; an empty answer records nothing. Tests give one in place of the system's dialog.
    using RecordFileChooser = std::function<QString(const QString& suggestedPath)>;
    void setRecordFileChooser(RecordFileChooser chooser) { m_recordFileChooser = std::move(chooser); }
    ketrel::LiveRecording Recording;
    // The button follows the link; a recording ends with it.
    void followLinkForRecording();
    enum class RecordingEnd { Pressed, LinkLost, WriteFailed, WindowClosed };
    void stopRecording(RecordingEnd why);
    void showRecordingStatus();
    // After a tick's reads: its row, if it asked for a record.
    void endRecordingTick();

    // The identification panel's edit of each field.
    QLineEdit* identificationEdit(ketrel::IdentificationField field) const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void ShowChecksumMessage() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildToolBar();
    void buildProceduresPage();
    void buildParametersPage();
    void buildGraphsPage();
    void buildSettingsPage();
    void connectHandlers();
    void setupTimers();
    void setLamp(ketrel::Lamp lamp, bool lit);
    void showReceiveLamp();

    QButtonGroup* m_radioGroupButtons = nullptr;
    QButtonGroup* m_radioGroup1Buttons = nullptr;
    TAboutForm* m_about = nullptr;
    PortNames m_portNames;
    RecordFileChooser m_recordFileChooser;
    QTimer* m_recordClock = nullptr;
    CheckPorts m_checkPorts;
    // Where the last recording was opened from; the user's documents at first.
    QString m_recordingFolder;
    std::array<QLineEdit*, ketrel::kIdentificationFieldCount> m_identificationEdits{};
    // The receive lamp as the port's threads last reported it, and whether it was lit at all since
    // the last supervision tick, which alone repaints it.
    std::atomic<bool> m_bytesWaiting{false};
    std::atomic<bool> m_bytesSeen{false};
};
