#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "service/defence/ban_table.h"

namespace corvane {

class ActivityLog;
class EventSink;
class ServerSettings;
class StopSignal;
struct TClientIdentity;

// Login defence: the delay after a refused password, bans of clients that keep failing, and the
// audit trail of both. Made at activation from the settings in force (logindelay, banfailures,
// banwindow, banduration); safe to call from every session's thread. Destroying it ends the
// thread that reports the ends of bans, which it joins.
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

 private:
  void Audit(const std::string& text) const;
  void WatchBanEnds();

  const int delay_ms_;
  ActivityLog& log_;
  EventSink* const audit_;
  BanTable bans_;
  // The watcher reports each ban's end when it comes.
  std::mutex watch_lock_;
  std::condition_variable watch_wake_;
  bool watch_stop_ = false;   // guarded by watch_lock_
  bool ban_started_ = false;  // guarded by watch_lock_
  std::thread watcher_;       // started last, joined first
};

}  // namespace corvane
