#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "service/defence/ban_table.h"

namespace corvane {

class ActivityLog;
class TBanDirectory;
class EventSink;
class ServerSettings;
class StopSignal;
struct TClientIdentity;

// Login defence: the delay after a refused password, bans of clients that keep failing, and the
// audit trail of both. Made at activation from the settings in force (logindelay, banfailures,
// banwindow, banduration, bandir); safe to call from every session's thread. Destroying it ends
// the thread that reports the ends of bans, which it joins.
// With bandir, refusals and bans are counted in that directory for every node (TBanDirectory);
// while it cannot be used the node counts on its own, as without it, and says so once in
// main.log (and once more when it can be used again). Bans this node starts are also kept in its
// own table, which reports their ends and holds them should the directory fail.
class TLoginDefence {
 public:
  // log and audit (null: no audit trail) must outlive the defence.
  TLoginDefence(const ServerSettings& settings, ActivityLog& log, EventSink* audit);
  ~TLoginDefence();
  TLoginDefence(const TLoginDefence&) = delete;
  TLoginDefence& operator=(const TLoginDefence&) = delete;

  // A refused FTP login: its audit event, its count towards a ban of the client, then the delay,
  // which stop cuts short.
  void RefusedLogin(const TClientIdentity& client, const std::string& user, const StopSignal& stop);
  // A refused management password: the delay.
  void RefusedManagementPassword(const StopSignal& stop) const;
  // Whether the client is banned now; a refusal is then logged and audited.
  bool Banned(const TClientIdentity& client);
  // The bans this node keeps: those it started.
  std::size_t BanCount() const { return bans_.BannedCount(); }
  // What the storage check of the shared volume says: "" while it passes, otherwise why not.
  // While it fails the ban directory is left alone (it lies on that volume: a read would fail,
  // or hang the session), and the node counts on its own. Set before sessions start.
  void WatchStorage(std::function<std::string()> storage_failure) {
    storage_failure_ = std::move(storage_failure);
  }

 private:
  void Audit(const std::string& text) const;
  void WatchBanEnds();
  // One refusal counted: in the ban directory, or in this node's table when there is none or it
  // cannot be used.
  BanTable::Outcome CountFailure(const std::string& key);
  bool SharedBan(const std::string& key);
  // Whether the ban directory may be tried now (there is one, and the storage check passes).
  bool SharedInReach();
  // Notes whether the ban directory could be used, and logs each change.
  void SharedUsable(bool usable, const std::string& reason);

  const int delay_ms_;
  ActivityLog& log_;
  EventSink* const audit_;
  BanTable bans_;
  std::unique_ptr<TBanDirectory> shared_;  // null: bans per node
  std::atomic<bool> shared_usable_{true};
  std::function<std::string()> storage_failure_;
  // The watcher reports each ban's end when it comes.
  std::mutex watch_lock_;
  std::condition_variable watch_wake_;
  bool watch_stop_ = false;   // guarded by watch_lock_
  bool ban_started_ = false;  // guarded by watch_lock_
  std::thread watcher_;       // started last, joined first
};

}  // namespace corvane
