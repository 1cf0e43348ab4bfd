/*
 * Drives the message-box, open-file, directory and find dialogs, the directory tree and the drive
 * box with scripted answers instead of a person. Each test queues its answers before running the
 * dialog: boxes.Answer for message boxes, a DialogScript for file and directory dialogs, and Post
 * calls for find-dialog input. When one dialog consumes several answers, it takes them in the
 * order they were queued. Afterwards the recorded requests and shown boxes are checked, so the
 * tests prove what each dialog was opened with as well as what it returned.
 */
#include "platform/ui/dialogs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/files.h"
#include "platform/ui/application.h"
#include "platform/ui/automation.h"
#include "platform/ui/filectrls.h"
#include "platform/ui/form.h"
#include "ui_fixture.h"

namespace platform::ui {
namespace {

using namespace automation;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

class DialogsTest : public testing::UiTest {};

// ---------------------------------------------------------------------------
// Message boxes

TEST_F(DialogsTest, MessageDlgIsCaptionedByItsKindAndReturnsTheScriptedAnswer) {
  // Only ShowMessage uses the application title, as its caption. MessageDlg boxes are captioned by
  // their kind instead, as shown[0] and shown[1] check.
  Application app;
  app.SetTitle("Conference Manager");
  // The queued IDNO answers the Yes/No box. The error box, which has only OK, returns IDOK.
  boxes.Answer(IDNO);
  EXPECT_EQ(MessageDlg("Remove IP Address 10.0.0.1", MsgKind::Confirmation, MsgButtons::YesNo), IDNO);
  EXPECT_EQ(MessageDlg("Library is busy.", MsgKind::Error, MsgButtons::Ok), IDOK);
  // ShowMessage returns nothing, but it is still recorded as a third box, of kind Plain.
  ShowMessage("You must enter a network address.");
  auto shown = boxes.Shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].caption, "Confirm");
  EXPECT_EQ(shown[0].kind, MsgKind::Confirmation);
  EXPECT_EQ(shown[0].buttons, MsgButtons::YesNo);
  EXPECT_EQ(shown[1].caption, "Error");
  EXPECT_EQ(shown[2].caption, "Conference Manager");
  EXPECT_EQ(shown[2].kind, MsgKind::Plain);
  EXPECT_EQ(shown[2].text, "You must enter a network address.");
}

TEST_F(DialogsTest, AnAnswerThatIsNotOneOfTheButtonsCountsAsTheDefault) {
  // IDCANCEL is not one of the Yes/No buttons, so the box falls back to its default, which for
  // YesNo is Yes.
  boxes.Answer(IDCANCEL);
  EXPECT_EQ(MessageDlg("Unload TEST.DLL?", MsgKind::Confirmation, MsgButtons::YesNo), IDYES);
}

// ---------------------------------------------------------------------------
// Open-file dialog

TEST_F(DialogsTest, OpenDialogReturnsTheChosenFileAsAFullPath) {
  // A real temporary directory is needed so that a relative answer can be resolved against it as
  // the initial directory.
  testing::TempDir dir;
  DialogScript script;
  OpenDialog open(nullptr, "OpenDialog1");
  open.SetTitle("Browse");
  open.SetFilter("HTML Documents|*.htm;*.html|Images|*.gif;*.jpg|All Documents|*.*");
  open.SetInitialDir(dir.path());
  // The answer is relative and has a doubled slash. Execute joins it to the initial directory and
  // normalizes it, giving dir/docs/index.html.
  script.AnswerOpenFile("docs//index.html");
  ASSERT_TRUE(open.Execute());
  EXPECT_EQ(open.FileName(), dir.path() + "/docs/index.html");
  // Each Execute records one request, carrying the title, initial directory and filter exactly as
  // they were set.
  ASSERT_EQ(script.OpenFileRequests().size(), 1u);
  EXPECT_EQ(script.OpenFileRequests()[0].title, "Browse");
  EXPECT_EQ(script.OpenFileRequests()[0].initial_dir, dir.path());
  EXPECT_EQ(script.OpenFileRequests()[0].filter, open.Filter());

  // After a cancel, Execute returns false and FileName keeps the previous choice.
  script.CancelOpenFile();
  EXPECT_FALSE(open.Execute());
  EXPECT_EQ(open.FileName(), dir.path() + "/docs/index.html");  // cancel leaves it
  // An absolute answer ignores the initial directory, and its ".." is collapsed: /etc/../srv/a.htm
  // becomes /srv/a.htm.
  script.AnswerOpenFile("/etc/../srv/a.htm");
  ASSERT_TRUE(open.Execute());
  EXPECT_EQ(open.FileName(), "/srv/a.htm");
}

