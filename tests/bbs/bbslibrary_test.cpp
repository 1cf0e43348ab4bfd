/*
 * Tests the BBS library binding at three levels: the text helpers for padded names and
 * length-prefixed fields, how calls behave when the library is missing or binds only some entries,
 * and, through the BbsBinding fixture, work on a copy of the sample BBS. The fixture loads the
 * full library before each test. After each test it clears the progress view and exits the
 * library, so every fixture test starts with a fresh load and no view. The BbsLoad tests load a
 * library of their own instead.
 */
#include "tools/bbslibrary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "tests/bbs/bbs_fixture.h"

namespace {

using bbstest::Differences;
using bbstest::ReadBytes;
using bbstest::SampleBbs;

class BbsBinding : public ::testing::Test {
 protected:
  // The full library binds 18 entries, which APathThatIsNoBbsGivesNoHandle checks first.
  void SetUp() override { LoadBbsLibrary(QX_PATH); }
  // The view is cleared before the exit because AddsDeletesAndRepairsEntries passes a local
  // object; without this the library would keep a pointer to it after the test has returned.
  void TearDown() override {
    SetBbsProgressView(nullptr);
    BbsLibraryExit();
  }
  SampleBbs bbs;
};

// Keeps only the display text of each item and drops the record pointers, so a whole list compares
// as strings.
std::vector<std::string> Texts(const BbsItems& items) {
  std::vector<std::string> texts;
  for (const auto& [text, item] : items) texts.push_back(text);
  return texts;
}

// PadRight pads to the width and leaves longer text whole. ConfItemText mode 0 gives the name
// padded to 8, then " - " and the description; mode 1 gives the name and mode 2 the description.
// An 8-character name gets no padding, only the separator.
TEST(BbsText, PadRightAndNamingModes) {
  EXPECT_EQ(PadRight("ABC", ' ', 8), "ABC     ");
  EXPECT_EQ(PadRight("ABCDEFGHIJ", ' ', 8), "ABCDEFGHIJ");
  TConfItem item;
  item.Name = "ABC";
  item.Description = "Some text";
  EXPECT_EQ(ConfItemText(item, 0), "ABC      - Some text");
  EXPECT_EQ(ConfItemText(item, 1), "ABC");
  EXPECT_EQ(ConfItemText(item, 2), "Some text");
  item.Name = "ABCDEFGH";
  EXPECT_EQ(ConfItemText(item, 0), "ABCDEFGH - Some text");
}

// The first byte of a field holds its length, so a 6-byte field holds at most 5 text bytes. A
// stored length of 255 reads as 5 bytes, "abcdefgh" is written as length 5 with "abcde", and byte
// 6 beyond the field stays 'x'.
TEST(BbsText, FieldsAreReadAndWrittenWithinTheirWidth) {
  uint8_t record[20];
  std::memset(record, 'x', sizeof record);
  record[0] = 255;  // a length far beyond the 6-byte field
  EXPECT_EQ(FieldText(record, 6), "xxxxx");
  SetFieldText(record, 6, "abcdefgh");
  EXPECT_EQ(record[0], 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record) + 1, 5), "abcde");
  EXPECT_EQ(record[6], 'x');
  // Never part of a character: the two bytes of "\xC3\xA9" go together.
  SetFieldText(record, 6, "abcd\xC3\xA9");
  // Six bytes are offered but only 5 fit, and the fifth would split the two-byte character, so
  // only 4 are kept. In the next case "abc" plus the pair is exactly 5 bytes, and only the 'z' is
  // dropped.
  EXPECT_EQ(FieldText(record, 6), "abcd");
  SetFieldText(record, 6, "abc\xC3\xA9z");
  EXPECT_EQ(FieldText(record, 6), "abc\xC3\xA9");
}

// With no library loaded, every call gives its empty result. A list that held an item is cleared,
// and a record pointer that pointed somewhere is set to null.
TEST(BbsLoad, WithoutTheLibraryEveryCallFailsQuietly) {
  LoadBbsLibrary("NOSUCHQX.DLL");
  EXPECT_FALSE(BbsLibraryPresent());
  EXPECT_EQ(BbsBoundEntries(), 0);
  EXPECT_FALSE(BbsOpen("/tmp"));
  EXPECT_FALSE(BbsLoaded());
  EXPECT_EQ(BbsListCount(kBbsSubboards), 0);
  BbsItems items{{"old", nullptr}};
  BbsFillList(kBbsSubboards, 0, items);
  EXPECT_TRUE(items.empty());
  TBbsListEntry entry;
  // sub starts out non-null so that the test can see BbsOpenEntry clear it.
  TBbsSubboardRecord* sub = reinterpret_cast<TBbsSubboardRecord*>(&entry);
  BbsOpenEntry(kBbsSubboards, 1, entry, &sub, nullptr);
  EXPECT_EQ(sub, nullptr);
  EXPECT_FALSE(BbsAddSubboard("NEW", TBbsSubboardRecord{}, ""));
  EXPECT_EQ(BbsRepair(kBbsSubboards), 0);
  BbsClose();
}

