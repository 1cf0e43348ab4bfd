/*
 * Tests of the UI controls, each run against a form that the fixture shows, with input simulated
 * through the automation helpers. A test creates controls owned by that form and hooks handlers
 * that append to the fixture's log or bump a counter. It then drives them as a user would (Click,
 * Type, Key, Choose, ReplaceText) or from code (SetChecked, SetText, SetItemIndex), and checks
 * both the state and the order in which events fired. Input queued with the Post helpers is
 * checked only after Pump, which delivers it. A recurring rule is that user input fires events,
 * while several code setters fire none or fire only on a real change.
 */
#include "platform/ui/controls.h"

#include <gtest/gtest.h>

#include "platform/ui/automation.h"
#include "platform/ui/form.h"
#include "ui_fixture.h"

namespace platform::ui {
namespace {

using namespace automation;
using Strings = std::vector<std::string>;

// Fixture giving every test one shown form that serves as owner and parent for the controls the
// test adds.
class ControlsTest : public testing::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // The form is shown before any control is added; hidden controls take no input, as a later
    // test checks.
    form.Show();
  }
  // Built with a null owner, so this member's own lifetime governs the form.
  Form form{nullptr, "Form"};
};

// ---------------------------------------------------------------------------
// Check boxes and radio buttons

TEST_F(ControlsTest, CheckBoxClickTogglesItThenFiresOnClick) {
  CheckBox* box = new CheckBox(&form, &form, "DoAccess");
  // The handler reads Checked(), so the log proves the toggle lands before OnClick: first click
  // logs "on", second "off".
  box->OnClick = [&](Component& s) { log.push_back(std::string("click ") + (box->Checked() ? "on" : "off")); };
  Click(*box);
  Click(*box);
  EXPECT_EQ(log, (Strings{"click on", "click off"}));
}

TEST_F(ControlsTest, CheckBoxSetFromCodeFiresOnClickOnlyWhenTheStateChanges) {
  CheckBox* box = new CheckBox(&form, &form, "EnforceSecurity");
  int clicks = 0;
  box->OnClick = [&](Component&) { ++clicks; };
  // From unchecked: true is a change (click 1), true again is none, false is a change (click 2),
  // giving two clicks.
  box->SetChecked(true);
  box->SetChecked(true);
  box->SetChecked(false);
  EXPECT_EQ(clicks, 2);
}

TEST_F(ControlsTest, RadioButtonClickUnchecksItsSiblingsWhichFireNothing) {
  Panel* group = new Panel(&form, &form, "Group");
  RadioButton* ignore = new RadioButton(&form, group, "IgnoreIP");
  RadioButton* allow = new RadioButton(&form, group, "AllowIP");
  RadioButton* elsewhere = new RadioButton(&form, &form, "Elsewhere");
  ignore->SetChecked(true);
  elsewhere->SetChecked(true);
  // r is captured by value because the loop variable ends with each iteration; each handler logs
  // only its own button's name.
  for (RadioButton* r : {ignore, allow, elsewhere})
    r->OnClick = [&, r](Component&) { log.push_back(r->Name()); };
  // AllowIP and IgnoreIP share the panel, so checking one unchecks the other; IgnoreIP's OnClick
  // stays silent, leaving only "AllowIP" in the log.
  Click(*allow);
  EXPECT_TRUE(allow->Checked());
  EXPECT_FALSE(ignore->Checked());
  EXPECT_TRUE(elsewhere->Checked());  // another parent, another group
  EXPECT_EQ(log, Strings{"AllowIP"});
  Click(*allow);  // already checked: nothing changes
  EXPECT_EQ(log, Strings{"AllowIP"});
}

