#pragma once

#include <QLabel>

// One line of text cut with an ellipsis where it does not fit.
class ElidedLabel : public QLabel
{
public:
    // Where the text is cut: at the label's own width, which its layout sets
    // (the label then grows and shrinks with its row), or at its maximum width
    // (its width then follows the shortened text).
    enum class Fit { layoutWidth, maximumWidth };

    ElidedLabel(Qt::TextElideMode mode, Fit fit, QWidget *parent = nullptr);

    void setFullText(const QString &text);
    const QString &fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    QSize minimumSizeHint() const override;

private:
    void refresh();

    Qt::TextElideMode m_mode;
    Fit m_fit;
    QString m_full;
};
