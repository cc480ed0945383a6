/*
 * Drives the settings panel from one data table: each row says how a list's items are built, what
 * each position stores and how the identity reply codes its field. ListFor and ListForField pick
 * the row a model shows, which for list 1045 depends on its ATO list. At opening the lists are
 * filled, disabled and given tooltips, then reply bytes become selections and stored values; the
 * check box and selection handlers act later, all record changes going through EditSettings.
 */
#include "device/settings.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "device/messages.h"
#include "device/model.h"
#include "device/session.h"
#include "device/view.h"

namespace quorvan {
namespace {

// Indexed by SettingField's number, so the order must follow the enum; FieldName and FieldByName
// both rely on it.
constexpr std::array<std::string_view, kSettingsCount> kFieldNames{
    "AtoRadius", "Level", "Zone",   "Ospd",   "Amspd",   "Acspd", "Aospd", "Clock",
    "Osl",       "BandX", "BandKu", "BandKa", "Strelka", "Gps",   "Atspd", "AtoSpeed",
};

// Tens of metres; 200 stands for AUTO.
constexpr std::array<uint8_t, 8> kRadiusValues{0, 20, 40, 60, 80, 100, 150, 200};
constexpr std::array<uint8_t, 2> kClockValues{12, 24};

// clang-format off
const std::array<SettingList, 16> kLists{{
    {.list_id = 1045, .label_id = 1066, .label = kAtoLabel, .field = SettingField::AtoSpeed,
     .ato_list = AtoList::kSpeed, .format = kSpeedFormat, .first = 0, .last = 120, .step = 10,
     .tail = kOffItem, .scale = 10, .reply = ReplyCoding::kValue, .default_pos = 8,
     .tooltip = kAtoSpeedTooltip},
    {.list_id = 1045, .label_id = 1066, .label = kAtoLabel, .field = SettingField::AtoRadius,
     .ato_list = AtoList::kRadius, .fixed = kRadiusItems, .values = kRadiusValues,
     .reply = ReplyCoding::kRadius, .default_pos = 5,
     .tooltip = kAtoRadiusTooltip},
    {.list_id = 1046, .label_id = 1067, .label = kLevelLabel, .field = SettingField::Level,
     .fixed = kLevelItems, .offset = 1, .default_pos = 2,
     .tooltip = kLevelTooltip},
    {.list_id = 1047, .label_id = 1069, .label = kZoneLabel, .field = SettingField::Zone,
     .fixed = kZoneItems, .offset = 2, .reply = ReplyCoding::kValue, .default_pos = 1,
     .tooltip = kZoneTooltip},
    {.list_id = 1048, .label_id = 1068, .label = kOspdLabel, .field = SettingField::Ospd,
     .format = kSpeedFormat, .first = 20, .last = 190, .step = 10, .scale = 10, .offset = 20,
     .default_pos = 10,
     .tooltip = kOspdTooltip},
    {.list_id = 1049, .label_id = 1071, .label = kAmspdLabel, .field = SettingField::Amspd,
     .format = kSpeedFormat, .first = 0, .last = 70, .step = 10, .scale = 10, .default_pos = 4,
     .tooltip = kAmspdTooltip},
    {.list_id = 1050, .label_id = 1072, .label = kAcspdLabel, .field = SettingField::Acspd,
     .format = kSpeedFormat, .first = 0, .last = 70, .step = 10, .scale = 10, .default_pos = 5,
     .tooltip = kAcspdTooltip},
    {.list_id = 1051, .label_id = 1073, .label = kAospdLabel, .field = SettingField::Aospd,
     .format = kSpeedFormat, .first = 0, .last = 70, .step = 10, .scale = 10, .default_pos = 4,
     .tooltip = kAospdTooltip},
    {.list_id = 1052, .label_id = 1074, .label = kClockLabel, .field = SettingField::Clock,
     .fixed = kClockItems, .values = kClockValues, .reply = ReplyCoding::kClock, .default_pos = 0,
     .tooltip = kClockTooltip},
    {.list_id = 1053, .label_id = 1070, .label = kOslLabel, .field = SettingField::Osl,
     .head = kOffItem, .format = kSpeedFormat, .first = 1, .last = 20, .step = 1, .default_pos = 1,
     .tooltip = kOslTooltip},
    {.list_id = 1054, .label_id = 1076, .label = kBandXLabel, .field = SettingField::BandX,
     .fixed = kOnOffItems, .default_pos = 1,
     .tooltip = kBandXTooltip},
    {.list_id = 1055, .label_id = 1077, .label = kBandKuLabel, .field = SettingField::BandKu,
     .fixed = kOnOffItems, .default_pos = 0,
     .tooltip = kBandKuTooltip},
    {.list_id = 1056, .label_id = 1078, .label = kBandKaLabel, .field = SettingField::BandKa,
     .fixed = kOnOffItems, .default_pos = 0,
     .tooltip = kBandKaTooltip},
    {.list_id = 1057, .label_id = 1079, .label = kStrelkaLabel, .field = SettingField::Strelka,
     .fixed = kOnOffItems, .default_pos = 1,
     .tooltip = kStrelkaTooltip},
    {.list_id = 1058, .label_id = 1075, .label = kGpsLabel, .field = SettingField::Gps,
     .fixed = kOnOffItems, .default_pos = 1,
     .tooltip = kGpsTooltip},
    {.list_id = 1059, .label_id = 1080, .label = kAtspdLabel, .field = SettingField::Atspd,
     .format = kSpeedFormat, .first = 0, .last = 110, .step = 10, .scale = 10, .default_pos = 8,
     .tooltip = kAtspdTooltip},
}};
// clang-format on

constexpr std::array<int, 15> kFillOrder{1045, 1046, 1047, 1048, 1049, 1050, 1051, 1059,
                                         1052, 1053, 1058, 1057, 1056, 1055, 1054};
// Like the fill order, it names ids 1045..1059 once each; the fill order puts 1059 eighth instead
// of last.
constexpr std::array<int, 15> kDisableOrder{1045, 1046, 1047, 1048, 1049, 1050, 1051, 1052,
                                            1053, 1058, 1057, 1056, 1055, 1054, 1059};
constexpr std::array<int, 15> kLabelTipOrder{1067, 1066, 1069, 1068, 1071, 1072, 1073, 1074,
                                             1070, 1076, 1077, 1078, 1079, 1075, 1080};

// Rows without an ATO list show on every model; of the two 1045 rows, only the one naming the
// model's ATO list shows.
bool ShownOn(const SettingList& list, uint8_t model_code) {
  return !list.ato_list || *list.ato_list == AtoListOf(model_code);
}

// The stored value of any position, the list's own or not, in low 8 bits:
// what the linear rule gives for a reply position that has no item.
uint8_t LinearValue(const SettingList& list, int pos) {
  // For example, Ospd (scale 10, offset 20) at reply position 24, past its 18 items, gives 10 * 24
  // + 20 = 260, stored as 4.
  return static_cast<uint8_t>(list.scale * pos + list.offset);
}

// Rounds toward minus infinity: FloorDiv(-5, 10) is -1 where -5 / 10 is 0, so a reply below a
// list's offset maps to a negative, unshown position.
int FloorDiv(int a, int b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// Positions are searched in order, so the lowest wins when two store the same value.
int FindValue(const SettingList& list, uint8_t value) {
  for (int pos = 0; pos < list.ItemCount(); ++pos) {
    if (list.ValueAt(pos) == value) return pos;
  }
  return -1;
}

ReplySetting Decode(const SettingList& list, uint8_t r) {
  const int count = list.ItemCount();
  // Positions outside the list become -1, which the view shows as no selection.
  auto shown = [count](int pos) { return pos >= 0 && pos < count ? pos : -1; };
  switch (list.reply) {
    case ReplyCoding::kPosition:
      // Level (offset 1): r = 2 selects position 2 and stores 3; an out-of-range r still stores
      // the linear value of r.
      return {&list, shown(r), LinearValue(list, r)};
    case ReplyCoding::kValue:
      // The byte is stored as is and selects the item whose range holds it: AtoSpeed r = 85 gives
      // FloorDiv(85, 10) = 8, showing the 80 item while 85 is stored.
      return {&list, shown(FloorDiv(r - list.offset, list.scale)), r};
    case ReplyCoding::kClock: {
      int pos = FindValue(list, r);
      // A value other than 12 or 24 falls back to position 0, which stores 12.
      if (pos < 0) pos = 0;
      return {&list, pos, *list.ValueAt(pos)};
    }
    case ReplyCoding::kRadius: {
      // r = 7 is position 0 and r = 0..6 are positions 1..7; r = 8 gives position 9, past the
      // eight items, so there is no selection and 200 is stored.
      const int pos = r == 7 ? 0 : r + 1;
      // Past the last item the detector means its widest setting, AUTO.
      const uint8_t value = pos < count ? *list.ValueAt(pos) : list.values.back();
      return {&list, shown(pos), value};
    }
  }
  return {&list, -1, r};
}

}  // namespace

std::string_view FieldName(SettingField field) { return kFieldNames[static_cast<size_t>(field)]; }

std::optional<SettingField> FieldByName(std::string_view name) {
  for (size_t i = 0; i < kFieldNames.size(); ++i) {
    if (kFieldNames[i] == name) return static_cast<SettingField>(i);
  }
  return std::nullopt;
}

uint8_t FieldValue(const DeviceSettings& settings, SettingField field) {
  return settings.Bytes()[static_cast<size_t>(field)];
}

// Goes through the byte array so that the field's number picks the member; the other fifteen bytes
// come back unchanged because FromBytes inverts Bytes.
void SetFieldValue(DeviceSettings& settings, SettingField field, uint8_t value) {
  auto bytes = settings.Bytes();
  bytes[static_cast<size_t>(field)] = value;
  settings = DeviceSettings::FromBytes(bytes);
}

// Ospd has no fixed items, head or tail, so it has (190 - 20) / 10 + 1 = 18 positions; Osl adds
// its head to 20 numbers, giving 21.
int SettingList::ItemCount() const {
  if (!fixed.empty()) return static_cast<int>(fixed.size());
  const int formatted = format.empty() ? 0 : (last - first) / step + 1;
  return (head.empty() ? 0 : 1) + formatted + (tail.empty() ? 0 : 1);
}

std::string SettingList::ItemText(int pos) const {
  if (!fixed.empty()) return std::string(fixed[static_cast<size_t>(pos)]);
  if (!head.empty()) {
    if (pos == 0) return std::string(head);
    --pos;
  }
  const int formatted = format.empty() ? 0 : (last - first) / step + 1;
  // Any position past the numbered items gives the tail, such as AtoSpeed's position 13.
  if (pos >= formatted) return std::string(tail);
  // Only "%d" is replaced: the format is ours, never a printf format.
  std::string text(format);
  const size_t at = text.find("%d");
  // Ospd position 10: 20 + 10 * 10 = 120 takes the place of the first "%d".
  if (at != std::string::npos) text.replace(at, 2, std::to_string(first + pos * step));
  return text;
}

std::vector<std::string> SettingList::Items() const {
  std::vector<std::string> items;
  const int count = ItemCount();
  items.reserve(static_cast<size_t>(count));
  for (int pos = 0; pos < count; ++pos) items.push_back(ItemText(pos));
  return items;
}

// Explicit values win over the linear rule: Clock position 1 stores kClockValues[1], 24, while
// Ospd position 10 stores 10 * 10 + 20 = 120.
std::optional<uint8_t> SettingList::ValueAt(int pos) const {
  if (pos < 0 || pos >= ItemCount()) return std::nullopt;
  if (!values.empty()) return values[static_cast<size_t>(pos)];
  return LinearValue(*this, pos);
}

std::span<const SettingList> SettingLists() { return kLists; }

// The first row with this id that the model shows; only for 1045 does ShownOn choose between two
// rows.
const SettingList* ListFor(int list_id, uint8_t model_code) {
  for (const SettingList& list : kLists) {
    if (list.list_id == list_id && ShownOn(list, model_code)) return &list;
  }
  return nullptr;
}

const SettingList* ListForField(SettingField field, uint8_t model_code) {
  for (const SettingList& list : kLists) {
    if (list.field == field && ShownOn(list, model_code)) return &list;
  }
  return nullptr;
}

std::span<const int> FillOrder() { return kFillOrder; }
std::span<const int> DisableOrder() { return kDisableOrder; }
std::span<const int> LabelTipOrder() { return kLabelTipOrder; }

// A model code without a row enables nothing.
std::vector<int> ListsEnabledFor(uint8_t model_code) {
  std::vector<int> enabled;
  const ModelRow* row = ModelRowFor(model_code);
  if (row == nullptr) return enabled;
  for (int id : kDisableOrder) {
    // Dereferences ListFor's row, so every id here must have a row shown on this model code.
    const SettingField field = ListFor(id, model_code)->field;
    if (std::find(row->left_disabled.begin(), row->left_disabled.end(), field) == row->left_disabled.end()) {
      enabled.push_back(id);
    }
  }
  return enabled;
}

std::vector<ReplySetting> DecodeReplySettings(std::span<const uint8_t, kSettingsCount> reply,
                                              uint8_t model_code) {
  std::vector<ReplySetting> out;
  for (size_t i = 0; i < kSettingsCount; ++i) {
    const SettingList* list = ListForField(static_cast<SettingField>(i), model_code);
    // Byte i is field i; a field the model shows no list for is left out, so there are at most
    // fifteen entries, in field order.
    if (list != nullptr) out.push_back(Decode(*list, reply[i]));
  }
  return out;
}

std::optional<uint8_t> ReplyByteFor(const SettingList& list, uint8_t value) {
  switch (list.reply) {
    case ReplyCoding::kValue:
    case ReplyCoding::kClock:
      return value;
    case ReplyCoding::kPosition: {
      const int offset = value - list.offset;
      // The value must lie on the linear rule: Ospd 120 gives (120 - 20) / 10 = 10, while 125
      // leaves a remainder and gets nothing, as does anything below the offset.
      if (offset < 0 || offset % list.scale != 0) return std::nullopt;
      return static_cast<uint8_t>(offset / list.scale);
    }
    case ReplyCoding::kRadius: {
      const int pos = FindValue(list, value);
      if (pos < 0) return std::nullopt;
      // The inverse of the radius decoding: 200 is at position 7, so it gives byte 6; position 0
      // gives byte 7.
      return static_cast<uint8_t>(pos == 0 ? 7 : pos - 1);
    }
  }
  return std::nullopt;
}

std::optional<uint8_t> ParseSettingValue(const SettingList& list, std::string_view text) {
  for (int pos = 0; pos < list.ItemCount(); ++pos) {
    // An exact item text wins and returns that item's stored value before any number is tried.
    if (list.ItemText(pos) == text) return list.ValueAt(pos);
  }
  unsigned number = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, number);
  // from_chars accepts no sign, spaces or trailing characters, so the whole text must be one
  // decimal number from 0 to 255.
  if (text.empty() || ec != std::errc() || ptr != end || number > 255) return std::nullopt;
  // A number is taken only when some item stores it: AtoSpeed takes 80 but not 85.
  if (FindValue(list, static_cast<uint8_t>(number)) < 0) return std::nullopt;
  return static_cast<uint8_t>(number);
}

std::optional<std::string> ItemTextForValue(const SettingList& list, uint8_t value) {
  const int pos = FindValue(list, value);
  if (pos < 0) return std::nullopt;
  return list.ItemText(pos);
}

void FillSettingLists(DetectorSession& session, View& view) {
  const uint8_t code = session.model.ModelCode;
  for (int id : kFillOrder) {
    // Each id in the fill order must have a row shown on this model's code.
    const SettingList* list = ListFor(id, code);
    view.FillList(id, list->Items());
    // Only the view selects the default; the record keeps its own values until a reply or the user
    // changes them.
    view.SelectListItem(id, list->default_pos);
  }
  for (int id : kDisableOrder) view.EnableList(id, false);
  // Cleared under the lock, so the update job's snapshot carries PASS until the box is ticked.
  session.EditSettings([](SettingsSnapshot& s) { s.apply = false; });
}

void AttachSettingTips(DetectorSession& session, View& view) {
  const uint8_t code = session.model.ModelCode;
  // Ids 1045..1059 inclusive, each given the tooltip of the row shown on this model.
  for (int id = kFirstSettingList; id <= kLastSettingList; ++id) {
    view.SetTooltip(id, ListFor(id, code)->tooltip);
  }
  // A label's tip is its list's text; the tooltip window draws it over the
  // label's rectangle, so the view only needs the label's control id.
  for (int label : kLabelTipOrder) {
    for (const SettingList& list : kLists) {
      // Both 1045 rows share label 1066; ShownOn lets only the shown row's tip through.
      if (list.label_id == label && ShownOn(list, code)) view.SetTooltip(label, list.tooltip);
    }
  }
}

void LoadSettingsFromReply(DetectorSession& session, View& view,
                           std::span<const uint8_t, kSettingsCount> reply) {
  const std::vector<ReplySetting> decoded = DecodeReplySettings(reply, session.model.ModelCode);
  // Selections are shown first; then one EditSettings call stores every decoded value, so a
  // snapshot sees either none or all of them.
  for (const ReplySetting& s : decoded) view.SelectListItem(s.list->list_id, s.selection);
  session.EditSettings([&](SettingsSnapshot& snapshot) {
    // A field without a shown list is absent from decoded and keeps its previous value.
    for (const ReplySetting& s : decoded) SetFieldValue(snapshot.settings, s.list->field, s.value);
  });
}

void OnSettingsCheckClicked(DetectorSession& session, View& view, bool ticked) {
  if (!ticked) {
    for (int id : kDisableOrder) view.EnableList(id, false);
  } else {
    for (int id : ListsEnabledFor(session.model.ModelCode)) view.EnableList(id, true);
  }
  session.EditSettings([ticked](SettingsSnapshot& s) { s.apply = ticked; });
}

void OnSettingSelected(DetectorSession& session, int list_id, int pos) {
  const SettingList* list = ListFor(list_id, session.model.ModelCode);
  if (list == nullptr) return;
  // A change that leaves no item selected stores nothing: there is no value
  // to store, and the field keeps what the detector or the user gave it.
  const std::optional<uint8_t> value = list->ValueAt(pos);
  if (!value) return;
  session.EditSettings([&](SettingsSnapshot& s) { SetFieldValue(s.settings, list->field, *value); });
}

}  // namespace quorvan
