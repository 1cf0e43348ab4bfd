// The realm user store, alone and under calls from several threads.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <thread>
#include <vector>

#include "platform/datetime.h"
#include "tests/interface/tandrel_support.h"

namespace {

// Fixture whose SetUp adds a realm named through UniqueRealm and requires AddRealm to give 1; a
// name already in the store would give 0 and end the test there, so each test starts from a realm
// it has just added.
class RealmStoreTest : public AttachedFixture {
 protected:
  void SetUp() override {
    AttachedFixture::SetUp();
    realm_ = UniqueRealm("REALM");
    ASSERT_EQ(lib().AddRealm(SS(realm_)), 1);
  }
  // Tests set the clock with platform::SetNow, so it is reset before the base fixture tears down.
  void TearDown() override {
    platform::ResetClock();
    AttachedFixture::TearDown();
  }
  // The buffer starts as "garbage" so a call that left it unwritten would show up; the
  // out-of-range tests expect the empty string, which proves GetRealmByNo writes it.
  std::string RealmByNo(int32_t index) {
    SS out("garbage");
    lib().GetRealmByNo(out, index);
    return out.str();
  }
  // Same "garbage" start as RealmByNo: an out-of-range index or absent realm must write the empty
  // string rather than leave the buffer alone.
  std::string UserByNo(int32_t index, const std::string& realm) {
    SS out("garbage");
    lib().GetUserByNo(out, index, SS(realm));
    return out.str();
  }
  std::string realm_;
};

}  // namespace

// Lookup ignores case, so the lower-cased name gives the same index, while GetRealmByNo returns
// the name in the case it was added with; an absent name gives -1.
TEST_F(RealmStoreTest, ARealmIsFoundWhateverItsCase) {
  int32_t index = lib().GetRealmIndex(SS(realm_));
  ASSERT_GE(index, 0);
  std::string lower = realm_;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(lib().GetRealmIndex(SS(lower)), index);
  EXPECT_EQ(RealmByNo(index), realm_);
  EXPECT_EQ(lib().GetRealmIndex(SS(UniqueRealm("ABSENT"))), -1);
}

// Both the upper-cased and the identical name give 0, and the count rises by one only, so neither
// was added; the index found by the upper-cased name still holds the first spelling.
TEST_F(RealmStoreTest, AddingARealmAgainInAnotherCaseGivesFalseAndKeepsTheFirstName) {
  int32_t count = lib().GetRealmCnt();
  std::string name = UniqueRealm("MixedCase");
  ASSERT_EQ(lib().AddRealm(SS(name)), 1);
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(lib().AddRealm(SS(upper)), 0);
  EXPECT_EQ(lib().AddRealm(SS(name)), 0);
  EXPECT_EQ(lib().GetRealmCnt(), count + 1);
  EXPECT_EQ(RealmByNo(lib().GetRealmIndex(SS(upper))), name);
}

// New realms go at the end: after two adds to n realms they sit at n - 2 and n - 1.
TEST_F(RealmStoreTest, RealmsKeepTheOrderOfAdding) {
  std::string a = UniqueRealm("ORDER-A"), b = UniqueRealm("ORDER-B");
  ASSERT_EQ(lib().AddRealm(SS(a)), 1);
  ASSERT_EQ(lib().AddRealm(SS(b)), 1);
  int32_t n = lib().GetRealmCnt();
  EXPECT_EQ(RealmByNo(n - 2), a);
  EXPECT_EQ(RealmByNo(n - 1), b);
  EXPECT_EQ(lib().GetRealmIndex(SS(b)), n - 1);
}

// Three out-of-range indices: -1, the count itself (one past the last), and 1 << 30 = 1073741824.
TEST_F(RealmStoreTest, RealmByNoOutsideTheRangeGivesTheEmptyString) {
  EXPECT_EQ(RealmByNo(-1), "");
  EXPECT_EQ(RealmByNo(lib().GetRealmCnt()), "");
  EXPECT_EQ(RealmByNo(1 << 30), "");
  lib().GetRealmByNo(nullptr, 0);  // nothing to write into: no effect
}

