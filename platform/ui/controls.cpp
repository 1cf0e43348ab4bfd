/*
 * Implements the standard controls: each setter stores its value and reports the property by name
 * through Changed, and many return early when nothing changed. User input arrives in each
 * control's UserInput override, which handles its own messages and hands the rest to
 * Control::UserInput. Clicks and edits then run the handlers through DoClick, DoChange or
 * OnChange. The list-like controls pair an item vector with an index that is -1 for none; Add,
 * Insert and EraseItem shift that index so it stays on the same item. Memo batches its line
 * notices between BeginUpdate and EndUpdate.
 */
#include "platform/ui/controls.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "platform/ui/form.h"
#include "platform/ui/input.h"
#include "platform/utf8.h"

namespace platform::ui {
namespace {

// A function-local static, so Item can return a reference that stays valid after the call for an
// index outside the list.
const std::string& EmptyString() {
  static const std::string empty;
  return empty;
}

// The sign test runs before the cast, so a negative index is never turned into a huge size_t that
// could pass the bound.
bool ValidIndex(int index, size_t count) { return index >= 0 && static_cast<size_t>(index) < count; }

// Removes item `index` of a list with a chosen item: the choice goes with
// its item and moves down with the ones behind it. False for a bad index.
template <class Item>
bool EraseItem(std::vector<Item>& items, int& item_index, int index) {
  if (!ValidIndex(index, items.size())) return false;
  items.erase(items.begin() + index);
  // With five items and item 3 chosen: erasing 1 leaves the choice at 2, erasing 3 clears it to
  // -1, and erasing 4 leaves it at 3.
  if (item_index == index)
    item_index = -1;
  else if (item_index > index)
    --item_index;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------

Panel::Panel(Component* owner, Control* parent, std::string name) : Control(owner, parent, std::move(name)) {}

void Panel::SetBevelOuter(Bevel bevel) { Assign(bevel_outer_, bevel, "Bevel"); }

void Panel::SetBevelInner(Bevel bevel) { Assign(bevel_inner_, bevel, "Bevel"); }

void Panel::SetBevelWidth(int width) {
  // Zero or a negative width becomes 1, so a bevel is never drawn zero wide.
  width = std::max(1, width);
  if (width == bevel_width_) return;
  bevel_width_ = width;
  Changed("Bevel");
}

GroupBox::GroupBox(Component* owner, Control* parent, std::string name) : Control(owner, parent, std::move(name)) {}

Label::Label(Component* owner, Control* parent, std::string name) : Control(owner, parent, std::move(name)) {}

void Label::SetAlignment(Alignment alignment) { Assign(alignment_, alignment, "Alignment"); }

void Label::SetTransparent(bool on) { Assign(transparent_, on, "Transparent"); }

// ---------------------------------------------------------------------------

Button::Button(Component* owner, Control* parent, std::string name) : Control(owner, parent, std::move(name)) {}

void Button::SetDefault(bool on) { Assign(default_, on, "Default"); }

void Button::SetCancel(bool on) { Assign(cancel_, on, "Cancel"); }

// Custom only drops the picture and leaves the caption, modal result and Default as they were. The
// Glyph notice is sent for either kind, even when nothing changed.
void Button::SetKind(Kind kind) {
  kind_ = kind;
  if (kind == Kind::Ok) {
    SetCaption("OK");
    modal_result_ = mrOk;
    SetDefault(true);
    glyph_ = "check";
  } else {
    glyph_.clear();
  }
  Changed("Glyph");
}

void Button::DoClick() {
  if (modal_result_ != mrNone) {
    // The form's result is set before Control::DoClick runs the handler, so OnClick already sees
    // it. A button outside any form only fires the click.
    if (Form* form = ParentForm()) form->SetModalResult(modal_result_);
  }
  Control::DoClick();
}

SpeedButton::SpeedButton(Component* owner, Control* parent, std::string name)
    : Control(owner, parent, std::move(name)) {}

void SpeedButton::SetGlyph(std::string glyph, int num_glyphs) {
  glyph_ = std::move(glyph);
  // A count below 1 is stored as 1.
  num_glyphs_ = std::max(1, num_glyphs);
  Changed("Glyph");
}

// ---------------------------------------------------------------------------

Edit::Edit(Component* owner, Control* parent, std::string name) : Control(owner, parent, std::move(name)) {
  // Gives the edit the window background colour, as ListBox, ComboBox and Memo do for themselves.
  SetColor(clWindow);
}

void Edit::SetText(std::string text) {
  // An unchanged text sends no notice and fires no OnChange. Otherwise the notice goes out before
  // the handler runs.
  if (text == text_) return;
  text_ = std::move(text);
  Changed("Text");
  DoChange();
}

void Edit::SetReadOnly(bool on) { Assign(read_only_, on, "ReadOnly"); }

void Edit::DoChange() {
  if (OnChange) OnChange(*this);
}

std::string Edit::Typed(std::string_view text, size_t kept) const {
  // A single-line field takes a pasted text up to its first line break.
  size_t eol = text.find_first_of("\r\n");
  std::string s(text.substr(0, eol));
  if (char_case_ == CharCase::Upper) s = UpperCase(s);
  if (char_case_ == CharCase::Lower) s = LowerCase(s);
  if (max_length_ > 0) {
    // The limit is counted in bytes, and kept is the number already used. Example: MaxLength 8 and
    // kept 7 leave room 1; kept 8 or more leaves room 0.
    size_t room = kept >= static_cast<size_t>(max_length_) ? 0 : max_length_ - kept;
    s.resize(utf8::FitBytes(s, room));
  }
  return s;
}

void Edit::UserInput(const Input& input) {
  switch (input.message) {
    case kUiChar: {
      if (read_only_) return;
      char ch = static_cast<char>(input.arg);
      if (ch == static_cast<char>(kKeyBack)) {
        // Cuts the text back to the start of its last character, so one backspace removes a
        // multi-byte character whole.
        if (!text_.empty()) SetText(text_.substr(0, utf8::LastCharStart(text_)));
        return;
      }
      const auto byte = static_cast<unsigned char>(ch);
      // Other control characters are ignored here, after backspace has had its turn.
      if (byte < 32) return;
      // A character typed a byte at a time: its first byte goes in only
      // with room for all of it, the others only after it.
      if (utf8::IsContinuation(byte)) {
        if (utf8::Missing(text_) > 0) SetText(text_ + ch);
        return;
      }
      // Kept counts the current bytes plus the continuation bytes this lead byte still needs.
      // Example: a 5-byte text and a three-byte character give kept 7. With MaxLength 8 that
      // leaves room for the lead byte, so the whole character fits.
      std::string typed = Typed(std::string(1, ch), text_.size() + utf8::CharBytes(byte) - 1);
      if (!typed.empty()) SetText(text_ + typed);
      return;
    }
    case kUiSetText:
      // A paste replaces the whole text. It is filtered with kept 0, so MaxLength limits the
      // pasted text alone.
      if (!read_only_) SetText(Typed(input.text, 0));
      return;
    default:
      Control::UserInput(input);
  }
}

// ---------------------------------------------------------------------------

SpinEdit::SpinEdit(Component* owner, Control* parent, std::string name) : Edit(owner, parent, std::move(name)) {
  // Starts at "0" so that Value reads a number from the first moment.
  SetText("0");
}

int SpinEdit::Value() const {
  const std::string& t = Text();
  size_t b = t.find_first_not_of(' ');
  size_t e = t.find_last_not_of(' ');
  // An empty or all-space text counts as no number.
  if (b == std::string::npos) return min_;
  std::string_view s(t.data() + b, e - b + 1);
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Ten digits at most keep the long long accumulation far from overflow. The range check below
  // then rejects values such as 9999999999 that do not fit in an int.
  if (s.empty() || s.size() > 10) return min_;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return min_;
    v = v * 10 + (c - '0');
  }
  if (negative) v = -v;
  // "-2147483648" passes as INT_MIN, while "2147483648" returns min_.
  if (v < INT_MIN || v > INT_MAX) return min_;
  return static_cast<int>(v);
}

int SpinEdit::Checked(int value) const {
  // Equal bounds mean no bounds. Bounds set the wrong way round are still used: min 10 and max 1
  // clamp to 1..10.
  if (max_ == min_) return value;
  return std::clamp(value, std::min(min_, max_), std::max(min_, max_));
}

void SpinEdit::SetValue(int value) { SetText(std::to_string(Checked(value))); }

void SpinEdit::UserInput(const Input& input) {
  if (input.message == kUiKey && (input.arg == kKeyUp || input.arg == kKeyDown)) {
    if (ReadOnly()) return;
    // The step is summed in long long and clamped to the int range before SetValue applies the
    // bounds. This way, stepping up from INT_MAX stays at INT_MAX instead of wrapping.
    long long v = static_cast<long long>(Value()) + (input.arg == kKeyUp ? increment_ : -increment_);
    SetValue(static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX)));
    return;
  }
  if (input.message == kUiChar) {
    // Typing takes digits and signs only; a paste is not filtered.
    char ch = static_cast<char>(input.arg);
    bool control = static_cast<unsigned char>(ch) < 32;
    // Control characters such as backspace pass the filter so Edit can handle them.
    if (!control && !std::isdigit(static_cast<unsigned char>(ch)) && ch != '+' && ch != '-') return;
  }
  Edit::UserInput(input);
}

