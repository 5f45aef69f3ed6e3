#pragma once

// What a screen reader finds in a table of painted rows: the table, its
// column headers and its cells, as Qt's own table interface lays them out,
// except that a cell scrolled out of view, or of a hidden table, is read as
// not shown, has no place on the screen and is not offered for focus, as a
// row of every other list of the window. Qt's cells take their focus from
// the model's flags alone.

class QTableView;

namespace dornave::ui {

// Reads `table` through the kit's interface. Called before anything asks
// for the table's interface (first thing in its constructor), since an
// interface, once made, stays the object's.
void readCellsInView(QTableView* table);

} // namespace dornave::ui
