// The realm user store: per authentication realm, the client addresses seen
// with the user name each last sent and the time of its last request. It
// lives in memory from the library's load to the end of the process and
// survives detaching from the server.
//
// Every export here holds StoreLock from start to end; the helpers below run
// with it held and never take it, so it is never entered twice on a path.
// Lookups compare in ASCII case folding. A realm's clients are numbered in
// the order of adding; removing one moves those after it up one place.
//
// The minute timer walks a realm by position and removes as it goes, so no
// operation may cost in proportion to the table: a client keeps the slot it
// was added in, a removal leaves an empty slot behind, and a Fenwick tree
// over the slots counts the clients before any slot, which turns a position
// into its slot in log n steps. When empty slots outnumber the clients, the
// slots are packed again; that costs no more than the removals that made
// them empty. An index from the upcased address finds a client's entry,
// whose heap place never changes.
#include <bit>
#include <memory>
#include <unordered_map>

#include "interface/tandrelstate.h"
#include "platform/datetime.h"

using namespace tandrel;

namespace {

struct UserEntry {
  std::string address;
  std::unique_ptr<TUserItem> item;  // its address is handed to the server
  std::size_t slot = 0;             // in ClientList::slots_
};

// A realm's clients in the order of adding.
class ClientList {
 public:
  std::size_t size() const { return by_address_.size(); }

  UserEntry* Find(std::string_view address) {
    auto it = by_address_.find(UpperCase(address));
    return it == by_address_.end() ? nullptr : &it->second;
  }

  // The client at position index (0 .. size()-1).
  UserEntry& At(std::size_t index) { return *slots_[SlotOfRank(index)]; }

  // The address must not be in the list yet.
  void Append(std::string_view address, std::unique_ptr<TUserItem> item) {
    auto [it, added] = by_address_.try_emplace(UpperCase(address));
    UserEntry& entry = it->second;
    entry.address = address;
    entry.item = std::move(item);
    entry.slot = slots_.size();
    slots_.push_back(&entry);
    // The new node covers the slots (n - lowbit(n), n] of the 1-based tree.
    std::size_t n = slots_.size();
    tree_.push_back(1 + Prefix(n - 1) - Prefix(n - (n & (~n + 1))));
  }

  // Frees the client's item; false when the address is not in the list.
  bool Erase(std::string_view address) {
    auto it = by_address_.find(UpperCase(address));
    if (it == by_address_.end()) return false;
    std::size_t slot = it->second.slot;
    slots_[slot] = nullptr;
    for (std::size_t i = slot + 1; i <= tree_.size(); i += i & (~i + 1)) --tree_[i - 1];
    by_address_.erase(it);
    if (slots_.size() - size() > size()) Pack();
    return true;
  }

 private:
  // Clients in the first n slots.
  std::size_t Prefix(std::size_t n) const {
    std::size_t sum = 0;
    for (; n > 0; n &= n - 1) sum += tree_[n - 1];
    return sum;
  }

  // The slot holding the client of position rank: the tree's descent to
  // the last slot before it with rank clients ahead.
  std::size_t SlotOfRank(std::size_t rank) const {
    std::size_t at = 0;
    for (std::size_t step = std::bit_floor(tree_.size()); step > 0; step >>= 1)
      if (at + step <= tree_.size() && tree_[at + step - 1] <= rank) {
        at += step;
        rank -= tree_[at - 1];
      }
    return at;
  }

  // Drops the empty slots; the order stays. A list emptied by expiry gives
  // its room back.
  void Pack() {
    std::size_t kept = 0;
    for (UserEntry* entry : slots_)
      if (entry) {
        entry->slot = kept;
        slots_[kept++] = entry;
      }
    slots_.resize(kept);
    tree_.assign(kept, 1);
    for (std::size_t i = 1; i <= kept; ++i)
      if (std::size_t up = i + (i & (~i + 1)); up <= kept) tree_[up - 1] += tree_[i - 1];
    if (kept <= slots_.capacity() / 4) {
      slots_.shrink_to_fit();
      tree_.shrink_to_fit();
      by_address_.rehash(0);
    }
  }

  std::unordered_map<std::string, UserEntry> by_address_;  // upcased address -> client
  std::vector<UserEntry*> slots_;                         // nullptr: removed
  std::vector<std::size_t> tree_;                         // Fenwick sums over slots_
};

struct RealmEntry {
  std::string name;  // as first added
  ClientList users;
};

using RealmList = std::vector<RealmEntry>;

std::mutex StoreLock;
RealmList* Realms = nullptr;  // never freed: it lives as long as the process

RealmList& Store() {
  if (!Realms) Realms = new RealmList;
  return *Realms;
}

int32_t FindRealm(std::string_view name) {
  RealmList& realms = Store();
  for (std::size_t i = 0; i < realms.size(); ++i)
    if (SameText(realms[i].name, name)) return static_cast<int32_t>(i);
  return -1;
}

RealmEntry* RealmNamed(std::string_view name) {
  int32_t i = FindRealm(name);
  return i < 0 ? nullptr : &Store()[static_cast<std::size_t>(i)];
}

UserEntry* UserAt(std::string_view address, std::string_view realm_name) {
  RealmEntry* realm = RealmNamed(realm_name);
  return realm ? realm->users.Find(address) : nullptr;
}

// The client at index of the realm; nullptr for an absent realm or an index
// outside 0..count-1.
UserEntry* UserByIndex(RealmEntry* realm, int32_t index) {
  if (!realm || index < 0 || static_cast<std::size_t>(index) >= realm->users.size()) return nullptr;
  return &realm->users.At(static_cast<std::size_t>(index));
}

// The realm of the request on an attached, connected slot (status 0).
RealmEntry* RealmOfSlot(const THTTP* server, int32_t cid) {
  return RealmNamed(UpperCase(server->Requests[cid].Realm.view()));
}

template <typename Result, typename Body>
Result Locked(Result fallback, Body&& body) noexcept {
  return Guarded<Result>(fallback, [&]() -> Result {
    std::lock_guard<std::mutex> lock(StoreLock);
    return body();
  });
}

}  // namespace

