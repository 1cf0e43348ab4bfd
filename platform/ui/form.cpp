/*
 * Models top-level forms: their frame, client area, window state, visibility, focus and modal
 * showing. Every form registers itself in a global list, which ShowModal uses to disable the other
 * visible forms. Focus is tracked by control ids; entered_id_ records which control has had
 * DoEnter without a matching DoExit, so MoveFocus, DoShow and DoHide pair the two calls. Keys sent
 * to the form go first to notebook-page and Tab handling, then to the focused control, and
 * otherwise to the default or cancel button. A modal loop runs until a result is set and
 * QueryClose agrees, or until the form is abandoned.
 */
#include "platform/ui/form.h"

#include <algorithm>
#include <stdexcept>

#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "platform/ui/input.h"
#include "platform/ui/menus.h"
#include "platform/ui/pages.h"

namespace platform::ui {
namespace {

std::vector<Form*>& FormList() {
  // Allocated on the heap and never deleted, so the list is not destroyed at exit while forms may
  // still erase themselves from it.
  static auto* forms = new std::vector<Form*>;
  return *forms;
}

// A depth-first walk of a control's descendants in creation order.
template <class Fn>
Control* FindDescendant(const Control& root, const Fn& match) {
  // Checks each child before that child's own descendants, so the first match in creation order
  // wins.
  for (Control* c : root.Controls()) {
    if (match(*c)) return c;
    if (Control* found = FindDescendant(*c, match)) return found;
  }
  return nullptr;
}

// The first control in tab order below `root`, where a tabbed notebook
// stands for the first field of its shown page; the first tab row passed
// over goes to `tab_row`.
Control* FirstField(const Control& root, Control*& tab_row) {
  for (Control* c : root.Controls()) {
    // A notebook that can take the focus is never returned itself. Only its active page is
    // searched, and the notebook is only remembered as the fallback tab row.
    auto* book = dynamic_cast<TabbedNotebook*>(c);
    if (book && book->CanFocus()) {
      if (!tab_row) tab_row = book;
      if (Control* found = book->ActivePage() ? FirstField(*book->ActivePage(), tab_row) : nullptr) return found;
      // A notebook whose page has no field ends the search of that branch. Its hidden pages are
      // never looked at.
      continue;
    }
    if (c->CanFocus()) return c;
    if (Control* found = FirstField(*c, tab_row)) return found;
  }
  return nullptr;
}

// Limits how deeply OnResize may nest when a handler resizes the form again. Calls beyond eight
// levels are dropped.
constexpr int kMaxResizeDepth = 8;

void CollectFocusable(const Control& root, std::vector<Control*>& out) {
  for (Control* c : root.Controls()) {
    if (c->CanFocus()) out.push_back(c);
    CollectFocusable(*c, out);
  }
}

// A radio button is a tab stop when it is checked, or when none beside it
// that can take the focus is and it is the first of them that can.
bool IsTabStop(const Control& c) {
  auto* radio = dynamic_cast<const RadioButton*>(&c);
  // Every control other than a radio button is a tab stop. So is a checked radio button, and so is
  // one without a parent.
  if (!radio || radio->Checked() || !c.Parent()) return true;
  const RadioButton* first = nullptr;
  for (Control* s : c.Parent()->Controls()) {
    auto* r = dynamic_cast<const RadioButton*>(s);
    if (!r || !r->CanFocus()) continue;
    if (r->Checked()) return false;
    if (!first) first = r;
  }
  // Example: siblings A and B, both unchecked. A is the first focusable one and so is the stop,
  // while B is not. If B were checked, only B would be the stop.
  return first == radio;
}

}  // namespace

ScreenInfo& Screen() {
  static ScreenInfo screen;
  return screen;
}

// Returns a copy, so callers may create or destroy forms while iterating it.
std::vector<Form*> AllForms() { return FormList(); }

Form::Form(Component* owner, std::string name) : Control(owner, nullptr, std::move(name)) {
  // Forms start hidden, unlike other controls.
  visible_ = false;
  has_font_ = true;
  hwnd_ = CreateWindowHandle([this](const MSG& msg) {
    // The window's close message goes through Close, so OnClose and the modal rules apply to it.
    if (msg.message == WM_CLOSE) {
      Close();
      return;
    }
    auto it = message_handlers_.find(msg.message);
    if (it != message_handlers_.end() && it->second) {
      auto handler = it->second;  // the handler may replace itself
      handler(msg);
    }
  });
  FormList().push_back(this);
  SetClientSize(320, 240);
}

Form::~Form() {
  // Owned components are freed while the form is still listed and its window still exists, and
  // only then is the form unregistered and the window destroyed.
  FreeOwned();
  std::erase(FormList(), this);
  DestroyWindowHandle(hwnd_);
}

void Form::SetMessageHandler(UINT message, std::function<void(const MSG&)> handler) {
  if (handler)
    message_handlers_[message] = std::move(handler);
  else
    message_handlers_.erase(message);
}

void Form::SetBorderStyle(BorderStyle style) {
  if (style == border_style_) return;
  border_style_ = style;
  Changed("BorderStyle");
  // A different frame changes the insets, so the client area is realigned and OnResize fires even
  // though the outer bounds stay the same.
  Resized();  // the client area changes with the frame
}

void Form::SetCloseBox(bool on) { Assign(close_box_, on, "CloseBox"); }

void Form::SetStayOnTop(bool on) { Assign(stay_on_top_, on, "StayOnTop"); }

// Insets are returned as left, top, right, bottom. Example: a sizeable frame of 4, a caption of 20
// and a menu bar of 18 give {4, 42, 4, 4}.
Rect Form::NonClientInsets() const {
  const ScreenInfo& s = Screen();
  int frame = 0;
  switch (border_style_) {
    case BorderStyle::None: frame = 0; break;
    case BorderStyle::Single: frame = s.single_frame; break;
    case BorderStyle::Sizeable: frame = s.sizeable_frame; break;
    case BorderStyle::Dialog: frame = s.dialog_frame; break;
  }
  int top = frame;
  if (border_style_ != BorderStyle::None) top += s.caption_height;
  if (MainMenu* menu = GetMenu()) {
    const auto& items = menu->Items().Items();
    // A menu whose items are all hidden takes no height.
    if (std::any_of(items.begin(), items.end(), [](const MenuItem* i) { return i->Visible(); }))
      top += s.menu_height;
  }
  return {frame, top, frame, frame};
}

Rect Form::ClientRect() const {
  Rect in = NonClientInsets();
  // Each side is clamped at zero, so a frame larger than the form yields an empty client area
  // rather than a negative one.
  return {0, 0, std::max(0, Width() - in.left - in.right), std::max(0, Height() - in.top - in.bottom)};
}

void Form::SetBounds(int left, int top, int width, int height) {
  // While maximized or minimized, the actual bounds stay as they are and only the rectangle
  // restored later is updated.
  if (window_state_ != WindowState::Normal) {
    // Moving a maximized or minimized window changes where it returns to.
    normal_bounds_ = {left, top, left + std::max(0, width), top + std::max(0, height)};
    return;
  }
  Control::SetBounds(left, top, width, height);
}

void Form::SetClientSize(int width, int height) {
  Rect in = NonClientInsets();
  // Adds the current insets to the requested client size, which is clamped at zero. Example: a 320
  // by 240 client with insets {4, 42, 4, 4} gives bounds of 328 by 286.
  SetBounds(Left(), Top(), std::max(0, width) + in.left + in.right, std::max(0, height) + in.top + in.bottom);
}

void Form::SetWindowState(WindowState state) {
  if (state == window_state_) return;
  // Only a Normal form's bounds are saved. Going from Maximized to Minimized therefore keeps the
  // bounds saved before maximizing.
  if (window_state_ == WindowState::Normal) normal_bounds_ = BoundsRect();
  window_state_ = state;
  Changed("WindowState");
  switch (state) {
    case WindowState::Maximized: {
      Rect in = NonClientInsets();
      const ScreenInfo& s = Screen();
      Control::SetBounds(-in.left, -in.left, s.width + in.left + in.right, s.height + in.left + in.bottom);
      break;
    }
    case WindowState::Normal:
      // Restores the saved rectangle through Control::SetBounds, because Form::SetBounds would
      // only store it again while window_state_ is not yet Normal.
      Control::SetBounds(normal_bounds_.left, normal_bounds_.top, normal_bounds_.Width(), normal_bounds_.Height());
      break;
    case WindowState::Minimized:
      // The model keeps the restored rectangle; only the state shows it is iconic.
      break;
  }
}

void Form::Resized() {
  Realign();
  FireResize();
}

void Form::FireResize() {
  if (!OnResize || resize_depth_ >= kMaxResizeDepth) return;
  ++resize_depth_;
  struct Depth {
    int* d;
    ~Depth() { --*d; }
  } depth{&resize_depth_};
  OnResize(*this);
}

void Form::SetVisible(bool visible) {
  if (visible == visible_) return;
  if (visible) {
    DoShow();
    return;
  }
  // Hiding a modal form only sets a Cancel result, unless a result already exists. The modal loop
  // then ends and does the actual hiding.
  if (modal_) {
    // A modal form is hidden by the end of its modal loop.
    if (modal_result_ == mrNone) modal_result_ = mrCancel;
    return;
  }
  DoHide();
}

void Form::DoShow() {
  if (!shown_once_) {
    shown_once_ = true;
    // Centering happens only on the first showing and only in the Normal state. Later showings
    // keep wherever the form was moved.
    if (position_ == FormPosition::ScreenCenter && window_state_ == WindowState::Normal) {
      const ScreenInfo& s = Screen();
      Control::SetBounds((s.width - Width()) / 2, (s.height - Height()) / 2, Width(), Height());
    }
    // The window is created now, with its size: the first resize.
    Realign();
    FireResize();
  }
  visible_ = true;
  // Each showing starts on the named control or the first in tab order,
  // not where the last one ended.
  active_control_id_ = named_control_id_;
  Changed("Visible");
  Changed("Shown");
  if (OnShow) OnShow(*this);
  // OnShow may have hidden the form again, in which case no focus is set.
  if (!visible_) return;
  Control* active = ActiveControl();
  if (active && active->CanFocus()) {
    // DoEnter is skipped when the control is already entered, which avoids a second DoEnter
    // without a DoExit.
    if (entered_id_ != active->Id()) {
      entered_id_ = active->Id();
      active->DoEnter();
    }
  } else {
    // Never on a tab row while a field is there to take the focus.
    Control* tab_row = nullptr;
    Control* first = FirstField(*this, tab_row);
    // The first tab row is used only when no field exists at all.
    if (Control* to = first ? first : tab_row) MoveFocus(to);
  }
}

// With handlers false, neither DoExit nor OnHide runs, but entered_id_ is still cleared and the
// change notices still fire.
void Form::DoHide(bool handlers) {
  // The active control loses the focus with its form.
  if (Control* active = ActiveControl(); handlers && active && entered_id_ == active->Id()) {
    entered_id_ = 0;
    active->DoExit();
  }
  entered_id_ = 0;
  visible_ = false;
  Changed("Visible");
  Changed("Hidden");
  if (handlers && OnHide) OnHide(*this);
}

bool Form::QueryClose(CloseAction& action) {
  if (OnClose) OnClose(*this, action);
  // The handler may set action to None to refuse the close.
  return action != CloseAction::None;
}

int Form::ShowModal() {
  // Also refuses a form that is already modal, so ShowModal cannot be nested on the same form.
  if (visible_ || modal_) throw std::logic_error("Cannot make a visible window modal");
  // The forms on screen take no input while this one is up; forms shown
  // later (from within) do.
  std::vector<uint64_t> disabled;
  for (Form* f : FormList()) {
    if (f == this || !f->visible_) continue;
    // A counter rather than a flag, so a form disabled by several nested modal forms stays
    // disabled until the last one ends.
    ++f->disabled_by_modal_;
    disabled.push_back(f->Id());
  }
  struct Restore {
    Form* self;
    std::vector<uint64_t>* ids;
    // Forms are found again by id. A form that FromId no longer returns as a Form is skipped
    // instead of being touched through a stale pointer.
    ~Restore() {
      self->modal_ = false;
      for (uint64_t id : *ids)
        if (Form* f = dynamic_cast<Form*>(FromId(id))) --f->disabled_by_modal_;
    }
  } restore{this, &disabled};

  modal_ = true;
  modal_result_ = mrNone;
  abandoned_ = false;
  DoShow();
  Changed("ModalBegin");
  // The predicate ends the loop on abandonment, or once a result is set and QueryClose agrees. A
  // refused close clears the result, so the loop keeps running.
  bool ended = RunModalLoop([this] {
    if (abandoned_) return true;
    if (modal_result_ == mrNone) return false;
    CloseAction action = CloseAction::Hide;
    bool closes = true;
    Guarded([&] { closes = QueryClose(action); });
    if (!closes) modal_result_ = mrNone;
    return closes;
  });
  if (abandoned_ || (!ended && modal_result_ == mrNone)) modal_result_ = mrCancel;  // abandoned, or the application ends
  int result = modal_result_;
  modal_ = false;
  // An abandoned form is hidden without its handlers. Otherwise DoHide runs with them, and only if
  // OnClose or another handler has not already hidden the form.
  if (abandoned_) {
    abandoned_ = false;
    DoHide(false);
  } else if (visible_) {
    Guarded([this] { DoHide(); });
  }
  Changed("ModalEnd");
  return result;
}

void Form::Close() {
  if (modal_) {
    // A modal form's close only sets the result. The modal loop's QueryClose then decides.
    modal_result_ = mrCancel;
    return;
  }
  CloseAction action = CloseAction::Hide;
  if (!QueryClose(action)) return;
  // Closing the main form ends the application, whatever action OnClose chose.
  if (Application* app = Application::Current(); app && app->MainForm() == this) {
    app->Terminate();
    return;
  }
  switch (action) {
    case CloseAction::Hide:
      SetVisible(false);
      break;
    case CloseAction::Minimize:
      SetWindowState(WindowState::Minimized);
      break;
    case CloseAction::Free:
      // Freeing is posted as input rather than done here, so the form outlives the call that
      // closes it.
      Release();
      break;
    case CloseAction::None:
      break;
  }
}

void Form::Release() { PostInput(kUiRelease, *this); }

Control* Form::ActiveControl() const {
  Control* c = dynamic_cast<Control*>(FromId(active_control_id_));
  // A stale id, or a control that now sits on another form, yields no active control.
  return c && c->ParentForm() == this ? c : nullptr;
}

void Form::SetActiveControl(Control* control) {
  if (control && control->ParentForm() != this) throw std::invalid_argument("The control is not on this form");
  // On a visible form, a focusable control takes the focus at once, with exit and enter. Otherwise
  // the choice is only recorded.
  if (visible_ && control && control->CanFocus()) {
    MoveFocus(control);
    return;
  }
  active_control_id_ = control ? control->Id() : 0;
  // A choice made while hidden becomes the control each later DoShow starts on.
  if (!visible_) named_control_id_ = active_control_id_;
}

bool Form::PageKey(int key, Control* from) {
  bool forward = key == (kKeyCtrl | kKeyTab) || key == (kKeyCtrl | kKeyPageDown);
  // Ctrl+Tab and Ctrl+PageDown step forward; Ctrl+Shift+Tab and Ctrl+PageUp step back. Each of
  // these is consumed even when there is nothing to switch.
  if (!forward && key != (kKeyCtrl | kKeyShift | kKeyTab) && key != (kKeyCtrl | kKeyPageUp)) return false;
  TabbedNotebook* notebook = nullptr;
  // The nearest notebook enclosing the focused control takes precedence. Next comes a focused tab
  // set, and only then the first tab set on the form that accepts input.
  for (Control* c = from; c && c != this && !notebook; c = c->Parent()) notebook = dynamic_cast<TabbedNotebook*>(c);
  TabSet* tabs = dynamic_cast<TabSet*>(from);
  if (!notebook && !tabs)
    tabs = dynamic_cast<TabSet*>(FindDescendant(*this, [](const Control& c) {
      return dynamic_cast<const TabSet*>(&c) && c.AcceptsInput();
    }));
  if (notebook) notebook->SelectNext(forward);
  else if (tabs) tabs->SelectNext(forward);
  // The focus left on a page that went stays with the tabs.
  Control* active = ActiveControl();
  if (active && !active->CanFocus()) {
    Control* keep = notebook ? static_cast<Control*>(notebook) : tabs;
    // When neither the notebook nor the tab set can take the focus, it is dropped rather than left
    // on a hidden page.
    MoveFocus(keep && keep->CanFocus() ? keep : nullptr);
  }
  return true;
}

bool Form::TabKey(int key, Control* from) {
  if (key != kKeyTab && key != (kKeyShift | kKeyTab)) return false;
  std::vector<Control*> order;
  CollectFocusable(*this, order);
  int n = static_cast<int>(order.size());
  // Tab is consumed even on a form with no focusable control.
  if (n == 0) return true;
  int step = key == kKeyTab ? 1 : -1;
  auto at = std::find(order.begin(), order.end(), from);
  if (at == order.end()) at = std::find(order.begin(), order.end(), ActiveControl());
  // With no known starting point, the search starts one step before the first control going
  // forward, or one after the last going back. Example: forward with n of 3 starts at -1, so index
  // 0 is tried first.
  int i = at == order.end() ? (step > 0 ? -1 : n) : static_cast<int>(at - order.begin());
  for (int k = 0; k < n; ++k) {
    // Adding n keeps the index non-negative when stepping back from 0. At most n candidates are
    // tried, so a form without any tab stop leaves the focus unchanged.
    i = (i + step + n) % n;
    if (IsTabStop(*order[i])) {
      MoveFocus(order[i]);
      break;
    }
  }
  return true;
}

void Form::MoveFocus(Control* to) {
  Control* from = ActiveControl();
  if (from == to) return;
  // DoExit runs only for a control that was actually entered, so each DoEnter is matched by at
  // most one DoExit.
  if (from && entered_id_ == from->Id()) {
    entered_id_ = 0;
    from->DoExit();
  }
  active_control_id_ = to ? to->Id() : 0;
  // On a hidden form the target is only recorded. DoShow enters it when the form is next shown.
  if (to && visible_) {
    entered_id_ = to->Id();
    to->DoEnter();
  }
  Changed("Focus");
}

void Form::DefaultKey(int key) {
  Button* button = nullptr;
  if (key == kKeyReturn) {
    // Return clicks a focused button first. Only when the focus is not on a button does it fall
    // back to the first default button that accepts input.
    button = dynamic_cast<Button*>(ActiveControl());
    if (!button)
      button = dynamic_cast<Button*>(FindDescendant(*this, [](const Control& c) {
        auto* b = dynamic_cast<const Button*>(&c);
        return b && b->Default() && b->AcceptsInput();
      }));
  } else if (key == kKeyEscape) {
    button = dynamic_cast<Button*>(FindDescendant(*this, [](const Control& c) {
      auto* b = dynamic_cast<const Button*>(&c);
      return b && b->Cancel() && b->AcceptsInput();
    }));
  }
  // Rechecked because a focused button was taken without asking whether it accepts input.
  if (button && button->AcceptsInput()) static_cast<Control*>(button)->DoClick();
}

MainMenu* Form::GetMenu() const { return dynamic_cast<MainMenu*>(FromId(menu_id_)); }

void Form::SetMenu(MainMenu* menu) {
  uint64_t id = menu ? menu->Id() : 0;
  if (id == menu_id_) return;
  menu_id_ = id;
  Changed("Menu");
  // Showing or removing a menu bar changes the top inset.
  Resized();  // the menu bar takes its height from the client area
}

bool Form::AcceptsInput() const { return visible_ && Enabled() && !DisabledByModal(); }

void Form::FinishCreate() {
  // Runs once. Later calls do nothing.
  if (created_) return;
  created_ = true;
  Changed("Created");
  Guarded([this] {
    if (OnCreate) OnCreate(*this);
  });
}

void Form::BeforeDestruction() {
  if (OnDestroy) OnDestroy(*this);
}

void Form::HandleInput(const Input& input) {
  switch (input.message) {
    case kUiCloseBox:
      // A modal form's frame has its close box whatever the form asks.
      if (AcceptsInput() && (close_box_ || modal_) && border_style_ != BorderStyle::None) Close();
      return;
    case kUiResize:
      if (AcceptsInput() && border_style_ == BorderStyle::Sizeable && window_state_ == WindowState::Normal)
        SetBounds(Left(), Top(), PairLow(input.arg), PairHigh(input.arg));
      return;
    case kUiMove:
      if (AcceptsInput() && window_state_ == WindowState::Normal)
        SetBounds(PairLow(input.arg), PairHigh(input.arg), Width(), Height());
      return;
    case kUiWindowState:
      if (AcceptsInput()) {
        int s = static_cast<int>(input.arg);
        // Values outside 0 to 2 are ignored.
        if (s >= 0 && s <= 2) SetWindowState(static_cast<WindowState>(s));
      }
      return;
    case kUiKey: {
      // A key to the form is the focused control's, as the keyboard's is.
      if (!AcceptsInput()) return;
      int key = static_cast<int>(input.arg);
      Control* active = ActiveControl();
      // Page and Tab keys are handled by the form before the focused control sees them.
      if (PageKey(key, active) || TabKey(key, active)) return;
      if (active && active->AcceptsInput())
        active->UserInput(input);
      else
        DefaultKey(key);
      return;
    }
    default:
      Control::HandleInput(input);
  }
}

}  // namespace platform::ui
