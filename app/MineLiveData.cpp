#include "app/MineUnit.h"

#include "link/LinkProcedures.h"
#include "livedata/Decoding.h"
#include "livedata/LineChart.h"
#include "livedata/LiveDataTiming.h"
#include "livedata/RecordDefinitions.h"
#include "platform/MessageBoxes.h"
#include "platform/NumberText.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableWidget>

#include <algorithm>
#include <stdexcept>

// The parameter file, the data stream, the value table and the graphs.

namespace
{

constexpr int kParametersPage = 1;
constexpr int kTitleColumn = 0;
constexpr int kValueColumn = 1;
constexpr int kTitleColumnWidth = 425;
// The value column takes the grid's height, not its width, less this: 63 pixels on the fixed grid.
constexpr int kValueColumnShortfall = 370;
// Points drawn in red whatever the series was created with.
const QColor kPointColour(255, 0, 0);

void setCellText(QTableWidget* grid, int row, int column, const QString& text)
{
    if (QTableWidgetItem* item = grid->item(row, column))
        item->setText(text);
    else
        grid->setItem(row, column, new QTableWidgetItem(text));
}

} // namespace

void TMineForm::loadParameterFile()
{
    const QString path = ketrel::findParameterFile(QDir::currentPath());
    // The open below still runs with the empty name, and its failure is the error the user sees.
    if (path.isEmpty())
        ketrel::showPlainMessage(this, QStringLiteral("Невозможно найти файл настроек"));
    SettingsBuffer = ketrel::unscrambleParameterFile(ketrel::readParameterFile(path));
    SettingsLength = static_cast<std::int32_t>(SettingsBuffer.size());

    ketrel::ParameterFileParse parse = ketrel::parseParameterFile(SettingsBuffer);
    ParameterTable = std::move(parse.table);
    const int count = ParameterTable.count();
    if (count > 0)
        ValueGrid->setRowCount(count);
    for (int n = 1; n <= count; ++n) {
        const ketrel::ParameterEntry& e = ParameterTable.entry(n);
        setCellText(ValueGrid, n - 1, kTitleColumn, e.ParamTitle);
        for (QComboBox* selector : {ComboBox4, ComboBox5, ComboBox6})
            selector->addItem(e.ParamName);
    }
    // Adding to an empty list selects its first item; the selectors show "EMPTY" until the
    // graphs' first tick chooses.
    for (QComboBox* selector : {ComboBox4, ComboBox5, ComboBox6}) {
        selector->setCurrentIndex(-1);
        selector->setEditText(QStringLiteral("EMPTY"));
    }
    if (parse.error)
        throw std::runtime_error(parse.error->text().toStdString());

    ValueGrid->setColumnWidth(kTitleColumn, kTitleColumnWidth);
    ValueGrid->setColumnWidth(kValueColumn, ValueGrid->height() - kValueColumnShortfall);
}

void TMineForm::readStreamRecord(std::uint8_t localId, int set)
{
    const ketrel::Bytes answer = ketrel::readRecord(*this, localId);
    Recording.take(set, answer, linkUp());
    if (answer.empty())
        return;
    // Whatever the first byte, the rest is decoded as record data.
    keepResponse(ketrel::recordDataOf(answer));
    ketrel::decodeRecord(ParameterTable, set, lastResponse(), ketrel::localeDecimalSeparator(), ParamValues);
}

void TMineForm::ReadDatasream1()
{
    readStreamRecord(ketrel::kStreamRecord1Id, 1);
}

void TMineForm::ReadDatasream2()
{
    readStreamRecord(ketrel::kStreamRecord2Id, 2);
}

void TMineForm::ToolButton9Click()
{
    PageControl1->setCurrentIndex(kParametersPage);
    // The stream timer keeps its beat while the stream is off. Started again, the stream reads at once
    // as at its first start: the keep-alive skips its ticks from now on, and a read up to an interval
    // later could come after the ECU ended the session. A shorter interval counts from the start of
    // the current countdown, so it is due at once or within it.
    if (!streamOn())
        DsTimer.setInterval(ketrel::kStreamFirstInterval);
    setStreamOn(true);
    DsTimer.setEnabled(true);
}