TEST_F(ControlsTest, RadioGroupFiresOnClickWhenItsChoiceChanges) {
  RadioGroup* g = new RadioGroup(&form, &form, "ActionGroup");
  g->SetItems({"Read", "Write", "Moderate"});
  g->SetItemIndex(0);
  g->OnClick = [&](Component&) { log.push_back("click " + std::to_string(g->ItemIndex())); };
  // From item 0: choosing 2 logs "click 2"; 2 again is no change; 7 is out of range and ignored;
  // the code call SetItemIndex(1) still logs "click 1".
  Choose(*g, 2);
  Choose(*g, 2);
  Choose(*g, 7);  // no such item
  g->SetItemIndex(1);
  EXPECT_EQ(log, (Strings{"click 2", "click 1"}));
  // Deleting item 2 below the chosen item 1 keeps index 1; deleting the chosen item itself leaves
  // -1.
  g->DeleteItem(2);
  EXPECT_EQ(g->Items(), (Strings{"Read", "Write"}));
  EXPECT_EQ(g->ItemIndex(), 1);
  g->DeleteItem(1);
  EXPECT_EQ(g->ItemIndex(), -1);
}

// ---------------------------------------------------------------------------
// Edits

// Radio buttons sharing a parent are one Tab stop, the checked one; arrows
// move the focus and check together, round the group, skipping a disabled
// button; a radio group's arrows choose the item beside.
TEST_F(ControlsTest, RadioButtonsAreOneTabStopAndArrowsMoveTheCheckWithTheFocus) {
  Edit* edit = new Edit(&form, &form, "Edit");
  Panel* group = new Panel(&form, &form, "Group");
  RadioButton* r[4];
  for (int i = 0; i < 4; ++i) {
    r[i] = new RadioButton(&form, group, "R" + std::to_string(i));
    r[i]->OnClick = [&, i](Component&) { log.push_back("click R" + std::to_string(i)); };
  }
  r[3]->SetEnabled(false);
  r[1]->SetChecked(true);
  Button* ok = new Button(&form, &form, "OK");
  RadioGroup* g = new RadioGroup(&form, &form, "ActionGroup");
  g->SetItems({"Read", "Write", "Moderate"});
  g->SetItemIndex(0);
  g->OnClick = [&](Component&) { log.push_back("choose " + std::to_string(g->ItemIndex())); };
  // SetChecked on R1 ran after its handler was set and logged "click R1", so the log is cleared
  // before the key steps.
  log.clear();
  // Each step sends a key to the first control and expects the second to be active. Tab lands on
  // R1, the checked button. Down checks R2. Right skips the disabled R3 and wraps to R0, and Up
  // wraps back past R3 to R2. Tab leaves the group for OK in one step. On the radio group, Right
  // chooses 1, Left 0, and Left again wraps to 2. The last Tab wraps the form round to the edit.
  const std::tuple<Control*, int, Control*> steps[] = {
      {edit, kKeyTab, r[1]},          {r[1], kKeyDown, r[2]},           {r[2], kKeyRight, r[0]},
      {r[0], kKeyUp, r[2]},           {r[2], kKeyTab, ok},              {ok, kKeyShift | kKeyTab, r[2]},
      {r[2], kKeyShift | kKeyTab, edit}, {ok, kKeyTab, g},              {g, kKeyRight, g},
      {g, kKeyLeft, g},               {g, kKeyLeft, g},                 {g, kKeyTab, edit}};
  for (auto [from, key, to] : steps) {
    Key(*from, key);
    EXPECT_EQ(form.ActiveControl(), to) << from->Name() << " key " << key;
  }
  EXPECT_TRUE(r[2]->Checked() && !r[0]->Checked() && !r[1]->Checked());
  EXPECT_EQ(g->ItemIndex(), 2);
  EXPECT_EQ(log, (Strings{"click R2", "click R0", "click R2", "choose 1", "choose 0", "choose 2"}));
}

TEST_F(ControlsTest, TypingChangesTheTextOneCharacterAtATime) {
  Edit* e = new Edit(&form, &form, "ConfDesc");
  e->OnChange = [&](Component&) { log.push_back(e->Text()); };
  // Each typed character fires OnChange with the text so far ("a", then "ab"); the posted
  // Backspace, once pumped, logs "a".
  Type(*e, "ab");
  Key(*e, kKeyReturn);  // no default button: nothing
  PostInput(kUiChar, *e, kKeyBack);
  Pump();
  EXPECT_EQ(log, (Strings{"a", "ab", "a"}));
}

