#pragma once
// One detector's update, start to end, as every front end that runs one
// from a request runs it (quorvan-cli update, for one detector or for each
// of several): the opening (the identity, another model, a port that did
// not answer), the settings to send (--apply, a kept file, --set), the
// download, its outcome, the check after the detector starts again, and
// the update's record in the history.
//
// Threads: runs on the caller's thread and blocks it until the update and
// its check have ended (every wait in them is bounded). The view is called
// from the job's workers too.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/history.h"
#include "app/outcome.h"
#include "app/settings_backup.h"
#include "app/verify.h"

namespace quorvan {

class DetectorController;
class StopRequest;
class System;
class View;
struct DetectorSession;

struct UpdateRequest {
  std::string port;          // the port to open
  bool discovered = false;   // found by discovery, not given: the check looks wherever a single one comes back
  std::string folder;        // where the update files are; empty: the current folder
  bool apply = false;        // the settings block says "APLY"
  std::optional<SettingsBackup> restore;  // kept settings to send
  std::vector<std::string> sets;          // "NAME=VALUE", after those
  bool recover = false;      // update a port that did not answer the identity request
  bool verify = false;       // wait for the detector to start again and check it
};

// What the run needs of the front end besides the view: where a stop from
// outside (a signal, a console event) goes while the update writes and
// while it waits afterwards, and what it shows of the check.
class UpdateHooks {
 public:
  virtual ~UpdateHooks() = default;
  // The download begins: the stop request the job looks at before each
  // thing it writes; null for none.
  virtual StopRequest* TransferBegins() = 0;
  // It has ended: the stop from outside that ended it, if one did.
  virtual std::optional<StopCause> TransferEnded() = 0;
  // The check begins (the port is let go first): the stop request that ends
  // its wait; null for none.
  virtual StopRequest* CheckBegins(std::chrono::seconds bound) = 0;
  // It has ended; the stop from outside that ended it, if one did.
  virtual std::optional<StopCause> CheckEnded(const Verification& check,
                                              const std::optional<IdentityRecord>& before) = 0;
};

struct UpdateRun {
  UpdateOutcome outcome;
  UpdateRecord record;                          // as kept in the history
  bool recorded = false;                        // a usage error is not an update: no record
  std::optional<std::string> history_warning;   // the history could not be kept
};

// Applies one "NAME=VALUE" to the session's settings: the field must have a
// list the build's model lets the user change, and the value must be one
// that list offers. Why it cannot, if it cannot.
std::optional<std::string> ApplySet(DetectorSession& session, const std::string& set);

UpdateRun RunUpdate(System& system, DetectorController& controller, const UpdateRequest& request, View& view,
                    UpdateHooks& hooks);

}  // namespace quorvan