void TMineForm::ToolButton12Click()
{
    // The timer keeps ticking; its ticks return at once while the stream is off.
    setStreamOn(false);
}

void TMineForm::DsTimerTimer()
{
    if (!streamOn())
        return;
    const ketrel::RecordChoice choice = ketrel::recordChoice(RadioGroupItemIndex(), {ReadSet1, ReadSet2});
    ReadSet1 = choice.readSet1;
    ReadSet2 = choice.readSet2;
    DsTimer.setInterval(ketrel::streamInterval(choice));

    Recording.beginTick();
    if (ReadSet1)
        ReadDatasream1();
    if (ReadSet2)
        ReadDatasream2();

    // Rewritten whether or not the reads took place, so the table shows the latest texts.
    const ketrel::RecordChoice shown{ReadSet1, ReadSet2};
    for (int r = 0; r < ValueGrid->rowCount(); ++r) {
        const int i = r + 1;
        if (auto text = ketrel::valueCellText(ParameterTable.entry(i), ParamValues.at(i), shown))
            setCellText(ValueGrid, r, kValueColumn, *text);
    }
    endRecordingTick();
}

void TMineForm::GTimerTimer()
{
    if (!linkUp() || !requestIdle())
        return;
    QComboBox* const selectors[ketrel::kGraphCount] = {ComboBox4, ComboBox5, ComboBox6};
    std::array<int, ketrel::kGraphCount> entries{};
    for (int g = 0; g < ketrel::kGraphCount; ++g) {
        QComboBox* selector = selectors[g];
        const int index = ketrel::graphSelection(selector->currentIndex(), selector->count());
        if (index != selector->currentIndex())
            selector->setCurrentIndex(index);
        entries[static_cast<std::size_t>(g)] = index + 1;
    }

    const ketrel::RecordChoice records = ketrel::graphRecords(ParameterTable, entries);
    Recording.beginTick();
    if (records.readSet1)
        ReadDatasream1();
    if (records.readSet2)
        ReadDatasream2();
    endRecordingTick();

    for (int g = 0; g < ketrel::kGraphCount; ++g)
        drawGraph(g, entries[static_cast<std::size_t>(g)]);
}

void TMineForm::drawGraph(int graph, int entry)
{
    // A selector without items has no entry to show: its panel stays as it is.
    if (entry < 1)
        return;
    QLabel* const labels[] = {Label7, Label8, Label9};
    QPlainTextEdit* const memos[] = {Memo2, Memo3, Memo4};
    ketrel::LineSeries* const series[] = {Series1, LineSeries1, LineSeries2};
    ketrel::ValueAxis* const axes[] = {Chart1LeftAxis, Chart2LeftAxis, Chart3LeftAxis};

    const ketrel::GraphFrame frame =
        ketrel::graphFrame(ParameterTable, ParamValues, entry, ketrel::localeDecimalSeparator());
    labels[graph]->setText(frame.label);
    memos[graph]->setPlainText(frame.title);

    ketrel::ValueAxis* axis = axes[graph];
    if (frame.axis.automatic)
        axis->setAutomatic();
    else
        axis->setRange(frame.axis.min, frame.axis.max);

    // A text that is no number gives no point: the graph stands still rather than invent one.
    if (!frame.y)
        return;
    ketrel::GraphHistory& history = GraphHistories[static_cast<std::size_t>(graph)];
    history.push(*frame.y);
    const std::vector<double>& ys = history.values();
    ketrel::LineSeries* s = series[graph];
    if (s->count() != static_cast<int>(ys.size())) {
        s->clear();
        for (std::size_t x = 0; x < ys.size(); ++x)
            s->append(static_cast<double>(x), ys[x], kPointColour);
    } else {
        for (std::size_t x = 0; x < ys.size(); ++x)
            s->setY(static_cast<int>(x), ys[x]);
    }
}

void TMineForm::ComboBox4Change()
{
    GraphHistories[0].clear();
    Series1->clear();
}

void TMineForm::ComboBox5Change()
{
    GraphHistories[1].clear();
    LineSeries1->clear();
}

void TMineForm::ComboBox6Change()
{
    GraphHistories[2].clear();
    LineSeries2->clear();
}