TEST_F(DialogsTest, WithoutAHandlerTheDialogIsWrittenToStandardErrorAndCancelled) {
  // No DialogScript exists in this test, so the dialog falls back to writing to standard error.
  OpenDialog open(nullptr, "OpenDialog1");
  open.SetTitle("Browse");
  open.SetInitialDir("/srv/www");
  ::testing::internal::CaptureStderr();
  bool chosen = open.Execute();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(chosen);
  // The fallback writes one line giving the dialog kind, the title in brackets, the initial
  // directory and the outcome.
  EXPECT_EQ(err, "open-file dialog [Browse] in /srv/www -> cancelled\n");
  std::string d = "/srv";
  ::testing::internal::CaptureStderr();
  // SelectDirectory also cancels without a script. Its standard-error line is captured only to
  // keep it out of the test output.
  EXPECT_FALSE(SelectDirectory(d));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(d, "/srv");
}

// ---------------------------------------------------------------------------
// Directory dialog

TEST_F(DialogsTest, SelectDirectoryOpensOnTheGivenDirectoryAndReturnsTheChoice) {
  testing::TempDir dir;
  // Creating logs means the answer names an existing directory, so no creation prompt appears.
  fs::create_directory(dir / "logs");
  DialogScript script;
  // The trailing slash in the relative answer is dropped when it is resolved against d, giving
  // dir/logs.
  script.AnswerDirectory("logs/");
  // d works in both directions: it sets the directory the dialog opens on, and it receives the
  // choice.
  std::string d = dir.path();
  ASSERT_TRUE(SelectDirectory(d));
  EXPECT_EQ(d, dir / "logs");
  ASSERT_EQ(script.DirectoryRequests().size(), 1u);
  EXPECT_EQ(script.DirectoryRequests()[0].caption, "Select Directory");
  EXPECT_EQ(script.DirectoryRequests()[0].directory, dir.path());
  // After a cancel, SelectDirectory returns false and d still holds the earlier choice.
  script.CancelDirectory();
  EXPECT_FALSE(SelectDirectory(d));
  EXPECT_EQ(d, dir / "logs");
}

TEST_F(DialogsTest, AMissingDirectoryIsCreatedWithItsParentsAfterYes) {
  testing::TempDir dir;
  DialogScript script;
  // With all three options on, a missing directory may be created, but only after a Yes/No box.
  SelectDirOptions create{true, true, true};
  // The directory answers and box answers pair up in order. dir/a/b meets No, so the dialog
  // reopens and takes dir/c/d, which meets Yes and is created together with its missing parent c.
  script.AnswerDirectory(dir / "a/b");  // refused with No: the dialog stays open
  script.AnswerDirectory(dir / "c/d");  // Yes
  boxes.Answer(IDNO);
  boxes.Answer(IDYES);
  std::string d = dir.path();
  ASSERT_TRUE(SelectDirectory(d, create));
  EXPECT_EQ(d, dir / "c/d");
  EXPECT_TRUE(IsDirectory(dir / "c/d"));
  // After the No, nothing was created, not even the parent a.
  EXPECT_FALSE(IsDirectory(dir / "a"));
  ASSERT_EQ(boxes.Shown().size(), 2u);
  EXPECT_EQ(boxes.Shown()[0].text, "The specified directory does not exist. Create it?");
  EXPECT_EQ(boxes.Shown()[0].buttons, MsgButtons::YesNo);
  // Open again after No: on the same directory, the name as typed.
  ASSERT_EQ(script.DirectoryRequests().size(), 2u);
  // The first opening has an empty name. The reopening after No carries the refused name and the
  // same starting directory.
  EXPECT_EQ(script.DirectoryRequests()[0].name, "");
  EXPECT_EQ(script.DirectoryRequests()[1].directory, dir.path());
  EXPECT_EQ(script.DirectoryRequests()[1].name, dir / "a/b");
}

