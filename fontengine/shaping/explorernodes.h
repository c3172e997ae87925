#pragma once
// The layout explorer's tree: what of the layout model concerns a glyph or
// a glyph class. Each subtable adds nodes for its items to a group, the
// lookups and the model add a group per lookup and subtable; a tree view
// asks every node for its text and its icon (an index into the program's
// image list, -1 for none).
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv::fontengine {

class TContextRule;
class TGlyphClass;
class TGlyphContainer;
class TGPOSPair;
class TGPOSSingle;
class TGSUBSimpleItem;

class TOTLFExplorerBase : public TObjectEx {
public:
  explicit TOTLFExplorerBase(TOTLFExplorerBase* aParent) : fParent(aParent) {}
  ~TOTLFExplorerBase() override = default;
  TOTLFExplorerBase(const TOTLFExplorerBase&) = delete;
  TOTLFExplorerBase& operator=(const TOTLFExplorerBase&) = delete;

  virtual std::string DisplayName() const = 0;
  virtual bool IsEmpty() const { return false; }
  virtual void RemoveUnused() {}
  virtual int32_t GetIcon() const { return -1; }
  TOTLFExplorerBase* Parent() const { return fParent; }

private:
  TOTLFExplorerBase* fParent;
};

// A heading over the nodes added to it, which it owns (the tree view owns
// the groups it builds); empty when every node below is.
class TOTLFExplorerGroup : public TOTLFExplorerBase {
public:
  TOTLFExplorerGroup(TOTLFExplorerBase* aParent, std::string aDisplayName)
      : TOTLFExplorerBase(aParent), fDisplayName(std::move(aDisplayName)) {}
  std::string DisplayName() const override { return fDisplayName; }
  bool IsEmpty() const override;
  // Empty groups below go, the others are pruned.
  void RemoveUnused() override;
  int32_t Count() const { return static_cast<int32_t>(fChildren.size()); }
  TOTLFExplorerBase& Items(int32_t aIndex) const;
  // Frees the node at the index (the list's index error outside).
  void Delete(int32_t aIndex);
  // A node of the kind with this group as its parent.
  template <class T, class... A>
  T& Add(A&&... aArgs) {
    auto node = std::make_unique<T>(this, std::forward<A>(aArgs)...);
    T& added = *node;
    fChildren.push_back(std::move(node));
    return added;
  }

private:
  std::string fDisplayName;
  std::vector<std::unique_ptr<TOTLFExplorerBase>> fChildren;
};

// A glyph class: its display name.
class TOTLFExplorerClass : public TOTLFExplorerBase {
public:
  TOTLFExplorerClass(TOTLFExplorerBase* aParent, const TGlyphClass& aGlyphClass)
      : TOTLFExplorerBase(aParent), fGlyphClass(&aGlyphClass) {}
  std::string DisplayName() const override;
  const TGlyphClass& GlyphClass() const { return *fGlyphClass; }

private:
  const TGlyphClass* fGlyphClass;
};

// The base of the nodes of a subtable's items.
class TOTLFExplorerAction : public TOTLFExplorerBase {
public:
  using TOTLFExplorerBase::TOTLFExplorerBase;
};

// "input -> output", the classes described.
class TOTLFExplorerGSUBSimple : public TOTLFExplorerAction {
public:
  TOTLFExplorerGSUBSimple(TOTLFExplorerBase* aParent, const TGSUBSimpleItem& aItem)
      : TOTLFExplorerAction(aParent), fGSUBSimple(&aItem) {}
  std::string DisplayName() const override;
  const TGSUBSimpleItem& GSUBSimple() const { return *fGSUBSimple; }

private:
  const TGSUBSimpleItem* fGSUBSimple;
};

// "class - value" at the default master.
class TOTLFExplorerGPOSSingle : public TOTLFExplorerAction {
public:
  TOTLFExplorerGPOSSingle(TOTLFExplorerBase* aParent, const TGPOSSingle& aItem)
      : TOTLFExplorerAction(aParent), fGPOSSingle(&aItem) {}
  std::string DisplayName() const override;
  const TGPOSSingle& GPOSSingle() const { return *fGPOSSingle; }

private:
  const TGPOSSingle* fGPOSSingle;
};

// "first second - first value second value" at the default master.
class TOTLFExplorerGPOSPair : public TOTLFExplorerAction {
public:
  TOTLFExplorerGPOSPair(TOTLFExplorerBase* aParent, const TGPOSPair& aItem)
      : TOTLFExplorerAction(aParent), fGPOSPair(&aItem) {}
  std::string DisplayName() const override;
  const TGPOSPair& GPOSPair() const { return *fGPOSPair; }

private:
  const TGPOSPair* fGPOSPair;
};

// "rule -> Backtrack: ... Input: ... Lookahead: ...", the backtrack in
// reading order.
class TOTLFExplorerContextRule : public TOTLFExplorerAction {
public:
  TOTLFExplorerContextRule(TOTLFExplorerBase* aParent, const TContextRule& aRule)
      : TOTLFExplorerAction(aParent), fContextRule(&aRule) {}
  std::string DisplayName() const override;
  const TContextRule& ContextRule() const { return *fContextRule; }

private:
  const TContextRule* fContextRule;
};

// One side of an attachment: the base (or exit) class as "class - ...", the
// mark (or entry) class as "... - class".
class TOTLFExplorerGPOSXXX : public TOTLFExplorerAction {
public:
  TOTLFExplorerGPOSXXX(TOTLFExplorerBase* aParent, const TGlyphClass* aGlyphClassFirst,
                       const TGlyphContainer* aGlyphFirst, const TGlyphClass* aGlyphClassSecond,
                       const TGlyphContainer* aGlyphSecond)
      : TOTLFExplorerAction(aParent), fGlyphClassFirst(aGlyphClassFirst), fGlyphFirst(aGlyphFirst),
        fGlyphClassSecond(aGlyphClassSecond), fGlyphSecond(aGlyphSecond) {}
  std::string DisplayName() const override;
  const TGlyphClass* GlyphClassFirst() const { return fGlyphClassFirst; }
  const TGlyphClass* GlyphClassSecond() const { return fGlyphClassSecond; }

private:
  const TGlyphClass* fGlyphClassFirst;
  const TGlyphContainer* fGlyphFirst;
  const TGlyphClass* fGlyphClassSecond;
  const TGlyphContainer* fGlyphSecond;
};

} // namespace qv::fontengine
