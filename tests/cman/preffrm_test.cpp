// The preferences of both builds and the reopening of the BBS.
#include <gtest/gtest.h>

#include "tests/cman/cman_window.h"

namespace {

using namespace cmantest;

// An empty path gets no separator, and a path already ending in one keeps just one.
TEST(AddBackslash, AppendsOneSeparatorToAPathThatIsNotEmpty) {
  EXPECT_EQ(AddBackslash(""), "");
  EXPECT_EQ(AddBackslash("/srv/bbs"), "/srv/bbs/");
  EXPECT_EQ(AddBackslash("/srv/bbs/"), "/srv/bbs/");
}

TEST_F(ManagerWindow, PreferencesOfTheBuildWriteOnlyTheirKeys) {
  // All three keys are set beforehand, so any key the build does not write keeps its value.
  ConfigIni->WriteString("QXBBS", "DefaultConfDir", "/conf/");
  ConfigIni->WriteString("QXBBS", "DefaultUploadDir", "DOCS");
  ConfigIni->WriteBool("QXBBS", "AllowUploads", true);
  Start();
  automation::ModalResponder prefs("PrefForm", [&](ui::Form&) {
    // The library build adds an Uploads page; the default conference directory is shown only in
    // the conference build.
    std::vector<std::string> pages = {"General", "Uploads"};
    if (!kLib) pages.pop_back();
    EXPECT_EQ(PrefForm->Notebook->PageNames(), pages);
    EXPECT_EQ(PrefForm->ConfDir->Visible(), !kLib);
    EXPECT_EQ(PrefForm->Label10->Visible(), !kLib);
    if (kLib) {
      // The upload choices are the BBS's libraries, with the configured DOCS selected.
      EXPECT_EQ(PrefForm->UploadDirList->Items(), (std::vector<std::string>{"UPLOADS", "DOCS", "GAMES"}));
      EXPECT_EQ(PrefForm->UploadDirList->Text(), "DOCS");
      EXPECT_TRUE(PrefForm->UploadDirList->Enabled());
      // The queued steps go to page 1, choose the third library, clear AllowUploads, return to
      // page 0 and then press OK.
      ui::PostChoose(*PrefForm->Notebook, 1);
      ui::PostChoose(*PrefForm->UploadDirList, 2);
      ui::PostClick(*PrefForm->AllowUploads);
      ui::PostChoose(*PrefForm->Notebook, 0);
    } else {
      EXPECT_EQ(PrefForm->ConfDir->Text(), "/conf/");
      // The conference directory is stored as typed, with no slash added.
      ui::PostReplaceText(*PrefForm->ConfDir, "/srv/conf");
    }
    ui::PostClick(*PrefForm->OKButton);
  });
  automation::ChooseMenu(*main->PrefMenu);
  ASSERT_EQ(prefs.Count(), 1);
  // The path did not change: the BBS is not opened again, the same handle serves.
  EXPECT_EQ(BbsHandle(), 1);
  EXPECT_EQ(ConfigIni->ReadString("QXBBS", "CONFIG.QX2", ""), bbs.home + "/");
  // Each build leaves the other build's keys untouched: the library keeps /conf/, and the
  // conference keeps DOCS and AllowUploads true.
  EXPECT_EQ(ConfigIni->ReadString("QXBBS", "DefaultConfDir", ""), kLib ? "/conf/" : "/srv/conf");
  EXPECT_EQ(ConfigIni->ReadString("QXBBS", "DefaultUploadDir", ""), kLib ? "GAMES" : "DOCS");
  EXPECT_EQ(ConfigIni->ReadBool("QXBBS", "AllowUploads", true), !kLib);
}

TEST_F(ManagerWindow, AChangedPathOpensTheOtherBbsAndIsStoredAsTyped) {
  // A copy of the BBS without this build's list file, so once it is opened the list is empty.
  std::string other = bbs.dir / "other";
  std::filesystem::copy(bbs.home, other);
  std::filesystem::remove(other + (kLib ? "/FILEDIR.DAT" : "/SUBBOARD.DAT"));
  Start();
  automation::ReplaceText(*main->ConfDesc, "Stored before the BBS is closed");
  automation::ModalResponder prefs("PrefForm", [&](ui::Form&) {
    ui::PostReplaceText(*PrefForm->ConfigFile, other);
    ui::PostClick(*PrefForm->OKButton);
  });
  automation::ChooseMenu(*main->PrefMenu);
  // The new path is stored as typed, without a trailing separator, and the BBS is opened a second
  // time.
  EXPECT_EQ(ConfigIni->ReadString("QXBBS", "CONFIG.QX2", ""), other);
  EXPECT_EQ(main->ConfList->Count(), 0);
  EXPECT_EQ(BbsHandle(), 2);
  // The pending edit went to the first BBS, before it was closed.
  BbsItems items;
  // Reopening the first BBS and filling its list shows the description typed before the path
  // changed.
  ASSERT_TRUE(BbsOpen(bbs.home));
  BbsFillList(main->ListKind, 2, items);
  EXPECT_EQ(items[0].first, "Stored before the BBS is closed");
}

#ifdef HALV_LIBMANAGER
TEST_F(ManagerWindow, AnUploadLibraryThatIsGoneLeavesNoChoice) {
  ConfigIni->WriteString("QXBBS", "DefaultUploadDir", "VANISHED");
  Start();
  automation::ModalResponder prefs("PrefForm", [&](ui::Form&) {
    // A configured library that the BBS no longer has leaves nothing selected, and OK then stores
    // an empty name.
    EXPECT_EQ(PrefForm->UploadDirList->ItemIndex(), -1);
    ui::PostClick(*PrefForm->OKButton);
  });
  automation::ChooseMenu(*main->PrefMenu);
  EXPECT_EQ(ConfigIni->ReadString("QXBBS", "DefaultUploadDir", "x"), "");
}
#endif

TEST_F(ManagerWindow, ThePromptLeadsToThePreferencesUntilAWorkingPathIsGiven) {
  ConfigIni->WriteString("QXBBS", "CONFIG.QX2", "");
  // Two OKs answer two prompts, and each leads into the preferences.
  boxes.Answer(platform::IDOK);
  boxes.Answer(platform::IDOK);
  int shows = 0;
  automation::ModalResponder prefs("PrefForm", [&](ui::Form&) {
    // Left empty first, which brings the prompt back; then the BBS.
    if (++shows == 2) ui::PostReplaceText(*PrefForm->ConfigFile, bbs.home);
    ui::PostClick(*PrefForm->OKButton);
  });
  Start();
  EXPECT_EQ(shows, 2);
  EXPECT_EQ(boxes.Shown().size(), 2u);
  // The second path works, so startup goes on: three entries are listed and the administrator rule
  // is loaded.
  EXPECT_FALSE(main->GaveUp);
  EXPECT_EQ(main->ConfList->Count(), 3);
  EXPECT_TRUE(main->AdminRuleLoaded);
}

}  // namespace