TEST_F(ControlsTest, UpperCaseAndMaxLengthActOnTypedTextButNotOnCode) {
  Edit* e = new Edit(&form, &form, "ConfigFile");
  e->SetCharCase(CharCase::Upper);
  e->SetMaxLength(5);
  // Typing goes through both rules: nine characters are cut to five and upper-cased, giving
  // "C:/QX".
  Type(*e, "c:/qx/bbs");
  EXPECT_EQ(e->Text(), "C:/QX");
  // Replacing the text as a user would also obeys both rules, and the result is "ABCDE".
  ReplaceText(*e, "abcdefgh\r\nsecond line");
  EXPECT_EQ(e->Text(), "ABCDE");
  // SetText from code bypasses the case and length rules.
  e->SetText("mixed Case, longer than five");
  EXPECT_EQ(e->Text(), "mixed Case, longer than five");
  e->SetCharCase(CharCase::Normal);
  e->SetMaxLength(0);
  ReplaceText(*e, "keeps Case");
  EXPECT_EQ(e->Text(), "keeps Case");
  // Typed a byte at a time, a character is taken whole or not at all, and
  // Backspace takes it whole.
  e->SetText("");
  e->SetMaxLength(5);
  // Bytes typed: a(1) + two-byte character(2) + b(1) = 4; the second two-byte character would make
  // 6 > 5, so it is dropped whole.
  Type(*e, "a\xC3\xA9" "b\xC3\xA9");
  EXPECT_EQ(e->Text(), "a\xC3\xA9" "b");
  // Two Backspaces remove "b" and then both bytes of the two-byte character, leaving "a".
  PostInput(kUiChar, *e, kKeyBack);
  PostInput(kUiChar, *e, kKeyBack);
  Pump();
  EXPECT_EQ(e->Text(), "a");
}

TEST_F(ControlsTest, ReadOnlyEditIgnoresTypingAndSetTextFiresOnChangeOnlyOnChange) {
  Edit* e = new Edit(&form, &form, "ConfName");
  int changes = 0;
  e->OnChange = [&](Component&) { ++changes; };
  // Read-only blocks typing and replacement as a user, yet SetText from code still works: "a"
  // fires once, and the repeated "a" fires nothing.
  e->SetReadOnly(true);
  Type(*e, "x");
  ReplaceText(*e, "y");
  EXPECT_EQ(e->Text(), "");
  e->SetText("a");
  e->SetText("a");
  EXPECT_EQ(changes, 1);
}

TEST_F(ControlsTest, FocusMovesBeforeTheNewControlActsAndTheOldOneSeesItsExit) {
  Edit* a = new Edit(&form, &form, "A");
  Edit* b = new Edit(&form, &form, "B");
  a->SetFocus();
  a->OnExit = [&](Component&) { log.push_back("exit A"); };
  b->OnEnter = [&](Component&) { log.push_back("enter B"); };
  b->OnChange = [&](Component&) { log.push_back("change B"); };
  // Typing into B while A has focus moves the focus first: A's exit, then B's enter, then the
  // change; the second character triggers no new enter.
  Type(*b, "x");
  Type(*b, "y");
  EXPECT_EQ(log, (Strings{"exit A", "enter B", "change B", "change B"}));
  EXPECT_TRUE(b->Focused());
}

// ---------------------------------------------------------------------------
// Number field

TEST_F(ControlsTest, NumberFieldOutOfBoundsIsCorrectedWhenTheFieldIsLeft) {
  SpinEdit* backlog = new SpinEdit(&form, &form, "BacklogEdit");
  backlog->SetMinValue(5);
  backlog->SetMaxValue(32767);
  backlog->SetValue(5);
  Button* ok = new Button(&form, &form, "Button1");
  std::string seen;
  ok->OnClick = [&](Component&) { seen = backlog->Text(); };
  // Out-of-range text stays as typed until the field loses focus.
  ReplaceText(*backlog, "2");
  EXPECT_EQ(backlog->Text(), "2");  // not while typing
  // Clicking OK takes the focus from the field, which clamps "2" up to the minimum 5 before
  // OnClick reads it; "40000" is likewise clamped down to 32767.
  Click(*ok);
  EXPECT_EQ(seen, "5");  // the field was left before the click ran
  ReplaceText(*backlog, "40000");
  Click(*ok);
  EXPECT_EQ(seen, "32767");
}