void SpinEdit::DoExit() {
  int v = Value();
  // A text that is no number reads as min_, and Checked(min_) always equals min_. Such text is
  // therefore left as it is, while 50 with bounds 0..10 becomes "10".
  if (Checked(v) != v) SetValue(v);
  Edit::DoExit();
}

// ---------------------------------------------------------------------------

CheckBox::CheckBox(Component* owner, Control* parent, std::string name) : Control(owner, parent, std::move(name)) {}

void CheckBox::SetChecked(bool on) {
  if (on == checked_) return;
  checked_ = on;
  Changed("Checked");
  // The click runs only on a real change, whether it came from code or from UserClick.
  DoClick();
}

void CheckBox::UserClick() { SetChecked(!checked_); }

RadioButton::RadioButton(Component* owner, Control* parent, std::string name)
    : Control(owner, parent, std::move(name)) {}

void RadioButton::SetChecked(bool on) {
  if (on == checked_) return;
  checked_ = on;
  Changed("Checked");
  if (!on) return;
  if (Control* parent = Parent()) {
    for (Control* c : parent->Controls()) {
      auto* sibling = dynamic_cast<RadioButton*>(c);
      if (!sibling || sibling == this || !sibling->checked_) continue;
      // Siblings are cleared directly rather than through SetChecked, so they fire no click and do
      // not start their own sibling scan.
      sibling->checked_ = false;
      sibling->Changed("Checked");
    }
  }
  // Runs after the siblings are cleared, so the handler sees only this button checked.
  DoClick();
}

