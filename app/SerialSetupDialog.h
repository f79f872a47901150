#pragma once

#include "platform/SerialPort.h"

#include <QDialog>

#include <string>
#include <vector>

class QComboBox;
class QDialogButtonBox;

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

    QComboBox* portBox() const { return m_port; }
    QComboBox* baudBox() const { return m_baud; }
    QComboBox* dataBitsBox() const { return m_dataBits; }
    QComboBox* stopBitsBox() const { return m_stopBits; }
    QComboBox* parityBox() const { return m_parity; }
    QComboBox* flowBox() const { return m_flow; }
    QDialogButtonBox* buttons() const { return m_buttons; }

private:
    SerialSettings m_initial;
    QComboBox* m_port;
    QComboBox* m_baud;
    QComboBox* m_dataBits;
    QComboBox* m_stopBits;
    QComboBox* m_parity;
    QComboBox* m_flow;
    QDialogButtonBox* m_buttons;
};

} // namespace ketrel