TEST_F(ControlsTest, NumberFieldThatIsNoNumberStaysAsItIs) {
  SpinEdit* s = new SpinEdit(&form, &form, "SocketsEdit");
  s->SetMinValue(1);
  s->SetMaxValue(255);
  Button* ok = new Button(&form, &form, "OK");
  // Text that is no number is not clamped, and Value() stays 1 (the minimum) since no number was
  // taken.
  ReplaceText(*s, "abc");
  Click(*ok);
  EXPECT_EQ(s->Text(), "abc");
  EXPECT_EQ(s->Value(), 1);
}

TEST_F(ControlsTest, NumberFieldIsCorrectedWhenItsFormHides) {
  SpinEdit* s = new SpinEdit(&form, &form, "SocketsEdit");
  s->SetMinValue(1);
  s->SetMaxValue(255);
  std::string at_hide;
  form.OnHide = [&](Component&) { at_hide = s->Text(); };
  ReplaceText(*s, "300");
  // Closing the form hides it; OnHide already sees "300" clamped to the maximum 255.
  CloseBox(form);
  EXPECT_EQ(at_hide, "255");
}

TEST_F(ControlsTest, NumberFieldArrowsStepWithinTheBoundsAndTypingTakesDigitsOnly) {
  SpinEdit* s = new SpinEdit(&form, &form, "SocketsEdit");
  s->SetMinValue(1);
  s->SetMaxValue(3);
  s->SetValue(2);
  // From 2 with maximum 3, two up steps stop at 3; one down step gives 2.
  PostSpin(*s, true);
  PostSpin(*s, true);
  Pump();
  EXPECT_EQ(s->Value(), 3);
  PostSpin(*s, false);
  Pump();
  EXPECT_EQ(s->Value(), 2);
  ReplaceText(*s, "");
  // Letters are refused while typing, but the minus sign is kept: "1a-2" becomes "1-2".
  Type(*s, "1a-2");
  EXPECT_EQ(s->Text(), "1-2");
}

// ---------------------------------------------------------------------------
// Buttons and input rules

TEST_F(ControlsTest, DisabledHiddenOrParentDisabledControlsTakeNoInput) {
  Button* help = new Button(&form, &form, "Button3");
  Panel* panel = new Panel(&form, &form, "Panel");
  Button* inner = new Button(&form, panel, "Inner");
  Button* hidden = new Button(&form, &form, "Hidden");
  int clicks = 0;
  for (Button* b : {help, inner, hidden}) b->OnClick = [&](Component&) { ++clicks; };
  // Three ways to block input: the button disabled, its parent disabled, or the button hidden;
  // none of the three clicks counts.
  help->SetEnabled(false);
  panel->SetEnabled(false);
  hidden->SetVisible(false);
  Click(*help);
  Click(*inner);
  Click(*hidden);
  EXPECT_EQ(clicks, 0);
  panel->SetEnabled(true);
  Click(*inner);
  EXPECT_EQ(clicks, 1);
}

// mrYes is set on the form before OnClick runs (the log shows 6), and the handler's own
// SetModalResult(2) wins.
TEST_F(ControlsTest, ClickSetsTheModalResultBeforeOnClickWhichMayChangeIt) {
  Button* yes = new Button(&form, &form, "YesButton");
  yes->SetModalResult(mrYes);
  yes->OnClick = [&](Component&) {
    log.push_back(std::to_string(form.ModalResult()));
    form.SetModalResult(2);
  };
  Click(*yes);
  EXPECT_EQ(log, Strings{"6"});
  EXPECT_EQ(form.ModalResult(), 2);
}