void RadioButton::UserClick() { SetChecked(true); }

namespace {
// +1 for Down and Right, -1 for Up and Left, else 0.
int ArrowStep(const Input& input) {
  if (input.message != kUiKey) return 0;
  if (input.arg == kKeyDown || input.arg == kKeyRight) return 1;
  if (input.arg == kKeyUp || input.arg == kKeyLeft) return -1;
  return 0;
}
}  // namespace

void RadioButton::UserInput(const Input& input) {
  int step = ArrowStep(input);
  if (!step || !Parent()) {
    Control::UserInput(input);
    return;
  }
  std::vector<RadioButton*> group;
  for (Control* c : Parent()->Controls())
    if (auto* r = dynamic_cast<RadioButton*>(c); r && (r == this || r->CanFocus())) group.push_back(r);
  int n = static_cast<int>(group.size());
  int at = static_cast<int>(std::find(group.begin(), group.end(), this) - group.begin());
  // Adding n keeps the remainder non-negative. With three buttons, Up on button 0 gives (0-1+3)%3
  // = 2, and Down on button 2 wraps to 0.
  RadioButton* next = group[(at + step + n) % n];
  if (next != this) next->SetFocus();
  next->SetChecked(true);
}

RadioGroup::RadioGroup(Component* owner, Control* parent, std::string name)
    : Control(owner, parent, std::move(name)) {}

