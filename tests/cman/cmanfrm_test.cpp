// The manager window in the test's own process, compiled once per build.
#include "tools/cmanfrm.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/cman/cman_window.h"
#include "tests/ui/layout_check.h"

namespace {

using namespace cmantest;

// In the library build (kLib true) the window calls itself the file library manager, works on the
// WEBFILE module with list kind 1 and opens on page 1. In the other build it is the conference
// manager on WEBMSG, with kind 0 and page 0.
TEST_F(ManagerWindow, TheBuildSwitchSetsCaptionsModuleKindAndPages) {
  Start();
  EXPECT_EQ(main->Caption(), kLib ? "File Library Manager" : "Conference Manager");
  EXPECT_EQ(app->Title(), kLib ? "File Library Manager" : "Conference Manager");
  EXPECT_EQ(main->Module, kLib ? "WEBFILE" : "WEBMSG");
  EXPECT_EQ(main->ListKind, kLib ? 1 : 0);
  EXPECT_EQ(main->Pages->PageIndex(), kLib ? 1 : 0);
  EXPECT_EQ(main->ConferenceMenu->Caption(), kLib ? "&Library" : "&Conference");
  EXPECT_EQ(main->NewConf->Caption(), kLib ? "&New Library..." : "&New Conference...");
  EXPECT_EQ(main->DelConf->Caption(), kLib ? "&Delete Library..." : "&Delete Conference...");
  EXPECT_EQ(main->RepConf->Caption(), kLib ? "&Repair Library" : "&Repair Conference");
  std::vector<std::string> actions = {"Read", "Write", "Moderate"};
  // The library build has no Moderate action, so the last of the three expected items is dropped.
  if (kLib) actions.pop_back();
  EXPECT_EQ(main->ActionGroup->Items(), actions);
  // With one item fewer, the library build's group is 25 shorter: 60 - 25 = 35 against 60.
  EXPECT_EQ(main->ActionGroup->Height(), kLib ? 60 - 25 : 60);
}

TEST_F(ManagerWindow, EveryControlLiesWithinItsParent) {
  Start();
  // Every form the application owns is checked, not only the main window. The form's name is
  // streamed into a failure so the offending form can be found.
  for (const ui::Component* owned : app->Components())
    if (const auto* form = dynamic_cast<const ui::Form*>(owned)) {
      EXPECT_EQ(ui::testing::ControlsOutsideTheirParents(*form), std::vector<std::string>{}) << form->Name();
    }
}

TEST_F(ManagerWindow, ShowsTheBbsListAndLoadsTheFirstEntry) {
  Start();
  // The entries come from the test BBS in file order, each shown as its short name padded to a
  // column, a dash and its description.
  if (kLib) {
    EXPECT_EQ(main->ConfList->Texts(), (std::vector<std::string>{"UPLOADS  - New uploads",
                                                                 "DOCS     - Documents and manuals",
                                                                 "GAMES    - Games on the CD-ROM"}));
  } else {
    EXPECT_EQ(main->ConfList->Texts(), (std::vector<std::string>{"GENERAL  - General discussion",
                                                                 "ANNOUNCE - Announcements from the sysop",
                                                                 "TECHNICAL - Technical help and questions"}));
  }
  // Starting selects and loads the first entry: its name becomes the resource and appears on the
  // property page, and Read is the action.
  EXPECT_EQ(main->ConfList->ItemIndex(), 0);
  EXPECT_EQ(main->Resource, kLib ? "UPLOADS" : "GENERAL");
  EXPECT_EQ(main->Action, "READ");
  EXPECT_EQ(main->ConfName->Text(), kLib ? "UPLOADS" : "GENERAL");
  // Choosing the third entry loads its own record into the property fields. The library path is
  // shown with its trailing slash.
  automation::Choose(*main->ConfList, 2);
  if (kLib) {
    EXPECT_EQ(main->PathToFiles->Text(), "/mnt/cdrom/games/");
    EXPECT_TRUE(main->CopyBox->Checked());
  } else {
    EXPECT_EQ(main->MaxMsgs->Text(), "5000");
    EXPECT_EQ(main->MaxLength->Text(), "1200");
    EXPECT_FALSE(main->AllowAnon->Checked());
    EXPECT_TRUE(main->AutoPurge->Checked());
    EXPECT_FALSE(main->Compress->Checked());
  }
  // Filling the controls from a record is not counted as an edit, so the change flag stays clear
  // after the choice.
  EXPECT_FALSE(main->PropertiesChanged);
}

TEST_F(ManagerWindow, EditsAreStoredWhenAnotherEntryIsChosenAndTouchNothingElse) {
  Start();
  // The list file's bytes are kept so the file after the save can be compared byte for byte.
  auto before = ReadBytes(ListFile());
  // The field takes the record's 40 bytes and no part of a character.
  const std::string desc(39, 'a');
  // Worked numbers: 39 bytes plus a two-byte character make 41, one over the field's 40. The
  // character is dropped whole, so only the 39 'a's remain.
  automation::ReplaceText(*main->ConfDesc, desc + "\xC3\xA9 longer than its field");
  EXPECT_EQ(main->ConfDesc->Text(), desc);
  if (kLib) {
    automation::ReplaceText(*main->PathToFiles, "/srv/New");
    automation::Click(*main->CopyBox);
  } else {
    automation::ReplaceText(*main->MaxMsgs, "2147483647");  // the largest each field holds
    automation::ReplaceText(*main->MaxLength, "32767");
    automation::Click(*main->AllowAnon);
    automation::Click(*main->Compress);
  }
  EXPECT_TRUE(main->PropertiesChanged);
  // An edit is not written into the list while its entry stays selected: the first item's text is
  // unchanged.
  EXPECT_EQ(main->ConfList->Item(0), kLib ? "UPLOADS  - New uploads" : "GENERAL  - General discussion");
  // Choosing another entry is what stores the pending edit of entry 0.
  automation::Choose(*main->ConfList, 1);
  // Stored, but the list text changes only at the next fill from the BBS.
  EXPECT_EQ(main->ConfList->Item(0), kLib ? "UPLOADS  - New uploads" : "GENERAL  - General discussion");
  auto after = ReadBytes(ListFile());
  // ForeignChanges must report no changed byte outside what the edit of entry 0 may touch, for
  // this build's record layout.
  EXPECT_EQ(cmantest::ForeignChanges(before, after, kLib), std::vector<size_t>{});
  // Going back reloads entry 0 from its stored record, so these values show that the edit was
  // written and not just left in the controls.
  automation::Choose(*main->ConfList, 0);
  EXPECT_EQ(main->ConfDesc->Text(), desc);
  if (kLib) {
    // The typed "/srv/New" comes back with one slash appended on storing.
    EXPECT_EQ(main->PathToFiles->Text(), "/srv/New/");  // its case kept
    EXPECT_TRUE(main->CopyBox->Checked());
  } else {
    EXPECT_EQ(main->MaxMsgs->Text(), "2147483647");
    EXPECT_EQ(main->MaxLength->Text(), "32767");
    EXPECT_TRUE(main->AllowAnon->Checked());
    EXPECT_FALSE(main->Compress->Checked());
  }
}

#ifdef HALV_LIBMANAGER
// On each save the typed path is stored with one trailing slash, unless it already ends in one or
// is already 45 characters long. An empty path becomes "/". Traced: 44 'z' plus "/" makes 45 and
// fits, while 45 'x' is kept as typed.
TEST_F(ManagerWindow, APathKeepsItsCaseWithOneTrailingSlashInItsFortyFiveCharacters) {
  Start();
  struct {
    std::string typed, stored;
  } cases[] = {{"", "/"},
               {"/a/B/", "/a/B/"},
               {"/srv/Bbs/Docs", "/srv/Bbs/Docs/"},
               {std::string(45, 'x'), std::string(45, 'x')},
               {std::string(44, 'z'), std::string(44, 'z') + "/"},
               {"/srv/Bbs/Manuals", "/srv/Bbs/Manuals/"}};
  for (const auto& c : cases) {
    automation::ReplaceText(*main->PathToFiles, c.typed);
    // SaveAll writes the shown entry at once, so each case can read the record straight after it.
    automation::ChooseMenu(*main->SaveAll);
    // FieldText reads the record's path field, apart from the edit control.
    EXPECT_EQ(FieldText(main->Directory->Path), c.stored) << c.typed;
  }
  // Leaving the entry and coming back reloads the control from the record.
  automation::Choose(*main->ConfList, 1);
  automation::Choose(*main->ConfList, 0);
  EXPECT_EQ(main->PathToFiles->Text(), "/srv/Bbs/Manuals/");  // shown back as stored
}
#else
// Either number field holding no number: one message quoting the text, nothing
// stored, and the list and the action stay on the entry whose page is shown,
// so a corrected edit goes to that entry.
TEST_F(ManagerWindow, ANumberFieldWithoutANumberStopsTheSaveOnTheEntryShown) {
  // Each case pairs a number field with the offset of its value after the entry's 160 leading
  // bytes, and a valid number to type once the error has been seen.
  struct {
    ui::Edit* TMain::*field;
    size_t offset;
    int fixed;
  } cases[] = {{&TMain::MaxMsgs, 73, 12}, {&TMain::MaxLength, 77, 34}};
  for (const auto& c : cases) {
    // Each case starts a fresh window, because the previous one is destroyed at the end of the
    // loop body.
    Start();
    ui::Edit& field = *(main->*c.field);
    const std::string message = "'abc' is not a valid integer value";
    auto before = ReadBytes(ListFile());
    automation::ReplaceText(*main->ConfDesc, "Changed");
    automation::ReplaceText(field, "abc");
    // Three ways of leaving or saving the entry are tried in turn: choosing another list entry,
    // changing the action, and SaveAll. Each must show exactly one message and store nothing.
    for (int step = 0; step < 3; ++step) {
      size_t shown = boxes.Shown().size();
      if (step == 0) automation::Choose(*main->ConfList, 1);
      if (step == 1) {
        // The action is changed with notebook page 1 shown, and then page 0 is shown again. The
        // action must still be Read afterwards.
        automation::Choose(*main->Notebook, 1);
        automation::Choose(*main->ActionGroup, 1);
        automation::Choose(*main->Notebook, 0);
      }
      if (step == 2) automation::ChooseMenu(*main->SaveAll);
      ASSERT_EQ(boxes.Shown().size(), shown + 1) << field.Name() << " step " << step;
      EXPECT_EQ(boxes.Shown().back().text, message) << field.Name();
      EXPECT_EQ(ReadBytes(ListFile()), before) << field.Name();  // nothing stored
      EXPECT_EQ(main->ConfList->ItemIndex(), 0) << field.Name() << " step " << step;
      EXPECT_EQ(main->ConfName->Text(), "GENERAL");
      EXPECT_EQ(main->ActionGroup->ItemIndex(), 0) << field.Name() << " step " << step;
      EXPECT_EQ(main->Action, "READ");
      EXPECT_EQ(field.Text(), "abc");  // kept, to be put right
      EXPECT_TRUE(main->PropertiesChanged);
    }
    size_t shown = boxes.Shown().size();
    // With a number that fits, the same list choice stores the entry without a message and moves
    // on to the second entry.
    automation::ReplaceText(field, std::to_string(c.fixed));
    automation::Choose(*main->ConfList, 1);
    EXPECT_EQ(boxes.Shown().size(), shown);
    EXPECT_EQ(main->ConfName->Text(), "ANNOUNCE");
    auto after = ReadBytes(ListFile());
    // Entry 0 starts at byte 0 of the file, so 160 + offset lies in the edited first entry. The
    // fixed values are below 256, and the new-entry test shows the low byte comes first, so one
    // byte holds the whole value.
    EXPECT_EQ(after[160 + c.offset], c.fixed) << field.Name();  // into the entry it was made on
    // The description typed before the error is stored together with the corrected number.
    EXPECT_EQ(FieldText(after.data() + 160 + 6, 41), "Changed");
    // Destroying the application closes this window before the next case starts its own.
    app.reset();
  }
}
#endif

// A value that its record field cannot hold is refused with a message that
// names the limit, at a save, at a close of the window (by its close box or
// Exit, which then keep it open on the field) and again at the program's
// end, and nothing of the entry is stored; the field keeps the text to be
// put right.
TEST_F(ManagerWindow, AValueItsRecordFieldCannotHoldIsRefusedWithItsLimit) {
  // Each case names an edit, the text to type that its field cannot hold, and the exact message
  // expected.
  struct Case {
    ui::Edit* TMain::*field;
    std::string text, message;
  };
  const std::string path = "/srv/bbs/Manuals/Reference/Hardware/Controllers/";
  const std::string length = " is out of range for Maximum Length (0 to 32767)";
  const std::string messages = " is out of range for Maximum Messages (0 to 2147483647)";
  // Both ends are tried. For the length, 70000 is over 32767 and -1 is under 0. For the message
  // count, -5 is under 0 and 99999999999 is over 2147483647.
  std::vector<Case> cases = {{&TMain::MaxLength, "70000", "'70000'" + length},
                             {&TMain::MaxLength, "-1", "'-1'" + length},
                             {&TMain::MaxMsgs, "-5", "'-5'" + messages},
                             {&TMain::MaxMsgs, "99999999999", "'99999999999'" + messages}};
  // The library build has neither number field. Its one tested limit is the path, here 48
  // characters with its slashes, three over 45.
  if (kLib) cases = {{&TMain::PathToFiles, path, "The path to the files is longer than 45 characters: " + path}};
  for (const Case& c : cases) {
    Start();
    size_t shown = boxes.Shown().size();
    auto before = ReadBytes(ListFile());
    automation::ReplaceText(*main->ConfDesc, "Changed");
    automation::ReplaceText(*(main->*c.field), c.text);
    automation::ChooseMenu(*main->SaveAll);
    ASSERT_EQ(boxes.Shown().size(), shown + 1) << c.text;
    EXPECT_EQ(boxes.Shown().back().text, c.message);
    EXPECT_EQ((main->*c.field)->Text(), c.text);
    // The close box and Exit each refuse again with the same message. Counting the save's box,
    // that makes shown + 3.
    automation::CloseBox(*main);
    automation::ChooseMenu(*main->Exit1);
    // Processing pending messages lets any requested termination happen. The application must
    // still be running, with focus on the refused field.
    app->ProcessMessages();
    EXPECT_FALSE(app->Terminated()) << c.text;
    EXPECT_EQ(main->ActiveControl(), main->*c.field) << c.text;
    ASSERT_EQ(boxes.Shown().size(), shown + 3) << c.text;
    EXPECT_EQ(boxes.Shown().back().text, c.message);
    // Tearing the application down is the program's end and shows a fourth message. The file still
    // equals the bytes read before the edit, description included.
    app.reset();
    EXPECT_EQ(boxes.Shown().size(), shown + 4) << c.text;
    EXPECT_EQ(ReadBytes(ListFile()), before) << c.text;
  }
}

TEST_F(ManagerWindow, NamingModesSortTheListAndAFillFromTheBbsRestoresItsOrder) {
  Start();
  // The third entry is selected first, so the sort can be seen to move the selection to index 0
  // rather than keep it.
  automation::Choose(*main->ConfList, 2);
  automation::ChooseMenu(*main->ShortNames);
  EXPECT_TRUE(main->ShortNames->Checked());
  EXPECT_FALSE(main->BothNames->Checked());
  // In short-name mode the items are bare names in alphabetical order, without padding or
  // descriptions.
  std::vector<std::string> sorted = {"DOCS", "GAMES", "UPLOADS"};
  if (!kLib) sorted = {"ANNOUNCE", "GENERAL", "TECHNICAL"};
  EXPECT_EQ(main->ConfList->Texts(), sorted);
  EXPECT_EQ(main->ConfList->ItemIndex(), 0);
  // Whichever entry is now at index 0 is loaded as the resource.
  EXPECT_EQ(main->Resource, kLib ? "DOCS" : "ANNOUNCE");
  automation::Choose(*main->ConfList, 2);
  automation::ChooseMenu(*main->ShortNames);  // already checked: same list, first item again
  EXPECT_EQ(main->ConfList->ItemIndex(), 0);
  automation::ChooseMenu(*main->LongNames);
  // Long names are the descriptions, also sorted, so "Documents and manuals" and "Announcements
  // from the sysop" come first.
  EXPECT_EQ(main->ConfList->Item(0), kLib ? "Documents and manuals" : "Announcements from the sysop");
  // A refill from the BBS restores file order, putting the first stored entry's description at
  // index 0.
  main->RefillConfList(true);
  EXPECT_EQ(main->ConfList->Item(0), kLib ? "New uploads" : "General discussion");
}

TEST_F(ManagerWindow, FindSearchesDownFromTheSelectionWithoutWrapping) {
  Start();
  automation::ChooseMenu(*main->FindMenu);
  ASSERT_TRUE(main->Find->Visible());
  // The search ignores case: "cd-rom" finds "Games on the CD-ROM" and "help" finds the technical
  // entry, both at index 2. Finding an entry selects it and loads it.
  ui::PostFindText(*main->Find, kLib ? "cd-rom" : "help");
  ui::PostFindNext(*main->Find);
  automation::Pump();
  EXPECT_EQ(main->ConfList->ItemIndex(), 2);
  EXPECT_EQ(main->Resource, kLib ? "GAMES" : "TECHNICAL");
  // The second text occurs only in entry 0, above the selection. Without wrapping it is reported
  // as not found, the find dialog is hidden and the selection stays at 2.
  ui::PostFindText(*main->Find, kLib ? "uploads" : "general");
  ui::PostFindNext(*main->Find);
  automation::Pump();
  EXPECT_EQ(Boxes(), std::vector<std::string>{kLib ? "Search string 'uploads' not found."
                                                   : "Search string 'general' not found."});
  EXPECT_FALSE(main->Find->Visible());
  EXPECT_EQ(main->ConfList->ItemIndex(), 2);
}

TEST_F(ManagerWindow, TheAdministratorPageLocksTheList) {
  Start();
  // While notebook page 2 is shown the list is disabled, so no entry can be chosen. Going back to
  // page 1 enables it again.
  automation::Choose(*main->Notebook, 2);
  EXPECT_FALSE(main->ConfList->Enabled());
  automation::Choose(*main->Notebook, 1);
  EXPECT_TRUE(main->ConfList->Enabled());
}

TEST_F(ManagerWindow, TheWindowKeepsTheNotebooksSizeAtLeast) {
  Start();
  // Worked numbers: the requested 200 by 100 is raised to 466 by 329. That is the list's 50-pixel
  // column, which spans the full height, plus the 416-wide notebook to its right.
  ui::PostResize(*main, 200, 100);
  automation::Pump();
  EXPECT_EQ(main->ClientWidth(), 416 + 50);
  EXPECT_EQ(main->ClientHeight(), 329);
  EXPECT_EQ(main->ConfList->BoundsRect(), (ui::Rect{0, 0, 50, 329}));
  EXPECT_EQ(main->Notebook->Left(), 50);
}

TEST_F(ManagerWindow, WithoutAWorkingBbsThePromptComesBackUntilCancel) {
  // The cases are a working library with no path configured, a path to a directory holding no BBS,
  // and a library that cannot be loaded.
  struct {
    const char* library;
    bool set_path;
  } cases[] = {{QX_PATH, false}, {QX_PATH, true}, {"NOSUCHQX.DLL", true}};
  for (const auto& c : cases) {
    LoadBbsLibrary(c.library);
    ConfigIni->WriteString("QXBBS", "CONFIG.QX2", c.set_path ? bbs.dir.path() : "");  // no BBS there
    // The queued answers are OK to the first prompt, which leads to the preferences, and Cancel to
    // the second, which gives up.
    boxes.Answer(platform::IDOK);
    boxes.Answer(platform::IDCANCEL);
    size_t shown = boxes.Shown().size();
    // The preferences are confirmed unchanged, so the same failure brings the prompt back.
    automation::ModalResponder prefs("PrefForm", [](ui::Form& f) { ui::PostClick(*PrefForm->OKButton); });
    Start();
    EXPECT_EQ(prefs.Count(), 1);
    EXPECT_EQ(boxes.Shown().size(), shown + 2) << c.library;
    EXPECT_EQ(boxes.Shown().back().text, cman::kPathPrompt);
    // Giving up sets GaveUp and closes the main window once pending messages are processed,
    // leaving the list empty.
    EXPECT_TRUE(main->GaveUp);
    app->ProcessMessages();
    EXPECT_TRUE(app->Terminated());  // the main window closed
    EXPECT_EQ(main->ConfList->Count(), 0);
    // The application is destroyed so the next case loads its own library into a fresh window.
    app.reset();
  }
}

TEST_F(ManagerWindow, HeadlessThePromptIsAnsweredOnceAsCancel) {
  // With no BBS path and Headless set, no box is shown: the prompt counts as Cancel after a single
  // pass.
  ConfigIni->WriteString("QXBBS", "CONFIG.QX2", "");
  // The window is created and shown here rather than by Start, so Headless is set before Show.
  app = std::make_unique<ui::Application>();
  main = app->CreateForm<TMain>();
  main->Headless = true;
  main->Show();
  automation::Pump();
  EXPECT_TRUE(main->GaveUp);
  app->ProcessMessages();
  EXPECT_TRUE(app->Terminated());
}

TEST_F(ManagerWindow, AnEntryGoneFromUnderTheListIsReportedAndTheListReadAgain) {
  Start();
  auto before = ReadBytes(ListFile());
  // The list file is cut to one entry's length, so the entries at index 1 and 2 disappear beneath
  // the loaded list.
  std::filesystem::resize_file(ListFile(), kLib ? bbstest::kDirectoryEntry : bbstest::kSubboardEntry);
  automation::Choose(*main->ConfList, 2);
  // Choosing the missing third entry shows one message naming it. The list is then read again,
  // holding only the remaining entry with nothing selected.
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_NE(boxes.Shown()[0].text.find(kLib ? "GAMES" : "TECHNICAL"), std::string::npos);
  EXPECT_EQ(main->ConfList->Count(), 1);
  EXPECT_EQ(main->ConfList->ItemIndex(), -1);
  // With no entry selected the edit has nowhere to go, and SaveAll leaves the truncated file
  // exactly as it was.
  automation::ReplaceText(*main->ConfDesc, "Goes nowhere");
  automation::ChooseMenu(*main->SaveAll);
  EXPECT_EQ(ReadBytes(ListFile()), std::vector<unsigned char>(before.begin(), before.begin() + (kLib ? 416 : 288)));
}

}  // namespace

