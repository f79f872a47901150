#pragma once

#include "platform/SerialPort.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QDialogButtonBox;
class QPushButton;

namespace ketrel
{

// The six port settings as drop-down lists; the caller applies settings() all together after OK.
class SerialSetupDialog : public QDialog
{
    Q_OBJECT
public:
    SerialSetupDialog(const SerialSettings& current, const std::vector<std::string>& portNames,
                      QWidget* parent = nullptr);

    SerialSettings settings() const;

    // A port of its own for the adapter check, with the given settings.
    using CheckPortFactory = std::function<std::unique_ptr<SerialPort>(const SerialSettings&)>;
    // Lets "Проверить" check the adapter on the chosen port. While the link is up the button stays
    // disabled: the check opens the port itself and would break into the link's exchanges.
    void offerAdapterCheck(CheckPortFactory makePort, bool linkUp);

    QComboBox* portBox() const { return m_port; }
    QComboBox* baudBox() const { return m_baud; }
    QComboBox* dataBitsBox() const { return m_dataBits; }
    QComboBox* stopBitsBox() const { return m_stopBits; }
    QComboBox* parityBox() const { return m_parity; }
    QComboBox* flowBox() const { return m_flow; }
    QDialogButtonBox* buttons() const { return m_buttons; }
    QPushButton* checkButton() const { return m_check; }

private:
    void runAdapterCheck();

    SerialSettings m_initial;
    QComboBox* m_port;
    QComboBox* m_baud;
    QComboBox* m_dataBits;
    QComboBox* m_stopBits;
    QComboBox* m_parity;
    QComboBox* m_flow;
    QDialogButtonBox* m_buttons;
    QPushButton* m_check;
    CheckPortFactory m_makeCheckPort;
};

} // namespace ketrel
