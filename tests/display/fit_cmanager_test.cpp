// The library or conference manager's forms (this program is built once for
// each) in this process over a copy of the sample BBS, shown by the window
// front end at their own sizes: the main window with every page, the
// new-entry dialog, the preferences with every page, the address dialog and
// the progress window; and the dialogs' frames under a window manager.
#include <QLineEdit>
#include <functional>

#include "tests/cman/cman_window.h"
#include "tests/display/caption_fit.h"

namespace cmantest {
namespace {

bool Settle(const std::function<bool()>& done) {
  for (int i = 0; i < 100 && !done(); ++i) ui::automation::PumpUntil([] { return false; }, 50);
  return done();
}

class ManagerFit : public ManagerWindow, public captionfit::FitCheck {
 protected:
  void SetUp() override {
    OpenWindows();
    ManagerWindow::SetUp();
  }
  void TearDown() override {
    ManagerWindow::TearDown();
    CloseWindows();
  }
};

TEST_F(ManagerFit, EveryCaptionFitsItsControl) {
  Start();
  ASSERT_TRUE(WaitShown(*main));
  EXPECT_TRUE(boxes.Shown().empty()) << boxes.Shown().front().text;
  EXPECT_EQ(Face(*main, "ConfList"), "Liberation Mono");
  EXPECT_EQ(Face(*main, "EnforceSecurity"), "Liberation Sans");
  CheckShown(*main, kLib ? "Main (libmanager)" : "Main (confmanager)");
  main->Hide();
  Check(*NewConfFrm);
  Check(*PrefForm);
  Check(*NewIPForm);
  Check(*ProgressForm);
  ExpectAllFit();
}

// Right and Left on the Security page's action group choose the action
// beside, and its rule is loaded, as a click does.
TEST_F(ManagerFit, TheActionGroupTakesTheArrowKeys) {
  Start();
  ASSERT_TRUE(WaitShown(*main));
  ui::automation::Choose(*main->Notebook, 1);
  Focus(std::to_string(captionfit::WindowOf(*main)->winId()));
  ui::PostFocus(*main->ActionGroup);
  for (auto [keys, index, action] : {std::tuple{"Right", 1, "WRITE"}, {"Left", 0, "READ"}, {"Left", kLib ? 1 : 2,
                                                                                           kLib ? "WRITE" : "MODERATE"}}) {
    Keys(keys);
    bool reached = false;
    for (int i = 0; i < 100 && !reached; ++i) {
      ui::automation::PumpUntil([] { return false; }, 50);
      reached = main->ActionGroup->ItemIndex() == index && main->Action == action;
    }
    EXPECT_TRUE(reached) << keys << ": item " << main->ActionGroup->ItemIndex() << ", action " << main->Action;
  }
}

// The description shows what its record holds: typed keys that the record's
// bytes leave no room for are refused whole, in the field as in the model.
TEST_F(ManagerFit, TheDescriptionShowsWhatItsRecordHolds) {
  Start();
  ASSERT_TRUE(WaitShown(*main));
  Focus(std::to_string(captionfit::WindowOf(*main)->winId()));
  main->ConfDesc->SetText("");
  ui::PostFocus(*main->ConfDesc);
  QLineEdit* edit = nullptr;
  ASSERT_TRUE(Settle([&] { return (edit = displaytest::WidgetOf<QLineEdit>(*main->ConfDesc)) && edit->hasFocus(); }));
  const int max = main->ConfDesc->MaxLength();
  Type(std::string(max - 1, 'a'));
  // The accented letter's key is mapped for a while: the window reads the
  // new map while the program runs on.
  displaytest::Sh("(xdotool keydown eacute sleep 1 keyup eacute) >/dev/null 2>&1 &");
  ui::automation::PumpUntil([] { return false; }, 1500);
  Type("a");
  const std::string kept(max, 'a');
  EXPECT_TRUE(Settle([&] { return main->ConfDesc->Text() == kept && edit->text().toStdString() == kept; }))
      << "shown \"" << edit->text().toStdString() << "\", held \"" << main->ConfDesc->Text() << "\"";
}

// Under a window manager the dialogs' frames offer no minimise or maximise.
TEST_F(ManagerFit, TheDialogsFramesOfferNoMinimiseOrMaximise) {
  displaytest::WindowManager wm;
  ASSERT_TRUE(wm.Running()) << "no window manager (scripts/deps installs openbox)";
  Start();
  ASSERT_TRUE(WaitShown(*main));
  for (ui::Form* f : {static_cast<ui::Form*>(NewConfFrm), static_cast<ui::Form*>(PrefForm),
                      static_cast<ui::Form*>(NewIPForm)}) {
    f->Show();
    ASSERT_TRUE(WaitShown(*f)) << f->Name();
    std::string actions = AllowedActions(std::to_string(captionfit::WindowOf(*f)->winId()),
                                         [] { ui::automation::PumpUntil([] { return false; }, 50); });
    EXPECT_NE(actions.find("_NET_WM_ACTION_MOVE"), std::string::npos) << f->Name() << ": " << actions;
    EXPECT_EQ(actions.find("MINIMIZE"), std::string::npos) << f->Name() << ": " << actions;
    EXPECT_EQ(actions.find("MAXIMIZE"), std::string::npos) << f->Name() << ": " << actions;
    EXPECT_EQ(actions.find("FULLSCREEN"), std::string::npos) << f->Name() << ": " << actions;
    f->Hide();
    ui::automation::Pump();
  }
  // The find dialog likewise; minimised anyway, Find again shows it.
  QWidget* find = nullptr;
  main->FindMenu->Click();
  ASSERT_TRUE(Settle([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle() == "Find") find = w;
    return find != nullptr;
  }));
  std::string id = std::to_string(find->winId());
  std::string actions = AllowedActions(id, [] { ui::automation::PumpUntil([] { return false; }, 50); });
  EXPECT_NE(actions.find("_NET_WM_ACTION_CLOSE"), std::string::npos) << actions;
  for (const char* action : {"MINIMIZE", "MAXIMIZE", "FULLSCREEN"})
    EXPECT_EQ(actions.find(action), std::string::npos) << "Find: " << actions;
  displaytest::Sh("xdotool windowminimize " + id);
  find->showMinimized();
  ASSERT_TRUE(Settle([&] { return find->isMinimized(); }));
  main->FindMenu->Click();
  EXPECT_TRUE(Settle([&] {
    return !find->isMinimized() && displaytest::Sh("xprop -id " + id + " WM_STATE").find("Normal") != std::string::npos;
  }));
}

}  // namespace
}  // namespace cmantest
