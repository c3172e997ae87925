/*
 * Puts a chain of wrappers between the code under test and a given client. Asking the client for
 * the font operator yields a RecordingOperator, whose ICreateRequest yields a RecordingRequest,
 * and that writes to the Journal before passing the call on. The wrappers share one Journal by
 * reference, so it must outlive the client, operators and requests that use it. The operator and
 * request wrappers are counted and release their real object at the end, while the client wrapper
 * belongs to whoever made it.
 */
#pragma once
// The real client with the font operator's requests recorded: each call of
// an operation (begin, font, group, issue, collection, end) becomes a line
// of the journal.
#include "clientlib/fontlib/interfaces.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qv::desktop::testing_recording {

class Journal {
public:
  // The lock lets one thread add lines while another takes them.
  void Add(std::string aLine) {
    std::lock_guard guard(fLock);
    fLines.push_back(std::move(aLine));
  }
  std::vector<std::string> Take() {
    std::lock_guard guard(fLock);
    // Empties the list under the same lock, so a second Take returns just the lines added since
    // the first and no line is lost between reading and clearing.
    return std::exchange(fLines, {});
  }

private:
  std::mutex fLock;
  std::vector<std::string> fLines;
};

// Counts its own references and lets go of the real object with the last.
template <class I>
class Forwarder : public I {
public:
  // Takes over the caller's reference to aReal without adding one; _Release gives it back.
  explicit Forwarder(I* aReal) : fReal(aReal) {}
  std::int32_t QueryInterface(const fontlib::TGUID& aIID, void** aObj) override {
    return fReal->QueryInterface(aIID, aObj);
  }
  std::int32_t _AddRef() override { return ++fRefs; }
  std::int32_t _Release() override {
    // The count is kept in a local because the object no longer exists after delete this, when the
    // value is still to be returned.
    const std::int32_t refs = --fRefs;
    if (refs == 0) {
      fReal->_Release();
      delete this;
    }
    return refs;
  }

protected:
  // Protected, so outside code must go through _Release; virtual, so delete this also runs the
  // derived destructor.
  virtual ~Forwarder() = default;
  I* fReal;

private:
  // Starts at 1 for the creator, who therefore gets a usable reference without calling _AddRef.
  std::atomic<std::int32_t> fRefs{1};
};

class RecordingRequest final : public Forwarder<fontlib::IFontLibFontOperatorRequest> {
public:
  RecordingRequest(fontlib::IFontLibFontOperatorRequest* aReal, Journal& aJournal)
      : Forwarder(aReal), fJournal(aJournal) {}
  void IBeginUpdate(std::uint32_t aOperation) override {
    // The line is written before the real call, so it precedes whatever that call sets off.
    fJournal.Add("begin " + std::to_string(aOperation));
    fReal->IBeginUpdate(aOperation);
  }
  std::int32_t IEndUpdate(fontlib::TFontOperatorReadyCallback aCallback, void* aUserData) override {
    fJournal.Add("end");
    return fReal->IEndUpdate(aCallback, aUserData);
  }
  void IEndUpdateAbort() override {
    fJournal.Add("abort");
    fReal->IEndUpdateAbort();
  }
  void IAddFontId(std::uint32_t aId) override {
    fJournal.Add("font " + std::to_string(aId));
    fReal->IAddFontId(aId);
  }
  // Passed on without a journal line, as IAddErrResId is.
  void IAddFontName(const char16_t* aName) override { fReal->IAddFontName(aName); }
  void IAddGroupId(std::uint32_t aId) override {
    fJournal.Add("group " + std::to_string(aId));
    fReal->IAddGroupId(aId);
  }
  void IAddRegIssueId(std::uint32_t aId) override {
    fJournal.Add("issue " + std::to_string(aId));
    fReal->IAddRegIssueId(aId);
  }
  void IAddErrResId(std::uint32_t aId) override { fReal->IAddErrResId(aId); }
  void IAddCollectionId(std::uint32_t aId) override {
    fJournal.Add("collection " + std::to_string(aId));
    fReal->IAddCollectionId(aId);
  }
  void IAddFontGroupId(std::uint32_t aId) override {
    fJournal.Add("fontgroup " + std::to_string(aId));
    fReal->IAddFontGroupId(aId);
  }

private:
  Journal& fJournal;
};

class RecordingOperator final : public Forwarder<fontlib::IFontLibFontOperator> {
public:
  RecordingOperator(fontlib::IFontLibFontOperator* aReal, Journal& aJournal) : Forwarder(aReal), fJournal(aJournal) {}
  bool ICreateRequest(fontlib::IFontLibFontOperatorRequest** aRequest) override {
    fontlib::IFontLibFontOperatorRequest* real = nullptr;
    // On failure aRequest is left untouched and nothing is wrapped.
    if (!fReal->ICreateRequest(&real) || real == nullptr)
      return false;
    *aRequest = new RecordingRequest(real, fJournal);
    return true;
  }
  void ISetOnFeedback(fontlib::TFontOperatorOnFeedback aCallback, void* aUserData) override {
    fReal->ISetOnFeedback(aCallback, aUserData);
  }

private:
  Journal& fJournal;
};

// The real client, with the font operator's node recorded.
class RecordingClient final : public fontlib::IQVLMXClient {
public:
  RecordingClient(fontlib::IQVLMXClient* aReal, Journal& aJournal) : fReal(aReal), fJournal(aJournal) {}
  std::int32_t QueryInterface(const fontlib::TGUID& aIID, void** aObj) override {
    return fReal->QueryInterface(aIID, aObj);
  }
  // Fixed answers instead of a count: neither call changes the lifetime of this object or of
  // fReal.
  std::int32_t _AddRef() override { return 2; }
  std::int32_t _Release() override { return 1; }
  std::int32_t IGetInterface(fontlib::TGUID aFeature, fontlib::IInterface** aIntf) override {
    const std::int32_t result = fReal->IGetInterface(aFeature, aIntf);
    // A nonzero result means success here. The cast relies on this feature id delivering a font
    // operator; other features reach the caller unwrapped.
    if (result != 0 && *aIntf != nullptr && aFeature == fontlib::kFeatureFontOperator)
      *aIntf = new RecordingOperator(static_cast<fontlib::IFontLibFontOperator*>(*aIntf), fJournal);
    return result;
  }
  std::int32_t IHasInterface(fontlib::TGUID aFeature) override { return fReal->IHasInterface(aFeature); }
  std::int32_t IConnect() override { return fReal->IConnect(); }
  std::int32_t IDisconnect(fontlib::TThunkMethod aMethod, std::uintptr_t aUserData) override {
    return fReal->IDisconnect(aMethod, aUserData);
  }
  void IForceCrash() override { fReal->IForceCrash(); }

private:
  fontlib::IQVLMXClient* fReal;
  Journal& fJournal;
};

} // namespace qv::desktop::testing_recording