// With Now fixed, LastAccess must equal the set time exactly; UserName is length-prefixed (byte 0
// holds the length), and GetUserByNo gives the client's address, not its user name.
TEST_F(RealmStoreTest, AddUserItemRecordsTheClientWithTheTimeAndUser) {
  platform::TDateTime when = platform::EncodeDateTime(2024, 5, 17, 10, 30, 0);
  platform::SetNow(when);
  EXPECT_EQ(lib().AddUserItem(SS("ANNA"), SS("10.0.0.1"), SS(realm_)), 1);
  TUserItem* item = nullptr;
  ASSERT_EQ(lib().GetUserItem(&item, SS("10.0.0.1"), SS(realm_)), 1);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->LastAccess, when);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(item->UserName + 1), item->UserName[0]), "ANNA");
  EXPECT_EQ(lib().GetRealmUserCnt(SS(realm_)), 1);
  EXPECT_EQ(UserByNo(0, realm_), "10.0.0.1");
}

// A client for an absent realm gives 0 and does not create the realm as a side effect.
TEST_F(RealmStoreTest, AddUserItemForAnAbsentRealmCreatesNothing) {
  int32_t realms = lib().GetRealmCnt();
  std::string absent = UniqueRealm("NOWHERE");
  EXPECT_EQ(lib().AddUserItem(SS("ANNA"), SS("10.0.0.1"), SS(absent)), 0);
  EXPECT_EQ(lib().GetRealmCnt(), realms);
  EXPECT_EQ(lib().GetRealmIndex(SS(absent)), -1);
  EXPECT_EQ(lib().GetRealmUserCnt(SS(absent)), 0);
}

// Addresses match without regard to case: "HOST.EXAMPLE" is the known "host.example", so BERT is
// refused, the count stays 1 and "Host.Example" still finds ANNA's item.
TEST_F(RealmStoreTest, AddUserItemForAKnownAddressLeavesTheItem) {
  ASSERT_EQ(lib().AddUserItem(SS("ANNA"), SS("host.example"), SS(realm_)), 1);
  EXPECT_EQ(lib().AddUserItem(SS("BERT"), SS("HOST.EXAMPLE"), SS(realm_)), 0);
  EXPECT_EQ(lib().GetRealmUserCnt(SS(realm_)), 1);
  TUserItem* item = nullptr;
  ASSERT_EQ(lib().GetUserItem(&item, SS("Host.Example"), SS(realm_)), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(item->UserName + 1), item->UserName[0]), "ANNA");
}

// A failed lookup leaves the caller's pointer as it was, whether the address or the realm is
// unknown, so callers must test the return value, not the pointer.
TEST_F(RealmStoreTest, GetUserItemForAnUnknownClientLeavesTheReference) {
  TUserItem sentinel{};
  TUserItem* item = &sentinel;
  EXPECT_EQ(lib().GetUserItem(&item, SS("10.9.9.9"), SS(realm_)), 0);
  EXPECT_EQ(item, &sentinel);
  EXPECT_EQ(lib().GetUserItem(&item, SS("10.9.9.9"), SS(UniqueRealm("NONE"))), 0);
  EXPECT_EQ(item, &sentinel);
}

// GetUserItem hands out a pointer into the store; values written through it are what a later
// lookup returns, and that lookup gives the same pointer.
TEST_F(RealmStoreTest, TheServerWritesTheItemInPlaceAndUpdateConfirmsIt) {
  ASSERT_EQ(lib().AddUserItem(SS(""), SS("10.0.0.2"), SS(realm_)), 1);
  TUserItem* item = nullptr;
  ASSERT_EQ(lib().GetUserItem(&item, SS("10.0.0.2"), SS(realm_)), 1);
  item->LastAccess = 45000.25;
  SS user("CARLA");
  // Copies the whole UserName array from the short string's buffer, which is in the same
  // length-prefixed layout that is read back below.
  std::memcpy(item->UserName, user.s, sizeof item->UserName);
  EXPECT_EQ(lib().UpdateUserItem(item, SS("10.0.0.2"), SS(realm_)), 1);
  TUserItem* again = nullptr;
  ASSERT_EQ(lib().GetUserItem(&again, SS("10.0.0.2"), SS(realm_)), 1);
  EXPECT_EQ(again, item);
  EXPECT_EQ(again->LastAccess, 45000.25);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(again->UserName + 1), again->UserName[0]), "CARLA");
  // An unknown address gives 0 even with a valid item, and a null item with an absent realm gives
  // 0.
  EXPECT_EQ(lib().UpdateUserItem(item, SS("10.0.0.3"), SS(realm_)), 0);
  EXPECT_EQ(lib().UpdateUserItem(nullptr, SS("10.0.0.2"), SS(UniqueRealm("NONE"))), 0);
}