// The close box of each dialog cancels it: what was typed there is not
// taken (an OK posted after it reaches a dialog that is gone), and the next
// showing shows what is stored.
TEST_F(ManagerWindow, TheCloseBoxOfEachDialogCancelsIt) {
  // These stored values must survive the cancelled dialogs.
  ConfigIni->WriteString("QXBBS", "DefaultConfDir", "/conf/");
  ConfigIni->WriteBool("QXBBS", "AllowUploads", true);
  Start();
  struct Case {
    const char* form;
    ui::MenuItem* menu;
    std::function<ui::Button*()> type;  // types into the dialog; its OK button
  };
  const Case cases[] = {
      {"PrefForm", main->PrefMenu,
       [] {
         ui::PostReplaceText(*PrefForm->ConfDir, "/x");
         if (kLib) {
           ui::PostChoose(*PrefForm->Notebook, 1);
           ui::PostClick(*PrefForm->AllowUploads);
         }
         return PrefForm->OKButton;
       }},
      {"NewConfFrm", main->NewConf,
       [] {
         ui::PostReplaceText(*NewConfFrm->NewConfName, "CLOSED");
         return NewConfFrm->OKButton;
       }},
  };
  for (const Case& c : cases) {
    // The responder types into the dialog, then posts the close box and an OK click. The close
    // cancels the dialog first, so the click arrives after it is gone.
    automation::ModalResponder dialog(c.form, [&](ui::Form& form) {
      ui::Button* ok = c.type();
      ui::PostCloseBox(form);
      ui::PostClick(*ok);
    });
    automation::ChooseMenu(*c.menu);
    // Each dialog is shown once: a cancelled new-entry dialog is not reopened the way a refused
    // entry is.
    EXPECT_EQ(dialog.Count(), 1) << c.form;
  }
  automation::ModalResponder again("PrefForm", [&](ui::Form&) {
    // In the library build the hidden conference directory shows empty; the conference build shows
    // the stored /conf/, not /x.
    EXPECT_EQ(PrefForm->ConfDir->Text(), kLib ? "" : "/conf/");
    // Checked only in the library build, where the click on AllowUploads was cancelled.
    EXPECT_TRUE(PrefForm->AllowUploads->Checked() || !kLib);
    ui::PostClick(*PrefForm->OKButton);
  });
  automation::ChooseMenu(*main->PrefMenu);
  EXPECT_EQ(again.Count(), 1);
  // OK on the unchanged dialog keeps the stored values, and no CLOSED entry was added.
  EXPECT_EQ(ConfigIni->ReadString("QXBBS", "DefaultConfDir", ""), "/conf/");
  EXPECT_TRUE(ConfigIni->ReadBool("QXBBS", "AllowUploads", false));
  EXPECT_EQ(main->ConfList->Count(), 3);
  EXPECT_EQ(main->FindConfByName("CLOSED", 0), -1);
}
