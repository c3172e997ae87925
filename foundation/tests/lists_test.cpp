/*
 * Covers two containers: a linked list that owns its items and a list of 32-bit ids that can be
 * stored as a tagged blob or as comma-separated text. The linked list tests give items a number
 * and compare the order of the numbers after each change, with a counter that shows when items are
 * destroyed. The id list tests turn lists into blob or text and back, and feed in damaged or odd
 * input to see what is refused and what is replaced by zero.
 */
#include "foundation/lists/cardinallist.h"
#include "foundation/lists/linkedlist.h"
#include "foundation/utils/serialization.h"

#include <gtest/gtest.h>

namespace {
namespace lists_test {

using namespace qv;

// The destructor counts into freed, so a test can tell a moved item from a destroyed one.
struct TNumbered : TLinkedListItem {
  explicit TNumbered(int n, int* freed = nullptr) : n(n), freed(freed) {}
  ~TNumbered() override {
    if (freed)
      ++*freed;
  }
  int n;
  int* freed;
};

// -1 stands for no item, which keeps a null result apart from item 0.
int N(TLinkedListItem* item) { return item ? static_cast<TNumbered*>(item)->n : -1; }

// The list walked both ways, so every link is checked.
std::string Walk(const TLinkedList& list) {
  std::string fwd, back;
  for (auto* i = list.First(); i; i = i->Next()) {
    EXPECT_EQ(i->Parent(), &list);
    fwd += std::to_string(N(i));
  }
  for (auto* i = list.Last(); i; i = i->Prev())
    back.insert(0, std::to_string(N(i)));
  EXPECT_EQ(fwd, back);
  // The length equals the count only because the tests use numbers of one digit.
  EXPECT_EQ(static_cast<int>(fwd.size()), list.Count());
  return fwd;
}

std::string Unhex(const std::string& aHex) {
  std::string out;
  // Steps over two digits and a blank at a time; the last pair needs no blank after it.
  for (size_t i = 0; i + 1 < aHex.size(); i += 3)
    out.push_back(static_cast<char>(std::stoi(aHex.substr(i, 2), nullptr, 16)));
  return out;
}

TEST(LinkedList, AddInsertPopShiftKeepBothDirectionsConsistent) {
  TLinkedList list;
  EXPECT_EQ(list.Pop(), nullptr);
  EXPECT_EQ(list.Shift(), nullptr);
  EXPECT_EQ(list.Peek(), nullptr);

  auto* only = list.Insert(std::make_unique<TNumbered>(1));
  EXPECT_EQ(list.First(), only);
  EXPECT_EQ(list.Last(), only);
  EXPECT_EQ(only->Prev(), nullptr);
  EXPECT_EQ(only->Next(), nullptr);
  EXPECT_EQ(list.Count(), 1);
  auto popped = list.Pop();
  EXPECT_EQ(popped.get(), only);
  // A popped item has no parent any more and belongs to the caller, so it can be added again
  // below.
  EXPECT_EQ(popped->Parent(), nullptr);
  EXPECT_EQ(list.First(), nullptr);
  EXPECT_EQ(list.Last(), nullptr);
  EXPECT_EQ(list.Count(), 0);

  list.Add(std::move(popped));
  list.Push(std::make_unique<TNumbered>(2));
  list.Insert(std::make_unique<TNumbered>(0));
  list.Add(std::make_unique<TNumbered>(3));
  EXPECT_EQ(Walk(list), "0123");
  EXPECT_EQ(N(list.Peek()), 3);
  EXPECT_EQ(N(list.Shift().get()), 0);
  EXPECT_EQ(N(list.Pop().get()), 3);
  EXPECT_EQ(Walk(list), "12");
  auto last = list.Shift();
  list.Shift();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.First(), nullptr);
  EXPECT_EQ(list.Last(), nullptr);
}

TEST(LinkedList, MovingAndFreeingItems) {
  int freed = 0;
  TLinkedList a, b;
  for (int i = 0; i < 4; ++i)
    a.Add(std::make_unique<TNumbered>(i, &freed));
  b.Add(std::make_unique<TNumbered>(9, &freed));

  // An item of another list moves; an item of this list moves within it.
  b.Add(*a.GetItem(1));
  EXPECT_EQ(Walk(a), "023");
  EXPECT_EQ(Walk(b), "91");
  a.Add(*a.First());
  EXPECT_EQ(Walk(a), "230");
  a.Insert(*a.Last());
  EXPECT_EQ(Walk(a), "023");

  // Freeing an item removes it from its list; middle, first and last.
  a.GetItem(1)->Free();
  EXPECT_EQ(Walk(a), "03");
  a.First()->Free();
  a.Last()->Free();
  EXPECT_EQ(Walk(a), "");
  // Items 2, 0 and 3 are gone; 1 lives on in b together with 9, and Clear raises the count to 5.
  EXPECT_EQ(freed, 3);
  b.Clear();
  EXPECT_EQ(freed, 5);
  {
    TLinkedList c;
    c.Add(std::make_unique<TNumbered>(1, &freed));
  }
  EXPECT_EQ(freed, 6);
}

// GetItem remembers its last position and walks on from there, so changes to the list must not
// leave that position stale.
TEST(LinkedList, CursorFollowsChangesOfPositions) {
  TLinkedList list;
  for (int i = 0; i < 5; ++i)
    list.Add(std::make_unique<TNumbered>(i));
  EXPECT_EQ(N(list.GetItem(2)), 2);
  list.Insert(std::make_unique<TNumbered>(7));
  // The insertion at the front moves each item up by one: 7 0 1 2 3 4.
  EXPECT_EQ(N(list.GetItem(2)), 1);
  // Forward and backward walks from the cursor.
  EXPECT_EQ(N(list.GetItem(5)), 4);
  EXPECT_EQ(N(list.GetItem(0)), 7);
  EXPECT_EQ(N(list.GetItem(3)), 2);
  // Freeing the item under the cursor.
  list.GetItem(0)->Free();
  EXPECT_EQ(N(list.GetItem(0)), 0);
  list.GetItem(1);
  list.Shift();
  // Shift has removed an item in front of the cursor, leaving 1 2 3 4.
  EXPECT_EQ(N(list.GetItem(1)), 2);
  list.Add(*list.First());
  // Moving the first item to the end gives 2 3 4 1.
  EXPECT_EQ(N(list.GetItem(0)), 2);
  EXPECT_EQ(N(list.GetItem(3)), 1);

  // Four items are left, so 4 is the first index beyond the end.
  for (int bad : {-1, 4, 100}) {
    try {
      list.GetItem(bad);
      ADD_FAILURE() << bad;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.ClassName(), "Exception");
      EXPECT_EQ(e.Message(), "GetItem: List index out of bounds \"" + std::to_string(bad) + "\"");
    }
  }
}

