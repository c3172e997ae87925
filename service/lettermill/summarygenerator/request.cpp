/*
 * Collects the jobs' summaries by index and counts finished jobs; fetch_add returns the count
 * before its own step, so of three jobs the one getting 2 calls back.
 */
#include "service/lettermill/summarygenerator/request.h"

namespace qv {

void TSummaryGeneratorRequest::SummaryDone(int aIndex, std::unique_ptr<TFontSummary> aSummary) {
  fSummaries.at(static_cast<size_t>(aIndex)) = std::move(aSummary);
}

void TSummaryGeneratorRequest::SummaryFailed(int aIndex, std::unique_ptr<TFontSummary> aSummary) {
  fSummaries.at(static_cast<size_t>(aIndex)) = std::move(aSummary);
}

void TSummaryGeneratorRequest::JobDone() {
  if (fDoneCount.fetch_add(1) + 1 == static_cast<int>(fSummaries.size()) && fCallback)
    fCallback(*this);
}

} // namespace qv
