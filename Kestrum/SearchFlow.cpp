/*
 * Holds the search's result queue and the search task's two callbacks. Unlike the scan callbacks,
 * these ignore the user value: every reported result line is appended, and progress is only
 * traced.
 */
#include "SearchFlow.h"

#include <QString>

#include "UIStructAndFunction.h"

namespace kestrum {

ResultQueue& SearchQueue() {
    static ResultQueue queue;
    return queue;
}

int32_t SearchProgressCallback(int32_t percent, const char* /*text*/, int32_t /*userValue*/) {
    DebugTrace(QStringLiteral("ProgressCallback_Search:%1").arg(percent));
    return 0;
}

int32_t SearchResultCallback(const char* category, const char* json, int32_t /*userValue*/) {
    std::string line = MakeEngineResultLine(DecodeEngineText(category), DecodeEngineText(json));
    DebugTrace(QStringLiteral("ProgressCallback_Search:") + QString::fromStdString(line));
    SearchQueue().append(std::move(line));
    return 0;
}

}  // namespace kestrum
