/*
 * Keeps a grid's texts in a row-major table with per-column widths and per-row heights, and holds
 * the selected cell inside the non-fixed area after every resize or change of the fixed counts.
 * Setters clamp their input and report the property they touched through Changed; a cell write
 * that changes nothing sends no notice. Cell selections and double clicks arrive through UserInput
 * with the column and row packed into the argument, and keys go through UserKey. Both paths end in
 * SelectByUser, which asks OnSelectCell before moving the selection, and only then does the click
 * fire.
 */
#include "platform/ui/grid.h"

#include <algorithm>

#include "platform/ui/input.h"

namespace platform::ui {

StringGrid::StringGrid(Component* owner, Control* parent, std::string name) : Control(owner, parent, std::move(name)) {
  // Resize runs here so that cells_, col_widths_ and row_heights_ match the default 5 by 5 before
  // any accessor indexes them.
  SetColor(clWindow);
  Resize(cols_, rows_);
}

void StringGrid::Resize(int cols, int rows) {
  cols_ = std::max(1, cols);
  rows_ = std::max(1, rows);
  cells_.resize(rows_);
  for (auto& row : cells_) row.resize(cols_);
  // Resizing the vectors keeps the existing widths and heights; only added columns and rows get
  // the defaults.
  col_widths_.resize(cols_, default_col_width_);
  row_heights_.resize(rows_, default_row_height_);
  // The fixed counts stay at most one below the counts, so at least one selectable column and row
  // remain; shrinking to one row makes fixed_rows_ 0, and row_ clamps to 0.
  fixed_cols_ = std::min(fixed_cols_, cols_ - 1);
  fixed_rows_ = std::min(fixed_rows_, rows_ - 1);
  col_ = std::clamp(col_, fixed_cols_, cols_ - 1);
  row_ = std::clamp(row_, fixed_rows_, rows_ - 1);
  Changed("Cells");
}

void StringGrid::SetColCount(int n) { Resize(n, rows_); }
void StringGrid::SetRowCount(int n) { Resize(cols_, n); }

void StringGrid::SetFixedCols(int n) {
  fixed_cols_ = std::clamp(n, 0, cols_ - 1);
  col_ = std::max(col_, fixed_cols_);
  Changed("Fixed");
}

void StringGrid::SetFixedRows(int n) {
  // The request is stored before clamping: asking for 1 fixed row on a 1-row grid stores 1 here
  // while fixed_rows_ becomes 0.
  fixed_rows_asked_ = std::max(0, n);
  fixed_rows_ = std::clamp(n, 0, rows_ - 1);
  row_ = std::max(row_, fixed_rows_);
  Changed("Fixed");
}

const std::string& StringGrid::Cell(int col, int row) const {
  // A static is returned because the out-of-range answer must outlive the call when handed back by
  // reference.
  static const std::string empty;
  if (col < 0 || row < 0 || col >= cols_ || row >= rows_) return empty;
  return cells_[row][col];
}

void StringGrid::SetCell(int col, int row, std::string text) {
  if (col < 0 || row < 0 || col >= cols_ || row >= rows_) return;
  if (cells_[row][col] == text) return;
  cells_[row][col] = std::move(text);
  Changed("Cells");
}

void StringGrid::SetCells(int first_col, int row, std::initializer_list<std::string_view> texts) {
  bool changed = false;
  int col = first_col;
  for (std::string_view text : texts) {
    // An entry outside the grid is skipped but still advances col, so later texts keep their
    // intended columns.
    if (col >= 0 && row >= 0 && col < cols_ && row < rows_ && cells_[row][col] != text) {
      cells_[row][col].assign(text);
      changed = true;
    }
    ++col;
  }
  if (changed) Changed("Cells");
}

std::vector<std::string> StringGrid::RowTexts(int row) const {
  if (row < 0 || row >= rows_) return {};
  return cells_[row];
}

void StringGrid::SetDefaultColWidth(int w) {
  default_col_width_ = std::max(0, w);
  // This overwrites every width, including ones set by SetColWidth.
  std::fill(col_widths_.begin(), col_widths_.end(), default_col_width_);
  Changed("ColWidths");
}

void StringGrid::SetDefaultRowHeight(int h) {
  default_row_height_ = std::max(0, h);
  std::fill(row_heights_.begin(), row_heights_.end(), default_row_height_);
  Changed("RowHeights");
}

int StringGrid::ColWidth(int col) const { return col >= 0 && col < cols_ ? col_widths_[col] : 0; }

void StringGrid::SetColWidth(int col, int w) {
  if (col < 0 || col >= cols_) return;
  col_widths_[col] = std::max(0, w);
  Changed("ColWidths");
}

int StringGrid::RowHeight(int row) const { return row >= 0 && row < rows_ ? row_heights_[row] : 0; }

void StringGrid::SetRowHeight(int row, int h) {
  if (row < 0 || row >= rows_) return;
  row_heights_[row] = std::max(0, h);
  Changed("RowHeights");
}

void StringGrid::SetGridLineWidth(int w) {
  line_width_ = std::max(0, w);
  Changed("GridLineWidth");
}

void StringGrid::SetCol(int col) {
  col = std::clamp(col, fixed_cols_, cols_ - 1);
  if (col == col_) return;
  col_ = col;
  Changed("Selection");
}

void StringGrid::SetRow(int row) {
  row = std::clamp(row, fixed_rows_, rows_ - 1);
  if (row == row_) return;
  row_ = row;
  Changed("Selection");
}

Rect StringGrid::CellRect(int col, int row) const {
  if (col < 0 || row < 0 || col >= cols_ || row >= rows_) return {};
  int x = 0, y = 0;
  // Each earlier column adds its width plus one grid line; with widths of 64 and lines of 1,
  // column 2 spans x 130 to 194.
  for (int c = 0; c < col; ++c) x += col_widths_[c] + line_width_;
  for (int r = 0; r < row; ++r) y += row_heights_[r] + line_width_;
  return {x, y, x + col_widths_[col], y + row_heights_[row]};
}

int StringGrid::PageRows() const {
  int room = ClientHeight();
  // With ClientHeight 200, one fixed row of 24 and lines of 1, room is 175, so seven 25-pixel rows
  // fit.
  for (int r = 0; r < fixed_rows_; ++r) room -= row_heights_[r] + line_width_;
  int rows = 0;
  for (int r = fixed_rows_; r < rows_ && room >= row_heights_[r] + line_width_; ++r) {
    room -= row_heights_[r] + line_width_;
    ++rows;
  }
  // The result is at least 1, so Page Up and Page Down always move at least one row when a row
  // exists.
  return std::max(1, rows);
}

bool StringGrid::SelectByUser(int col, int row) {
  // Fixed cells cannot be selected; with row selection the column stays.
  if (col < fixed_cols_ || row < fixed_rows_ || col >= cols_ || row >= rows_) return false;
  bool allow = true;
  if (OnSelectCell) OnSelectCell(*this, col, row, allow);
  if (!allow) return false;
  if (!HasOption(goRowSelect)) SetCol(col);
  SetRow(row);
  return true;
}

void StringGrid::UserInput(const Input& input) {
  // For kUiKey the whole argument is the key code, and these two halves are unused.
  int col = PairLow(input.arg), row = PairHigh(input.arg);
  switch (input.message) {
    case kUiSelectCell:
      if (SelectByUser(col, row)) DoClick();
      return;
    case kUiDblClick:
      // DoDblClick fires even when the selection was refused or the cell is fixed.
      if (SelectByUser(col, row)) DoClick();
      DoDblClick();
      return;
    case kUiKey:
      if (!UserKey(static_cast<int>(input.arg))) Control::UserInput(input);
      return;
    default:
      Control::UserInput(input);
  }
}

// The platform's grid keyboard: the arrows move the selected cell (in a
// grid that selects rows, Left and Right only scroll, which the front end
// does), Page Up and Page Down by a page of rows, Home and End to the
// first and last row (column, without row selection), Ctrl+Home and
// Ctrl+End to the first and last cell (other Ctrl keys are not the
// grid's). The cell reached is selected as a click on it would be; a key
// that moves nothing runs no handler.
bool StringGrid::UserKey(int key) {
  bool ctrl = (key & kKeyCtrl) != 0;
  bool rows = HasOption(goRowSelect);
  int col = col_, row = row_;
  key &= ~kKeyCtrl;
  // Of the Ctrl combinations, only Ctrl+Home and Ctrl+End belong to the grid; the others go back
  // to Control::UserInput.
  if (ctrl && key != kKeyHome && key != kKeyEnd) return false;
  switch (key) {
    case kKeyUp: --row; break;
    case kKeyDown: ++row; break;
    case kKeyLeft: --col; break;
    case kKeyRight: ++col; break;
    case kKeyPageUp: row -= PageRows(); break;
    case kKeyPageDown: row += PageRows(); break;
    case kKeyHome:
      col = fixed_cols_;
      if (ctrl || rows) row = fixed_rows_;
      break;
    case kKeyEnd:
      col = cols_ - 1;
      if (ctrl || rows) row = rows_ - 1;
      break;
    default: return false;
  }
  // With row selection, the column computed by Left, Right, Home or End is discarded, so only a
  // row change can select anything.
  col = rows ? col_ : std::clamp(col, fixed_cols_, cols_ - 1);
  row = std::clamp(row, fixed_rows_, rows_ - 1);
  // The key counts as handled even when OnSelectCell refuses the cell or nothing moved.
  if ((col != col_ || row != row_) && SelectByUser(col, row)) DoClick();
  return true;
}

}  // namespace platform::ui
