/*
 * Runs the main window's one-time opening: finds and enters the detector's port, connects when one
 * was found, derives the build's model and fills the settings panel, then asks the open port for
 * its identity. A valid reply shows the identity and loads its settings bytes into the panel;
 * otherwise placeholder texts are shown. The result records the port state, the reply, and whether
 * a reply of another model blocked the download.
 */
#include "device/opening.h"

#include "comm/comm.h"
#include "comm/discovery.h"
#include "device/identity.h"
#include "device/session.h"
#include "device/settings.h"
#include "device/timing.h"
#include "device/view.h"
#include "device/warnings.h"

namespace quorvan {
namespace {

void ShowNoIdentity(View& view) {
  const std::string none(kNoIdentityText);
  view.ShowIdentity(IdentityTexts{none, none, none, none});
}

}  // namespace

int32_t DiscoverDetectorPort(DetectorSession& session, const std::function<std::string()>& find_port) {
  const std::string name = find_port ? find_port() : std::string();
  // No callback or an empty name returns 0, and the port settings keep their values.
  if (name.empty()) return 0;
  const std::optional<uint8_t> number = session.ports.Enter(name);
  if (!number) return 0;
  const int32_t port = *number;
  session.port_settings.port = port;
  session.port_settings.speed = kDetectorSpeed;
  return port;
}

OpeningResult RunOpeningSequence(DetectorSession& session, View& view, const OpeningOptions& options) {
  Clock& clock = options.clock != nullptr ? *options.clock : SystemClock();
  OpeningResult result;

  // Port, connection, model.
  session.DetectorPort = DiscoverDetectorPort(session, options.find_port);
  if (session.DetectorPort != 0) ConnectDetector(session, view, options.owner);
  session.model = DeriveModel(options.build_model_id);

  // Settings panel.
  FillSettingLists(session, view);
  // Both pick rows by session.model's code, so they must follow DeriveModel; the lists hold their
  // items and defaults before a reply selects its own positions.
  AttachSettingTips(session, view);

  // Identity.
  result.port_open = session.comm.IsOpen();
  if (result.port_open) {
    result.frame = QueryIdentity(session.comm);
    if (result.frame) {
      result.model_text = ShowIdentity(*result.frame, view);
      const std::array<uint8_t, 16> settings = SettingsBytesOf(*result.frame);
      LoadSettingsFromReply(session, view, settings);
      // Marked first: a line someone adds meanwhile unmarks it again.
      session.MarkOpeningLineLast();
      view.AppendLog(kIdentityShownLine, LogLine::Passing);
    } else {
      clock.Pause(kNoReplyPauseMs);
      session.MarkOpeningLineLast();
      view.AppendLog(kOldBootLine);
      ShowNoIdentity(view);
      const ModelWarning check{WarningKind::Check, session.model.ModelCode};
      // The check warning is shown only when the model has a dialog for it.
      if (DialogFor(check) != nullptr) view.ShowWarning(check);
    }
  } else {
    ShowNoIdentity(view);
  }
  view.DisableInfoBoxes();
  session.comm.SetReceiveAsText(true);

  // Another model: the download stays blocked for the rest of the run.
  if (result.frame && !ModelMatches(result.model_text, options.build_model_id)) {
    // Only a valid reply can set this; with no reply the download stays allowed.
    result.other_model = true;
    view.DisableDownloadButton();
    const ModelWarning mismatch{WarningKind::Mismatch, session.model.ModelCode};
    if (DialogFor(mismatch) != nullptr) view.ShowWarning(mismatch);
  }
  return result;
}

}  // namespace quorvan
