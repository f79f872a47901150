/*
 * Lets the user edit a copy of the port's settings and try the adapter with them. The constructor
 * fills each list and opens it on the current value; settings() reads the lists back into a copy
 * of the initial settings, so nothing is changed by the dialog itself. The check button works only
 * after offerAdapterCheck has supplied a port factory with the link down, and it uses the values
 * chosen at that moment, before OK.
 */
#include "app/SerialSetupDialog.h"

#include "app/AdapterCheckDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace ketrel
{

namespace
{

const int kBaudRates[] = {110,   300,   600,   1200,  2400,   4800,   9600,   10400,
                          14400, 19200, 38400, 57600, 115200, 128000, 230400, 256000};

// Adds the port's current value when the list lacks it, so that every list opens on it.
void selectData(QComboBox* box, const QVariant& value, const QString& textIfMissing)
{
    int index = box->findData(value);
    if (index < 0) {
        // A rate of 31250, for instance, is not among kBaudRates: it is added as the last entry
        // and selected, and settings() returns it unchanged if the user leaves it.
        box->addItem(textIfMissing, value);
        index = box->count() - 1;
    }
    box->setCurrentIndex(index);
}

QComboBox* makeBox(QWidget* parent, const char* name)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

} // namespace

SerialSetupDialog::SerialSetupDialog(const SerialSettings& current, const std::vector<std::string>& portNames,
                                     QWidget* parent)
    : QDialog(parent), m_initial(current)
{
    setObjectName(QStringLiteral("SerialSetupDialog"));
    setWindowTitle(QStringLiteral("Настройки СОМ порта"));

    m_port = makeBox(this, "PortBox");
    // Editable, so that a port missing from the list can be typed in; NoInsert keeps Enter from
    // adding the typed text as an entry.
    m_port->setEditable(true);
    m_port->setInsertPolicy(QComboBox::NoInsert);
    QStringList names;
    for (const auto& n : portNames)
        names << QString::fromStdString(n);
    const QString currentName = QString::fromStdString(current.port);
    // The current port may be absent from the names given, for example when its adapter is
    // unplugged; it then heads the list.
    if (!names.contains(currentName))
        names.prepend(currentName);
    m_port->addItems(names);
    m_port->setCurrentText(currentName);

    m_baud = makeBox(this, "BaudBox");
    for (int rate : kBaudRates)
        m_baud->addItem(QString::number(rate), rate);
    selectData(m_baud, current.baudRate, QString::number(current.baudRate));

    m_dataBits = makeBox(this, "DataBitsBox");
    for (int bits = 5; bits <= 8; ++bits)
        m_dataBits->addItem(QString::number(bits), bits);
    selectData(m_dataBits, current.dataBits, QString::number(current.dataBits));

    m_stopBits = makeBox(this, "StopBitsBox");
    // In this list and the two below, the enum's value travels as the item's data and settings()
    // casts it back, so texts and their order can change without touching the result.
    m_stopBits->addItem(QStringLiteral("1"), int(StopBits::One));
    m_stopBits->addItem(QStringLiteral("1,5"), int(StopBits::OneAndHalf));
    m_stopBits->addItem(QStringLiteral("2"), int(StopBits::Two));
    m_stopBits->setCurrentIndex(m_stopBits->findData(int(current.stopBits)));

    m_parity = makeBox(this, "ParityBox");
    m_parity->addItem(QStringLiteral("нет"), int(Parity::None));
    m_parity->addItem(QStringLiteral("нечётность"), int(Parity::Odd));
    m_parity->addItem(QStringLiteral("чётность"), int(Parity::Even));
    m_parity->addItem(QStringLiteral("маркер"), int(Parity::Mark));
    m_parity->addItem(QStringLiteral("пробел"), int(Parity::Space));
    m_parity->setCurrentIndex(m_parity->findData(int(current.parity)));

    m_flow = makeBox(this, "FlowControlBox");
    m_flow->addItem(QStringLiteral("нет"), int(FlowControl::None));
    m_flow->addItem(QStringLiteral("аппаратное (RTS/CTS)"), int(FlowControl::Hardware));
    m_flow->addItem(QStringLiteral("программное (XON/XOFF)"), int(FlowControl::Software));
    m_flow->setCurrentIndex(m_flow->findData(int(current.flowControl)));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Порт:"), m_port);
    form->addRow(QStringLiteral("Скорость, бод:"), m_baud);
    form->addRow(QStringLiteral("Биты данных:"), m_dataBits);
    form->addRow(QStringLiteral("Стоп-биты:"), m_stopBits);
    form->addRow(QStringLiteral("Чётность:"), m_parity);
    form->addRow(QStringLiteral("Управление потоком:"), m_flow);

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("ОК"));
    m_buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // A blank name cannot be opened; refusing it here beats an error at the next connect.
    connect(m_port, &QComboBox::currentTextChanged, this, [this](const QString& text) {
        m_buttons->button(QDialogButtonBox::Ok)->setEnabled(!text.trimmed().isEmpty());
    });

    // Left of OK and Cancel, where the row was empty, so that nothing else moves.
    m_check = new QPushButton(QStringLiteral("Проверить"), this);
    m_check->setObjectName(QStringLiteral("CheckButton"));
    // Push buttons in a dialog are auto-default, and Enter could then start the check instead of
    // confirming the dialog.
    m_check->setAutoDefault(false);
    m_check->setEnabled(false);
    m_check->setToolTip(QStringLiteral("Проверить адаптер и линию на выбранном порту"));
    connect(m_check, &QPushButton::clicked, this, &SerialSetupDialog::runAdapterCheck);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(m_check);
    buttonRow->addWidget(m_buttons, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttonRow);
    // Must stay last: the size hint counts only what is already in the layout.
    setFixedSize(sizeHint());
}

// An empty factory leaves the button disabled, just as a live link does. In the second case the
// tooltip is replaced by the reason.
void SerialSetupDialog::offerAdapterCheck(CheckPortFactory makePort, bool linkUp)
{
    m_makeCheckPort = std::move(makePort);
    m_check->setEnabled(m_makeCheckPort && !linkUp);
    if (linkUp)
        m_check->setToolTip(QStringLiteral("Сначала отключитесь от блока: проверка сама открывает порт"));
}

// Each run asks the factory for a new port with the values now in the lists. exec() holds this
// dialog until the check is closed.
void SerialSetupDialog::runAdapterCheck()
{
    if (!m_makeCheckPort)
        return;
    AdapterCheckDialog check(m_makeCheckPort(settings()), this);
    check.exec();
}

SerialSettings SerialSetupDialog::settings() const
{
    // Starting from the port's settings keeps whatever this dialog does not offer.
    SerialSettings s = m_initial;
    // The name is taken from the edit field, as typed text has no item data. Trimming turns " COM3
    // " into "COM3" and matches the test that enables OK.
    s.port = m_port->currentText().trimmed().toStdString();
    s.baudRate = m_baud->currentData().toInt();
    s.dataBits = m_dataBits->currentData().toInt();
    s.stopBits = StopBits(m_stopBits->currentData().toInt());
    s.parity = Parity(m_parity->currentData().toInt());
    s.flowControl = FlowControl(m_flow->currentData().toInt());
    return s;
}

} // namespace ketrel