TEST_F(DialogsTest, WithoutAllowCreateAMissingDirectoryIsNotAccepted) {
  testing::TempDir dir;
  DialogScript script;
  // Without options, creation is not allowed. The missing directory is refused without any box,
  // and the dialog reopens and accepts the second answer.
  script.AnswerDirectory(dir / "missing");
  script.AnswerDirectory(dir.path());
  // d starts at the root, but both answers are absolute, so the result does not depend on it.
  std::string d = "/";
  ASSERT_TRUE(SelectDirectory(d));
  EXPECT_EQ(d, dir.path());
  EXPECT_TRUE(boxes.Shown().empty());
  EXPECT_FALSE(fs::exists(dir / "missing"));
  ASSERT_EQ(script.DirectoryRequests().size(), 2u);
  EXPECT_EQ(script.DirectoryRequests()[1].name, dir / "missing");
}

TEST_F(DialogsTest, ACreationThatFailsIsAnError) {
  testing::TempDir dir;
  // A regular file stands where a parent directory is needed, so creating dir/file/sub must fail.
  testing::WriteFile(dir / "file", "x");
  DialogScript script;
  script.AnswerDirectory(dir / "file/sub");
  std::string d = dir.path();
  // The failure is thrown rather than treated as a cancel, and d keeps its old value.
  EXPECT_THROW(SelectDirectory(d, {true, true, false}), std::runtime_error);
  EXPECT_EQ(d, dir.path());
}

// ---------------------------------------------------------------------------
// Find dialog

TEST_F(DialogsTest, FindDialogFiresOnFindForEachFindNextUntilClosed) {
  FindDialog find(nullptr, "Find");
  find.SetOptions(frDown | frHideMatchCase | frHideWholeWord | frHideUpDown);
  find.OnFind = [&](Component&) { log.push_back("find " + find.FindText()); };
  find.OnClose = [&](Component&) { log.push_back("close"); };
  // This is posted before Execute, while the dialog is hidden, so the Pump drops it and the log
  // starts with the first real find.
  PostFindNext(find);  // not open yet
  Pump();
  // Execute returns true at once and leaves the dialog visible. The input below is queued and
  // handled by the next Pump.
  EXPECT_TRUE(find.Execute());
  EXPECT_TRUE(find.Visible());
  PostFindText(find, "GENERAL");
  PostFindNext(find);
  PostFindNext(find);
  PostCloseBox(find);
  // This arrives after the close box, so it is ignored: the log holds two finds and one close.
  PostFindNext(find);
  Pump();
  EXPECT_FALSE(find.Visible());
  EXPECT_EQ(log, (Strings{"find GENERAL", "find GENERAL", "close"}));
  find.Execute();
  // Closing from code also fires OnClose, which is why the log ends with close again.
  find.CloseDialog();
  EXPECT_EQ(log.back(), "close");
}

// ---------------------------------------------------------------------------
// Directory tree and drive box

class FileControlsTest : public testing::UiTest {
 protected:
  // SetUp builds a fixed tree: two visible subdirectories, one of them nested, a dot directory and
  // a regular file. The listings below can then show both ordering and what is left out.
  void SetUp() override {
    UiTest::SetUp();
    fs::create_directory(dir / "beta");
    fs::create_directory(dir / "Alpha");
    fs::create_directory(dir / "Alpha/inner");
    fs::create_directory(dir / ".hidden");
    testing::WriteFile(dir / "file.txt", "x");
    form.Show();
  }
  testing::CwdGuard cwd;
  testing::TempDir dir;
  Form form{nullptr, "SecMain"};
};