// The partial library binds 2 entries. Open and count answer from it (handle 7, two subboards),
// and every other call answers as if the library were absent.
TEST(BbsLoad, ALibraryLackingEntriesAnswersOnlyWithThoseItHas) {
  LoadBbsLibrary(QX_PARTIAL_PATH);
  EXPECT_TRUE(BbsLibraryPresent());
  EXPECT_EQ(BbsBoundEntries(), 2);
  EXPECT_TRUE(BbsOpen("/anywhere"));
  EXPECT_EQ(BbsHandle(), 7);
  EXPECT_EQ(BbsListCount(kBbsSubboards), 2);
  BbsItems items;
  BbsFillList(kBbsSubboards, 0, items);
  EXPECT_TRUE(items.empty());
  TBbsListEntry entry;
  TBbsSubboardRecord* sub = nullptr;
  BbsOpenEntry(kBbsSubboards, 1, entry, &sub, nullptr);
  EXPECT_EQ(sub, nullptr);
  EXPECT_FALSE(BbsAddSubboard("NEW", TBbsSubboardRecord{}, ""));
  EXPECT_EQ(BbsDeleteEntry(kBbsSubboards, "GENERAL"), 0);
  EXPECT_EQ(BbsRepair(kBbsSubboards), 0);
  BbsLibraryExit();
}

TEST_F(BbsBinding, APathThatIsNoBbsGivesNoHandle) {
  EXPECT_EQ(BbsBoundEntries(), 18);
  EXPECT_FALSE(BbsOpen(bbs.dir / "missing"));
  EXPECT_FALSE(BbsOpen(bbs.dir.path()));  // a directory without the marker
  EXPECT_FALSE(BbsLoaded());
  EXPECT_EQ(BbsHandle(), 0);
  EXPECT_EQ(BbsListCount(kBbsDirectories), 0);
  // A trailing backslash on the home path still opens it.
  EXPECT_TRUE(BbsOpen(bbs.home + "\\"));  // a trailing separator either way
  EXPECT_TRUE(BbsLoaded());
}

// The second argument chooses the naming mode of ConfItemText: 0, 1 or 2. "TECHNICAL" has 9
// characters, so it gets no padding. An unknown kind (5) and a removed subboard file both leave
// the list empty.
TEST_F(BbsBinding, FillsEachKindInTheBbsOrder) {
  ASSERT_TRUE(BbsOpen(bbs.home));
  BbsItems items;
  BbsFillList(kBbsSubboards, 0, items);
  EXPECT_EQ(Texts(items), (std::vector<std::string>{"GENERAL  - General discussion",
                                                    "ANNOUNCE - Announcements from the sysop",
                                                    "TECHNICAL - Technical help and questions"}));
  // Each item's record carries its 1-based position in the list.
  EXPECT_EQ(items[2].second->ListNo, 3);
  BbsFillList(kBbsDirectories, 1, items);
  EXPECT_EQ(Texts(items), (std::vector<std::string>{"UPLOADS", "DOCS", "GAMES"}));
  BbsFillList(kBbsDirectories, 2, items);
  EXPECT_EQ(items[0].first, "New uploads");
  BbsFillList(5, 0, items);
  EXPECT_TRUE(items.empty());
  std::filesystem::remove(bbs.Subboards());
  BbsFillList(kBbsSubboards, 0, items);
  EXPECT_TRUE(items.empty());
}

// Bytes 17 and 67 are the length bytes of the first record's fields. With them set to 255, each
// field reads at its width less one (49 and 92), and the text is still the original text followed
// by the bytes that follow it in the field.
TEST_F(BbsBinding, OverLongStringsAreReadWithinTheirField) {
  auto bytes = ReadBytes(bbs.Subboards());
  bytes[17] = 255;  // name: a 50-byte field
  bytes[67] = 255;  // description: a 93-byte field
  bbstest::WriteBytes(bbs.Subboards(), bytes);
  ASSERT_TRUE(BbsOpen(bbs.home));
  BbsItems items;
  BbsFillList(kBbsSubboards, 1, items);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].second->Name.size(), 49u);
  EXPECT_EQ(items[0].second->Description.size(), 92u);
  EXPECT_EQ(items[0].second->Name.view().substr(0, 7), "GENERAL");
}

