#pragma once
// The kit's language choice, and the one number pattern of this program's texts.
#include <QString>

#include "SelectedLanguage.h"

namespace kestrum {

using ::ChooseLanguage;
using ::LanguageChoice;
using ::LanguageChoiceFilePath;
using ::LanguageMenuEntry;
using ::WriteLanguageChoice;

// Fills the first "%d" (or "%i", "%u") of a language text with `value`; "%%" gives "%". Other placeholders
// are left as they are, so a text whose placeholders do not match can never read past its arguments.
QString FormatLangInt(const QString& pattern, long long value);

}  // namespace kestrum
