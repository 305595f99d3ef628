#include <windows.h>

#include "timeutil/localzone.h"

namespace vel::timeutil::internal {

// Windows's own zone and its rules for the instant. The C runtime's
// localtime would read TZ in its own syntax first, where a zone name as Git
// Bash and CI runners set it (TZ=Asia/Kolkata) means UTC or worse.
long LocalOffsetSeconds(std::int64_t secs) {
  const CivilTime utc = CivilFromSeconds(secs);
  if (utc.year < 1601 || utc.year > 30827) return 0;  // beyond what SYSTEMTIME holds
  SYSTEMTIME in{};
  in.wYear = static_cast<WORD>(utc.year);
  in.wMonth = static_cast<WORD>(utc.month);
  in.wDay = static_cast<WORD>(utc.day);
  in.wDayOfWeek = static_cast<WORD>(utc.weekday);
  in.wHour = static_cast<WORD>(utc.hour);
  in.wMinute = static_cast<WORD>(utc.minute);
  in.wSecond = static_cast<WORD>(utc.second);
  SYSTEMTIME local{};
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &in, &local)) return 0;
  return OffsetOfCivil(
      {local.wYear, local.wMonth, local.wDay, local.wDayOfWeek, local.wHour, local.wMinute, local.wSecond}, secs);
}

}  // namespace vel::timeutil::internal