// A second delete of the same address gives 0, and the remaining client moves up to position 0.
TEST_F(RealmStoreTest, DeleteRealmUserOnceThenNoMore) {
  ASSERT_EQ(lib().AddUserItem(SS("ANNA"), SS("10.0.0.1"), SS(realm_)), 1);
  ASSERT_EQ(lib().AddUserItem(SS("BERT"), SS("10.0.0.2"), SS(realm_)), 1);
  EXPECT_EQ(lib().DeleteRealmUser(SS("10.0.0.1"), SS(realm_)), 1);
  EXPECT_EQ(lib().DeleteRealmUser(SS("10.0.0.1"), SS(realm_)), 0);
  EXPECT_EQ(lib().DeleteRealmUser(SS("10.0.0.2"), SS(UniqueRealm("NONE"))), 0);
  EXPECT_EQ(lib().GetRealmUserCnt(SS(realm_)), 1);
  EXPECT_EQ(UserByNo(0, realm_), "10.0.0.2");
  TUserItem* item = nullptr;
  EXPECT_EQ(lib().GetUserItem(&item, SS("10.0.0.1"), SS(realm_)), 0);
}

// Deleting moves the later clients up; each is still found under its own
// address in any case, with its own item, and a deleted one can come back
// at the end.
TEST_F(RealmStoreTest, ClientsAfterADeletedOneKeepTheirItemsAndOrder) {
  // address(n) is "hostN.example", so address(17) is "host17.example".
  auto address = [](int n) { return "host" + std::to_string(n) + ".example"; };
  std::vector<std::string> kept;
  // Forty clients, 0 to 39, with user names "U0" to "U39".
  for (int n = 0; n < 40; ++n) ASSERT_EQ(lib().AddUserItem(SS("U" + std::to_string(n)), SS(address(n)), SS(realm_)), 1);
  // Deletes multiples of 3 (0, 3, ..., 39: 14 clients) and 31 to 39 (6 more not already counted),
  // 20 in all; the 20 kept are 1 to 29 without the multiples of 3.
  for (int n = 0; n < 40; ++n)
    if (n % 3 == 0 || n > 30)
      ASSERT_EQ(lib().DeleteRealmUser(SS(address(n)), SS(realm_)), 1);
    else
      kept.push_back(address(n));
  // HOST0.EXAMPLE was deleted, so this add gives 1 and appends it at position 20 under the
  // spelling given here.
  ASSERT_EQ(lib().AddUserItem(SS("AGAIN"), SS("HOST0.EXAMPLE"), SS(realm_)), 1);
  kept.push_back("HOST0.EXAMPLE");
  ASSERT_EQ(lib().GetRealmUserCnt(SS(realm_)), static_cast<int32_t>(kept.size()));
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(UserByNo(static_cast<int32_t>(i), realm_), kept[i]);
    std::string upper = kept[i];
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    TUserItem* item = nullptr;
    ASSERT_EQ(lib().GetUserItem(&item, SS(upper), SS(realm_)), 1) << kept[i];
    std::string user(reinterpret_cast<const char*>(item->UserName + 1), item->UserName[0]);
    // Each kept client's user is "U" plus the digits between "host" (4 characters) and the dot,
    // e.g. "host17.example" gives "U17"; the re-added last one is "AGAIN".
    EXPECT_EQ(user, i + 1 == kept.size() ? "AGAIN" : "U" + kept[i].substr(4, kept[i].find('.') - 4));
  }
  TUserItem* item = nullptr;
  // Client 3 was deleted as a multiple of 3 and 35 as above 30, so neither is found.
  EXPECT_EQ(lib().GetUserItem(&item, SS(address(3)), SS(realm_)), 0);
  EXPECT_EQ(lib().GetUserItem(&item, SS(address(35)), SS(realm_)), 0);
}