TEST_F(ControlsTest, OkKindButtonIsADefaultButtonWithResultOkAndCheckMark) {
  Button* b = new Button(&form, &form, "OKButton");
  // Setting the Ok kind sets caption, modal result, default flag and glyph together.
  b->SetKind(Button::Kind::Ok);
  EXPECT_EQ(b->Caption(), "OK");
  EXPECT_EQ(b->ModalResult(), mrOk);
  EXPECT_TRUE(b->Default());
  EXPECT_EQ(b->Glyph(), "check");
}

TEST_F(ControlsTest, SpeedButtonClickFiresOnClickWithoutTakingTheFocus) {
  Edit* e = new Edit(&form, &form, "E");
  e->SetFocus();
  SpeedButton* start = new SpeedButton(&form, &form, "StartButton");
  start->SetHint("Start Server");
  start->SetGlyph("start", 2);
  int clicks = 0;
  start->OnClick = [&](Component&) { ++clicks; };
  // A speed button click runs OnClick but leaves the focus on the edit.
  Click(*start);
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(e->Focused());
  EXPECT_EQ(start->Hint(), "Start Server");
}

TEST_F(ControlsTest, ActionsOnAFreedControlAreDropped) {
  Button* b = new Button(&form, &form, "Gone");
  int clicks = 0;
  b->OnClick = [&](Component&) { ++clicks; };
  // The click is only queued; freeing the button before Pump drops it, and the form no longer
  // finds the name.
  PostClick(*b);
  Free(b);
  Pump();
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(form.FindComponent("Gone"), nullptr);
}

// ---------------------------------------------------------------------------
// List boxes

TEST_F(ControlsTest, ListBoxClickSelectsTheItemThenFiresOnClick) {
  ListBox* list = new ListBox(&form, &form, "ConfList");
  list->Add("ALPHA");
  list->Add("BETA");
  list->OnClick = [&](Component&) { log.push_back("click " + std::to_string(list->ItemIndex())); };
  list->OnDblClick = [&](Component&) { log.push_back("dblclick " + std::to_string(list->ItemIndex())); };
  // A user choice fires OnClick even when the same item is chosen again; index 9 is out of range
  // and fires nothing. The double click logs a click on the item before the double click.
  Choose(*list, 1);
  Choose(*list, 1);
  Choose(*list, 9);  // no item there
  PostDblClickItem(*list, 0);
  Pump();
  EXPECT_EQ(log, (Strings{"click 1", "click 1", "click 0", "dblclick 0"}));
  list->SetItemIndex(1);  // from code: no event
  EXPECT_EQ(log.size(), 4u);
}

TEST_F(ControlsTest, SortedListBoxIgnoresCaseAndKeepsItsOrder) {
  ListBox* list = new ListBox(&form, &form, "NotGroupsList");
  list->SetSorted(true);
  // Add returns where the item landed in the case-ignoring order: users 0, Admins 0 (before
  // users), _system 0, Guests 2.
  EXPECT_EQ(list->Add("users"), 0);
  EXPECT_EQ(list->Add("Admins"), 0);
  EXPECT_EQ(list->Add("_system"), 0);  // "_" sorts before letters
  EXPECT_EQ(list->Add("Guests"), 2);
  EXPECT_EQ(list->Texts(), (Strings{"_system", "Admins", "Guests", "users"}));
  EXPECT_EQ(list->IndexOf("GUESTS"), 2);
  // Insert's position is ignored when sorted: "zeta" goes last, at index 4; an out-of-range Item
  // gives "".
  list->Insert(0, "zeta");  // a sorted list puts it in its place
  EXPECT_EQ(list->Item(4), "zeta");
  EXPECT_EQ(list->Item(9), "");
}

TEST_F(ControlsTest, SortingAListKeepsTheCurrentItem) {
  ListBox* list = new ListBox(&form, &form, "L");
  list->Add("c");
  list->Add("a");
  list->Add("b");
  // The current item follows its text: "c" moves from index 0 to 2 when sorting.
  list->SetItemIndex(0);  // "c"
  list->SetSorted(true);
  EXPECT_EQ(list->Texts(), (Strings{"a", "b", "c"}));
  EXPECT_EQ(list->ItemIndex(), 2);
}

