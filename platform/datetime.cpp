/*
 * Keeps the process's clock, which can be frozen through SetNow, AdvanceNow or the HALVORINE_CLOCK
 * variable, and converts between TDateTime day numbers, civil dates, time_t and text. The variable
 * is read once, by the first Now, unless SetNow or ResetClock ran earlier. After that, the frozen
 * value sits under clock_mutex, with an atomic copy of the flag so that an unfrozen Now takes no
 * lock. The whole days of a TDateTime count from the day kUnixEpoch stands for, through
 * DaysFromCivil, and the fraction is the time of day.
 */
#include "platform/datetime.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform {
namespace {

std::mutex clock_mutex;
bool frozen = false;
std::atomic<bool> frozen_flag{false};  // frozen, readable without the lock
TDateTime frozen_at = 0;
std::once_flag env_once;
std::atomic<bool> env_done{false};  // env_once has run: no call_once per read

// Runs with clock_mutex held; an absent or unparsable value leaves the real clock in use.
void ReadClockFromEnvironment() {
  const char* text = std::getenv("HALVORINE_CLOCK");
  TDateTime t;
  if (text && ParseDateTime(text, t)) {
    frozen = true;
    frozen_at = t;
    frozen_flag.store(true);
  }
}

// Splits the system time into whole seconds, converted as local time by FromTimeT, and the
// milliseconds left over.
TDateTime RealNow() {
  using namespace std::chrono;
  auto now = system_clock::now();
  auto secs = time_point_cast<seconds>(now);
  int ms = static_cast<int>(duration_cast<milliseconds>(now - secs).count());
  return FromTimeT(system_clock::to_time_t(secs), ms);
}

// Days from 1970-01-01 for a civil date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // (1970, 1, 1) gives 0: y becomes 1969, doy 306, doe 135080, and 4·146097 + 135080 − 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  // The inverse of DaysFromCivil: z = 0 gives doe 135080, yoe 369, doy 306 and mp 10, so day 1,
  // month 1 and year 1969 + 1 = 1970.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

// The environment's clock is read by the first Now, unless the clock was
// set or reset before.
void SettleEnvironmentClock(bool read) {
  if (env_done.load(std::memory_order_acquire)) return;
  // The first caller decides: when SetNow or ResetClock comes first with read false, the variable
  // is never read in this process.
  std::call_once(env_once, [read] {
    if (!read) return;
    std::lock_guard<std::mutex> lock(clock_mutex);
    ReadClockFromEnvironment();
  });
  env_done.store(true, std::memory_order_release);
}

}  // namespace

TDateTime Now() {
  SettleEnvironmentClock(true);
  // The unlocked flag only lets the lock be skipped; frozen is checked again under the lock, since
  // ResetClock may have cleared it in between.
  if (frozen_flag.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(clock_mutex);
    if (frozen) return frozen_at;
  }
  return RealNow();
}

void SetNow(TDateTime t) {
  SettleEnvironmentClock(false);
  std::lock_guard<std::mutex> lock(clock_mutex);
  frozen = true;
  frozen_at = t;
  frozen_flag.store(true);
}

void AdvanceNow(double seconds) {
  // Taken before the lock, since Now itself locks clock_mutex. An unfrozen clock is frozen at the
  // real time plus the step; a clock frozen at 45000.0 and advanced by 43200 s becomes 45000.5.
  TDateTime base = Now();
  std::lock_guard<std::mutex> lock(clock_mutex);
  frozen_at = (frozen ? frozen_at : base) + seconds / kSecondsPerDay;
  frozen = true;
  frozen_flag.store(true);
}

void ResetClock() {
  SettleEnvironmentClock(false);
  std::lock_guard<std::mutex> lock(clock_mutex);
  frozen = false;
  frozen_flag.store(false);
}

bool ClockIsFrozen() {
  // Lets the environment's clock settle first, so a freeze read from the variable is reported.
  Now();
  std::lock_guard<std::mutex> lock(clock_mutex);
  return frozen;
}