void RadioGroup::SetItems(std::vector<std::string> items) {
  items_ = std::move(items);
  // A choice that still fits the new list is kept by position, whatever text is now there;
  // otherwise it is cleared.
  if (!ValidIndex(item_index_, items_.size())) item_index_ = -1;
  Changed("Items");
}

void RadioGroup::AddItem(std::string item) {
  items_.push_back(std::move(item));
  Changed("Items");
}

void RadioGroup::DeleteItem(int index) {
  if (!EraseItem(items_, item_index_, index)) return;
  Changed("Items");
}

void RadioGroup::SetItemIndex(int index) {
  // -1 is accepted to clear the choice; other out-of-range values are ignored.
  if (index != -1 && !ValidIndex(index, items_.size())) return;
  if (index == item_index_) return;
  item_index_ = index;
  Changed("ItemIndex");
  // Fires on every change, from code as well as from the user.
  DoClick();
}

void RadioGroup::SetColumns(int n) {
  n = std::max(1, n);
  if (n == columns_) return;
  columns_ = n;
  Changed("Columns");
}

void RadioGroup::UserInput(const Input& input) {
  if (input.message == kUiSelect) {
    if (ValidIndex(static_cast<int>(input.arg), items_.size())) SetItemIndex(static_cast<int>(input.arg));
    return;
  }
  if (int step = ArrowStep(input); step && !items_.empty()) {
    int n = static_cast<int>(items_.size());
    // With nothing chosen, either arrow direction picks item 0.
    SetItemIndex(item_index_ < 0 ? 0 : (item_index_ + step + n) % n);
    return;
  }
  Control::UserInput(input);
}

// ---------------------------------------------------------------------------

ListBox::ListBox(Component* owner, Control* parent, std::string name) : Control(owner, parent, std::move(name)) {
  SetColor(clWindow);
}

const std::string& ListBox::Item(int index) const {
  return ValidIndex(index, items_.size()) ? items_[index].text : EmptyString();
}

std::vector<std::string> ListBox::Texts() const {
  std::vector<std::string> texts;
  texts.reserve(items_.size());
  for (const ListItem& item : items_) texts.push_back(item.text);
  return texts;
}

int ListBox::Add(std::string text, std::shared_ptr<void> object) {
  int pos = Count();
  if (sorted_) {
    // Upper_bound places a new text after any equal texts already there. Example: adding "b" to a,
    // B, c inserts at index 2.
    auto it = std::upper_bound(items_.begin(), items_.end(), text,
                               [](const std::string& t, const ListItem& item) { return CompareText(t, item.text) < 0; });
    pos = static_cast<int>(it - items_.begin());
  }
  items_.insert(items_.begin() + pos, ListItem{std::move(text), std::move(object), false});
  // Inserting at or before the current item pushes the current item down by one, so the index
  // follows it.
  if (item_index_ >= pos) ++item_index_;
  Changed("Items");
  return pos;
}

void ListBox::Insert(int index, std::string text, std::shared_ptr<void> object) {
  if (index < 0 || index > Count()) return;
  // The requested index is ignored here, and the item goes to its sorted place.
  if (sorted_) {  // a sorted list keeps its order
    Add(std::move(text), std::move(object));
    return;
  }
  items_.insert(items_.begin() + index, ListItem{std::move(text), std::move(object), false});
  if (item_index_ >= index) ++item_index_;
  Changed("Items");
}

void ListBox::Delete(int index) {
  if (!EraseItem(items_, item_index_, index)) return;
  Changed("Items");
}

void ListBox::Clear() {
  // A list that is already empty with nothing chosen sends no notice.
  if (items_.empty() && item_index_ == -1) return;
  items_.clear();
  item_index_ = -1;
  Changed("Items");
}