TEST_F(ControlsTest, MultiSelectListTogglesWithCtrlAndAPlainClickSelectsOne) {
  ListBox* list = new ListBox(&form, &form, "AllowUsersList");
  list->SetMultiSelect(true);
  for (const char* s : {"a", "b", "c"}) list->Add(s);
  // Choosing 0 and then Ctrl-toggling 2 selects both; the current item becomes the toggled one.
  PostChoose(*list, 0);
  PostToggleSelect(*list, 2);
  Pump();
  EXPECT_TRUE(list->Selected(0));
  EXPECT_FALSE(list->Selected(1));
  EXPECT_TRUE(list->Selected(2));
  EXPECT_EQ(list->SelCount(), 2);
  EXPECT_EQ(list->ItemIndex(), 2);
  // A plain choice clears the other selections; toggling the only selected item leaves none.
  Choose(*list, 1);
  EXPECT_EQ(list->SelCount(), 1);
  EXPECT_TRUE(list->Selected(1));
  PostToggleSelect(*list, 1);
  Pump();
  EXPECT_EQ(list->SelCount(), 0);
}

TEST_F(ControlsTest, DeletingItemsMovesTheCurrentItemAndReleasesTheirObjects) {
  ListBox* list = new ListBox(&form, &form, "ConfList");
  auto obj = std::make_shared<int>(42);
  std::weak_ptr<int> watch = obj;
  list->Add("a");
  list->Add("b", obj);
  list->Add("c");
  // After reset the list holds the only strong reference, so the weak pointer shows when the list
  // lets go.
  obj.reset();
  EXPECT_EQ(*list->ObjectAs<int>(1), 42);
  list->SetItemIndex(2);
  // Deleting a row above the current one shifts it from 2 to 1; the object on "b" is still alive.
  list->Delete(0);
  EXPECT_EQ(list->ItemIndex(), 1);
  EXPECT_FALSE(watch.expired());
  // Deleting "b" releases its object; the current item moves from 1 to 0, and deleting the last
  // row leaves -1.
  list->Delete(0);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(list->ItemIndex(), 0);
  list->Delete(0);
  EXPECT_EQ(list->ItemIndex(), -1);
  EXPECT_EQ(list->Object(5), nullptr);
}

// ---------------------------------------------------------------------------
// Combo boxes, memo, gauge

TEST_F(ControlsTest, ComboBoxFiresOnChangeWhenTheUserChoosesAnotherItem) {
  ComboBox* stat = new ComboBox(&form, &form, "StatBox");
  stat->SetItems({"Total Hits", "Total Logins", "Avg Connections", "Avg Users"});
  stat->SetItemIndex(0);  // code: no event
  stat->OnChange = [&](Component&) { log.push_back(stat->Text()); };
  // Only a user choice of a different item fires: 2 logs once, 2 again and -1 log nothing.
  Choose(*stat, 2);
  Choose(*stat, 2);
  Choose(*stat, -1);
  EXPECT_EQ(log, Strings{"Avg Connections"});
  // An out-of-range index from code clears the choice and the text.
  stat->SetItemIndex(99);
  EXPECT_EQ(stat->ItemIndex(), -1);
  EXPECT_EQ(stat->Text(), "");
}

TEST_F(ControlsTest, SortedComboBoxKeepsItsItemsInOrder) {
  ComboBox* mime = new ComboBox(&form, &form, "MimeBox");
  mime->SetSorted(true);
  mime->Add("text/html");
  mime->Add("image/gif");
  mime->Add("Application/zip");
  EXPECT_EQ(mime->Items(), (Strings{"Application/zip", "image/gif", "text/html"}));
  EXPECT_EQ(mime->IndexOf("TEXT/HTML"), 2);
}

