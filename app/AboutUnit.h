#pragma once

#include <QWidget>

class QLabel;

// The About window: shown without blocking, gone again as soon as the user clicks elsewhere.
class TAboutForm : public QWidget
{
    Q_OBJECT
public:
    explicit TAboutForm(QWidget* parent = nullptr);

    QLabel* TitleLabel;

    void FormDeactivate();

protected:
    void changeEvent(QEvent* event) override;
};