// Each step changes the store and a plain list alike; after each, every
// position gives the list's address, every address its own item (the same
// one all along) and a removed address nothing. Enough clients come and go
// that removed ones pile up between them.
TEST_F(RealmStoreTest, PositionsFollowAddsAndRemovalsAnywhere) {
  // A step covers first, first + stride, ... up to but not including last.
  struct Step {
    char op;  // a: add, d: delete, r: refresh (listed ones), w: the timer's walk deletes n % stride == 0
    int first, last, stride;
  } steps[] = {
      {'a', 0, 300, 1},    {'d', 0, 1, 1},    {'d', 299, 300, 1},  // the first, the last
      {'d', 100, 200, 2},  {'r', 1, 299, 3},                       // a refreshed one keeps its place
      {'a', 0, 1, 1},      {'a', 150, 151, 1},                     // back at the end
      {'d', 1, 250, 1},    {'a', 300, 400, 1}, {'w', 0, 0, 3},
  };
  auto address = [](int n) { return "10.1." + std::to_string(n / 100) + "." + std::to_string(n % 100); };
  std::vector<int> list;
  std::map<int, TUserItem*> items;
  for (const Step& step : steps) {
    for (int n = step.first; n < step.last; n += step.stride) {
      // Delete, refresh and walk only touch numbers currently listed; the walk's own range is
      // empty and it runs in the loop below.
      if (step.op != 'a' && !items.count(n)) continue;  // not listed
      if (step.op == 'a') {
        ASSERT_EQ(lib().AddUserItem(SS("U"), SS(address(n)), SS(realm_)), 1) << n;
        // items[n] is created as null and filled by GetUserItem; the pointer is kept to check that
        // later lookups return the very same item.
        ASSERT_EQ(lib().GetUserItem(&items[n], SS(address(n)), SS(realm_)), 1) << n;
        list.push_back(n);
      } else if (step.op == 'd') {
        ASSERT_EQ(lib().DeleteRealmUser(SS(address(n)), SS(realm_)), 1) << n;
        list.erase(std::find(list.begin(), list.end(), n));
        items.erase(n);
      } else if (step.op == 'r') {
        // The item is changed through the pointer and confirmed by UpdateUserItem; the position
        // checks after the step require the refreshed client to stay where it was.
        items[n]->LastAccess += 1;
        ASSERT_EQ(lib().UpdateUserItem(items[n], SS(address(n)), SS(realm_)), 1) << n;
      }
    }
    // As the minute timer does: the next client moves into the place looked at.
    for (int32_t j = 0; step.op == 'w' && j < lib().GetRealmUserCnt(SS(realm_));) {
      int n = list[static_cast<std::size_t>(j)];
      // The store and the list must agree at each position before the walk acts on it.
      ASSERT_EQ(UserByNo(j, realm_), address(n));
      if (n % step.stride != 0) {
        ++j;
        continue;
      }
      ASSERT_EQ(lib().DeleteRealmUser(SS(address(n)), SS(realm_)), 1) << n;
      list.erase(list.begin() + j);
      items.erase(n);
    }
    // After every step: the count, each position, one past the end giving "", and every address 0
    // to 399 found exactly when listed, with the same pointer it had when added.
    ASSERT_EQ(lib().GetRealmUserCnt(SS(realm_)), static_cast<int32_t>(list.size())) << step.op << step.first;
    for (std::size_t i = 0; i < list.size(); ++i) ASSERT_EQ(UserByNo(static_cast<int32_t>(i), realm_), address(list[i])) << i;
    EXPECT_EQ(UserByNo(static_cast<int32_t>(list.size()), realm_), "");
    for (int n = 0; n < 400; ++n) {
      TUserItem* item = nullptr;
      bool listed = items.count(n) > 0;
      ASSERT_EQ(lib().GetUserItem(&item, SS(address(n)), SS(realm_)), listed ? 1 : 0) << n;
      if (listed) {
        ASSERT_EQ(item, items[n]) << n;
      }
    }
  }
  // 300 added, 52 deleted singly, 50 even ones from 100 to 198, 0 and 150 back, 200 deleted from 1
  // to 249, leaving 249 to 298 and 0; 100 added makes 151, and the walk removes 17 + 1 + 34
  // multiples of 3, giving 99.
  EXPECT_EQ(list.size(), 99u);
}