double MonotonicSeconds() {
  using namespace std::chrono;
  // Steady-clock seconds, never frozen, so SetNow and AdvanceNow do not affect them.
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool IsValidDate(int year, int month, int day) {
  static const int days_in_month[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000-02-29 is valid and 1900-02-29 is not.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int limit = days_in_month[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= limit;
}

// No field is checked: month 13 or day 0 still yields a day number.
TDateTime EncodeDate(int year, int month, int day) {
  return static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day))) +
         kUnixEpoch;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  // 12:00:00.000 gives 0.5.
  return (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / kMSecsPerDay;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
  return EncodeDate(year, month, day) + EncodeTime(hour, minute, second, msec);
}

DateParts DecodeDate(TDateTime t) {
  DateParts p;
  // Whole days after rounding the time of day to the millisecond, so a
  // value a hair below midnight belongs to the day DecodeTime shows.
  int64_t ms_total = static_cast<int64_t>(std::llround(t * kMSecsPerDay));
  // Floors toward the earlier day: -0.25 is -21600000 ms, which is day -1, and DecodeTime shows it
  // as 18:00.
  int64_t days = ms_total >= 0 ? ms_total / 86400000 : -((-ms_total + 86399999) / 86400000);
  CivilFromDays(days - static_cast<int64_t>(kUnixEpoch), p.year, p.month, p.day);
  return p;
}

TimeParts DecodeTime(TDateTime t) {
  int64_t ms_total = static_cast<int64_t>(std::llround(t * kMSecsPerDay));
  int64_t ms = ms_total % 86400000;
  // A negative remainder wraps into the day, matching DecodeDate's floor.
  if (ms < 0) ms += 86400000;
  TimeParts p;
  p.hour = static_cast<int>(ms / 3600000);
  p.minute = static_cast<int>(ms / 60000 % 60);
  p.second = static_cast<int>(ms / 1000 % 60);
  p.msec = static_cast<int>(ms % 1000);
  return p;
}

int DayOfWeek(TDateTime t) {
  int64_t days = static_cast<int64_t>(std::floor(t));
  // 1899-12-30 was a Saturday (7).
  int64_t r = (days + 6) % 7;
  if (r < 0) r += 7;
  return static_cast<int>(r) + 1;
}

TDateTime FromTimeT(std::time_t t, int msec) {
  // Converted once per second and thread: most callers ask about now. The
  // sum is EncodeDateTime's, to the last bit.
  struct Second {
    std::time_t t = 0;
    bool known = false;
    TDateTime date = 0;
    double ms_of_day = 0;
  };
  // The library is loaded with the program: its few thread-local bytes
  // sit in the static block, reached without a call.
  [[gnu::tls_model("initial-exec")]] thread_local Second last;
  Second& s = last;
  // Only a new second calls localtime_r; a repeated second adds msec to the kept values.
  if (!s.known || t != s.t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    s.t = t;
    s.known = true;
    s.date = EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    s.ms_of_day = ((tm.tm_hour * 60.0 + tm.tm_min) * 60.0 + tm.tm_sec) * 1000.0;
  }
  return s.date + (s.ms_of_day + msec) / kMSecsPerDay;
}

std::time_t ToTimeT(TDateTime t) {
  DateParts d = DecodeDate(t);
  TimeParts h = DecodeTime(t);
  std::tm tm{};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day;
  tm.tm_hour = h.hour;
  tm.tm_min = h.minute;
  tm.tm_sec = h.second;
  // -1 lets mktime decide whether daylight saving applies; the milliseconds are dropped and the
  // fields are read as local time.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

std::string FormatShortDate(TDateTime t) {
  DateParts d = DecodeDate(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

std::string FormatTime(TDateTime t) {
  TimeParts h = DecodeTime(t);
  char buf[8];
  int i = 0;
  // Two digits each, so "hh:mm:ss" fills exactly eight bytes with no terminator, which is why the
  // string is built from the length.
  for (int v : {h.hour, h.minute, h.second}) {
    if (i) buf[i++] = ':';
    buf[i++] = static_cast<char>('0' + v / 10 % 10);
    buf[i++] = static_cast<char>('0' + v % 10);
  }
  return std::string(buf, 8);
}

std::string FormatDateTime(TDateTime t) { return FormatShortDate(t) + " " + FormatTime(t); }

std::string ShortMonthName(int month) {
  static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (month < 1 || month > 12) return {};
  return kMonths[month - 1];
}

std::string FormatDateTime(std::string_view format, TDateTime t) {
  // Only these two formats are known; any other gives the empty string. "d-mmm" has no padding: 5
  // March gives "5-Mar".
  if (format == "d-mmm") {
    DateParts d = DecodeDate(t);
    return std::to_string(d.day) + "-" + ShortMonthName(d.month);
  }
  if (format == "t") return FormatTime(t);
  return {};
}

bool ParseDateTime(const std::string& text, TDateTime& out) {
  int y, mo, d, h, mi, s, ms = 0, used = 0;
  // All six numbers must convert; %n records how far the match went, so any trailing text can be
  // checked.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) != 6) return false;
  std::string rest = text.substr(static_cast<size_t>(used));
  if (!rest.empty()) {
    int more = 0;
    // Only a dot and up to three digits may follow, with nothing after them.
    if (std::sscanf(rest.c_str(), ".%3d%n", &ms, &more) != 1 || static_cast<size_t>(more) != rest.size())
      return false;
  }
  // Fields out of range fail instead of rolling over into the next unit.
  if (!IsValidDate(y, mo, d) || h > 23 || mi > 59 || s > 59 || h < 0 || mi < 0 || s < 0) return false;
  out = EncodeDateTime(y, mo, d, h, mi, s, ms);
  return true;
}

}  // namespace platform
