// Dialog units to pixels.
//
// The windows' sizes are given in dialog units, which follow the dialog
// font: a horizontal unit is a quarter of the font's average character
// width, a vertical unit an eighth of its height. Sizing from the font keeps
// the proportions whatever font the desktop uses.
#pragma once

#include <QFont>
#include <QRect>

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);

    int X(int units) const { return (units * baseX_ + 2) / 4; }
    int Y(int units) const { return (units * baseY_ + 4) / 8; }
    QRect Rect(int x, int y, int width, int height) const { return QRect(X(x), Y(y), X(width), Y(height)); }

private:
    int baseX_;
    int baseY_;
};
