// The cycle manager and the status objects on their own: cycles start with
// the first active indexing module and complete with the last, counters are
// reset at each start, and the report's numbers and estimates.
#include "service/lettermill/cyclemanager.h"
#include "service/lettermill/fontindexer/status.h"
#include "service/lettermill/fontlocator/status.h"
#include "service/lettermill/fontoperator/status.h"
#include "service/lettermill/fontpreindexer/status.h"
#include "service/lettermill/main.h"
#include "service/lettermill/resourcegrabber.h"
#include "service/lettermill/statistics/status.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace qv {
namespace {
namespace cyclemanager_test {

// A cycle manager whose clock the test sets.
class TTestCycleManager : public TCycleManager {
public:
  using TCycleManager::TCycleManager;
  // Ticks are milliseconds: moving from 1000 to 11000 makes a cycle ten seconds old without any
  // waiting.
  uint32_t fNow = 1000;

protected:
  uint32_t TickCount() const override { return fNow; }
};

// The report as section.key -> value; every line must end with CR LF.
std::map<std::string, std::string> Parse(const std::string& aReport) {
  // Keys join section and name, so "[cycle]" followed by "cycleid=0" is stored as "cycle.cycleid"
  // with value "0". The split is at the first '=', and a later duplicate key overwrites the
  // earlier one.
  std::map<std::string, std::string> values;
  std::string section;
  size_t at = 0;
  while (at < aReport.size()) {
    const size_t end = aReport.find("\r\n", at);
    EXPECT_NE(end, std::string::npos) << "line without CR LF";
    // Leaving the loop is necessary: npos + 2 wraps round to 1, and parsing would start over near
    // the beginning without end.
    if (end == std::string::npos)
      break;
    const std::string line = aReport.substr(at, end - at);
    at = end + 2;
    if (line.front() == '[')
      section = line.substr(1, line.size() - 2);
    else
      values[section + "." + line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
  }
  return values;
}

// Builds a manager with one status object per module and two locator providers, and logs cycle
// starts and completions in fEvents. Tests drive the status objects directly, so no real indexing
// runs.
class CycleManager : public ::testing::Test {
protected:
  void SetUp() override {
    LettermillMainUnit(ieInitialize);
    fInstance = std::make_unique<TLettermillInstance>();
    fManager = std::make_unique<TTestCycleManager>(*fInstance);
    fLocator = std::make_unique<TFontLocatorStatus>(*fManager);
    fProviderF = &fLocator->GetNewProviderStatus();
    fProviderN = &fLocator->GetNewProviderStatus();
    fPreIndexer = std::make_unique<TFontPreIndexerStatus>(*fManager);
    fIndexer = std::make_unique<TFontIndexerStatus>(*fManager);
    fOperator = std::make_unique<TFontOperatorStatus>(*fManager);
    fGrabber = std::make_unique<TResourceGrabberStatus>(*fManager);
    fStatistics = std::make_unique<TFontStatisticsStatus>(*fManager);
    fManager->RegisterCycleStart(TOnCycleStartEvent::Of<&CycleManager::Started>(this));
    fManager->RegisterCycleComplete(TOnCycleCompleteEvent::Of<&CycleManager::Completed>(this));
  }
  // Takes things down in reverse: the status objects were built on the manager and the manager on
  // the instance, so each goes before what it refers to, and the unit is finalized last.
  void TearDown() override {
    fStatistics.reset();
    fGrabber.reset();
    fOperator.reset();
    fIndexer.reset();
    fPreIndexer.reset();
    fLocator.reset();
    fManager.reset();
    fInstance.reset();
    LettermillMainUnit(ieFinalize);
  }

  void Started() { fEvents.push_back("start"); }
  // The id passed in is that of the cycle just finished; by the time the first completion is
  // checked, CycleId has moved from 0 to 1.
  void Completed(uint32_t aCycleId) { fEvents.push_back("complete " + std::to_string(aCycleId)); }

  // A cycle with aTotal files found of which aKnown were known and aIndexed written.
  void Progress(int32_t aTotal, int32_t aKnown, int32_t aIndexed) {
    // The report's total comes from the files found, and its done count from known plus indexed:
    // Progress(100, 0, 25) gives 100 and 25.
    fLocator->AddFilesFound(aTotal);
    for (int32_t i = 0; i < aKnown; ++i)
      fPreIndexer->UpdateKnown();
    fIndexer->UpdateFontCounts(aIndexed, aIndexed);
  }

  std::unique_ptr<TLettermillInstance> fInstance;
  std::unique_ptr<TTestCycleManager> fManager;
  std::unique_ptr<TFontLocatorStatus> fLocator;
  TFontLocatorProviderStatus* fProviderF = nullptr;
  TFontLocatorProviderStatus* fProviderN = nullptr;
  std::unique_ptr<TFontPreIndexerStatus> fPreIndexer;
  std::unique_ptr<TFontIndexerStatus> fIndexer;
  std::unique_ptr<TFontOperatorStatus> fOperator;
  std::unique_ptr<TResourceGrabberStatus> fGrabber;
  std::unique_ptr<TFontStatisticsStatus> fStatistics;
  std::vector<std::string> fEvents;
};

TEST_F(CycleManager, AFreshServiceReportsAnIdleCycleZero) {
  // rfind with position 0 can match only at the very start, so this checks the order and exact
  // text of the first lines, which the parsed map would lose.
  EXPECT_EQ(fManager->GetStatusReport().rfind("[cycle]\r\ncycleactive=0\r\ncycleid=0\r\ncycletotal=0\r\ncycledone=0\r\n"
                                              "cycleestimate=-1\r\n[locator]\r\n",
                                              0),
            0u);
  const auto values = Parse(fManager->GetStatusReport());
  EXPECT_EQ(values.at("indexer.lasticon"), "-1");
  EXPECT_EQ(values.at("indexer.lastfont"), "");
  EXPECT_EQ(values.at("fontoperator.active"), "0");
  EXPECT_EQ(values.at("statistics.fontcount"), "0");
  EXPECT_EQ(values.at("registryfixer.lastissueid"), "0");
  // The grabber has a registered status object but no section in the report, whereas the registry
  // fixer above is reported although the fixture creates no object for it.
  EXPECT_EQ(values.count("resourcegrabber.active"), 0u);
}

TEST_F(CycleManager, ACycleSpansOverlappingModulesAndCompletesOnce) {
  // Each module starts before the previous one stops, so the active count never falls to zero
  // until the grabber ends. A gap would complete the cycle early and add more events.
  fProviderF->SetActive(true);
  EXPECT_TRUE(fLocator->Active());
  fIndexer->SetActive(true);
  fProviderF->SetActive(false);
  fGrabber->SetActive(true);
  fIndexer->SetActive(false);
  EXPECT_TRUE(fManager->CycleActive());
  fGrabber->SetActive(false);
  EXPECT_EQ(fEvents, (std::vector<std::string>{"start", "complete 0"}));
  EXPECT_EQ(fManager->CycleId(), 1u);

  // Two providers: the locator is active while either is.
  fProviderN->SetActive(true);
  // The second provider joins while the first is active, so this adds no start; with the first
  // cycle's pair, the log ends up with four events.
  fProviderF->SetActive(true);
  fProviderN->SetActive(false);
  EXPECT_TRUE(fLocator->Active());
  fProviderF->SetActive(false);
  EXPECT_FALSE(fLocator->Active());
  EXPECT_EQ(fEvents.back(), "complete 1");

  // The font operator and the statistics take no part.
  fOperator->Reset(3, 0, 2, 7);
  fStatistics->SetActive(true);
  EXPECT_FALSE(fManager->CycleActive());
  EXPECT_EQ(fEvents.size(), 4u);
}

TEST_F(CycleManager, ACycleStartResetsTheCountersButNotTheStatistics) {
  fProviderF->SetActive(true);
  fProviderF->AddFilesFound(5);
  // Aborted files are taken off those found: 5 - 3 = 2, which is both the locator's count and the
  // cycle total.
  fProviderF->AbortFiles(3);
  fProviderF->SetShowStatus(true);
  fProviderN->SetShowStatus(false);  // only true has an effect
  EXPECT_TRUE(fLocator->ShowStatus());
  fIndexer->UpdateLastFont("DejaVu Sans", 2);
  fIndexer->UpdateQueueCount(4, 0);
  fStatistics->SetLibraryStats(1, 9);
  auto values = Parse(fManager->GetStatusReport());
  EXPECT_EQ(values.at("locator.filesfound"), "2");
  EXPECT_EQ(values.at("cycle.cycletotal"), "2");
  EXPECT_EQ(values.at("indexer.lastfont"), "DejaVu Sans");
  fProviderF->SetActive(false);

  // The locator has stopped, so the pre-indexer opens a new cycle, and this start also clears the
  // counters of the locator and the indexer. The library statistics, 1 active of 9, must survive
  // it.
  fPreIndexer->SetActive(true);
  values = Parse(fManager->GetStatusReport());
  EXPECT_EQ(values.at("locator.filesfound"), "0");
  EXPECT_EQ(values.at("locator.showstatus"), "0");
  EXPECT_EQ(values.at("indexer.total"), "0");
  EXPECT_EQ(values.at("indexer.lasticon"), "-1");
  EXPECT_EQ(values.at("indexer.lastfont"), "");
  EXPECT_EQ(values.at("statistics.fontcount"), "9");
  EXPECT_EQ(values.at("statistics.activecount"), "1");
  EXPECT_EQ(values.at("cycle.cycleactive"), "1");
  EXPECT_EQ(values.at("preindexer.active"), "1");
}

TEST_F(CycleManager, EstimatesSmoothAndWaitForFiveSeconds) {
  fProviderF->SetActive(true);  // the cycle starts at tick 1000
  Progress(100, 0, 25);
  fManager->fNow = 1000 + 4900;
  EXPECT_EQ(Parse(fManager->GetStatusReport()).at("cycle.cycleestimate"), "-1");
  fManager->fNow = 1000 + 10000;
  auto values = Parse(fManager->GetStatusReport());
  EXPECT_EQ(values.at("cycle.cycletotal"), "100");
  EXPECT_EQ(values.at("cycle.cycledone"), "25");
  // 75 files are left and 25 took 10 s, so 75 x 10 / 25 = 30. Smoothing with the earlier -1 would
  // give about 2, so that value must not count as a previous estimate.
  EXPECT_EQ(values.at("cycle.cycleestimate"), "30");

  // A new cycle with only the indexer at work takes the larger second
  // estimate: 75 x 10 / 20 = 37.5, rounded to the even 38.
  fProviderF->SetActive(false);
  fIndexer->SetActive(true);
  fManager->fNow = 50000;
  // Stopping and starting again completes the cycle opened at tick 11000 and begins one at 50000,
  // so ten seconds have passed at tick 60000. The files must be added afterwards, since the start
  // resets the counters.
  fIndexer->SetActive(false);
  fIndexer->SetActive(true);
  fLocator->AddFilesFound(100);
  for (int i = 0; i < 5; ++i)
    fPreIndexer->UpdateKnown();
  fIndexer->UpdateFontCounts(20, 20);
  fManager->fNow = 60000;
  EXPECT_EQ(Parse(fManager->GetStatusReport()).at("cycle.cycleestimate"), "38");
  // The next one is smoothed: at 20 s with 85 found and 45 done the raw
  // estimate is 20, and 38 x 0.9 + 20 x 0.1 = 36.2.
  fLocator->AbortFiles(15);
  // The counts add up to 40 indexed and, with 5 known, 45 done, leaving 40 of 85. The two
  // estimates are 40 x 20 / 45 = 17.8 and 40 x 20 / 40 = 20, and the larger is used.
  fIndexer->UpdateFontCounts(20, 20);
  fManager->fNow = 70000;
  EXPECT_EQ(Parse(fManager->GetStatusReport()).at("cycle.cycleestimate"), "36");
}

TEST_F(CycleManager, AnUnknownStatusClassIsRefused) {
  class TStrangeStatus final : public TCycleStatusObject {
  public:
    // Registers from its own constructor, so the refusal leaves the constructor as an exception
    // and the object never comes into being.
    explicit TStrangeStatus(TCycleManager& aManager) : TCycleStatusObject(aManager) { Register(); }
  };
  try {
    TStrangeStatus strange(*fManager);
    ADD_FAILURE() << "registered";
  } catch (const ECycleManagerException& e) {
    // Only the text up to the opening quote is compared, so the test does not depend on how the
    // class name is written.
    EXPECT_NE(std::string(e.Message()).find("I am not familiar with CycleStatusObject \""), std::string::npos)
        << e.Message();
  }
}

} // namespace cyclemanager_test
} // namespace
} // namespace qv