TEST_F(ControlsTest, MemoSplitsLinesAndAnnouncesAnUpdateOnce) {
  Memo* memo = new Memo(&form, &form, "Memo");
  int announced = 0;
  // The observer's id is kept so it can be removed before the locals it captures go out of scope.
  int id = AddChangeObserver([&](Component& c, std::string_view what) {
    if (&c == memo && what == "Lines") ++announced;
  });
  memo->Add("Starting Winsock.");
  // Both CRLF and bare LF split lines, so this adds three lines, four in all.
  memo->Add("first\r\nsecond\nthird");
  EXPECT_EQ(memo->Count(), 4);
  EXPECT_EQ(memo->Lines()[3], "third");
  announced = 0;
  // Inside Begin/EndUpdate the deletions (down to "third") and the Add are announced once, at
  // EndUpdate; Text joins lines with CRLF.
  memo->BeginUpdate();
  while (memo->Count() >= 2) memo->Delete(0);
  memo->Add("last");
  memo->EndUpdate();
  EXPECT_EQ(announced, 1);
  EXPECT_EQ(memo->Text(), "third\r\nlast");
  memo->Clear();
  EXPECT_EQ(memo->Count(), 0);
  RemoveChangeObserver(id);
}

TEST_F(ControlsTest, GaugeKeepsItsProgressWithinTheBoundsAndAnnouncesEachChange) {
  Gauge* g = new Gauge(&form, &form, "Gauge");
  std::vector<int> painted;
  int id = AddChangeObserver([&](Component& c, std::string_view what) {
    if (&c == g && what == "Progress") painted.push_back(g->Progress());
  });
  // Announcements: 0 when the maximum is set, 10, then 99 clamped to 40; 10 of 40 is 25 percent.
  g->SetMaxValue(40);
  g->SetProgress(10);
  EXPECT_EQ(g->PercentDone(), 25);
  g->SetProgress(99);
  EXPECT_EQ(g->Progress(), 40);
  EXPECT_EQ(painted, (std::vector<int>{0, 10, 40}));
  // With a maximum of 0, PercentDone reports 0.
  g->SetMaxValue(0);
  EXPECT_EQ(g->PercentDone(), 0);
  RemoveChangeObserver(id);
}

TEST_F(ControlsTest, ChildrenShowTheirParentsFontUntilTheyHaveTheirOwn) {
  // The label shows the panel's font, which follows the form's, until it gets its own;
  // SetParentFont(true) brings back the parent's current font.
  form.SetFont({"System", 10});
  Panel* p = new Panel(&form, &form, "P");
  Label* l = new Label(&form, p, "L");
  EXPECT_EQ(l->GetFont().name, "System");
  p->SetFont({"MS Sans Serif", 8});
  EXPECT_EQ(l->GetFont().size, 8);
  l->SetFont({"Arial", 9, clBlack, true});
  p->SetFont({"Fixedsys", 9});
  EXPECT_EQ(l->GetFont().name, "Arial");
  l->SetParentFont(true);
  EXPECT_EQ(l->GetFont().name, "Fixedsys");
}

TEST_F(ControlsTest, ComponentsAreFoundByNameIgnoringCase) {
  new Button(&form, &form, "Browse1");
  // Lookup ignores case but also checks the control's kind, so an Edit lookup of a Button name
  // finds nothing.
  EXPECT_NE(form.Find<Button>("BROWSE1"), nullptr);
  EXPECT_EQ(form.Find<Edit>("browse1"), nullptr);  // wrong kind
  EXPECT_EQ(form.FindComponent("Browse2"), nullptr);
}

TEST(TextCompare, FoldsAsciiCaseToLower) {
  EXPECT_EQ(CompareText("abc", "ABC"), 0);
  // Case folds to lower, so "_" sorts before every letter, as the sorted list above relies on.
  EXPECT_LT(CompareText("_x", "ax"), 0);
  EXPECT_LT(CompareText("ab", "abc"), 0);
  EXPECT_GT(CompareText("b", "A"), 0);
  EXPECT_TRUE(SameText("Browse1", "BROWSE1"));
  EXPECT_EQ(UpperCase("c:/web/docs"), "C:/WEB/DOCS");
  EXPECT_EQ(ColorToRGB(clBtnFace), clSilver);
  // Blue comes out as 0xFF0000, with blue in the high byte, so the value is packed with red in the
  // low byte.
  EXPECT_EQ(ColorToRGB(clBlue), 0xFF0000u);
}

}  // namespace
}  // namespace platform::ui
