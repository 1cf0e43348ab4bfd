/*
 * Creates, resets and frees the engine's per-slot request records and removes a slot's temporary
 * run files. The constructor hands the all-zero pages of the Requests and Replies arrays back to
 * the system and installs the per-slot tests for whether a request is still being read and whether
 * body input is owed. InitSlotRecord allocates a slot's header list once; ResetSlotRecord empties
 * the record between requests; FreeSlotRecord releases the list.
 */
#include "server/httpunit.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/files.h"

namespace {
// Gives the whole pages of [p, p + n) that hold only zeros back to the
// system: they read as zeros again and take memory once written. The slot
// records of slots never used then cost nothing.
void ReturnZeroPages(void* p, std::size_t n) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Rounds the start up and the end down to page boundaries. With 4096-byte pages, p = 0x1010 and
  // n = 0x3000 cover the pages at 0x2000 and 0x3000.
  auto at = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(page - 1);
  for (; at < end; at += page) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(at);
    if (std::all_of(bytes, bytes + page, [](unsigned char b) { return b == 0; }))
      ::madvise(reinterpret_cast<void*>(at), page, MADV_DONTNEED);
  }
}
}  // namespace

THTTP::THTTP() {
  ReturnZeroPages(Requests, sizeof Requests);
  ReturnZeroPages(Replies, sizeof Replies);
  for (int32_t& c : RunFileCounter) c = 1;
  ReadingRequest = [this](int32_t slot) {
    uint8_t s = ConnState[slot];
    // A POST body is still part of reading the request until its phase reaches ppEnd.
    return s == csIdle || s == csRequest || (s == csPostBody && PostPhase[slot] != ppEnd);
  };
  InputOwed = [this](int32_t slot) {
    const TRequestRecord& rq = Requests[slot];
    return rq.ContentLength > 0 && !(rq.Method == rmPost && PostPhase[slot] == ppEnd);
  };
}

THTTP::~THTTP() {
  for (TRequestRecord& r : Requests) FreeSlotRecord(r);
  for (TEngineJob*& j : EngineJobs) {
    delete j;
    j = nullptr;
  }
}

void THTTP::DeleteRunFiles(int32_t slot) {
  // Files RUN<slot>-<k>.HTM for k from 1 below the counter; slot 3 with counter 3 removes
  // RUN3-1.HTM and RUN3-2.HTM.
  for (int32_t k = 1; k < RunFileCounter[slot]; ++k)
    platform::DeleteFile(TempDir.str() + "RUN" + std::to_string(slot) + "-" + std::to_string(k) + ".HTM");
  RunFileCounter[slot] = 1;
}

void InitSlotRecord(TRequestRecord& rec, THTTP* engine, int32_t slot) {
  rec.Owner = engine;
  rec.CID = slot;
  if (!rec.HeaderLines) rec.HeaderLines = new THeaderLines;
  rec.Multipart = 0;
  ResetSlotRecord(rec);
}

void ResetSlotRecord(TRequestRecord& rec) {
  rec.Method = rmUnknown;
  rec.ReceivedUrl.clear();
  rec.Request.clear();
  rec.Referer.clear();
  rec.UserAgent.clear();
  rec.User.clear();
  rec.Password.clear();
  rec.Version = hvNone;
  rec.ContentLength = kContentLengthAbsent;
  rec.BodyReceived = 0;
  // Makes the next ReadRequestHeader treat its first line as a request line; the header list stays
  // allocated and is only emptied.
  rec.ExpectRequestLine = 1;
  if (rec.HeaderLines) rec.HeaderLines->clear();
}

void FreeSlotRecord(TRequestRecord& rec) {
  if (!rec.HeaderLines) return;  // never set up: its page stays untouched
  delete rec.HeaderLines;
  rec.HeaderLines = nullptr;
}

void ClearReplyFile(TReplyRecord& reply) { reply.FileName.clear(); }