int ListBox::IndexOf(std::string_view text) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (SameText(items_[i].text, text)) return static_cast<int>(i);
  return -1;
}

const std::shared_ptr<void>& ListBox::Object(int index) const {
  static const std::shared_ptr<void> none;
  return ValidIndex(index, items_.size()) ? items_[index].object : none;
}

void ListBox::Resort() {
  // The current item is found again by address. Moving an element out leaves the vector's storage
  // in place, so the comparison below stays valid throughout the loop.
  const ListItem* current = ValidIndex(item_index_, items_.size()) ? &items_[item_index_] : nullptr;
  std::vector<size_t> order(items_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorting indices with a stable sort keeps items with equal texts in their old order.
  std::stable_sort(order.begin(), order.end(),
                   [this](size_t a, size_t b) { return CompareText(items_[a].text, items_[b].text) < 0; });
  std::vector<ListItem> sorted;
  sorted.reserve(items_.size());
  int new_index = -1;
  for (size_t i : order) {
    if (&items_[i] == current) new_index = static_cast<int>(sorted.size());
    sorted.push_back(std::move(items_[i]));
  }
  items_ = std::move(sorted);
  item_index_ = new_index;
  Changed("Items");
}

void ListBox::SetSorted(bool on) {
  if (on == sorted_) return;
  sorted_ = on;
  // Turning sorting off leaves the order as it is and sends no notice.
  if (on) Resort();
}

void ListBox::SetMultiSelect(bool on) {
  if (on == multi_select_) return;
  multi_select_ = on;
  // Switching mode drops every per-item selection but keeps the current item.
  for (ListItem& item : items_) item.selected = false;
  Changed("Selected");
}

void ListBox::SetItemIndex(int index) {
  if (!ValidIndex(index, items_.size())) index = -1;
  if (index == item_index_) return;
  item_index_ = index;
  Changed("ItemIndex");
}

bool ListBox::Selected(int index) const {
  if (!ValidIndex(index, items_.size())) return false;
  // A single-select list has no per-item flags: its selected item is the current one.
  return multi_select_ ? items_[index].selected : index == item_index_;
}

void ListBox::SetSelected(int index, bool on) {
  if (!ValidIndex(index, items_.size())) return;
  if (multi_select_) {
    if (items_[index].selected == on) return;
    items_[index].selected = on;
    Changed("Selected");
  } else if (on) {
    SetItemIndex(index);
  } else if (index == item_index_) {
    SetItemIndex(-1);
  }
}

int ListBox::SelCount() const {
  if (!multi_select_) return item_index_ >= 0 ? 1 : 0;
  return static_cast<int>(std::count_if(items_.begin(), items_.end(), [](const ListItem& i) { return i.selected; }));
}

void ListBox::ClickItem(int index, bool toggle) {
  if (!ValidIndex(index, items_.size())) return;
  if (multi_select_) {
    if (toggle) {
      // A toggling click flips only this item; a plain click makes it the only one selected.
      items_[index].selected = !items_[index].selected;
    } else {
      for (ListItem& item : items_) item.selected = false;
      items_[index].selected = true;
    }
    Changed("Selected");
  }
  if (item_index_ != index) {
    item_index_ = index;
    Changed("ItemIndex");
  }
  // The click fires even when the selection did not change, because every click on an item counts.
  DoClick();
}

void ListBox::UserInput(const Input& input) {
  int index = static_cast<int>(input.arg);
  switch (input.message) {
    case kUiSelect:
      ClickItem(index, false);
      return;
    case kUiToggleSelect:
      // A single-select list receives toggle as false, so a toggle-click acts as a plain click.
      ClickItem(index, multi_select_);
      return;
    case kUiDblClick:
      ClickItem(index, false);
      DoDblClick();
      return;
    case kUiKey:
      if (!UserKey(index)) Control::UserInput(input);
      return;
    default:
      Control::UserInput(input);
  }
}

// The platform's extended-selection keyboard: a moving key makes its item
// the current one and, as a click on it would, the only one selected; with
// Ctrl a multi-select list moves only its focus frame. Space chooses the
// focused item alone, Ctrl+Space toggles it. A key that changes nothing
// runs no handler.
bool ListBox::UserKey(int key) {
  bool ctrl = (key & kKeyCtrl) != 0;
  key &= ~kKeyCtrl;
  if (key == kKeySpace) {
    // A single-select list consumes Space without changing anything.
    if (multi_select_ && ValidIndex(item_index_, items_.size())) {
      // Without Ctrl, Space does nothing when the focused item is already the only one selected.
      if (ctrl || SelCount() != 1 || !Selected(item_index_)) ClickItem(item_index_, ctrl);
    }
    return true;
  }
  if (!IsListMovingKey(key)) return false;
  // The page size is the number of whole items in the client height. The divisor is at least 1, so
  // a zero item height cannot divide by zero.
  int target = ListKeyTarget(key, item_index_, Count(), ClientHeight() / std::max(1, item_height_));
  // A negative target means the key leads nowhere, yet it is still consumed.
  if (target < 0) return true;
  if (multi_select_ && ctrl) {
    SetItemIndex(target);
  } else if (target != item_index_ || (multi_select_ && (SelCount() != 1 || !Selected(target)))) {
    ClickItem(target, false);
  }
  return true;
}

// ---------------------------------------------------------------------------

ComboBox::ComboBox(Component* owner, Control* parent, std::string name) : Control(owner, parent, std::move(name)) {
  SetColor(clWindow);
}

void ComboBox::SetItems(std::vector<std::string> items) {
  items_ = std::move(items);
  if (sorted_)
    std::stable_sort(items_.begin(), items_.end(),
                     [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
  // New items always clear the choice, even if the old index would still fit.
  item_index_ = -1;
  Changed("Items");
}

int ComboBox::Add(std::string text) {
  int pos = static_cast<int>(items_.size());
  if (sorted_) {
    auto it = std::upper_bound(items_.begin(), items_.end(), text,
                               [](const std::string& t, const std::string& item) { return CompareText(t, item) < 0; });
    pos = static_cast<int>(it - items_.begin());
  }
  items_.insert(items_.begin() + pos, std::move(text));
  // Keeps the chosen item chosen when the new one is inserted at or before it.
  if (item_index_ >= pos) ++item_index_;
  Changed("Items");
  return pos;
}

void ComboBox::Delete(int index) {
  if (!EraseItem(items_, item_index_, index)) return;
  Changed("Items");
}

void ComboBox::Clear() {
  items_.clear();
  item_index_ = -1;
  // Sends the notice even when the list was already empty.
  Changed("Items");
}

int ComboBox::IndexOf(std::string_view text) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (SameText(items_[i], text)) return static_cast<int>(i);
  return -1;
}

void ComboBox::SetSorted(bool on) {
  if (on == sorted_) return;
  sorted_ = on;
  if (!on) return;
  std::string current = Text();
  bool had = item_index_ >= 0;
  std::stable_sort(items_.begin(), items_.end(),
                   [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
  // The chosen text is looked up again by exact match after sorting. The text came from the list,
  // so the lookup always finds it.
  if (had) item_index_ = static_cast<int>(std::find(items_.begin(), items_.end(), current) - items_.begin());
  Changed("Items");
}

void ComboBox::SetItemIndex(int index) {
  if (!ValidIndex(index, items_.size())) index = -1;
  if (index == item_index_) return;
  item_index_ = index;
  Changed("ItemIndex");
}

std::string ComboBox::Text() const { return item_index_ >= 0 ? items_[item_index_] : std::string(); }

void ComboBox::UserInput(const Input& input) {
  if (input.message == kUiSelect) {
    int index = static_cast<int>(input.arg);
    // Choosing the item that is already chosen, or an index outside the list, fires nothing.
    if (!ValidIndex(index, items_.size()) || index == item_index_) return;
    SetItemIndex(index);
    // OnChange is raised here only, for a change made by the user; SetItemIndex from code stays
    // silent.
    if (OnChange) OnChange(*this);
    return;
  }
  Control::UserInput(input);
}

// ---------------------------------------------------------------------------

Memo::Memo(Component* owner, Control* parent, std::string name) : Control(owner, parent, std::move(name)) {
  SetColor(clWindow);
}

void Memo::Add(std::string line) {
  // Line breaks inside the text start new lines, as in the edit control.
  auto next_break = [&line](size_t from) {
    for (size_t i = from; i < line.size(); ++i)
      if (line[i] == '\r' || line[i] == '\n') return i;
    return std::string::npos;
  };
  size_t start = 0;
  for (;;) {
    size_t brk = next_break(start);
    if (brk == std::string::npos) {
      // When the string has no break, it is moved in whole instead of copied.
      if (start == 0)
        lines_.push_back(std::move(line));
      else
        lines_.push_back(line.substr(start));
      break;
    }
    lines_.push_back(line.substr(start, brk - start));
    // CR LF counts as one break, while a lone CR or LF counts as one each. Example: "a\r\nb\nc"
    // adds "a", "b" and "c". "a\n" adds "a" and "", and an empty string adds one empty line.
    start = brk + (line.compare(brk, 2, "\r\n") == 0 ? 2 : 1);
  }
  LinesChanged();
}

void Memo::Delete(int index) {
  // An index outside the list leaves the lines alone and sends no notice.
  if (!ValidIndex(index, lines_.size())) return;
  lines_.erase(lines_.begin() + index);
  LinesChanged();
}

void Memo::Clear() {
  lines_.clear();
  LinesChanged();
}

std::string Memo::Text() const {
  std::string text;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (i) text += "\r\n";
    text += lines_[i];
  }
  return text;
}

void Memo::BeginUpdate() { ++update_depth_; }

void Memo::EndUpdate() {
  // An EndUpdate with no matching BeginUpdate is ignored, so the depth never goes negative.
  if (update_depth_ == 0) return;
  // Only the outermost EndUpdate reports, and only if some line changed since the first
  // BeginUpdate.
  if (--update_depth_ == 0 && pending_) {
    pending_ = false;
    Changed("Lines");
  }
}

void Memo::LinesChanged() {
  if (update_depth_ > 0)
    pending_ = true;
  else
    Changed("Lines");
}

// ---------------------------------------------------------------------------

Gauge::Gauge(Component* owner, Control* parent, std::string name) : Control(owner, parent, std::move(name)) {}

void Gauge::SetMinValue(int v) {
  min_ = v;
  // A minimum raised above the maximum drags the maximum along, and progress is pulled into the
  // new range. A notice is sent even when nothing moved.
  if (max_ < min_) max_ = min_;
  progress_ = std::clamp(progress_, min_, max_);
  Changed("Progress");
}

void Gauge::SetMaxValue(int v) {
  max_ = v;
  // A maximum below the minimum drags the minimum down to it.
  if (min_ > max_) min_ = max_;
  progress_ = std::clamp(progress_, min_, max_);
  Changed("Progress");
}

void Gauge::SetProgress(int v) {
  v = std::clamp(v, min_, max_);
  if (v == progress_) return;
  progress_ = v;
  Changed("Progress");
}

int Gauge::PercentDone() const {
  if (max_ == min_) return 0;
  // The arithmetic is done in long long so a full int range cannot overflow. Example: min 0, max
  // 200 and progress 50 give 50*100/200 = 25.
  return static_cast<int>((static_cast<long long>(progress_) - min_) * 100 / (static_cast<long long>(max_) - min_));
}

void Gauge::SetForeColor(Color c) { Assign(fore_color_, c, "ForeColor"); }

Image::Image(Component* owner, Control* parent, std::string name) : Control(owner, parent, std::move(name)) {}

void Image::SetPicture(Picture picture) {
  picture_ = std::move(picture);
  // A notice is sent for every picture set, even one equal to the old picture.
  Changed("Picture");
}

}  // namespace platform::ui
