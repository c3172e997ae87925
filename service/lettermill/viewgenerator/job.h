#pragma once
// The view generator's jobs: one per request, run on a worker of the pool
// with that worker's connections. A job evaluates a view into three result
// sets (static font data, dynamic font state, tag counts), lists views,
// returns a view's source, deletes or renames a user view, or lists font
// files with errors; it attaches its results to the request and calls Done.
//
// A job holds one reference on its request. A job that ends without Done
// (a failure, a source that does not compile, a job never run) abandons its
// request when it is freed, so that the pipe node lets it go without a reply.
//
// Database sections: the catalogue's ("DBMain") section is always taken
// before the views' ("DBView") when a job holds both, so that no two jobs
// wait on each other across the two synchronisers.
#include "foundation/threading/threadpool/job.h"
#include "service/lettermill/viewgenerator/request.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qv {

class TDBConnection;
class TDBResultSet;
class TSQLite3Connection;
class TViewGeneratorJobData;
class TViewGeneratorPool;
struct TViewTagPairs;

class TViewGeneratorJob : public TPoolJob {
  QV_OBJECT(TViewGeneratorJob, EViewGeneratorException)

public:
  // A view holds at most this many fonts.
  static constexpr int kMaxViewFonts = 50000;

  TViewGeneratorJob(TViewGeneratorPool& aPool, TViewGeneratorRequest& aRequest);
  ~TViewGeneratorJob() override;

  TViewGeneratorRequest& Request() const { return *fRequest; }

  // Takes the job data of the worker that runs the job.
  void BeforeExecute(int aWorkerId) override;
  // An aborted request is completed without results; otherwise Process.
  void Execute(int aWorkerId) override;

protected:
  virtual void Process() = 0;

  // The three sets of a table of font ids (column font_id): the static and
  // the dynamic set hold the same fonts, those with font data and a family,
  // in the table's order; with aActive the loaded fonts the catalogue does
  // not know (active_unknown) follow as font id -1. The tag set (when
  // given) counts the fonts of the table per tag.
  // aTagPairs: the worker's tag pairs of aConn, read again when the
  // catalogue changed.
  static void EvaluateSets(TSQLite3Connection& aConn, TViewTagPairs& aTagPairs, std::string_view aTable, bool aActive,
                           TDBResultSet& aStaticSet, TDBResultSet& aDynamicSet, TDBResultSet* aTagSet);
  // Evaluates the stored view of that name afresh into the three sets;
  // false when there is no such view.
  bool ExecuteView(const std::string& aName, TDBResultSet& aTagSet, TDBResultSet& aDynamicSet,
                   TDBResultSet& aStaticSet);
  // Evaluates a stored query into the view's own table "view<id>"; the name
  // of the table.
  std::string RebuildTable(int64_t aViewId, const std::string& aQuery);
  // Whether the view's own table already holds what the fresh evaluation in
  // the temporary table aTemp holds (same columns, rows, values and order)
  // and the view is marked as evaluated into it; false on any doubt.
  static bool TableHolds(TSQLite3Connection& aConn, int64_t aViewId, const std::string& aTable,
                         const std::string& aTemp);
  // Lists the views of one section into the static set and completes the
  // request; false (nothing done) for an unknown section.
  bool ListViews(std::uint8_t aSection);

  // Runs one statement (into aResultSet when given); raises "Failed to
  // prepare query: %s" or "Failed to execute query: %s".
  static void RunQuery(TDBConnection& aConn, std::string_view aSQL, TDBResultSet* aResultSet = nullptr);
  static std::unique_ptr<TDBResultSet> NewSet();

  TViewGeneratorJobData& JobData() const;

private:
  TViewGeneratorRequestRef fRequest;
  TViewGeneratorJobData* fJobData = nullptr;
  TViewGeneratorPool* fPool;
};

class TViewGeneratorActiveViewJob : public TViewGeneratorJob {
public:
  using TViewGeneratorJob::TViewGeneratorJob;

protected:
  void Process() override;
};

