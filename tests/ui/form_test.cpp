/*
 * Checks forms: modal showing and its message loop, Enter and Escape handling, initial focus,
 * showing, hiding and closing, and geometry. Modal tests post their input before calling
 * ShowModal, because ShowModal does not return until its own loop has dispatched a click or a
 * close. Non-modal tests use direct calls such as Click and CloseBox, or post and then Pump. The
 * Dialog helper marks OK as default and Cancel as cancel, so Enter and Escape each have a button
 * to press. Geometry tests check derived sizes with explicit arithmetic on the frame, caption and
 * menu heights.
 */
#include "platform/ui/form.h"

#include <gtest/gtest.h>

#include "platform/ui/application.h"
#include "platform/ui/automation.h"
#include "platform/ui/controls.h"
#include "platform/ui/menus.h"
#include "platform/ui/pages.h"
#include "ui_fixture.h"

namespace platform::ui {
namespace {

using namespace automation;
using Strings = std::vector<std::string>;

class FormTest : public testing::UiTest {};

// A dialog like the system's: OK (result 1) and Cancel (result 2) buttons.
struct Dialog {
  Form form{nullptr, "Dialog"};
  Button* ok = new Button(&form, &form, "OKButton");
  Button* cancel = new Button(&form, &form, "CancelButton");
  Edit* edit = new Edit(&form, &form, "Field");
  // Each button's modal result is what ShowModal returns when that button is pressed. Default and
  // cancel map Enter and Escape to these buttons.
  Dialog() {
    ok->SetModalResult(mrOk);
    ok->SetDefault(true);
    cancel->SetModalResult(mrCancel);
    cancel->SetCancel(true);
  }
};

// ---------------------------------------------------------------------------
// Modal showing

TEST_F(FormTest, ModalResultIsTheClickedButtonsAndTheFormIsHiddenAfterwards) {
  Dialog d;
  // The click waits in the queue until ShowModal's loop dispatches it.
  PostClick(*d.ok);  // dispatched by the modal loop
  EXPECT_EQ(d.form.ShowModal(), mrOk);
  // The form is hidden and no longer modal, so it can be shown modally again below.
  EXPECT_FALSE(d.form.Visible());
  EXPECT_FALSE(d.form.Modal());

  PostClick(*d.cancel);
  EXPECT_EQ(d.form.ShowModal(), mrCancel);
}

TEST_F(FormTest, AHandlerSettingMinusOneEndsTheModalLoop) {
  Dialog d;
  Button* no = new Button(&d.form, &d.form, "NoButton");
  // A handler may set any result, here -1, and ShowModal returns it unchanged.
  no->OnClick = [&](Component&) { d.form.SetModalResult(-1); };
  PostClick(*no);
  EXPECT_EQ(d.form.ShowModal(), -1);
}

TEST_F(FormTest, TheCloseBoxOfAModalFormGivesCancel) {
  Dialog d;
  PostCloseBox(d.form);
  EXPECT_EQ(d.form.ShowModal(), mrCancel);
}

TEST_F(FormTest, EventsOfAModalShowingComeInTheOrderAUserSees) {
  Dialog d;
  d.form.OnResize = [&](Component&) { log.push_back("resize"); };
  d.form.OnShow = [&](Component&) { log.push_back("show"); };
  // For a modal form, OnClose receives Hide as the default action.
  d.form.OnClose = [&](Component&, CloseAction& a) {
    log.push_back("close");
    EXPECT_EQ(a, CloseAction::Hide);
  };
  d.form.OnHide = [&](Component&) { log.push_back("hide"); };
  d.ok->OnClick = [&](Component&) { log.push_back("ok"); };
  PostClick(*d.ok);
  EXPECT_EQ(d.form.ShowModal(), mrOk);
  // resize comes first because the window is created during the first showing.
  EXPECT_EQ(log, (Strings{"resize", "show", "ok", "close", "hide"}));

  // The window exists now: a second showing does not resize it again.
  log.clear();
  PostClick(*d.ok);
  d.form.ShowModal();
  EXPECT_EQ(log, (Strings{"show", "ok", "close", "hide"}));
}

TEST_F(FormTest, OnCloseWithActionNoneKeepsAModalFormOpen) {
  Dialog d;
  int asked = 0;
  d.form.OnClose = [&](Component&, CloseAction& a) {
    // The first close sets None, so the OK click is refused and the loop keeps running. The Cancel
    // click then closes the form, and its result is returned.
    if (++asked == 1) a = CloseAction::None;
  };
  PostClick(*d.ok);
  PostClick(*d.cancel);
  EXPECT_EQ(d.form.ShowModal(), mrCancel);  // the first refused, the second closed
  EXPECT_EQ(asked, 2);
}

TEST_F(FormTest, ShowingAVisibleFormModallyIsAnError) {
  Dialog d;
  d.form.Show();
  // ShowModal throws, and the form stays visible.
  EXPECT_THROW(d.form.ShowModal(), std::logic_error);
  EXPECT_TRUE(d.form.Visible());
}

TEST_F(FormTest, ModalFormDisablesTheOtherFormsUntilItCloses) {
  Form main(nullptr, "Main");
  Button* b = new Button(&main, &main, "B");
  int clicks = 0;
  b->OnClick = [&](Component&) { ++clicks; };
  main.Show();
  Dialog d;
  d.form.OnShow = [&](Component&) {
    // While the dialog is modal, every other visible form is disabled, so the click posted on b is
    // dropped.
    EXPECT_TRUE(main.DisabledByModal());
    PostClick(*b);      // the user cannot reach the main form now
    PostClick(*d.ok);
  };
  EXPECT_EQ(d.form.ShowModal(), mrOk);
  EXPECT_EQ(clicks, 0);
  EXPECT_FALSE(main.DisabledByModal());
  Click(*b);
  EXPECT_EQ(clicks, 1);
}

TEST_F(FormTest, ModalShowingsNestAndEachReturnsItsOwnResult) {
  Dialog outer, inner;
  int inner_result = 0;
  Button* open = new Button(&outer.form, &outer.form, "Open");
  open->OnClick = [&](Component&) {
    // This click arrives while the inner dialog is modal and the outer form is disabled, so it is
    // lost. The Cancel click ends the inner showing, and the click posted afterwards ends the
    // outer one with mrOk.
    PostClick(*outer.ok);  // the outer form is disabled meanwhile: dropped
    PostClick(*inner.cancel);
    inner_result = inner.form.ShowModal();
    PostClick(*outer.ok);
  };
  PostClick(*open);
  EXPECT_EQ(outer.form.ShowModal(), mrOk);
  EXPECT_EQ(inner_result, mrCancel);
}

TEST_F(FormTest, ModalResponderAnswersAFormOpenedByAHandler) {
  Form main(nullptr, "Main");
  Button* settings = new Button(&main, &main, "SettingsButton");
  Dialog d;
  int result = 0;
  settings->OnClick = [&](Component&) { result = d.form.ShowModal(); };
  main.Show();
  // The callback runs when the dialog opens modally inside the click handler. The input it posts
  // is then handled by that inner loop, and Click has finished before the checks below.
  ModalResponder responder("dialog", [&](Form&) {
    PostReplaceText(*d.edit, "127.0.0.1");
    PostClick(*d.ok);
  });
  Click(*settings);
  EXPECT_EQ(responder.Count(), 1);
  EXPECT_EQ(result, mrOk);
  EXPECT_EQ(d.edit->Text(), "127.0.0.1");
}

// A modal loop opened while a socket or completion message is handled
// leaves WM_USER..WM_USER+9 queued until the loop ends.
TEST_F(FormTest, ModalFormInsideASocketHandlerHoldsBackSocketAndCompletionMessages) {
  Dialog d;
  d.ok->OnClick = [&](Component&) { log.push_back("ok"); };
  // engine is declared before the lambda so the lambda can capture it by reference and post to its
  // own window.
  HWND engine = 0;
  engine = CreateWindowHandle([&](const MSG& m) {
    if (m.message == WM_USER + 1) {
      log.push_back("socket");
      PostMessage(engine, WM_USER + 3, 1, 1);  // a completion arrives meanwhile
      PostMessage(engine, WM_USER + 1, 2, 1);  // and another socket event
      // The click is posted after the two held messages, yet it is the only one the modal loop
      // handles.
      PostClick(*d.ok);
      int r = d.form.ShowModal();
      log.push_back("modal " + std::to_string(r));
    } else if (m.message == WM_USER + 3) {
      log.push_back("completion");
    }
  });
  bool second = false;
  PostMessage(engine, WM_USER + 1, 1, 1);
  MSG m;
  ASSERT_TRUE(PeekMessage(m, 0, 0, 0, PM_REMOVE));
  DispatchMessage(m);
  // "modal 1" is mrOk. No completion appears in the log, because the loop opened inside a socket
  // handler held the completion back.
  EXPECT_EQ(log, (Strings{"socket", "ok", "modal 1"}));
  // The held messages are still there, in order.
  ASSERT_TRUE(PeekMessage(m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 3);
  DispatchMessage(m);
  ASSERT_TRUE(PeekMessage(m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 1);
  // wParam 2 identifies the socket message posted inside the handler. It stayed queued behind the
  // completion.
  second = m.wParam == 2;
  EXPECT_TRUE(second);
  EXPECT_EQ(log.back(), "completion");
  DestroyWindowHandle(engine);
}

TEST_F(FormTest, ModalFormOutsideASocketHandlerDispatchesCompletions) {
  Dialog d;
  d.ok->OnClick = [&](Component&) { log.push_back("ok"); };
  HWND engine = CreateWindowHandle([&](const MSG& m) {
    if (m.message == WM_USER + 3) log.push_back("completion");
  });
  // Outside any socket handler, the modal loop dispatches the completion, which was posted first,
  // before the click.
  PostMessage(engine, WM_USER + 3, 1, 1);
  PostClick(*d.ok);
  d.form.ShowModal();
  EXPECT_EQ(log, (Strings{"completion", "ok"}));
  DestroyWindowHandle(engine);
}

TEST_F(FormTest, QuitDuringAModalShowingCancelsItAndIsLeftForTheOuterLoop) {
  Dialog d;
  // A quit posted during the showing ends it with mrCancel and hides the form. WM_QUIT, with its
  // code 3, is then found in the queue afterwards.
  d.form.OnShow = [](Component&) { PostQuitMessage(3); };
  EXPECT_EQ(d.form.ShowModal(), mrCancel);
  EXPECT_FALSE(d.form.Visible());
  MSG m;
  ASSERT_TRUE(PeekMessage(m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 3u);
}

// ---------------------------------------------------------------------------
// Keys, focus

TEST_F(FormTest, EnterPressesTheDefaultButtonAndEscTheCancelButton) {
  Dialog d;
  // Enter in the edit presses the default OK button, and Escape later presses Cancel.
  PostKey(*d.edit, kKeyReturn);
  EXPECT_EQ(d.form.ShowModal(), mrOk);
  PostKey(*d.edit, kKeyEscape);
  EXPECT_EQ(d.form.ShowModal(), mrCancel);
}

TEST_F(FormTest, EnterOnAFocusedButtonPressesThatButton) {
  Dialog d;
  PostFocus(*d.cancel);
  // Enter on the focused Cancel button presses Cancel, not the default OK.
  PostKey(*d.cancel, kKeyReturn);
  EXPECT_EQ(d.form.ShowModal(), mrCancel);
}

TEST_F(FormTest, ADisabledDefaultButtonIsNotPressed) {
  Dialog d;
  d.ok->SetEnabled(false);
  d.form.Show();
  // The form is shown non-modally and the key is handled directly. The disabled default is
  // skipped, so ModalResult stays mrNone.
  Key(*d.edit, kKeyReturn);
  EXPECT_EQ(d.form.ModalResult(), mrNone);
}

TEST_F(FormTest, ShowingFocusesTheFirstControlThatTakesTheFocus) {
  Form f(nullptr, "F");
  // The label does not take focus, so the edit becomes active, and its OnEnter fires once.
  new Label(&f, &f, "L");
  Edit* e = new Edit(&f, &f, "E");
  e->OnEnter = [&](Component&) { log.push_back("enter"); };
  f.Show();
  EXPECT_EQ(f.ActiveControl(), e);
  EXPECT_EQ(log, Strings{"enter"});
}

// A dialog with a notebook opens in the first field of the page shown,
// passing over the tab row; only with nothing else to focus is it the tabs.
TEST_F(FormTest, ADialogWithANotebookOpensInTheFirstFieldOfItsShownPage) {
  Form f(nullptr, "F");
  auto* book = new TabbedNotebook(&f, &f, "Book");
  auto* box = new GroupBox(&f, book->AddPage("Fields"), "Box");
  new Label(&f, box, "Caption");
  Edit* field = new Edit(&f, box, "Field");
  CheckBox* check = new CheckBox(&f, book->AddPage("Checks"), "Check");
  book->AddPage("Empty");
  Button* ok = new Button(&f, &f, "OK");
  // Page 0's label is passed over in favour of its field. The empty page 2 falls back to OK, and
  // when OK is also hidden, the notebook itself takes focus.
  const std::tuple<int, bool, Control*> cases[] = {  // page, OK there, focus at opening
      {0, true, field}, {1, true, check}, {2, true, ok}, {2, false, book}};
  for (auto [page, ok_there, want] : cases) {
    ok->SetVisible(ok_there);
    book->SetPageIndex(page);
    f.Show();
    EXPECT_EQ(f.ActiveControl(), want) << "page " << page;
    // Hiding between cases makes each Show a fresh showing that chooses focus again.
    f.Hide();
  }
}

TEST_F(FormTest, SetFocusOnAHiddenControlIsAnError) {
  Form f(nullptr, "F");
  Edit* e = new Edit(&f, &f, "E");
  f.Show();
  e->SetVisible(false);
  // Focusing a hidden control throws runtime_error.
  EXPECT_THROW(e->SetFocus(), std::runtime_error);
}

// ---------------------------------------------------------------------------
// Non-modal forms and closing

TEST_F(FormTest, ShowAndHideFireOnShowAndOnHideOnlyOnChange) {
  Form f(nullptr, "F");
  f.OnShow = [&](Component&) { log.push_back("show"); };
  f.OnHide = [&](Component&) { log.push_back("hide"); };
  f.Show();
  f.Show();
  f.Hide();
  f.Hide();
  // The second Show and the second Hide change nothing, so they fire no event.
  EXPECT_EQ(log, (Strings{"show", "hide"}));
}

TEST_F(FormTest, CloseBoxRunsOnCloseThenHidesTheForm) {
  Form f(nullptr, "F");
  f.OnClose = [&](Component&, CloseAction&) { log.push_back("close"); };
  f.OnHide = [&](Component&) { log.push_back("hide"); };
  f.Show();
  // The default action for a non-modal form hides it, so OnHide follows OnClose.
  CloseBox(f);
  EXPECT_EQ(log, (Strings{"close", "hide"}));
  EXPECT_FALSE(f.Visible());
}

TEST_F(FormTest, CloseActionNoneKeepsTheFormAndMinimizeMinimizesIt) {
  Form f(nullptr, "F");
  CloseAction next = CloseAction::None;
  f.OnClose = [&](Component&, CloseAction& a) { a = next; };
  f.Show();
  CloseBox(f);
  EXPECT_TRUE(f.Visible());
  next = CloseAction::Minimize;
  // Minimize leaves the form visible and changes only its window state.
  CloseBox(f);
  EXPECT_TRUE(f.Visible());
  EXPECT_EQ(f.GetWindowState(), WindowState::Minimized);
}

TEST_F(FormTest, CloseActionFreeFreesTheFormOnceTheQueueIsReached) {
  Form* f = new Form(nullptr, "Viewer");
  uint64_t id = f->Id();
  f->OnClose = [](Component&, CloseAction& a) { a = CloseAction::Free; };
  f->OnDestroy = [&](Component&) { log.push_back("destroy"); };
  f->Show();
  // Free defers destruction: the form can still be looked up by id until the queue is pumped. The
  // Pump then destroys it once, which is why the test never deletes f.
  f->Close();
  EXPECT_EQ(Component::FromId(id), f);  // still there inside the handler
  Pump();
  EXPECT_EQ(Component::FromId(id), nullptr);
  EXPECT_EQ(log, Strings{"destroy"});
}

TEST_F(FormTest, AFormWithoutCloseBoxIgnoresTheCloseBoxButNotASignalsClose) {
  Form f(nullptr, "Stop");
  f.SetCloseBox(false);
  f.OnClose = [&](Component&, CloseAction&) { log.push_back("close"); };
  f.Show();
  // The close box is switched off, so this call is ignored and OnClose does not run.
  CloseBox(f);
  EXPECT_TRUE(log.empty());
  PostMessage(f.Handle(), WM_CLOSE, 0, 0);  // what SIGTERM posts
  Pump();
  EXPECT_EQ(log, Strings{"close"});
}

TEST_F(FormTest, AHiddenFormTakesNoInput) {
  Dialog d;
  int clicks = 0;
  d.ok->OnClick = [&](Component&) { ++clicks; };
  // The dialog was never shown, so neither the click nor the close box has any effect.
  Click(*d.ok);
  CloseBox(d.form);
  EXPECT_EQ(clicks, 0);
}

TEST_F(FormTest, MessagesToTheFormsHandleReachItsHandler) {
  Form f(nullptr, "App");
  // The handler is bound to one message number and receives the posted wParam, here 7.
  f.SetMessageHandler(WM_USER + 1000, [&](const MSG& m) { log.push_back("cycle " + std::to_string(m.wParam)); });
  PostMessage(f.Handle(), WM_USER + 1000, 7, 0);
  Pump();
  EXPECT_EQ(log, Strings{"cycle 7"});
}

// ---------------------------------------------------------------------------
// Geometry

TEST_F(FormTest, ClientSizeLiesInsideFrameCaptionAndMenuBar) {
  Form f(nullptr, "F");
  f.SetBorderStyle(BorderStyle::Sizeable);
  f.SetClientSize(427, 362);
  // A Sizeable frame adds 8 to the width and 8 plus a 19-pixel caption to the height, giving 435
  // by 389.
  EXPECT_EQ(f.Width(), 427 + 8);
  EXPECT_EQ(f.Height(), 362 + 8 + 19);
  MainMenu* menu = new MainMenu(&f, "MainMenu");
  new MenuItem(&f, &menu->Items(), "ServerMenu", "&Server");
  f.SetMenu(menu);
  // Adding the menu keeps the outer size and takes the bar's 19 pixels from the client height: 362
  // - 19 = 343.
  EXPECT_EQ(f.ClientHeight(), 362 - 19);  // the bar takes its height from the client area
  f.SetBorderStyle(BorderStyle::None);
  f.SetMenu(nullptr);
  // With no border and no menu, the client area and the window are the same size.
  EXPECT_EQ(f.ClientWidth(), f.Width());
  EXPECT_EQ(f.ClientHeight(), f.Height());
}

TEST_F(FormTest, ScreenCentredFormIsPlacedAtItsFirstShowing) {
  Form f(nullptr, "F");
  f.SetPosition(FormPosition::ScreenCenter);
  f.SetBounds(0, 0, 424, 368);
  f.Show();
  // The form is placed when it is first shown. On a 1024-wide screen, for example, Left would be
  // (1024 - 424) / 2 = 300.
  EXPECT_EQ(f.Left(), (Screen().width - 424) / 2);
  EXPECT_EQ(f.Top(), (Screen().height - 368) / 2);
}

TEST_F(FormTest, MaximizingFillsTheScreenAndRestoringBringsBackTheNormalBounds) {
  Form f(nullptr, "F");
  f.SetBounds(5, 5, 435, 300);
  int resizes = 0;
  f.OnResize = [&](Component&) { ++resizes; };
  f.SetWindowState(WindowState::Maximized);
  EXPECT_EQ(f.ClientWidth(), Screen().width);
  EXPECT_EQ(resizes, 1);
  // Rect holds left, top, right and bottom. Bounds of 5, 5 with size 435 by 300 give right 440 and
  // bottom 305.
  EXPECT_EQ(f.NormalBounds(), (Rect{5, 5, 440, 305}));
  // While the form is maximized, SetBounds changes only the normal bounds. Restoring then yields
  // 10, 10, 210, 110.
  f.SetBounds(10, 10, 200, 100);  // moves where it returns to
  EXPECT_EQ(f.ClientWidth(), Screen().width);
  f.SetWindowState(WindowState::Normal);
  EXPECT_EQ(f.BoundsRect(), (Rect{10, 10, 210, 110}));
  EXPECT_EQ(resizes, 2);
}

TEST_F(FormTest, UserResizeAndMoveAreMessagesOnlyForASizeableNormalWindow) {
  Form f(nullptr, "F");
  f.SetBounds(0, 0, 300, 200);
  f.Show();
  int resizes = 0;
  f.OnResize = [&](Component&) { ++resizes; };
  PostResize(f, 500, 400);
  PostMove(f, -3, 20);
  Pump();
  // Resizing to 500 by 400 and then moving to -3, 20 gives right -3 + 500 = 497 and bottom 420. A
  // negative left is accepted, and only the resize fires OnResize.
  EXPECT_EQ(f.BoundsRect(), (Rect{-3, 20, 497, 420}));
  EXPECT_EQ(resizes, 1);
  f.SetBorderStyle(BorderStyle::Dialog);
  resizes = 0;
  // With a Dialog border, a user resize is ignored: the width stays 500 and no event fires.
  PostResize(f, 100, 100);
  Pump();
  EXPECT_EQ(f.Width(), 500);
  EXPECT_EQ(resizes, 0);
}

TEST_F(FormTest, AlignedControlsFollowTheClientArea) {
  Form f(nullptr, "F");
  f.SetBorderStyle(BorderStyle::None);
  f.SetClientSize(400, 300);
  Panel* bar = new Panel(&f, &f, "Panel");
  bar->SetHeight(29);
  bar->SetAlign(Align::Top);
  Control* tabs = new Panel(&f, &f, "TabSet");
  tabs->SetHeight(21);
  tabs->SetAlign(Align::Bottom);
  Control* book = new Panel(&f, &f, "Notebook");
  book->SetAlign(Align::Client);
  // Top takes rows 0 to 29, and Bottom takes 300 - 21 = 279 to 300. Client fills the gap between
  // them.
  EXPECT_EQ(bar->BoundsRect(), (Rect{0, 0, 400, 29}));
  EXPECT_EQ(tabs->BoundsRect(), (Rect{0, 279, 400, 300}));
  EXPECT_EQ(book->BoundsRect(), (Rect{0, 29, 400, 279}));
  f.SetClientSize(500, 200);
  // After resizing to 500 by 200, the tabs move to rows 179 to 200, and the notebook shrinks to
  // end at 179.
  EXPECT_EQ(book->BoundsRect(), (Rect{0, 29, 500, 179}));
  tabs->SetVisible(false);
  // A hidden aligned control takes no space, so the notebook extends to the bottom edge.
  EXPECT_EQ(book->BoundsRect(), (Rect{0, 29, 500, 200}));
}

TEST_F(FormTest, AResizeHandlerThatResizesAgainEnds) {
  Form f(nullptr, "F");
  int calls = 0;
  f.OnResize = [&](Component&) {
    ++calls;
    // The first call raises the height to 301, which fires once more. That second call sees 301
    // and stops.
    if (f.ClientHeight() < 301) f.SetClientHeight(301);  // a minimum, set inside the handler
  };
  f.SetClientSize(300, 100);
  EXPECT_EQ(f.ClientHeight(), 301);
  EXPECT_LE(calls, 3);

  // Even a handler that never settles does not recurse without end.
  calls = 0;
  f.OnResize = [&](Component&) {
    ++calls;
    // This handler grows the height on every call, yet the recursion stops after at most 8 calls.
    f.SetClientHeight(f.ClientHeight() + 1);
  };
  f.SetClientHeight(10);
  EXPECT_LE(calls, 8);
}

TEST_F(FormTest, ClientToScreenAddsTheFormsFrameAndTheParents) {
  Form f(nullptr, "F");
  f.SetBorderStyle(BorderStyle::Dialog);
  f.SetBounds(100, 50, 400, 300);
  Panel* p = new Panel(&f, &f, "P");
  p->SetBounds(10, 20, 100, 100);
  Label* l = new Label(&f, p, "L");
  l->SetBounds(3, 4, 10, 10);
  // On x: form left 100, plus a 3-pixel dialog frame, plus panel 10, plus label 3, plus 1, gives
  // 117. On y: 50 + 3 + caption 19 + 20 + 4 + 1 gives 97.
  EXPECT_EQ(l->ClientToScreen({1, 1}), (Point{100 + 3 + 10 + 3 + 1, 50 + 3 + 19 + 20 + 4 + 1}));
}

}  // namespace
}  // namespace platform::ui