// One past the last client, -1, and an absent realm each give the empty string.
TEST_F(RealmStoreTest, UserByNoOutsideTheRangeOrRealmGivesTheEmptyString) {
  ASSERT_EQ(lib().AddUserItem(SS("ANNA"), SS("10.0.0.1"), SS(realm_)), 1);
  EXPECT_EQ(UserByNo(1, realm_), "");
  EXPECT_EQ(UserByNo(-1, realm_), "");
  EXPECT_EQ(UserByNo(0, UniqueRealm("NONE")), "");
}

// The realm name is cut to 255 both when added and when looked up, so both calls see the same
// name; a 255-character address and user fit whole.
TEST_F(RealmStoreTest, LongNamesRoundTripAt255) {
  std::string realm = UniqueRealm("R") + std::string(300, 'x');  // cut to 255 by SS
  ASSERT_EQ(lib().AddRealm(SS(realm)), 1);
  std::string address(255, 'a');
  ASSERT_EQ(lib().AddUserItem(SS(std::string(255, 'u')), SS(address), SS(realm)), 1);
  EXPECT_EQ(RealmByNo(lib().GetRealmIndex(SS(realm))).size(), 255u);
  EXPECT_EQ(UserByNo(0, realm), address);
}

// A null short string counts as empty: a null realm has 0 clients, a null address adds the empty
// address (so "" is then known and gives 0), and deleting by a null address removes it; a null
// item pointer still lets GetUserItem report 1.
TEST_F(RealmStoreTest, MissingShortStringsCountAsEmpty) {
  EXPECT_EQ(lib().GetRealmUserCnt(nullptr), 0);
  EXPECT_EQ(lib().AddUserItem(nullptr, nullptr, SS(realm_)), 1) << "an empty address is an address";
  EXPECT_EQ(lib().AddUserItem(nullptr, SS(""), SS(realm_)), 0);
  EXPECT_EQ(lib().GetUserItem(nullptr, SS(""), SS(realm_)), 1);
  EXPECT_EQ(lib().DeleteRealmUser(nullptr, SS(realm_)), 1);
}

// GetUserCnt and GetUserInfo take a connection number and use that connection's realm;
// GetUserInfo's middle argument is the client position, with 4 for a position or realm not found
// and 2 for connection 2.
TEST_F(RealmStoreTest, UserCountAndInfoOfTheConnectionsRealm) {
  // The connection's realm is looked up upper-cased.
  std::string realm = UniqueRealm("CONNREALM");
  std::string lower = realm;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Request(1).Realm = lower;
  int32_t n = -1;
  EXPECT_EQ(lib().GetUserCnt(&n, 1), 0);
  EXPECT_EQ(n, 0) << "an absent realm has no clients";

  ASSERT_EQ(lib().AddRealm(SS(realm)), 1);
  ASSERT_EQ(lib().AddUserItem(SS("ANNA"), SS("10.0.0.1"), SS(realm)), 1);
  ASSERT_EQ(lib().AddUserItem(SS("BERT"), SS("10.0.0.2"), SS(realm)), 1);
  EXPECT_EQ(lib().GetUserCnt(&n, 1), 0);
  EXPECT_EQ(n, 2);

  // 256 bytes hold a 255-character short string and its terminating NUL.
  char address[256], user[256];
  TUserInfo info{address, user};
  EXPECT_EQ(lib().GetUserInfo(&info, 1, 1), 0);
  EXPECT_STREQ(address, "10.0.0.2");
  EXPECT_STREQ(user, "BERT");
  // Both buffers are filled beforehand so that the empty results prove they were cleared.
  for (int32_t index : {2, -1}) {
    std::strcpy(address, "x");
    std::strcpy(user, "y");
    EXPECT_EQ(lib().GetUserInfo(&info, index, 1), 4) << index;
    EXPECT_STREQ(address, "") << index;
    EXPECT_STREQ(user, "") << index;
  }
  EXPECT_EQ(lib().GetUserInfo(&info, 0, 2), 2);
  EXPECT_EQ(lib().GetUserInfo(nullptr, 0, 1), 0);
  TUserInfo half{address, nullptr};
  EXPECT_EQ(lib().GetUserInfo(&half, 0, 1), 0);
  EXPECT_STREQ(address, "10.0.0.1");

  Request(1).Realm = UniqueRealm("GONE");
  EXPECT_EQ(lib().GetUserInfo(&info, 0, 1), 4) << "the connection's realm is absent";
}

