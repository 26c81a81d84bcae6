// The string table of Install, by the numbers the Windows program's resources use.
#pragma once

#include <QString>

namespace notice {

enum NoticeStringId {
    kStringTitle = 1,
    kStringOK = 2,
    kStringRecoverCaption = 3,
    kStringCountdownStart = 4,  // kept in the table; the countdown uses kCountdownFormat
    kStringCountdownEnd = 5,
    kStringCredit = 7,
    kStringVersion = 9,
    kStringDataCaption = 10,
};

// The text of one string, or an empty string for a number not in the table.
QString LoadNoticeString(int id);

// printf format of the countdown line; the argument is the seconds left.
inline constexpr const char* kCountdownFormat =
    "(This window will automatically close in %d seconds)";

}  // namespace notice
