// The settings dialog and its entry dialog in this process: every handler
// and message box, what lands in KORRIDAN.INI and MIME.INI byte for byte,
// and the start's question for an address with a display and without.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "console/about.h"
#include "console/app.h"
#include "console/includeform.h"
#include "console/settingsform.h"
#include "console/stopserver.h"
#include "foundation/serverconfig.h"
#include "platform/files.h"
#include "platform/msgbox.h"
#include "platform/msgloop.h"
#include "platform/profile.h"
#include "platform/ui/application.h"
#include "platform/ui/automation.h"
#include "platform/ui/dialogs.h"
#include "server/wsock.h"
#include "tests/support/free_port.h"
#include "tests/ui/layout_check.h"

namespace {

namespace fs = std::filesystem;
namespace ui = platform::ui;
namespace automation = platform::ui::automation;
using Rows = std::vector<std::vector<std::string>>;

// Reads the whole file in binary mode, so the CRLF and LF line ends that the tests compare byte
// for byte arrive as they are on disk.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Takes every row, including row 0 with the column titles, which is why each expected grid below
// starts with its header pair.
Rows GridRows(const ui::StringGrid& grid) {
  Rows rows;
  for (int r = 0; r < grid.RowCount(); ++r) rows.push_back(grid.RowTexts(r));
  return rows;
}

// Each test runs with a fresh temporary directory as its current directory and builds the forms
// itself through Create, which sets the globals ConfigIni, MimeIni, App, SettingsForm, IncludeForm
// and StopServerForm that the forms work on.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/halv-settings-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    // Overwrite is set, so each test points HALVORINE_REGISTRY at a path inside the directory that
    // TearDown removes.
    setenv("HALVORINE_REGISTRY", (dir_ + "/registry").c_str(), 1);
    ini_ = dir_ + "/KORRIDAN.INI";
    mime_ = dir_ + "/MIME.INI";
  }

  void TearDown() override {
    // The application and its forms go first, so no form outlives the IniFile objects deleted
    // next.
    app_.reset();
    delete ConfigIni;
    delete MimeIni;
    // The globals are nulled so that deleting them again is harmless; tests that loop over cases
    // delete and null them themselves, and TearDown's deletes of nullptr then do nothing.
    ConfigIni = MimeIni = nullptr;
    WinsockCleanup();
    // The old directory is restored before the temporary one is removed, and the error_code
    // overload keeps a failed removal from throwing out of TearDown.
    fs::current_path(old_cwd_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The forms as the program block makes them, on these files (nullptr:
  // no file).
  void Create(const char* ini = nullptr, const char* mime = nullptr) {
    // Binary mode writes the text exactly as given; a nullptr argument leaves no file at all,
    // which the first-showing test relies on when it checks that MIME.INI was never written.
    if (ini) std::ofstream(ini_, std::ios::binary) << ini;
    if (mime) std::ofstream(mime_, std::ios::binary) << mime;
    // Both IniFile objects are constructed only after the files have been written.
    ConfigIni = new platform::IniFile(ini_);
    MimeIni = new platform::IniFile(mime_);
    app_ = std::make_unique<ui::Application>();
    // App must exist before StopServerForm, which takes App->HTTP, and before SettingsForm is
    // wired into it.
    App = app_->CreateForm<TApp>();
    SettingsForm = app_->CreateForm<TSettingsForm>();
    App->SettingsForm = SettingsForm;
    IncludeForm = app_->CreateForm<TIncludeForm>();
    StopServerForm = app_->CreateForm<TStopServerForm>(App->HTTP);
  }

  // Shows the settings dialog modally: act runs once it shows and acts as
  // the user (each action taken before the next); then OK is pressed. The entry dialog is answered
  // by the queued answers in turn (none left: Cancel).
  void Show(const std::function<void(TSettingsForm&)>& act = {}) {
    // Clicking Button1 is posted rather than done directly, so OK is handled by the modal loop
    // only after everything act did synchronously has finished.
    automation::ModalResponder settings("SettingsForm", [&](ui::Form&) {
      if (act) act(*SettingsForm);
      ui::PostClick(*SettingsForm->Button1);
    });
    // The entry dialog's fields are recorded before it is answered, so seen_ gains one entry for
    // every showing, cancelled ones included.
    automation::ModalResponder entry("IncludeForm", [this](ui::Form&) {
      seen_.push_back({IncludeForm->Caption(), IncludeForm->Label1->Caption(), IncludeForm->Label2->Caption(),
                       IncludeForm->TokenEdit->Text(),
                       IncludeForm->MimeBox->Visible() ? "box:" + IncludeForm->MimeBox->Text()
                                                       : IncludeForm->ReplaceEdit->Text()});
      // With the queue empty the dialog is cancelled, so a showing the test did not expect cannot
      // block the modal loop.
      if (answers_.empty()) {
        automation::Click(*IncludeForm->CancelButton);
        return;
      }
      // The answer is removed before it runs, so a showing that it triggers finds the next answer
      // at the front of the queue.
      auto answer = std::move(answers_.front());
      answers_.pop_front();
      answer(*IncludeForm);
    });
    // The responders are locals, so they act only during this call, which returns once the posted
    // OK closes the dialog.
    SettingsForm->ShowModal();
  }

  // An entry dialog answer: the fields typed, then OK.
  void Answer(std::string token, std::string second) {
    // The token and second value are captured by value because the answer runs later, during Show.
    answers_.push_back([token, second](TIncludeForm& f) {
      automation::ReplaceText(*f.TokenEdit, token);
      if (f.MimeBox->Visible())
        automation::Choose(*f.MimeBox, f.MimeBox->IndexOf(second));
      else
        automation::ReplaceText(*f.ReplaceEdit, second);
      automation::Click(*f.OKButton);
    });
  }

  // The three paths are absolute inside the temporary directory: the directory itself,
  // KORRIDAN.INI and MIME.INI.
  std::string dir_, ini_, mime_;
  fs::path old_cwd_;
  // The tests read the message boxes shown from Shown() and queue answers to them with Answer().
  platform::MessageBoxScript boxes_;
  std::unique_ptr<ui::Application> app_;
  // Consumed from the front, one answer for each showing of the entry dialog.
  std::deque<std::function<void(TIncludeForm&)>> answers_;
  // What each showing of the entry dialog showed: caption, labels, the
  // first field and the second (or "box:" and the type chosen).
  std::vector<std::vector<std::string>> seen_;
};

// The dialogs' sizes are fixed; the main window's is the operator's.
TEST_F(SettingsTest, EveryControlOfTheDialogsLiesWithinItsParent) {
  // The About box is created here as well, so its controls are checked along with those of the
  // other dialogs.
  Create();
  AboutBox = app_->CreateForm<TAbout>();
  // Only the forms among the application's components are checked; other components fail the
  // dynamic_cast and are skipped.
  for (const ui::Component* owned : app_->Components())
    if (const auto* form = dynamic_cast<const ui::Form*>(owned); form && form != App) {
      // An empty list means no control lies outside its parent, and the form's name tells which
      // dialog failed.
      EXPECT_EQ(ui::testing::ControlsOutsideTheirParents(*form), std::vector<std::string>{}) << form->Name();
    }
}

// ---------------------------------------------------------------------------
// The entry dialog

TEST_F(SettingsTest, EntryDialogResultsAndTypedCase) {
  // Each case types "abC" and then closes the entry dialog one way. OK or Return gives result 1,
  // and Escape, Cancel or the close box give 2. The text form stores the token as "ABC" and the
  // type form keeps "abC".
  Create();
  struct Case {
    bool type_form;
    std::function<void(TIncludeForm&)> act;
    int result;
    const char* token;
  } cases[] = {
      {false, [](TIncludeForm& f) { automation::Click(*f.OKButton); }, 1, "ABC"},
      {false, [](TIncludeForm& f) { automation::Key(*f.ReplaceEdit, ui::kKeyReturn); }, 1, "ABC"},
      {false, [](TIncludeForm& f) { automation::Key(*f.TokenEdit, ui::kKeyEscape); }, 2, "ABC"},
      {false, [](TIncludeForm& f) { automation::Click(*f.CancelButton); }, 2, "ABC"},
      {true, [](TIncludeForm& f) { automation::CloseBox(f); }, 2, "abC"},
  };
  for (const Case& c : cases) {
    // The token is cleared first so that Type starts from an empty field in every case.
    IncludeForm->TokenEdit->SetText("");
    IncludeForm->SetTypeForm(c.type_form);
    automation::ModalResponder r("IncludeForm", [&](ui::Form&) {
      // The token field has the focus as soon as the dialog shows.
      EXPECT_EQ(IncludeForm->ActiveControl(), IncludeForm->TokenEdit);
      automation::Type(*IncludeForm->TokenEdit, "abC");
      c.act(*IncludeForm);
    });
    EXPECT_EQ(IncludeForm->ShowModal(), c.result);
    EXPECT_EQ(IncludeForm->TokenEdit->Text(), c.token);
    // SetTypeForm swaps the second field: in the text form ReplaceEdit shows, and in the type form
    // MimeBox shows.
    EXPECT_EQ(IncludeForm->ReplaceEdit->Visible(), !c.type_form);
    EXPECT_EQ(IncludeForm->MimeBox->Visible(), c.type_form);
  }
  IncludeForm->SetTypeForm(false);
  // Going back to the text form leaves the type box without text.
  EXPECT_EQ(IncludeForm->MimeBox->Text(), "");
}

// ---------------------------------------------------------------------------
// What the dialog shows and saves

TEST_F(SettingsTest, FirstShowingWithoutFilesShowsTheDialogDefaultsAndSavesThem) {
  // With neither file present, the dialog shows 80, 16 and 25 and a home directory without a
  // trailing separator.
  Create();
  Show([](TSettingsForm& f) {
    EXPECT_EQ(f.Notebook->ActivePage()->Caption(), "Network");
    EXPECT_EQ(f.AddressEdit->Text(), "");
    EXPECT_EQ(f.PortEdit->Text(), "80");
    EXPECT_EQ(f.SocketsEdit->Text(), "16");
    EXPECT_EQ(f.BacklogEdit->Text(), "25");
    EXPECT_FALSE(f.IgnoreClose->Visible());
    EXPECT_EQ(f.HomeDir->Text(), ProgramDir() + "HTDocs");
    EXPECT_FALSE(f.DefaultDoc->Enabled());
    EXPECT_FALSE(f.BrowseDefaultDoc->Enabled());
    EXPECT_TRUE(f.DoScreen->Checked());
    EXPECT_EQ(GridRows(*f.IncludeList), (Rows{{"Token", "Replace"}}));
    EXPECT_EQ(GridRows(*f.AliasList), (Rows{{"Alias", "Replace"}}));
    EXPECT_EQ(GridRows(*f.MimeList), (Rows{{"Mime Type", "Extension"}}));
    // The two column widths plus 2 fill the grid's client width exactly.
    EXPECT_EQ(f.IncludeList->ColWidth(0) + f.IncludeList->ColWidth(1) + 2, f.IncludeList->ClientWidth());
    automation::ReplaceText(*f.AddressEdit, "127.0.0.1");
  });
  const std::string p = ProgramDir();
  // The saved file adds the separator to HomeDir, writes IgnoreClose=0 although that box is
  // hidden, puts a blank line between the new sections, and has no line for DoScreen.
  EXPECT_EQ(Read(ini_), "[Network]\r\nAddress=127.0.0.1\r\nPort=80\r\nMaxSockets=16\r\nBacklog=25\r\nIgnoreClose=0\r\n"
                        "\r\n[Directories]\r\nHomeDir=" + p + "HTDocs/\r\nTempDir=" + p + "Temp/\r\nMapsDir=" + p +
                        "Maps/\r\nLogsDir=" + p + "Logs/\r\nUseDefaultDoc=0\r\nDefaultDoc=\r\n"
                        "\r\n[Log]\r\nDoAccess=0\r\nDoReferer=0\r\nDoBrowser=0\r\nLocal=1\r\n");
  EXPECT_FALSE(fs::exists(mime_));  // no MIME entries: nothing to write
  EXPECT_TRUE(boxes_.Shown().empty());
}

// MaxSockets 300 shows as 255 and Backlog 2 shows as 5. The empty value, the comment and the
// duplicate FOOT are dropped. foot comes before HEAD, although 'H' sorts before 'f' by byte value.
// Aliases and MIME rows come out ordered, DOCS before PICS and image/gif before text/html, and
// "none=" is dropped. Unknown sections stay where they were, the new Log keys go at the end of
// that section, and the LF-only MIME.INI is rewritten with CRLF.
TEST_F(SettingsTest, EntriesAreSortedAndSavedWholeByteForByte) {
  Create("[General]\r\nTab=2\r\n[Network]\r\nAddress=10.0.0.1\r\nPort=8080\r\nMaxSockets=300\r\nBacklog=2\r\n"
         "IgnoreClose=1\r\n[Directories]\r\nHomeDir=/srv/web\r\nTempDir=/t/\r\nMapsDir=\\m\\\r\nLogsDir=\r\n"
         "UseDefaultDoc=1\r\nDefaultDoc=/srv/web/404.html\r\n[Log]\r\nDoAccess=1\r\nLocal=0\r\n"
         "[Includes]\r\nfoot=<hr>\r\nHEAD=<h1>\r\nempty=\r\n; a comment\r\nFOOT=dropped duplicate\r\n"
         "[Aliases]\r\nPICS=/p/\r\nDOCS=/d/\r\n[QXBBS]\r\nPath=/bbs\r\n",
         "[MimeTypes]\nhtml=text/html\ngif=image/gif\nnone=\n[DefaultTypes]\ntext/html=1\n");
  Show([](TSettingsForm& f) {
    EXPECT_EQ(f.SocketsEdit->Text(), "255");
    EXPECT_EQ(f.BacklogEdit->Text(), "5");
    EXPECT_TRUE(f.IgnoreClose->Checked());
    EXPECT_TRUE(f.DefaultDoc->Enabled());
    EXPECT_EQ(GridRows(*f.IncludeList), (Rows{{"Token", "Replace"}, {"foot", "<hr>"}, {"HEAD", "<h1>"}}));
    EXPECT_EQ(GridRows(*f.AliasList), (Rows{{"Alias", "Replace"}, {"DOCS", "/d/"}, {"PICS", "/p/"}}));
    EXPECT_EQ(GridRows(*f.MimeList), (Rows{{"Mime Type", "Extension"}, {"image/gif", "gif"}, {"text/html", "html"}}));
  });
  EXPECT_EQ(SettingsForm->HomeDir->Text(), "/srv/web/");  // the field shows the added separator
  EXPECT_EQ(Read(ini_),
            "[General]\r\nTab=2\r\n[Network]\r\nAddress=10.0.0.1\r\nPort=8080\r\nMaxSockets=255\r\nBacklog=5\r\n"
            "IgnoreClose=1\r\n[Directories]\r\nHomeDir=/srv/web/\r\nTempDir=/t/\r\nMapsDir=\\m\\\r\nLogsDir=\r\n"
            "UseDefaultDoc=1\r\nDefaultDoc=/srv/web/404.html\r\n[Log]\r\nDoAccess=1\r\nLocal=0\r\n"
            "DoReferer=0\r\nDoBrowser=0\r\n"
            "[Includes]\r\nfoot=<hr>\r\nHEAD=<h1>\r\n[Aliases]\r\nDOCS=/d/\r\nPICS=/p/\r\n[QXBBS]\r\nPath=/bbs\r\n");
  EXPECT_EQ(Read(mime_), "[MimeTypes]\r\ngif=image/gif\r\nhtml=text/html\r\n[DefaultTypes]\r\ntext/html=1\r\n");
}

// After the first showing, the file is replaced behind the dialog's back.
TEST_F(SettingsTest, ListsKeepTheirEntriesAcrossShowingsAndCutLongTexts) {
  Create("[Includes]\r\nA=1\r\n");
  Show();
  // Another program removes the entry; the dialog still holds it.
  // The cut of 255 bytes keeps no part of a character.
  std::ofstream(ini_, std::ios::binary) << "[Includes]\r\nB=" + std::string(300, 'x') + "\r\nC=" +
                                               std::string(252, 'x') + "\xC3\xA9\r\n";
  // Four rows: the header, A kept from the earlier showing, and B and C from the file.
  Show([](TSettingsForm& f) {
    ASSERT_EQ(f.IncludeList->RowCount(), 4);
    EXPECT_EQ(f.IncludeList->Cell(0, 1), "A");
    EXPECT_EQ(f.IncludeList->Cell(1, 2).size(), 253u);  // "B=" and 253 of 300
  });
  // Worked cut at 255 bytes: "B=" plus 300 x's keeps 253 x's. "C=" plus 252 x's plus the two bytes
  // of é is 256 bytes, so cutting at 255 would split é; the whole é is dropped, leaving 252 x's.
  EXPECT_EQ(platform::IniFile(ini_).ReadSectionValues("Includes"),
            (std::vector<std::pair<std::string, std::string>>{
                {"A", "1"}, {"B", std::string(253, 'x')}, {"C", std::string(252, 'x')}}));
}

// ---------------------------------------------------------------------------
// Adding, editing and deleting entries

TEST_F(SettingsTest, EntryHandlersOfTheThreeLists) {
  // Pointers to members let one body drive the add, edit and delete buttons and the grid of each
  // of the three lists.
  struct Case {
    const char* page;
    ui::Button* TSettingsForm::*add;
    ui::Button* TSettingsForm::*edit;
    ui::Button* TSettingsForm::*del;
    ui::StringGrid* TSettingsForm::*grid;
    std::vector<std::string> first_add;  // caption, labels, fields as shown
    // Two adds, an edit of row 1 cancelled, the same by double click with
    // OK, then row 2 deleted: No, then Yes.
    std::vector<std::string> answers;  // first and second field of each
    Rows after_add;
    const char* question;
    Rows after_delete;
  } cases[] = {
      {"Includes", &TSettingsForm::IncludeAdd, &TSettingsForm::IncludeEdit, &TSettingsForm::IncludeDelete,
       &TSettingsForm::IncludeList, {"Add Include", "Token", "Include File", "", ""},
       {"zed", "<z>", "top", "<t>", "alpha", "<a>"},
       {{"Token", "Replace"}, {"TOP", "<t>"}, {"ZED", "<z>"}},
       "Delete ZED?", {{"Token", "Replace"}, {"ALPHA", "<a>"}}},
      {"Aliases", &TSettingsForm::AliasAdd, &TSettingsForm::AliasEdit, &TSettingsForm::AliasDelete,
       &TSettingsForm::AliasList, {"Add Alias", "Alias", "Directory", "", ""},
       {"zed", "/z/", "top", "/t/", "alpha", "/a/"},
       {{"Alias", "Replace"}, {"TOP", "/t/"}, {"ZED", "/z/"}},
       "Delete ZED?", {{"Alias", "Replace"}, {"ALPHA", "/a/"}}},
      {"Mime Types", &TSettingsForm::MimeAdd, &TSettingsForm::MimeEdit, &TSettingsForm::MimeDelete,
       &TSettingsForm::MimeList, {"Add Mime Type", "File Extension", "MIME Type", "", "box:image/gif"},
       {"Htm", "text/html", "gif", "image/gif", "alpha", "text/plain"},
       {{"Mime Type", "Extension"}, {"image/gif", "gif"}, {"text/html", "Htm"}},
       "Delete Mime Type for extension alpha?", {{"Mime Type", "Extension"}, {"text/html", "Htm"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    // The MIME file offers three types, and the type box starts on image/gif, the first of them in
    // sorted order.
    Create(nullptr, "[DefaultTypes]\r\nimage/gif=1\r\ntext/plain=1\r\ntext/html=1\r\n");
    platform::MessageBoxScript boxes;
    answers_.clear();
    seen_.clear();
    // The first two answers serve the two adds; the third types "nothing" and cancels the edit;
    // the fourth answers the edit opened by the double click.
    Answer(c.answers[0], c.answers[1]);
    Answer(c.answers[2], c.answers[3]);
    answers_.push_back([](TIncludeForm& f) {
      automation::ReplaceText(*f.TokenEdit, "nothing");
      automation::Click(*f.CancelButton);
    });
    Answer(c.answers[4], c.answers[5]);
    // The first delete is answered No and the second Yes.
    boxes.Answer(platform::IDNO);
    boxes.Answer(platform::IDYES);
    Rows added;
    Show([&](TSettingsForm& f) {
      for (int i = 0; i < f.Notebook->PageCount(); ++i)
        if (f.Notebook->GetPage(i)->Caption() == c.page) automation::Choose(*f.Notebook, i);
      // Empty: Edit and Delete do nothing.
      automation::Click(*(f.*c.edit));
      automation::Click(*(f.*c.del));
      automation::Click(*(f.*c.add));
      automation::Click(*(f.*c.add));
      // Selecting a cell is posted and then pumped, so the selection is in place before the Edit
      // click.
      ui::PostSelectCell(*(f.*c.grid), 0, 1);
      automation::Pump();
      automation::Click(*(f.*c.edit));
      ui::PostDblClickCell(*(f.*c.grid), 0, 1);
      automation::Pump();
      ui::PostSelectCell(*(f.*c.grid), 0, 2);
      automation::Pump();
      // For Mime Types the edited row becomes text/plain with extension alpha and sorts into row
      // 2, so the deleted row is alpha; for the other lists ALPHA sorts first and ZED stays in row
      // 2.
      automation::Click(*(f.*c.del));
      automation::Click(*(f.*c.del));
    });
    // Showings 0 and 1 are the adds, 2 is the cancelled edit, and 3 is the double-click edit; the
    // empty-list Edit and Delete opened nothing.
    ASSERT_EQ(seen_.size(), 4u);
    EXPECT_EQ(seen_[0], c.first_add);
    // The edit shows the row's entry; the cancelled one changed nothing.
    bool mime = c.first_add[4].starts_with("box:");
    const std::vector<std::string>& row1 = c.after_add[1];
    // "Add Include" becomes "Edit Include", with the first three characters replaced.
    EXPECT_EQ(seen_[2][0], "Edit" + c.first_add[0].substr(3));
    // In the MIME grid the key, the extension, is column 1; in the other two grids it is column 0.
    EXPECT_EQ(seen_[2][3], row1[mime ? 1 : 0]);
    EXPECT_EQ(seen_[2][4], mime ? "box:" + row1[0] : row1[1]);
    // The double-click edit showed the same as the cancelled one, so the cancelled "nothing"
    // changed nothing.
    EXPECT_EQ(seen_[3], seen_[2]);
    EXPECT_EQ(GridRows(*(SettingsForm->*c.grid)), c.after_delete);
    // Even with one data row left, the header row stays fixed.
    EXPECT_EQ((SettingsForm->*c.grid)->FixedRows(), 1);  // the header row stays fixed
    auto shown = boxes.Shown();
    ASSERT_EQ(shown.size(), 2u);
    for (const auto& box : shown) {
      EXPECT_EQ(box.text, c.question);
      EXPECT_EQ(box.kind, platform::MsgKind::Confirmation);
      EXPECT_EQ(box.buttons, platform::MsgButtons::YesNo);
    }
    // The entry dialog is back in its text form.
    EXPECT_FALSE(IncludeForm->MimeBox->Visible());
    EXPECT_TRUE(IncludeForm->ReplaceEdit->Visible());
    // The token field upper-cases again after the type form has been used.
    EXPECT_EQ(IncludeForm->TokenEdit->GetCharCase(), ui::CharCase::Upper);
    // The per-case cleanup removes both files, so the next case's Create starts without them.
    app_.reset();
    delete ConfigIni;
    delete MimeIni;
    ConfigIni = MimeIni = nullptr;
    fs::remove(ini_);
    fs::remove(mime_);
  }
}

// OK in the entry dialog refuses, naming it, a key that the settings file
// would not read back as typed, and the dialog stays open; an edit may keep
// its own row's key.
TEST_F(SettingsTest, EntryDialogRefusesKeysTheFileWouldNotReadBack) {
  // Keys appear upper-cased in the messages, and a tab counts as a blank. The duplicate check
  // ignores case: "tok" meets TOK, and "HTM" meets htm even though extensions keep their case.
  Create("[Includes]\r\nTOK=one\r\n[Aliases]\r\nDOCS=/d/\r\n",
         "[MimeTypes]\r\nhtm=text/html\r\n[DefaultTypes]\r\ntext/html=1\r\n");
  struct Case {
    int page;  // Includes, Aliases, Mime Types
    const char* key;
    const char* second;
    const char* message;
  } cases[] = {
      {2, ";cmt", "semi", "The Token \";CMT\" may not begin with \";\"."},
      {2, "[x", "y", "The Token \"[X\" may not begin with \"[\"."},
      {2, "", "y", "The Token may not be empty."},
      {2, "tok", "two", "The Token \"TOK\" is already in the list."},
      {3, "a=b", "/x/", "The Alias \"A=B\" may not hold \"=\"."},
      {3, " a", "/x/", "The Alias \" A\" may not begin or end with a blank."},
      {3, "a\t", "/x/", "The Alias \"A\t\" may not begin or end with a blank."},
      {3, "docs", "/x/", "The Alias \"DOCS\" is already in the list."},
      {4, "HTM", "text/html", "The File Extension \"HTM\" is already in the list."},
  };
  // Each refused OK leaves the dialog open, so the answer reads its modal result and then cancels,
  // which lets the next case's add run.
  std::vector<int> results;  // the modal result after each refused OK
  for (const Case& c : cases)
    answers_.push_back([&results, c](TIncludeForm& f) {
      automation::ReplaceText(*f.TokenEdit, c.key);
      if (f.MimeBox->Visible())
        automation::Choose(*f.MimeBox, f.MimeBox->IndexOf(c.second));
      else
        automation::ReplaceText(*f.ReplaceEdit, c.second);
      automation::Click(*f.OKButton);
      // The result is read right after the refused OK; the check at the end expects 0 for every
      // case.
      results.push_back(f.ModalResult());
      automation::Click(*f.CancelButton);
    });
  Answer("tok", "uno");  // the edited row's own key
  Show([&](TSettingsForm& f) {
    for (const Case& c : cases) {
      automation::Choose(*f.Notebook, c.page);
      // The button list is indexed by page minus 2, page 2 being Includes.
      automation::Click(*std::vector<ui::Button*>{f.IncludeAdd, f.AliasAdd, f.MimeAdd}[c.page - 2]);
    }
    automation::Choose(*f.Notebook, 2);
    // No cell was selected, and this edit, answered with "tok", opens on TOK, the only row.
    automation::Click(*f.IncludeEdit);
  });
  auto shown = boxes_.Shown();
  ASSERT_EQ(shown.size(), std::size(cases));
  for (size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].text, cases[i].message);
    EXPECT_EQ(shown[i].kind, platform::MsgKind::Error);
  }
  EXPECT_EQ(results, std::vector<int>(std::size(cases), 0));
  // Editing TOK under its own key is accepted and saves TOK=uno, while MIME.INI is the same byte
  // for byte.
  EXPECT_TRUE(Read(ini_).starts_with("[Includes]\r\nTOK=uno\r\n[Aliases]\r\nDOCS=/d/\r\n")) << Read(ini_);
  EXPECT_EQ(Read(mime_), "[MimeTypes]\r\nhtm=text/html\r\n[DefaultTypes]\r\ntext/html=1\r\n");
}

TEST_F(SettingsTest, OfferedTypesAndAnEntryWhoseTypeIsNotOffered) {
  // b/b=10 and a/a=1 are offered, the duplicate a/a only once; c/c=0 is not offered, and the
  // offered types come out sorted.
  Create(nullptr, "[MimeTypes]\r\nxyz=app/x\r\n[DefaultTypes]\r\nb/b=10\r\na/a=1\r\nc/c=0\r\na/a=1\r\n");
  Show();
  // The answer only presses OK, and because app/x is not in the box, the row keeps its type.
  answers_.push_back([](TIncludeForm& f) { automation::Click(*f.OKButton); });
  Show([](TSettingsForm& f) {
    automation::Choose(*f.Notebook, 4);
    automation::Click(*f.MimeEdit);
  });
  // Each offered type once, after two showings; app/x is not offered, so
  // OK changes nothing.
  EXPECT_EQ(IncludeForm->MimeBox->Items(), (std::vector<std::string>{"a/a", "b/b"}));
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0][4], "box:");
  EXPECT_EQ(GridRows(*SettingsForm->MimeList), (Rows{{"Mime Type", "Extension"}, {"app/x", "xyz"}}));
  // With nothing offered no entry can be added.
  std::ofstream(mime_, std::ios::binary) << "[DefaultTypes]\r\na/a=0\r\n";
  Answer("new", "");
  Show([](TSettingsForm& f) { automation::Click(*f.MimeAdd); });
  EXPECT_EQ(GridRows(*SettingsForm->MimeList), (Rows{{"Mime Type", "Extension"}, {"app/x", "xyz"}}));
  // The dialog still holds xyz=app/x, so saving appends a MimeTypes section, with a blank line
  // before it, after the file's only section.
  EXPECT_EQ(Read(mime_), "[DefaultTypes]\r\na/a=0\r\n\r\n[MimeTypes]\r\nxyz=app/x\r\n");
}

// ---------------------------------------------------------------------------
// Failures while saving

// A number field without a number, or a Port outside 1..65535, keeps the
// dialog open, closed by OK or by its close box, on the field's page with
// the field focused, and writes nothing; put right, OK saves all, the alias
// added before it too.
TEST_F(SettingsTest, ABadNumberKeepsTheDialogOpenOnItsFieldAndWritesNothing) {
  // The same text 99999999999 is "not a valid integer" for Max Sockets but out of range for Port.
  const std::string ini = "[Network]\r\nAddress=1.1.1.1\r\nPort=80\r\nBacklog=9\r\n[Aliases]\r\nA=/a/\r\n";
  const std::string mime = "[MimeTypes]\r\nhtm=text/html\r\n";
  struct {
    int field;  // Port, Max Sockets, Backlog
    const char* text;
    const char* message = nullptr;  // none: "... is not a valid integer value"
  } cases[] = {{0, "8O81"},
               {1, "99999999999"},
               {0, ""},
               {1, "x"},
               {2, "12x"},
               {0, "0", "'0' is out of range for Port (1 to 65535)"},
               {0, "99999999999", "'99999999999' is out of range for Port (1 to 65535)"},
               {0, "65536", "'65536' is out of range for Port (1 to 65535)"}};
  for (const auto& c : cases) {
    Create(ini.c_str(), mime.c_str());
    platform::MessageBoxScript boxes;
    // The field is picked by index: 0 is Port, 1 is Max Sockets and 2 is Backlog.
    ui::Edit* field = std::vector<ui::Edit*>{SettingsForm->PortEdit, SettingsForm->SocketsEdit,
                                             SettingsForm->BacklogEdit}[c.field];
    // Steps run in the dialog's modal loop, each after the actions before it.
    std::deque<std::function<void()>> steps;
    // Each WM_USER posted to this window runs and removes the front step, so a step runs inside
    // the modal loop after every message posted before it.
    platform::HWND stepper = platform::CreateWindowHandle([&](const platform::MSG&) {
      steps.front()();
      steps.pop_front();
    });
    auto then = [&](std::function<void()> step) {
      steps.push_back(std::move(step));
      platform::PostMessage(stepper, platform::WM_USER, 0, 0);
    };
    // The dialog has switched back to the Network page with the bad field focused, the given
    // number of boxes has shown, and both files are unchanged despite the alias added.
    auto still_open = [&](size_t messages) {
      EXPECT_TRUE(SettingsForm->Modal()) << c.text;
      EXPECT_EQ(SettingsForm->Notebook->PageIndex(), 0) << c.text;
      EXPECT_EQ(SettingsForm->ActiveControl(), field) << c.text;
      ASSERT_EQ(boxes.Shown().size(), messages) << c.text;
      EXPECT_EQ(boxes.Shown().back().text,
                c.message ? c.message : "'" + std::string(c.text) + "' is not a valid integer value");
      EXPECT_EQ(Read(ini_), ini) << c.text;  // byte for byte
      EXPECT_EQ(Read(mime_), mime) << c.text;
    };
    Answer("B", "/b/");
    // Order of the messages: step 1, then the OK that Show posts. Step 1 posts step 2 behind that
    // OK, so step 2 sees the refusal and posts the close box and then step 3. Step 3 sees the
    // second refusal and posts 81 and OK, which saves and ends the dialog.
    Show([&](TSettingsForm& f) {
      automation::ReplaceText(*field, c.text);
      automation::Choose(*f.Notebook, 3);
      automation::Click(*f.AliasAdd);
      then([&] {
        then([&] {  // behind the OK click that Show posts
          still_open(1);
          ui::PostCloseBox(*SettingsForm);
          then([&] {
            still_open(2);
            ui::PostReplaceText(*field, "81");
            ui::PostClick(*SettingsForm->Button1);
          });
        });
      });
    });
    // The window's handler captures this iteration's locals, so the window is destroyed before
    // they go.
    platform::DestroyWindowHandle(stepper);
    EXPECT_TRUE(steps.empty()) << c.text;
    EXPECT_EQ(boxes.Shown().size(), 2u) << c.text;
    platform::IniFile file(ini_);
    EXPECT_EQ(file.ReadString("Network", "Address", ""), "1.1.1.1");
    EXPECT_EQ(file.ReadString("Aliases", "B", ""), "/b/") << c.text;
    // The valid value typed in the last step is saved, and the alias added before the refusals is
    // saved with it.
    EXPECT_EQ(field->Text(), "81");
    app_.reset();
    delete ConfigIni;
    delete MimeIni;
    ConfigIni = MimeIni = nullptr;
  }
}

// A write that fails leaves both files as they were: MIME.INI that cannot
// be read stops the save before anything is written; one whose replacement
// fails after KORRIDAN.INI was replaced has KORRIDAN.INI put back. The
// lists keep the added entry, and the next save writes it.
TEST_F(SettingsTest, AFailedWriteLeavesBothFilesAsTheyWere) {
  const std::string ini = "[Network]\r\nAddress=1.1.1.1\r\n[Includes]\r\nA=1\r\n[Aliases]\r\nB=/b/\r\n";
  // The first pass breaks MIME.INI before OK; the second breaks it from the hook at the second
  // file replacement.
  for (bool at_replace : {false, true}) {
    SCOPED_TRACE(at_replace);
    Create(ini.c_str(), "[MimeTypes]\r\nhtm=text/html\r\n");
    platform::MessageBoxScript boxes;
    int writes = 0;
    // A directory in MIME.INI's place can be neither read nor replaced as a file.
    auto break_mime = [this] {
      fs::remove(mime_);
      fs::create_directory(mime_);
    };
    if (at_replace)
      platform::SetIniBeforeReplaceHook([&] {
        if (++writes == 2) break_mime();
      });
    Answer("newa", "/srv/x/");
    Show([&](TSettingsForm& f) {
      if (!at_replace) break_mime();
      automation::Choose(*f.Notebook, 3);
      automation::Click(*f.AliasAdd);
      automation::Choose(*f.Notebook, 5);
      automation::Click(*f.DoReferer);
    });
    // The hook captures writes, so it is cleared before the next showing.
    platform::SetIniBeforeReplaceHook({});
    auto shown = boxes.Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Unable to write to " + mime_);
    EXPECT_EQ(Read(ini_), ini);
    // With no hook set, writes stays 0; in the second pass the hook ran twice.
    EXPECT_EQ(writes, at_replace ? 2 : 0);
    // Removing the directory lets the next showing write MIME.INI from the dialog's own list, with
    // the alias key NEWA upper-cased.
    fs::remove(mime_);
    Show();
    platform::IniFile file(ini_);
    EXPECT_EQ(file.ReadString("Aliases", "NEWA", ""), "/srv/x/");
    EXPECT_EQ(platform::IniFile(mime_).ReadString("MimeTypes", "htm", ""), "text/html");
    app_.reset();
    delete ConfigIni;
    delete MimeIni;
    ConfigIni = MimeIni = nullptr;
  }
}

// ---------------------------------------------------------------------------
// Fields, browsing and closing

TEST_F(SettingsTest, CloseBoxSavesAsOkAndNumberFieldsAreClamped) {
  Create();
  // The focus stays in Backlog when the close box is used, and its value is clamped all the same:
  // 300 becomes 255 and 2 becomes 5.
  automation::ModalResponder settings("SettingsForm", [](ui::Form& form) {
    auto& f = static_cast<TSettingsForm&>(form);
    automation::ReplaceText(*f.SocketsEdit, "300");
    automation::ReplaceText(*f.BacklogEdit, "2");  // the focus stays here
    automation::CloseBox(f);
  });
  SettingsForm->ShowModal();
  EXPECT_EQ(SettingsForm->SocketsEdit->Text(), "255");
  EXPECT_EQ(SettingsForm->BacklogEdit->Text(), "5");
  platform::IniFile file(ini_);
  EXPECT_EQ(file.ReadInteger("Network", "MaxSockets", 0), 255);
  EXPECT_EQ(file.ReadInteger("Network", "Backlog", 0), 5);
}

TEST_F(SettingsTest, DefaultDocumentAndDirectoryBrowsing) {
  Create("[Directories]\r\nHomeDir=/home/web/\r\nDefaultDoc=/old.html\r\n");
  // Open-file answers are used in turn: the first is cancelled, the second gives the new document.
  // Directory answers are used in turn by Browse1 twice and then Browse4.
  ui::DialogScript dialogs;
  dialogs.CancelOpenFile();
  dialogs.AnswerOpenFile("/home/web/404.html");
  dialogs.AnswerDirectory(dir_ + "/new/home");  // does not exist: asked, No keeps the dialog open
  dialogs.AnswerDirectory(dir_ + "/new/home");  // asked again, Yes: made
  dialogs.CancelDirectory();                    // Browse4: cancelled
  boxes_.Answer(platform::IDNO);
  boxes_.Answer(platform::IDYES);
  std::string cwd = platform::GetCurrentDir();
  Show([](TSettingsForm& f) {
    automation::Choose(*f.Notebook, 1);
    // The click on the disabled button makes no request, so only two open-file requests are
    // recorded.
    automation::Click(*f.BrowseDefaultDoc);  // disabled: dropped
    automation::Click(*f.DefaultDocCheckbox);
    automation::Click(*f.BrowseDefaultDoc);
    automation::Click(*f.BrowseDefaultDoc);
    automation::Click(*f.Browse1);
    automation::Click(*f.Browse4);
  });
  ASSERT_EQ(dialogs.OpenFileRequests().size(), 2u);
  EXPECT_EQ(dialogs.OpenFileRequests()[0].title, "Browse");
  // The file dialog starts in the home directory with its separator, while the directory dialog at
  // 774 gets it without one.
  EXPECT_EQ(dialogs.OpenFileRequests()[0].initial_dir, "/home/web/");
  EXPECT_EQ(dialogs.OpenFileRequests()[0].filter, "HTML Documents|*.htm;*.html|Images|*.gif;*.jpg|All Documents|*.*");
  ASSERT_EQ(dialogs.DirectoryRequests().size(), 3u);
  EXPECT_EQ(dialogs.DirectoryRequests()[0].directory, "/home/web");
  EXPECT_EQ(dialogs.DirectoryRequests()[2].directory, ProgramDir() + "Logs");
  auto shown = boxes_.Shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "The specified directory does not exist. Create it?");
  EXPECT_TRUE(fs::is_directory(dir_ + "/new/home"));
  // Browsing leaves the current directory as it was.
  EXPECT_EQ(platform::GetCurrentDir(), cwd);
  platform::IniFile file(ini_);
  EXPECT_EQ(file.ReadString("Directories", "DefaultDoc", ""), "/home/web/404.html");
  EXPECT_EQ(file.ReadString("Directories", "UseDefaultDoc", ""), "1");
  EXPECT_EQ(file.ReadString("Directories", "HomeDir", ""), dir_ + "/new/home/");
  // Browse4 was cancelled, so LogsDir keeps its default.
  EXPECT_EQ(file.ReadString("Directories", "LogsDir", ""), ProgramDir() + "Logs/");
}