// Opening subboard 2 fills sub and leaves the directory pointer exactly as it was. The value
// 0x01020304 differs from 200 in all four bytes, so saving must change exactly offsets 73 to 76 of
// that record and nothing else in the file.
TEST_F(BbsBinding, ASavedRecordChangesOnlyTheFieldsWritten) {
  ASSERT_TRUE(BbsOpen(bbs.home));
  auto before = ReadBytes(bbs.Subboards());
  TBbsListEntry entry;
  TBbsSubboardRecord* sub = nullptr;
  TBbsDirectoryHeader* untouched = reinterpret_cast<TBbsDirectoryHeader*>(&entry);
  BbsOpenEntry(kBbsSubboards, 2, entry, &sub, &untouched);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(untouched, reinterpret_cast<TBbsDirectoryHeader*>(&entry));
  EXPECT_EQ(FieldText(entry.Name), "ANNOUNCE");
  EXPECT_EQ(int32_t{sub->MaxMessages}, 200);
  sub->MaxMessages = 0x01020304;
  BbsSaveEntry(kBbsSubboards);
  auto diffs = Differences(before, ReadBytes(bbs.Subboards()));
  const size_t record = bbstest::kSubboardEntry + 160;
  EXPECT_EQ(diffs, (std::vector<size_t>{record + 73, record + 74, record + 75, record + 76}));
}

TEST_F(BbsBinding, AddsDeletesAndRepairsEntries) {
  ASSERT_TRUE(BbsOpen(bbs.home));
  TBbsDirectoryHeader header{};
  SetFieldText(header.Path, "/SRV/NEW/");
  EXPECT_TRUE(BbsAddDirectory("NEWLIB", header, ""));
  EXPECT_FALSE(BbsAddDirectory("newlib", header, ""));  // names are unique whatever their case
  EXPECT_FALSE(BbsAddDirectory("", header, ""));
  EXPECT_EQ(BbsListCount(kBbsDirectories), 4);
  EXPECT_EQ(BbsListCount(kBbsSubboards), 3);

  // Records each progress callback as one string, so the whole sequence can be compared in order.
  struct View : BbsProgressView {
    std::vector<std::string> seen;
    void Begin(int maximum) override { seen.push_back("begin " + std::to_string(maximum)); }
    void Step(int percent, const std::string& status) override {
      seen.push_back(std::to_string(percent) + " " + status);
    }
    void End() override { seen.push_back("end"); }
  } view;
  SetBbsProgressView(&view);
  TBbsListEntry entry;
  TBbsDirectoryHeader* dir = nullptr;
  BbsOpenEntry(kBbsDirectories, 4, entry, nullptr, &dir);
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(FieldText(dir->Path), "/SRV/NEW/");
  // Only the low byte of the repair result is compared. One entry is repaired here, with a
  // begin/step/end sequence for NEWLIB.
  EXPECT_EQ(BbsRepair(kBbsDirectories) & 0xFF, 1);
  EXPECT_EQ(view.seen, (std::vector<std::string>{"begin 100", "0 Checking NEWLIB...", "50 Rebuilding NEWLIB...",
                                                 "100 NEWLIB repaired.", "end"}));
  // A .BSY file named after the entry makes repair pass it by: the second run reports only begin
  // and end.
  std::ofstream(bbs.home + "/NEWLIB.BSY") << "";
  view.seen.clear();
  EXPECT_EQ(BbsRepair(kBbsDirectories) & 0xFF, 0);
  EXPECT_EQ(view.seen, (std::vector<std::string>{"begin 100", "end"}));

  BbsDeleteEntry(kBbsDirectories, "NEWLIB");
  EXPECT_EQ(BbsListCount(kBbsDirectories), 3);
  EXPECT_EQ(BbsRepair(kBbsDirectories) & 0xFF, 0);  // the deleted entry was closed
}

// The list is filled first and the file is cut afterwards, so entry 3 is still listed but no
// longer exists on disk. Opening it gives a null record and an empty name.
TEST_F(BbsBinding, AnEntryGoneUnderTheListGivesNoRecord) {
  ASSERT_TRUE(BbsOpen(bbs.home));
  BbsItems items;
  BbsFillList(kBbsDirectories, 0, items);
  std::filesystem::resize_file(bbs.Directories(), bbstest::kDirectoryEntry);  // another program deleted two
  TBbsListEntry entry;
  TBbsDirectoryHeader* dir = nullptr;
  BbsOpenEntry(kBbsDirectories, 3, entry, nullptr, &dir);
  EXPECT_EQ(dir, nullptr);
  EXPECT_EQ(FieldText(entry.Name), "");
}

}  // namespace