// After Detach, the store still adds and counts clients, but GetUserCnt gives 1 and leaves n at 9
// unwritten.
TEST_F(RealmStoreTest, TheStoreWorksWhetherOrNotTheServerIsAttached) {
  Detach();
  ASSERT_EQ(lib().AddUserItem(SS("ANNA"), SS("10.0.0.7"), SS(realm_)), 1);
  EXPECT_EQ(lib().GetRealmUserCnt(SS(realm_)), 1);
  int32_t n = 9;
  EXPECT_EQ(lib().GetUserCnt(&n, 1), 1);
  EXPECT_EQ(n, 9);
}

// Threads of extension libraries and the server's own calls at once: every
// export takes the lock, so counts come out exact and nothing is read while
// another thread changes the lists.
TEST_F(RealmStoreTest, CallsFromSeveralThreadsAtOnce) {
  // Each worker adds 150 clients and deletes the odd ones, so 75 are left per realm.
  constexpr int kThreads = 6;
  constexpr int kClients = 150;
  std::vector<std::string> realms;
  for (int t = 0; t < kThreads; ++t) realms.push_back(UniqueRealm("THREAD"));
  // Points connection 1 at a realm under change, so the sweeper's GetUserCnt and GetUserInfo run
  // against it.
  Request(1).Realm = realms[0];

  std::atomic<bool> stop{false};
  std::atomic<long> sweeps{0};
  // The console's expiry sweep: by position, skipping a client that is gone.
  std::thread sweeper([&] {
    while (!stop.load()) {
      // The realm count is read again each time, since workers add realms while the sweep runs.
      for (int32_t r = 0; r < lib().GetRealmCnt(); ++r) {
        SS name;
        lib().GetRealmByNo(name, r);
        for (int32_t u = 0; u < lib().GetRealmUserCnt(name); ++u) {
          SS address;
          lib().GetUserByNo(address, u, name);
          TUserItem* item = nullptr;
          // A client deleted between GetUserByNo and GetUserItem gives 0 and is skipped.
          if (!lib().GetUserItem(&item, address, name)) continue;
          (void)lib().GetRealmIndex(name);
        }
      }
      int32_t n = 0;
      char a[256], b[256];
      TUserInfo info{a, b};
      (void)lib().GetUserCnt(&n, 1);
      (void)lib().GetUserInfo(&info, 0, 1);
      sweeps.fetch_add(1);
    }
  });

  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    // Addresses are "10.t.0.i", so no two threads share an address.
    workers.emplace_back([&, t] {
      const std::string& realm = realms[static_cast<std::size_t>(t)];
      // Every thread also tries to add every other thread's realm.
      for (const std::string& r : realms) lib().AddRealm(SS(r));
      for (int i = 0; i < kClients; ++i) {
        std::string address = "10." + std::to_string(t) + ".0." + std::to_string(i);
        EXPECT_EQ(lib().AddUserItem(SS("U" + std::to_string(i)), SS(address), SS(realm)), 1);
        if (i % 2 == 1) {
          EXPECT_EQ(lib().DeleteRealmUser(SS(address), SS(realm)), 1);
        }
      }
    });
  }
  for (std::thread& w : workers) w.join();
  while (sweeps.load() < 2) std::this_thread::yield();
  // Stop is set only once the sweeper has counted at least two sweeps, so it has run at least once
  // in full.
  stop.store(true);
  sweeper.join();

  for (const std::string& r : realms) {
    // 150 added and 75 deleted per realm, and AddRealm giving 0 shows each realm is present after
    // all six threads tried to add it.
    EXPECT_EQ(lib().GetRealmUserCnt(SS(r)), kClients / 2) << r;
    EXPECT_EQ(lib().AddRealm(SS(r)), 0) << r << " was added exactly once";
  }
  EXPECT_EQ(UserByNo(0, realms[2]), "10.2.0.0");
  EXPECT_EQ(UserByNo(1, realms[2]), "10.2.0.2");
}