TEST_F(FileControlsTest, TreeListsTheSubdirectoriesOfATemporaryDirectory) {
  // The dot directory and the file are omitted. A missing path yields an empty list rather than an
  // error.
  EXPECT_EQ(DirectoryTree::SubDirectories(dir.path()), (Strings{"Alpha", "beta"}));
  EXPECT_TRUE(DirectoryTree::SubDirectories(dir / "missing").empty());

  DirectoryTree* tree = new DirectoryTree(&form, &form, "DirOutline");
  tree->OnChange = [&](Component&) { log.push_back(tree->Directory()); };
  tree->SetDirectory(dir / "Alpha");
  EXPECT_EQ(tree->Directory(), dir / "Alpha");
  // SetDirectory also changes the process's working directory and fires OnChange once with the new
  // path.
  EXPECT_EQ(GetCurrentDir(), dir / "Alpha");  // the tree's directory is the current one
  EXPECT_EQ(log, Strings{dir / "Alpha"});

  // The path from the root down, the siblings at each level, and the
  // directory's own subdirectories below it.
  auto nodes = tree->VisibleNodes();
  ASSERT_FALSE(nodes.empty());
  EXPECT_EQ(nodes.front(), (DirectoryTree::Node{0, "/", "/", true}));
  // The slash count of dir equals its node depth, with the root at depth 0. For example, /tmp/x
  // has two slashes and sits at depth 2, so /tmp/x/Alpha is at depth 3, which is depth + 1.
  int depth = static_cast<int>(std::count(dir.path().begin(), dir.path().end(), '/'));
  std::vector<DirectoryTree::Node> tail;
  for (const auto& n : nodes)
    if (n.path.rfind(dir.path() + "/", 0) == 0) tail.push_back(n);
  // Only the nodes on the path to the current directory have the last field true. Alpha's child is
  // listed under Alpha, and beta follows as an unexpanded sibling.
  EXPECT_EQ(tail, (std::vector<DirectoryTree::Node>{{depth + 1, "Alpha", dir / "Alpha", true},
                                                    {depth + 2, "inner", dir / "Alpha/inner", false},
                                                    {depth + 1, "beta", dir / "beta", false}}));
}

TEST_F(FileControlsTest, SettingTheTreeToAMissingDirectoryIsAnErrorThatChangesNothing) {
  DirectoryTree* tree = new DirectoryTree(&form, &form, "DirOutline");
  tree->SetDirectory(dir.path());
  // A missing path and a regular file both throw. Afterwards the tree's directory and the working
  // directory are still dir.
  EXPECT_THROW(tree->SetDirectory(dir / "missing"), std::runtime_error);
  EXPECT_THROW(tree->SetDirectory(dir / "file.txt"), std::runtime_error);
  EXPECT_EQ(tree->Directory(), dir.path());
  EXPECT_EQ(GetCurrentDir(), dir.path());
}

TEST_F(FileControlsTest, ChoosingADirectoryInTheTreeIsUserInputAndItsErrorIsReported) {
  Application app;
  app.SetTitle("Security Manager");
  DirectoryTree* tree = new DirectoryTree(&form, &form, "DirOutline");
  tree->OnChange = [&](Component&) { log.push_back("change"); };
  tree->SetDirectory(dir.path());
  // The relative name resolves against the working directory, which SetDirectory set to dir.
  PostChooseDirectory(*tree, "beta");  // relative to the current directory
  // This choice fails. The tree keeps beta, no change fires, and the error appears as a box
  // captioned with the application title.
  PostChooseDirectory(*tree, dir / "gone");
  Pump();
  EXPECT_EQ(tree->Directory(), dir / "beta");
  // The first change comes from SetDirectory and the second from choosing beta.
  EXPECT_EQ(log, (Strings{"change", "change"}));
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].kind, MsgKind::Error);
  EXPECT_EQ(boxes.Shown()[0].caption, "Security Manager");
  EXPECT_NE(boxes.Shown()[0].text.find(dir / "gone"), std::string::npos);
}

TEST_F(FileControlsTest, DriveBoxOffersTheRootOnly) {
  DriveBox* drives = new DriveBox(&form, &form, "DriveBox");
  int changes = 0;
  drives->OnChange = [&](Component&) { ++changes; };
  EXPECT_EQ(drives->Drives(), Strings{"/"});
  EXPECT_EQ(drives->Drive(), "/");
  // Index 0 is already selected and index 1 does not exist, so neither choice fires OnChange.
  Choose(*drives, 0);
  Choose(*drives, 1);
  EXPECT_EQ(changes, 0);
  DirectoryTree* tree = new DirectoryTree(&form, &form, "DirOutline");
  // Setting the drive moves the tree to that drive's root.
  tree->SetDrive(drives->Drive());
  EXPECT_EQ(tree->Directory(), "/");
}

}  // namespace
}  // namespace platform::ui