namespace {

using namespace cmantest;

// The module name is the first word of every expected access rule line.
const std::string kModule = kLib ? "WEBFILE" : "WEBMSG";

TEST_F(ManagerWindow, ARuleIsSavedUnderItsEntryAndActionBeforeTheNextIsLoaded) {
  Start();
  // Loading an entry and its rule at start writes no rule.
  EXPECT_EQ(Rules(), std::vector<std::string>{});  // visiting writes nothing
  automation::Choose(*main->Notebook, 1);
  // Moving the first group that is not allowed into the allowed list edits the Read rule, which
  // sets RuleChanged.
  automation::Choose(*main->SecurityPage->NotGroupsList, 0);
  automation::Click(*main->SecurityPage->AddAccessGroup);
  EXPECT_TRUE(main->RuleChanged);
  automation::Key(*main->ActionGroup, platform::ui::kKeyRight);  // Write: Read's rule is saved first
  EXPECT_EQ(main->Action, "WRITE");
  // The Write rule is loaded fresh, so its allowed list starts empty.
  EXPECT_EQ(main->SecurityPage->AllowGroupsList->Count(), 0);
  const std::string first = kLib ? "UPLOADS" : "GENERAL";
  // A rule line holds the module, the entry, the action, a Y or N flag and the allowed groups,
  // each group ending in "|". The unedited Write rule is not written.
  EXPECT_EQ(Rules(), std::vector<std::string>{kModule + " " + first + " READ Y Staff| "});
  // Going back to Read reloads the saved rule, so Staff is in the allowed list again.
  automation::Choose(*main->ActionGroup, 0);
  EXPECT_EQ(main->SecurityPage->AllowGroupsList->Texts(), std::vector<std::string>{"Staff"});
  if (!kLib) {
    automation::Choose(*main->ActionGroup, 2);
    EXPECT_EQ(main->Action, "MODERATE");
    // Clicking EnforceSecurity turns the flag to N. Choosing another entry then saves the Moderate
    // rule with no groups.
    automation::Click(*main->SecurityPage->EnforceSecurity);
    automation::Choose(*main->ConfList, 1);
    EXPECT_EQ(Rules().front(), "WEBMSG GENERAL MODERATE N  ");
  }
}

TEST_F(ManagerWindow, TheAdministratorRuleIsSavedByTheMenuAndAtExitOnly) {
  Start();
  automation::Choose(*main->Notebook, 2);
  // The administrator page's user list is filled at start, not when the page is first shown.
  EXPECT_EQ(main->AdminPage->NotUsersList->Texts(), std::vector<std::string>{"Ann"});  // always loaded
  automation::Choose(*main->AdminPage->AccessNotebook, 1);
  automation::Choose(*main->AdminPage->NotUsersList, 0);
  automation::Click(*main->AdminPage->AddAccessUser);
  automation::Choose(*main->Notebook, 0);

  // A list choice saves only the entry's rule; the administrator rule is not among the lines
  // written.
  automation::Choose(*main->ConfList, 1);  // a list click does not save it
  ASSERT_EQ(Rules().size(), 1u);  // the entry's rule, marked by the administrator edit
  EXPECT_EQ(Rules()[0].find(kModule + " ADMINISTRATOR"), std::string::npos);
  // SaveAll writes the administrator rule, which has no action word, with flag Y and the user Ann.
  automation::ChooseMenu(*main->SaveAll);
  ASSERT_EQ(Rules().size(), 2u);
  EXPECT_EQ(Rules().front(), kModule + " ADMINISTRATOR  Y  Ann|");
  automation::Choose(*main->Notebook, 2);
  // Clicking AllowAdmin turns the flag to N. With no further save, destroying the application
  // writes that rule.
  automation::Click(*main->AllowAdmin);
  app.reset();  // the window goes: the administrator rule is saved
  EXPECT_EQ(Rules().front(), kModule + " ADMINISTRATOR  N  Ann|");
}

TEST_F(ManagerWindow, NewEntriesGetTheBuildsDefaultsAndDuplicatesAreRefused) {
  ConfigIni->WriteString("QXBBS", "DefaultConfDir", "/srv/conf/");
  Start();
  int shows = 0;
  // The responder runs at each showing of the dialog. A refused entry reopens the dialog, so shows
  // counts the tries.
  automation::ModalResponder dialog("NewConfFrm", [&](ui::Form&) {
    if (++shows == 1) {
      // Only the conference build pre-fills a new entry's path from DefaultConfDir; the library
      // dialog starts with an empty path.
      EXPECT_EQ(NewConfFrm->NewConfPath->Text(), kLib ? "" : "/srv/conf/");
    }
    // An empty name, then an existing short name in another case, then a
    // new one (in libmanager first with a path its record cannot hold).
    const char* names[] = {"", kLib ? "docs" : "announce", "Fresh", "Fresh"};
    // shows counts from 1, so names[shows - 1] is the name for this try.
    ui::PostReplaceText(*NewConfFrm->NewConfName, names[shows - 1]);
    // "/" plus 45 'z' is 46 characters, one over the library's limit. The conference build accepts
    // its path on this third try and never reaches a fourth.
    if (shows == 3) ui::PostReplaceText(*NewConfFrm->NewConfPath, kLib ? "/" + std::string(45, 'z') : "/srv/Fresh");
    if (shows == 4) ui::PostReplaceText(*NewConfFrm->NewConfPath, "/srv/Fresh");
    ui::PostClick(*NewConfFrm->OKButton);
  });
  automation::ChooseMenu(*main->NewConf);
  // The empty name and the duplicate are refused without a box; only the over-long library path
  // shows one.
  EXPECT_EQ(shows, kLib ? 4 : 3);
  EXPECT_EQ(Boxes(), kLib ? std::vector<std::string>{"The path to the files is longer than 45 characters: /" +
                                                     std::string(45, 'z')}
                          : std::vector<std::string>{});
  EXPECT_EQ(NewConfFrm->Caption(), kLib ? "New File Library" : "New Conference");
  EXPECT_EQ(main->ConfList->Count(), 4);
  EXPECT_EQ(main->ConfList->ItemIndex(), 0);
  // Searching from index 1 finds the new entry at 3, after the existing three, while the selection
  // stays on 0.
  EXPECT_EQ(main->FindConfByName("FRESH", 1), 3);
  EXPECT_EQ(main->ConfList->ObjectAs<TConfItem>(3)->Name.str(), "FRESH");  // a name is upper case
  auto bytes = ReadBytes(ListFile());
  const size_t entry = kLib ? bbstest::kDirectoryEntry : bbstest::kSubboardEntry;
  // The new record is appended, so the file holds exactly four entries.
  ASSERT_EQ(bytes.size(), 4 * entry);
  // This points past the new entry's first 160 bytes. From there the record must equal the build's
  // defaults below, with every other byte zero.
  const unsigned char* record = bytes.data() + 3 * entry + 160;
  std::vector<unsigned char> expected(entry - 160, 0);
  if (kLib) {
    // Worked: "/srv/Fresh" is stored with a slash added, 11 characters long. Byte 85 holds that
    // length and the characters follow from byte 86.
    std::string path = "/srv/Fresh/";  // with its one trailing "/"
    expected[85] = static_cast<unsigned char>(path.size());
    std::copy(path.begin(), path.end(), expected.begin() + 86);
  } else {
    // Low byte first: 1000 is stored as 232 then 3, and 400 as 144 then 1. Four further bytes are
    // set to 1.
    expected[73] = 1000 & 0xFF, expected[74] = 1000 >> 8;
    expected[77] = 400 & 0xFF, expected[78] = 400 >> 8;
    expected[81] = expected[82] = expected[107] = expected[112] = 1;
  }
  EXPECT_EQ(std::vector<unsigned char>(record, record + entry - 160), expected);
}

TEST_F(ManagerWindow, DeleteAsksFirstAndSelectsTheItemThatTookItsPlace) {
  Start();
  automation::Choose(*main->ConfList, 2);
  // The queued No keeps all three entries. The same question is asked again and answered Yes.
  boxes.Answer(platform::IDNO);
  automation::ChooseMenu(*main->DelConf);
  EXPECT_EQ(main->ConfList->Count(), 3);
  boxes.Answer(platform::IDYES);
  automation::ChooseMenu(*main->DelConf);
  EXPECT_EQ(Boxes(), (std::vector<std::string>{kLib ? "Delete Library GAMES?" : "Delete Conference TECHNICAL?",
                                               kLib ? "Delete Library GAMES?" : "Delete Conference TECHNICAL?"}));
  EXPECT_EQ(main->ConfList->Count(), 2);
  // Deleting the last item selects the one before it, and the BBS itself now reports two entries.
  EXPECT_EQ(main->ConfList->ItemIndex(), 1);  // the new last item
  EXPECT_EQ(BbsListCount(main->ListKind), 2);
  // Two more deletes empty the list, and with no item left nothing is selected.
  automation::ChooseMenu(*main->DelConf);
  automation::ChooseMenu(*main->DelConf);
  EXPECT_EQ(main->ConfList->Count(), 0);
  EXPECT_EQ(main->ConfList->ItemIndex(), -1);
}

TEST_F(ManagerWindow, RepairShowsItsProgressAndReportsABusyEntry) {
  Start();
  std::vector<std::string> seen;
  // The observer records the progress form's captions and its showing and hiding. Gauge values are
  // recorded only once something has been seen, so the list covers one repair from start to end.
  int observer = ui::AddChangeObserver([&](ui::Component& c, std::string_view what) {
    if (&c == ProgressForm && (what == "Caption" || what == "Shown" || what == "Hidden"))
      seen.push_back(what == "Caption" ? ProgressForm->Caption() : std::string(what));
    if (&c == ProgressForm->Gauge && what == "Progress" && !seen.empty())
      seen.push_back(std::to_string(ProgressForm->Gauge->Progress()));
  });
  automation::ChooseMenu(*main->RepConf);
  const std::string name = kLib ? "UPLOADS" : "GENERAL";
  // A repair goes from checking to rebuilding to done, with the gauge at 0, 50 and 100 of 100,
  // then hides the form without any message box.
  EXPECT_EQ(seen, (std::vector<std::string>{"Shown", "Checking " + name + "...", "0", "Rebuilding " + name + "...",
                                            "50", name + " repaired.", "100", "Hidden"}));
  EXPECT_EQ(ProgressForm->Gauge->MaxValue(), 100);
  EXPECT_EQ(Boxes(), std::vector<std::string>{});
  // An empty file named after the entry with a .BSY ending in the BBS home makes the next repair
  // stop with one message.
  std::ofstream(bbs.home + "/" + name + ".BSY") << "";
  automation::ChooseMenu(*main->RepConf);
  EXPECT_EQ(Boxes(), std::vector<std::string>{kLib ? "Library is busy." : "Conference is busy."});
  // The observer captures seen by reference, so it is removed before seen goes out of scope.
  ui::RemoveChangeObserver(observer);
}

}  // namespace
