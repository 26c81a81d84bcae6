/*
 * Maps string numbers to fixed English texts through one switch, so the notice window takes its
 * title, captions and button text from here by number.
 */
#include "notice/notice_strings.h"

namespace notice {

QString LoadNoticeString(int id) {
    switch (id) {
        case kStringTitle:
            return QStringLiteral("Velarn Linkade information");
        case kStringOK:
            return QStringLiteral("OK");
        case kStringRecoverCaption:
            return QStringLiteral("Copies of any incomplete or deleted holes can be found in:");
        case kStringCountdownStart:
            return QStringLiteral("(This window will automatically close in ");
        case kStringCountdownEnd:
            return QStringLiteral(" seconds)");
        case kStringCredit:
            return QStringLiteral("© Halvik Survey Instruments");
        case kStringVersion:
            return QStringLiteral("Version 2.0");
        case kStringDataCaption:
            return QStringLiteral("Your inclinometer data has been placed in directory:");
        // Gaps in the numbering, such as 6 and 8, land here too: the result is a null QString and
        // no error is reported.
        default:
            return QString();
    }
}

}  // namespace notice