class TViewGeneratorGroupViewJob : public TViewGeneratorJob {
public:
  TViewGeneratorGroupViewJob(TViewGeneratorPool& aPool, TViewGeneratorRequest& aRequest, uint32_t aGroupId,
                             bool aRecursive)
      : TViewGeneratorJob(aPool, aRequest), fGroupId(aGroupId), fRecursive(aRecursive) {}

protected:
  void Process() override;

private:
  uint32_t fGroupId;
  bool fRecursive;
};

class TViewGeneratorNamedViewJob : public TViewGeneratorJob {
public:
  TViewGeneratorNamedViewJob(TViewGeneratorPool& aPool, TViewGeneratorRequest& aRequest, std::string aName)
      : TViewGeneratorJob(aPool, aRequest), fName(std::move(aName)) {}

protected:
  void Process() override;

private:
  std::string fName;
};

class TViewGeneratorCompileJob : public TViewGeneratorJob {
public:
  TViewGeneratorCompileJob(TViewGeneratorPool& aPool, TViewGeneratorRequest& aRequest, std::string aSource)
      : TViewGeneratorJob(aPool, aRequest), fSource(std::move(aSource)) {}

  // The display name in lower case with blanks, %, " and ' made "_".
  static std::string MakeViewName(std::string_view aDisplayName);

protected:
  void Process() override;
  // Stores the compiled view under its display name (a user view of that
  // display name is updated, else a new one made); the view's name.
  std::string SaveView(const std::string& aDisplayName, const std::string& aSource, const std::string& aStatement);

private:
  std::string fSource;
};

class TViewGeneratorViewListJob : public TViewGeneratorJob {
public:
  TViewGeneratorViewListJob(TViewGeneratorPool& aPool, TViewGeneratorRequest& aRequest, std::uint8_t aSection)
      : TViewGeneratorJob(aPool, aRequest), fSection(aSection) {}

protected:
  void Process() override;
  // Runs aChange in a write section of the views, then completes the
  // request with the list of the section's views, also when aChange failed
  // (its failure is raised afterwards).
  void ChangeAndList(const std::function<void(TDBConnection&)>& aChange);
  // The id of the first view that aFind (one text parameter) finds; its
  // evaluation table is dropped. False when there is none.
  bool TakeViewTable(TDBConnection& aConn, std::string_view aFind, const std::string& aValue, int64_t& aId);

  std::uint8_t fSection;
};

class TViewGeneratorDeleteJob : public TViewGeneratorViewListJob {
public:
  TViewGeneratorDeleteJob(TViewGeneratorPool& aPool, TViewGeneratorRequest& aRequest, std::string aName)
      : TViewGeneratorViewListJob(aPool, aRequest, 2), fName(std::move(aName)) {}

protected:
  void Process() override;

private:
  std::string fName;
};

class TViewGeneratorRenameJob : public TViewGeneratorViewListJob {
public:
  TViewGeneratorRenameJob(TViewGeneratorPool& aPool, TViewGeneratorRequest& aRequest, std::string aOldName,
                          std::string aNewName)
      : TViewGeneratorViewListJob(aPool, aRequest, 2), fOldName(std::move(aOldName)), fNewName(std::move(aNewName)) {}

protected:
  void Process() override;

private:
  std::string fOldName;
  std::string fNewName;
};

class TViewGeneratorViewSourceJob : public TViewGeneratorJob {
public:
  TViewGeneratorViewSourceJob(TViewGeneratorPool& aPool, TViewGeneratorRequest& aRequest, std::string aName)
      : TViewGeneratorJob(aPool, aRequest), fName(std::move(aName)) {}

protected:
  void Process() override;

private:
  std::string fName;
};

class TViewGeneratorResErrorJob : public TViewGeneratorJob {
public:
  using TViewGeneratorJob::TViewGeneratorJob;

protected:
  void Process() override;
};

} // namespace qv
