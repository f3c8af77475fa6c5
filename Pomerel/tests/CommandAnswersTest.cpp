// The answers of fsutil as the different Windows versions and languages print them.
#include <gtest/gtest.h>

#include "CommandAnswers.h"

namespace pomerel {
namespace {

// Each case fixes how the TRIM answer is read: only the value on the NTFS line counts, or a bare
// "DisableDeleteNotify" line with no file-system name; a ReFS line alone, a value other than a
// single 0 or 1, text with no value, an error or empty output must all give Unknown, so a failed
// query never reads as TRIM on.
TEST(TrimAnswer, ReadsTheNtfsValueOnly) {
    struct Case {
        const char* output;
        TrimAnswer answer;
    };
    // The third case puts the ReFS line first so it must be passed over, and the lower-case line
    // without blanks or line end must still read; a "1" in the explanation after the value must
    // not count.
    const Case cases[] = {
        {"NTFS DisableDeleteNotify = 0  (Allows TRIM operations to be sent to the storage device)\r\n"
         "ReFS DisableDeleteNotify = 1  (Disallows TRIM operations to be sent to the storage device)\r\n",
         TrimAnswer::On},
        {"NTFS DisableDeleteNotify = 1  (Disallows TRIM operations to be sent to the storage device)\r\n"
         "ReFS DisableDeleteNotify = 0  (Allows TRIM operations to be sent to the storage device)\r\n",
         TrimAnswer::Off},
        {"ReFS DisableDeleteNotify = 1\r\nNTFS DisableDeleteNotify = 0\r\n", TrimAnswer::On},
        {"DisableDeleteNotify = 1\r\n", TrimAnswer::Off},                     // versions that know only NTFS
        {"DisableDeleteNotify = 0\r\n", TrimAnswer::On},
        {"ntfs disabledeletenotify=1", TrimAnswer::Off},
        {"NTFS DisableDeleteNotify = 0 (TRIM 1 of 1)\r\n", TrimAnswer::On},  // a "1" in the explanation
        {"NTFS DisableDeleteNotify = 10\r\n", TrimAnswer::Unknown},
        {"NTFS DisableDeleteNotify = \r\n", TrimAnswer::Unknown},
        {"NTFS DisableDeleteNotify is not currently set\r\n", TrimAnswer::Unknown},
        {"ReFS DisableDeleteNotify = 1\r\n", TrimAnswer::Unknown},
        {"Error:  Access is denied. 1\r\n", TrimAnswer::Unknown},
        {"", TrimAnswer::Unknown},
    };
    // The output is streamed after a failing check so the report names the case that broke.
    for (const Case& c : cases) EXPECT_EQ(parseTrimQuery(c.output), c.answer) << c.output;
}

// Dirty and clean differ only by the negation ("NOT", "nicht", "n'est pas", "no"), so the negated
// form must be recognised in every language listed; when several volumes are reported, one dirty
// line is enough for Dirty.
TEST(DirtyAnswer, TellsDirtyFromNotDirty) {
    struct Case {
        const char* output;
        DirtyAnswer answer;
    };
    const Case cases[] = {
        {"Volume - C: is Dirty\r\n", DirtyAnswer::Dirty},
        {"Volume - C: is NOT Dirty\r\n", DirtyAnswer::Clean},
        {"Volume - c: is not dirty", DirtyAnswer::Clean},
        {"Volume - C: is dirty", DirtyAnswer::Dirty},
        {"Das Volume C: ist schmutzig.\r\n", DirtyAnswer::Dirty},
        {"Das Volume C: ist nicht schmutzig.\r\n", DirtyAnswer::Clean},
        {"Le volume C: est sale\r\n", DirtyAnswer::Dirty},
        {"Le volume C: n'est pas sale\r\n", DirtyAnswer::Clean},
        {"El volumen C: está sucio\r\n", DirtyAnswer::Dirty},
        {"El volumen C: no está sucio\r\n", DirtyAnswer::Clean},
        {"卷 - C: 已损坏\r\n", DirtyAnswer::Dirty},
        {"卷 - C: 未损坏\r\n", DirtyAnswer::Unknown},
        {"\r\nVolume - C: is NOT Dirty\r\nVolume - D: is Dirty\r\n", DirtyAnswer::Dirty},
        {"Error:  Access is denied.\r\n", DirtyAnswer::Unknown},
        {"Error:  The filename, directory name, or volume label syntax is incorrect.\r\n", DirtyAnswer::Unknown},
        {"", DirtyAnswer::Unknown},
    };
    // Error messages and empty output must give Unknown, which the runner turns into its failure
    // code rather than "clean".
    for (const Case& c : cases) EXPECT_EQ(IsDirtyReport(c.output), c.answer) << c.output;
}

} // namespace
} // namespace pomerel
