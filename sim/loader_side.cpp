/*
 * Connects the loader state machine to the simulated detector. Install registers the "up" and "sd"
 * commands. Begin starts a session and hands the line's bytes over to a Stream, which passes them
 * on to OnBytes until the session closes. OnBytes feeds the receiver, sends its answers, traces
 * new packets, records files and the log, and applies received settings to the identity. Tick and
 * Release send timed and held output.
 */
#include "sim/loader_side.h"

#include <memory>

#include "sim/loader_record.h"

namespace quorvan::sim {
namespace {

std::string CommandOf(LoaderStream stream) {
  return std::string(stream == LoaderStream::Firmware ? wire::kFirmwareCommand : wire::kSoundCommand);
}

}  // namespace

// Forwards each byte batch to the owning LoaderSide, which must outlive it.
class LoaderSide::Stream final : public ByteStreamHandler {
 public:
  explicit Stream(LoaderSide& side) : side_(side) {}
  size_t OnBytes(std::span<const uint8_t> bytes, bool* done) override { return side_.OnBytes(bytes, done); }

 private:
  LoaderSide& side_;
};

LoaderSide::LoaderSide(Detector& detector, LoaderFaults faults, uint32_t image_size, std::string record_dir)
    : detector_(detector), receiver_(image_size, faults), record_dir_(std::move(record_dir)) {}

void LoaderSide::Install() {
  detector_.AddCommand(CommandOf(LoaderStream::Firmware), [this](Detector&) { Begin(LoaderStream::Firmware); });
  detector_.AddCommand(CommandOf(LoaderStream::Sound), [this](Detector&) { Begin(LoaderStream::Sound); });
}

void LoaderSide::Begin(LoaderStream stream) {
  detector_.line().Trace("loader start " + CommandOf(stream));
  // Read before Start, so TraceHold reports only a hold that begins now.
  const bool was_holding = receiver_.Holding();
  const auto answer = receiver_.Start(stream, std::chrono::steady_clock::now());
  TraceHold(was_holding);
  if (!answer.empty()) detector_.line().Send(answer);
  // From here on, the line's bytes reach OnBytes instead of the command parser.
  detector_.HandOver(std::make_unique<Stream>(*this));
}

void LoaderSide::Tick(TimePoint now) {
  const auto answer = receiver_.Tick(now);
  if (!answer.empty()) detector_.line().Send(answer);
}

size_t LoaderSide::OnBytes(std::span<const uint8_t> bytes, bool* done) {
  if (vanish_pending_) {
    // The sender has read our last answer (it sent more): now go.
    RecordLog();
    detector_.line().Trace("loader vanish");
    detector_.Vanish();
    *done = true;
    return bytes.size();
  }
  // The counts taken before Feed limit the trace to new records. When Feed started a new session,
  // nothing is traced for this call.
  const size_t sessions_before = receiver_.Sessions().size();
  const size_t packets_before = receiver_.Sessions().back().packets.size();
  size_t used = 0;
  const bool was_holding = receiver_.Holding();
  const auto answer = receiver_.Feed(bytes, std::chrono::steady_clock::now(), &used);
  TraceHold(was_holding);
  if (!answer.empty()) detector_.line().Send(answer);

  const LoaderSession& session = receiver_.Sessions().back();
  if (receiver_.Sessions().size() == sessions_before) {
    for (size_t i = packets_before; i < session.packets.size(); ++i) {
      const PacketRecord& p = session.packets[i];
      detector_.line().Trace("loader packet " + std::to_string(p.block) + " " + p.kind + " " + p.reply);
    }
  }
  // The files are complete before the trace tells anyone about them.
  if (receiver_.TakeFinishedSession()) {
    // The received values are folded into the identity's reply bytes, so later identity frames
    // report them.
    if (auto settings = receiver_.TakeAppliedSettings()) {
      Identity& identity = detector_.options().identity;
      identity.settings = ReplySettingsFor(*settings, identity.settings, identity.model);
    }
    if (!record_dir_.empty()) {
      if (Error error = RecordSessionFiles(record_dir_, session)) detector_.line().Trace(error.Message());
    }
    RecordLog();
    detector_.line().Trace("loader end " + CommandOf(session.stream));
  }
  // The vanish is put off until the next bytes arrive, so the last answer can still reach the
  // sender.
  if (receiver_.Vanished()) vanish_pending_ = true;
  if (!receiver_.Active()) {
    RecordLog();
    detector_.line().Trace("loader closed " + CommandOf(session.stream));
    sound_closed_ = session.stream == LoaderStream::Sound && session.closed;
    *done = true;
  }
  return used;
}

void LoaderSide::TraceHold(bool was_holding) {
  // Traces only a hold that began during this call, with the number of packets recorded so far.
  if (was_holding || !receiver_.Holding()) return;
  const LoaderSession& session = receiver_.Sessions().back();
  detector_.line().Trace("loader hold " + CommandOf(session.stream) + " " +
                         std::to_string(session.packets.size()));
}

void LoaderSide::Release() {
  // Does nothing when no hold is in force.
  if (!receiver_.Holding()) return;
  const auto held = receiver_.Release();
  detector_.line().Trace("loader release");
  if (!held.empty()) detector_.line().Send(held);
}

void LoaderSide::RecordLog() {
  // With no record folder nothing is written; a write failure is only traced.
  if (record_dir_.empty()) return;
  if (Error error = RecordSessionLog(record_dir_, receiver_.Sessions())) detector_.line().Trace(error.Message());
}

}  // namespace quorvan::sim