TEST_F(SettingsTest, LostCurrentDirectoryAfterBrowsingIsAnIoError) {
  Create();
  fs::create_directories(dir_ + "/gone");
  fs::current_path(dir_ + "/gone");
  // The handler removes the current directory before answering, so whatever the dialog does
  // afterwards runs with no current directory.
  auto previous = ui::SetDirectoryHandler([this](const ui::DirectoryRequest&) -> std::optional<std::string> {
    fs::remove(dir_ + "/gone");
    return dir_;
  });
  Show([](TSettingsForm& f) {
    automation::Choose(*f.Notebook, 1);
    automation::Click(*f.Browse2);
  });
  ui::SetDirectoryHandler(previous);
  // The current directory is reset because TearDown would otherwise start from the removed one.
  fs::current_path(dir_);
  auto shown = boxes_.Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].text.starts_with("I/O error")) << shown[0].text;
  // Despite the error, the chosen directory is saved with a trailing separator.
  EXPECT_EQ(platform::IniFile(ini_).ReadString("Directories", "TempDir", ""), dir_ + "/");
}

// ---------------------------------------------------------------------------
// Where the program opens the dialog

TEST_F(SettingsTest, PropertiesOpensTheDialog) {
  Create();
  automation::ModalResponder settings("SettingsForm", [](ui::Form& f) { automation::CloseBox(f); });
  automation::ChooseMenu(*App->Preferences1);
  automation::Click(*App->SettingsButton);
  // Neither the menu item nor the button opened the dialog; calling the handler directly does.
  EXPECT_EQ(settings.Count(), 0);  // the main window is not on screen
  App->SettingsButtonClick(*App);
  EXPECT_EQ(settings.Count(), 1);
  // Closing by the close box saved, so the file now exists.
  EXPECT_TRUE(fs::exists(ini_));
}