namespace tandrel {

void CreateRealmStore() {
  std::lock_guard<std::mutex> lock(StoreLock);
  Store();
}

}  // namespace tandrel

TANDREL_EXPORT int32_t GetRealmCnt(void) {
  return Locked<int32_t>(0, [] { return static_cast<int32_t>(Store().size()); });
}

TANDREL_EXPORT int32_t GetRealmIndex(const THalvShortString realm) {
  return Locked<int32_t>(-1, [&] { return FindRealm(ShortText(realm)); });
}

TANDREL_EXPORT uint8_t GetUserItem(TUserItem** item, const THalvShortString address, const THalvShortString realm) {
  return Locked<uint8_t>(0, [&]() -> uint8_t {
    UserEntry* user = UserAt(ShortText(address), ShortText(realm));
    if (!user) return 0;
    if (item) *item = user->item.get();
    return 1;
  });
}

TANDREL_EXPORT uint8_t AddRealm(const THalvShortString realm) {
  return Locked<uint8_t>(0, [&]() -> uint8_t {
    std::string_view name = ShortText(realm);
    if (FindRealm(name) >= 0) return 0;
    Store().push_back(RealmEntry{std::string(name), {}});
    return 1;
  });
}

TANDREL_EXPORT int32_t AddUserItem(const THalvShortString user, const THalvShortString address,
                                   const THalvShortString realm) {
  return Locked<int32_t>(0, [&]() -> int32_t {
    RealmEntry* entry = RealmNamed(ShortText(realm));
    std::string_view addr = ShortText(address);
    if (!entry || entry->users.Find(addr)) return 0;
    auto item = std::make_unique<TUserItem>();
    item->LastAccess = platform::Now();
    PutShortText(item->UserName, ShortText(user));
    entry->users.Append(addr, std::move(item));
    return 1;
  });
}

// The caller has already written the item; this only confirms the client.
TANDREL_EXPORT int32_t UpdateUserItem(TUserItem* item, const THalvShortString address,
                                      const THalvShortString realm) {
  return Locked<int32_t>(0, [&]() -> int32_t { return UserAt(ShortText(address), ShortText(realm)) ? 1 : 0; });
}

// An index outside 0..count-1 gives the empty string.
TANDREL_EXPORT void GetRealmByNo(THalvShortString realm, int32_t index) {
  Locked<int>(0, [&] {
    RealmList& realms = Store();
    bool in_range = index >= 0 && static_cast<std::size_t>(index) < realms.size();
    PutShortText(realm, in_range ? std::string_view(realms[static_cast<std::size_t>(index)].name) : "");
    return 0;
  });
}

// The empty string for an absent realm or an index outside 0..count-1.
TANDREL_EXPORT void GetUserByNo(THalvShortString address, int32_t index, const THalvShortString realm) {
  Locked<int>(0, [&] {
    UserEntry* user = UserByIndex(RealmNamed(ShortText(realm)), index);
    PutShortText(address, user ? std::string_view(user->address) : "");
    return 0;
  });
}

TANDREL_EXPORT int32_t GetRealmUserCnt(const THalvShortString realm) {
  return Locked<int32_t>(0, [&]() -> int32_t {
    RealmEntry* entry = RealmNamed(ShortText(realm));
    return entry ? static_cast<int32_t>(entry->users.size()) : 0;
  });
}

// Frees the item: a reference the server still holds to it is stale from
// here on.
TANDREL_EXPORT int32_t DeleteRealmUser(const THalvShortString address, const THalvShortString realm) {
  return Locked<int32_t>(0, [&]() -> int32_t {
    RealmEntry* entry = RealmNamed(ShortText(realm));
    return entry && entry->users.Erase(ShortText(address)) ? 1 : 0;
  });
}

// The clients of the connection's realm. The count is left as it was when
// the check fails.
TANDREL_EXPORT TConnStatus GetUserCnt(int32_t* count, int32_t cid) {
  return Locked<TConnStatus>(1, [&]() -> TConnStatus {
    THTTP* server = nullptr;
    TConnStatus status = CheckConnection(cid, server);
    if (status != 0) return status;
    RealmEntry* entry = RealmOfSlot(server, cid);
    if (count) *count = entry ? static_cast<int32_t>(entry->users.size()) : 0;
    return 0;
  });
}

// One client of the connection's realm: its address into info->Address and
// its user name into info->UserName. 4, with both buffers emptied, when the
// realm is absent or the index outside 0..count-1.
TANDREL_EXPORT TConnStatus GetUserInfo(TUserInfo* info, int32_t index, int32_t cid) {
  return Locked<TConnStatus>(1, [&]() -> TConnStatus {
    THTTP* server = nullptr;
    TConnStatus status = CheckConnection(cid, server);
    if (status != 0) return status;
    UserEntry* u = UserByIndex(RealmOfSlot(server, cid), index);
    std::string_view address, user;
    if (u) {
      address = u->address;
      user = ShortText(u->item->UserName);
    }
    if (info && info->Address) CopyText(info->Address, address);
    if (info && info->UserName) CopyText(info->UserName, user);
    return u ? 0 : 4;
  });
}