TEST(CardinalList, TaggedFormRoundTripsAndRejectsMalformedBlobs) {
  TCardinalList ids{7, 9};
  const std::string blob = ids.Serialize();
  EXPECT_EQ(blob, Unhex("53 01 7C 69 02 00 00 00 7C 55 00 00 00 00 7C 63 07 00 00 00 7C 63 09 00 00 00 7C"));
  TCardinalList back{1, 2, 3};
  ASSERT_TRUE(back.DeSerialize(blob));
  EXPECT_EQ(back, ids);

  // These values lie on both sides of the signed limit and must come back unchanged.
  TCardinalList big{0, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  ASSERT_TRUE(back.DeSerialize(big.Serialize()));
  EXPECT_EQ(back, big);
  TCardinalList empty;
  ASSERT_TRUE(back.DeSerialize(empty.Serialize()));
  EXPECT_TRUE(back.empty());

  std::string twoColumns = blob;
  twoColumns[1] = 2;
  EXPECT_FALSE(back.DeSerialize(twoColumns));
  // Ids stored as any integer kind that an Integer read accepts.
  TBinarySerializer w;
  w.WriteShortInt(1);
  w.WriteByte(3);
  w.WriteString("ignored");
  w.WriteByte(200);
  // -1 is widened with its sign and then read as unsigned, which gives 0xFFFFFFFF.
  w.WriteSmallInt(-1);
  w.WriteInteger(-2);
  ASSERT_TRUE(back.DeSerialize(w.AsRawByteString()));
  EXPECT_EQ(back, (TCardinalList{200, 0xFFFFFFFF, 0xFFFFFFFE}));
  // A short blob: the count stays, with the ids read so far and zeros after.
  const std::string cut = big.Serialize().substr(0, 15 + 6 + 6 + 3);
  // The first id starts at byte 15 and takes 6 bytes with its separator, so the cut leaves two
  // whole ids and a part of the third.
  EXPECT_FALSE(back.DeSerialize(cut));
  EXPECT_EQ(back, (TCardinalList{0, 0x7FFFFFFF, 0, 0}));
  // An id count that the blob cannot hold is refused before any allocation.
  std::string hostile = blob;
  // Bytes 4 to 7 hold the count, lowest byte first; together these lines make it 0x7FFFFFFF.
  hostile[4] = hostile[5] = hostile[6] = '\xFF';
  hostile[7] = '\x7F';
  EXPECT_FALSE(back.DeSerialize(hostile));
  EXPECT_FALSE(back.DeSerialize(nullptr, 0));
}

TEST(CardinalList, CommaSeparatedText) {
  EXPECT_EQ((TCardinalList{1, 2, 4294967295u}).ToCommaSeparated(), "1,2,4294967295");
  EXPECT_EQ(TCardinalList().ToCommaSeparated(), "");
  const struct {
    const char* text;
    // The expected ids. Blanks and tabs separate like commas, and quotes hold a field together. An
    // empty field, one that is no decimal number or one out of range becomes 0 and keeps its
    // place; negative numbers down to -2147483648 wrap, so -1 gives 4294967295.
    TCardinalList ids;
  } cases[] = {
      {"5, 6,,x", {5, 6, 0, 0}},
      {"", {}},
      {"   ", {}},
      {"1 2\t3", {1, 2, 3}},
      {"7,", {7, 0}},
      {"\"1 2\",3", {0, 3}},
      {"\"4\"", {4}},
      {"2147483648,4294967295,4294967296", {2147483648u, 4294967295u, 0}},
      {"-1,+5,-2147483648,-2147483649", {4294967295u, 5, 2147483648u, 0}},
      {"00012,1e3,0x10", {12, 0, 0}},
  };
  for (const auto& c : cases) {
    // The old entry must disappear even when the text is empty.
    TCardinalList list{99};
    list.FromCommaSeparated(c.text);
    EXPECT_EQ(list, c.ids) << c.text;
  }
  TCardinalList large{0x80000000u, 0xFFFFFFFEu, 3};
  TCardinalList back;
  back.FromCommaSeparated(large.ToCommaSeparated());
  EXPECT_EQ(back, large);
}

TEST(CardinalList, AddUniqueAndAssign) {
  TCardinalList list;
  list.AddUnique(4);
  list.AddUnique(5);
  list.AddUnique(4);
  EXPECT_EQ(list, (TCardinalList{4, 5}));
  // Unlike AddUnique, Add accepts a duplicate and returns its index.
  EXPECT_EQ(list.Add(4), 2);
  EXPECT_EQ(list.IndexOf(5), 1);
  EXPECT_EQ(list.IndexOf(6), -1);
  TCardinalList copy{1};
  copy.Assign(list);
  EXPECT_EQ(copy, list);
  // Assigning a list to itself must not empty it first.
  copy.Assign(copy);
  EXPECT_EQ(copy.Count(), 3);
}

} // namespace lists_test
} // namespace