TEST_F(SettingsTest, AddressLoopWithADisplayAsksUntilAnAddressIsEntered) {
  Create();
  App->Headless = false;
  int showing = 0;
  // A free port keeps the start from failing on a port that is already in use.
  const std::string port = std::to_string(testsupport::FreePort());
  automation::ModalResponder settings("SettingsForm", [&](ui::Form& form) {
    auto& f = static_cast<TSettingsForm&>(form);
    // The first time the operator leaves the address empty.
    if (++showing == 2) automation::ReplaceText(*f.AddressEdit, "127.0.0.1");
    automation::ReplaceText(*f.PortEdit, port);
    automation::Click(*f.Button1);
  });
  App->StartButtonClick(*App);
  // The message shows twice and the dialog twice; the start continues once the second showing
  // enters the address.
  EXPECT_EQ(showing, 2);
  auto shown = boxes_.Shown();
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "You must enter a network address.");
  EXPECT_EQ(shown[0].kind, platform::MsgKind::Plain);
  EXPECT_EQ(shown[1].text, "You must enter a network address.");
  // The start went on with the address entered.
  EXPECT_EQ(App->HTTP->Address.str(), "127.0.0.1");
  // The server is stopped only if it is listening, which frees the port.
  if (ServerListening) App->HTTP->Stop(1);
}

TEST_F(SettingsTest, AddressLoopHeadlessAsksOnceAndFails) {
  Create();
  App->Headless = true;
  automation::ModalResponder settings("SettingsForm", [](ui::Form& f) { automation::CloseBox(f); });
  // Headless, the message shows once, the dialog never opens, and the server does not start.
  App->StartButtonClick(*App);
  EXPECT_EQ(settings.Count(), 0);
  auto shown = boxes_.Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "You must enter a network address.");
  EXPECT_FALSE(ServerListening);
}

}  // namespace
