#pragma once
// The settings panel: fifteen drop-down lists that edit DeviceSettings.
//
// All fifteen lists (sixteen rows: list 1045 has one row per ATO list) are
// one table of data; the panel operations below walk it. The record itself
// lives in the DetectorSession; the lists live in the View.
//
// Threads: the panel operations run on the GUI thread. They change the record
// only through DetectorSession::EditSettings, so the update job's snapshot
// sees each change whole.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/model.h"
#include "device/settings_block.h"

namespace quorvan {

class View;
struct DetectorSession;

std::string_view FieldName(SettingField field);             // "AtoRadius", ...
std::optional<SettingField> FieldByName(std::string_view name);  // exact name
uint8_t FieldValue(const DeviceSettings& settings, SettingField field);
void SetFieldValue(DeviceSettings& settings, SettingField field, uint8_t value);

// How the identity reply carries a field (byte R).
enum class ReplyCoding : uint8_t {
  kPosition,  // R is the item's position; the field gets the value rule of R
  kValue,     // R is the stored value; the list shows the item whose range holds R
  kClock,     // 12 or 24; anything else shows and stores the 12 item
  kRadius,    // 0..6 are the items after "0 M", 7 is "0 M", 8 and more store 200
};

// The settings lists' ids, which name them here and in the windows.
inline constexpr int kFirstSettingList = 1045;
inline constexpr int kLastSettingList = 1059;

struct SettingList {
  int list_id;            // kFirstSettingList..kLastSettingList
  int label_id;           // the static label to its left
  std::string_view label;
  SettingField field;
  // List 1045 has a row for each ATO list; a model shows the one its row
  // names. Every other list is shown on every model.
  std::optional<AtoList> ato_list = {};
  // Items: `fixed` when it is not empty; otherwise `head` (if any), then
  // `format` with "%d" replaced by first, first + step, ... last, then `tail`.
  std::span<const std::string_view> fixed = {};
  std::string_view head = {};
  std::string_view format = {};
  int first = 0, last = 0, step = 1;
  std::string_view tail = {};
  // The value stored for position S: values[S] when given, else scale*S+offset.
  std::span<const uint8_t> values = {};
  int scale = 1, offset = 0;
  ReplyCoding reply = ReplyCoding::kPosition;
  int default_pos = 0;
  std::string_view tooltip = {};

  int ItemCount() const;
  std::vector<std::string> Items() const;
  std::string ItemText(int pos) const;  // pos inside the list
  // The value a selection of `pos` stores; nothing for a position outside the list.
  std::optional<uint8_t> ValueAt(int pos) const;
};

// Every row of the table, 1045 (speed list), 1045 (radius list), 1046..1059.
std::span<const SettingList> SettingLists();
// The row the build's model shows for a list id; nullptr for an unknown id.
const SettingList* ListFor(int list_id, uint8_t model_code);
// The row that edits `field` on this model; nullptr when the model shows no
// list for it (AtoRadius on speed-list models, AtoSpeed on the others).
const SettingList* ListForField(SettingField field, uint8_t model_code);

// Orders in which the panel touches the lists.
std::span<const int> FillOrder();         // fill and select defaults
std::span<const int> DisableOrder();      // disable all fifteen
std::span<const int> LabelTipOrder();     // rectangle tips of the labels
// Lists the check box enables for a model code, in the disable order: all
// but those its row leaves disabled; none for code 0 and unknown codes.
std::vector<int> ListsEnabledFor(uint8_t model_code);

inline constexpr int kTooltipMaxWidthPx = 300;

// What the reply's settings bytes show and store, field by field (fifteen
// entries in field order; the field the model has no list for is left out).
struct ReplySetting {
  const SettingList* list;
  int selection;  // -1: the list shows no selection
  uint8_t value;  // what the field stores (low 8 bits)
};
std::vector<ReplySetting> DecodeReplySettings(std::span<const uint8_t, kSettingsCount> reply,
                                              uint8_t model_code);

// The reply byte that makes a list show the item storing `value` and the
// field store `value` (the other way round of the rule above). Nothing when
// no byte does.
std::optional<uint8_t> ReplyByteFor(const SettingList& list, uint8_t value);

// For the command line: an item text ("80КМ/Ч", "МСК", "OFF") or a decimal
// value that one of the items stores ("80", "3"). Values no item offers are
// refused.
std::optional<uint8_t> ParseSettingValue(const SettingList& list, std::string_view text);
// The text of the first item that stores `value`; nothing when none does.
std::optional<std::string> ItemTextForValue(const SettingList& list, uint8_t value);

// --- the panel ---

// Adds every list's items in the fill order, selecting each default right
// after, then disables all fifteen and clears ApplySettings. The record keeps
// its values.
void FillSettingLists(DetectorSession& session, View& view);
// Tooltips on the lists (1045..1059), then on their labels.
void AttachSettingTips(DetectorSession& session, View& view);
// The reply's sixteen settings bytes (frame offsets 38 to 53).
void LoadSettingsFromReply(DetectorSession& session, View& view,
                           std::span<const uint8_t, kSettingsCount> reply);
// Check box 1038 clicked; `ticked` is its state after the click.
void OnSettingsCheckClicked(DetectorSession& session, View& view, bool ticked);
// The user selected position `pos` of a list (-1 or outside the list: ignored).
void OnSettingSelected(DetectorSession& session, int list_id, int pos);

}  // namespace quorvan
