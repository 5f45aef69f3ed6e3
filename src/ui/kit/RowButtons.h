#pragma once

// What a screen reader finds in a list whose delegate paints buttons into
// its rows: the list, a list item per row (read from the model's accessible
// texts, selected and expanded as the row is), and in each row the buttons
// it draws, each pressable as it is clicked. Qt's own list interface knows
// only the rows' texts.

#include <QAccessible>
#include <QRect>
#include <QString>

#include <functional>
#include <vector>

class QListView;

namespace dornave::ui {

struct RowButton {
    QString name;
    QRect rect; // in the list's viewport
    std::function<void()> press;
    QString description = {};
    // Read as disabled, and not pressed, while false.
    bool enabled = true;
};

struct RowParts {
    std::vector<RowButton> buttons;
    bool expandable = false;
    bool expanded = false;
};

// `parts` is asked anew each time a reader looks, so it follows the model.
void exposeRowButtons(QListView* list, std::function<RowParts(int row)> parts);

} // namespace dornave::ui
