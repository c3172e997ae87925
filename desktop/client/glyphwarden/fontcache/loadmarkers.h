#pragma once
// The font cache's crash markers. Loading a font runs code on data nobody
// checked; when the program ends inside a load, the next start must know
// which font it was, so that it can offer safe mode.
//
// A marker is a string value in the user's hive under
// "Software\Quorvane\Glyphwarden\Load": its name is the date and time, the
// tick count, a random number and a worker index; its data is the font's
// full name, one space and its collection id. Writing the hive for every
// load would cost a durable whole-hive rewrite each time, so the loads of
// one pool share one marker instead: it names the pool's load-state file, a
// small memory-mapped file with one slot per worker in which each worker
// records the font it is loading and clears it when the load is over. A
// process that dies leaves its writes to the mapping in the page cache, so
// no slot write needs a sync. The state file is made before the first load
// and keeps the name of the pool's marker; the hive write (durable, as
// every hive write is) happens once per pool, made by the worker of the
// first load while the other workers load, so that no load waits for it: a
// pool that dies before its marker reaches the hive is still found by its
// state file. The pool holds an exclusive lock on its state file while it
// lives, and its file names its process.
//
// At the next start RecoverFontLoadMarkers turns every state file of a pool
// that died, named by a marker or not, into one marker per font its workers
// were loading (the form above, under the name of the pool's marker with
// the slot's worker index) and removes what named no font.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::desktop {

// A font a marker names.
struct TFontLoadMarker {
  std::string Name;          // the marker's value name
  std::string FullFontName;  // UTF-8
  std::uint32_t CollectionId = 0;

  bool operator==(const TFontLoadMarker&) const = default;
};

// The folder of the load-state files: the user's local application data.
std::filesystem::path FontLoadStateDir();

class TFontLoadMarkers {
public:
  // aWorkers slots; nothing is written before the first Begin.
  explicit TFontLoadMarkers(int aWorkers);
  // Removes the marker and the state file: every load is over.
  ~TFontLoadMarkers();
  TFontLoadMarkers(const TFontLoadMarkers&) = delete;
  TFontLoadMarkers& operator=(const TFontLoadMarkers&) = delete;

  // Worker aWorker starts loading the font (aFullFontName UTF-8). The first
  // call makes the state file and writes the pool's marker; a state file
  // that cannot be made is logged and the loads go on unguarded, a marker
  // that cannot be written is logged and the state file alone names them.
  void Begin(int aWorker, std::string_view aFullFontName, std::uint32_t aCollectionId);
  // The load of aWorker is over.
  void End(int aWorker);
  // The load of aWorker ended abnormally (an exception): its font stays named
  // by a marker of its own in the hive, as a load the process did not finish.
  void Keep(int aWorker);

  // The state file; empty before the first Begin.
  std::filesystem::path StateFile() const;

private:
  struct TState;
  std::unique_ptr<TState> fState;
};

// Turns the markers and state files of pools that died into markers of the
// fonts they were loading and removes those that named no font (see
// above), then returns every marker that names a font, in name order.
// Markers of live pools are left alone. Failures are logged; what could be read is returned.
std::vector<TFontLoadMarker> RecoverFontLoadMarkers();

// The fonts named now, without changing anything: the markers that name a
// font and the fonts in the slots of every pool marker, live or not.
std::vector<TFontLoadMarker> CurrentFontLoadMarkers();

} // namespace qv::desktop
