/*
 * Checks the settings lists and the panel functions that move values between the on-screen lists,
 * the session's settings record and the detector's reply bytes. Each test builds a Panel, a fake
 * link whose session carries a model code, with a view that logs every fill, select, enable,
 * disable and tip call as a text line and remembers each list's items, selection, enabled state
 * and tip. Lists are looked up by id and model code, so the same id can stand for different
 * fields. Before a reply is loaded, the tests fill the view's lists, with FillSettingLists or by
 * hand, so the load has items to select.
 */
#include <gtest/gtest.h>

#include <memory>

#include "comm/comm.h"
#include "device/session.h"
#include "device/settings.h"
#include "sim/identity_frame.h"
#include "support/fake_link.h"
#include "support/recording_view.h"

namespace quorvan {
namespace {

// Model code whose 1045 list is the speed list (field AtoSpeed); codes 2 and 5 enable the same
// lists as this one when the check box is ticked.
constexpr uint8_t kSpeedModel = 1;   // K-310
// Model code whose 1045 list is the radius list (field AtoRadius), as code 0 also gets; unlike the
// speed codes it enables 1046 and 1052 but not 1059.
constexpr uint8_t kRadiusModel = 3;  // K-510

// Test fixture: the fake link supplies the session, whose model is set here, and the view starts
// with no logged lines, so each test fills the lists it needs.
struct Panel : testing::FakeLink {
  explicit Panel(uint8_t model_code) { session.model = {model_code, 0x39FFF}; }
  testing::RecordingView view;

  // A copy of the settings record from the session's current snapshot, read after each action to
  // see what was stored.
  DeviceSettings Record() const { return session.Settings().settings; }
};

using Bytes = std::array<uint8_t, kSettingsCount>;

// Per list: the item count, the first and last item texts, the text at default_pos, and that the
// initial record holds exactly the value at default_pos.
TEST(SettingsTable, ItemsDefaultsAndInitialValues) {
  struct Row {
    int list;
    uint8_t model;
    int count;
    const char* first;
    const char* last;
    // Text of the item at default_pos, the one a list selects when it is filled.
    const char* shown_by_default;
  };
  const Row rows[] = {
      {1045, kSpeedModel, 14, "0КМ/Ч", "OFF", "80КМ/Ч"},
      {1045, kRadiusModel, 8, "0 M", "AUTO", "1000 M"},
      {1046, kSpeedModel, 3, "1", "3", "3"},
      {1047, kSpeedModel, 11, "КЛГ", "КМЧ", "МСК"},
      {1048, kSpeedModel, 18, "20КМ/Ч", "190КМ/Ч", "120КМ/Ч"},
      {1049, kSpeedModel, 8, "0КМ/Ч", "70КМ/Ч", "40КМ/Ч"},
      {1050, kSpeedModel, 8, "0КМ/Ч", "70КМ/Ч", "50КМ/Ч"},
      {1051, kSpeedModel, 8, "0КМ/Ч", "70КМ/Ч", "40КМ/Ч"},
      {1052, kSpeedModel, 2, "12Ч", "24Ч", "12Ч"},
      {1053, kSpeedModel, 21, "OFF", "20КМ/Ч", "1КМ/Ч"},
      {1054, kSpeedModel, 2, "ВЫКЛ", "ВКЛ", "ВКЛ"},
      {1055, kSpeedModel, 2, "ВЫКЛ", "ВКЛ", "ВЫКЛ"},
      {1056, kSpeedModel, 2, "ВЫКЛ", "ВКЛ", "ВЫКЛ"},
      {1057, kSpeedModel, 2, "ВЫКЛ", "ВКЛ", "ВКЛ"},
      {1058, kSpeedModel, 2, "ВЫКЛ", "ВКЛ", "ВКЛ"},
      {1059, kSpeedModel, 12, "0КМ/Ч", "110КМ/Ч", "80КМ/Ч"},
  };
  // A default-built record: the values a session holds before any selection or reply.
  const DeviceSettings initial;
  for (const Row& row : rows) {
    const SettingList* list = ListFor(row.list, row.model);
    ASSERT_NE(list, nullptr) << row.list;
    const std::vector<std::string> items = list->Items();
    // ASSERT rather than EXPECT, so front() and back() below never run on a list of the wrong or
    // zero size.
    ASSERT_EQ(static_cast<int>(items.size()), row.count) << row.list;
    EXPECT_EQ(items.front(), row.first) << row.list;
    EXPECT_EQ(items.back(), row.last) << row.list;
    EXPECT_EQ(items[static_cast<size_t>(list->default_pos)], row.shown_by_default) << row.list;
    // The record starts with the value of each list's default selection.
    EXPECT_EQ(list->ValueAt(list->default_pos), FieldValue(initial, list->field)) << row.list;
  }
  EXPECT_EQ(ListFor(1047, kSpeedModel)->Items()[5], "КРС");
  EXPECT_EQ(ListFor(1045, kRadiusModel)->Items()[6], "1500 M");
  // The same id 1045 maps to a different field for each model code.
  EXPECT_EQ(ListFor(1045, kSpeedModel)->field, SettingField::AtoSpeed);
  EXPECT_EQ(ListFor(1045, 0)->field, SettingField::AtoRadius);  // code 0 shows the radius list
  // 1044 is not a settings list id, so the lookup returns null.
  EXPECT_EQ(ListFor(1044, kSpeedModel), nullptr);
}

// Every item of every list, both model groups: the item's stored value, the
// text and value the command line accepts for it, and the reply byte that
// shows it all lead back to the same item and value.
TEST(SettingsTable, EveryItemRoundTrips) {
  for (uint8_t model : {kSpeedModel, kRadiusModel}) {
    for (int id = kFirstSettingList; id <= kLastSettingList; ++id) {
      const SettingList& list = *ListFor(id, model);
      for (int pos = 0; pos < list.ItemCount(); ++pos) {
        SCOPED_TRACE(::testing::Message() << "list " << id << " model " << int(model) << " pos " << pos);
        // Dereferenced without a check, relying on ValueAt having a value for every pos inside the
        // list.
        const uint8_t value = *list.ValueAt(pos);
        const std::string text = list.ItemText(pos);
        EXPECT_EQ(ParseSettingValue(list, text), value);
        // The decimal form of the stored value is accepted as well as the item text, e.g. "120"
        // for the 120КМ/Ч item of 1048.
        EXPECT_EQ(ParseSettingValue(list, std::to_string(value)), value);
        EXPECT_EQ(ItemTextForValue(list, value), text);

        // A fresh panel for each item, so earlier selections cannot leak into the record.
        Panel panel(model);
        OnSettingSelected(panel.session, id, pos);
        EXPECT_EQ(FieldValue(panel.Record(), list.field), value);

        // The reply byte can differ from the stored value: the 120КМ/Ч item of 1048 comes back as
        // reply 10, and item "1" of 1046 as reply 0.
        const std::optional<uint8_t> reply = ReplyByteFor(list, value);
        ASSERT_TRUE(reply.has_value());
        // Starting from the default record's bytes, only this list's field differs from a reply of
        // all defaults.
        Bytes bytes = DeviceSettings().Bytes();
        bytes[static_cast<size_t>(list.field)] = *reply;
        // The list is filled first so the view has items for the load to select.
        panel.view.FillList(id, list.Items());
        LoadSettingsFromReply(panel.session, panel.view, bytes);
        // Both the view's selection and the record must come back to the item and value started
        // from.
        EXPECT_EQ(panel.view.Selected(id), text);
        EXPECT_EQ(FieldValue(panel.Record(), list.field), value);
      }
    }
  }
}

// The simulated detector codes the settings it took into its reply on its
// own; the panel, loading that reply, shows and stores every item as sent.
TEST(SettingsTable, SimulatedDetectorReportsEveryItemAsItWasSent) {
  struct Model {
    uint8_t code;
    // Model name passed to sim::ReplySettingsFor, not a SettingField.
    const char* field;
  };
  for (const Model& model : {Model{kSpeedModel, "K-310"}, Model{kRadiusModel, "K-510"}}) {
    for (int id = kFirstSettingList; id <= kLastSettingList; ++id) {
      const SettingList& list = *ListFor(id, model.code);
      for (int pos = 0; pos < list.ItemCount(); ++pos) {
        SCOPED_TRACE(::testing::Message() << "list " << id << " model " << model.field << " pos " << pos);
        // Only this list's field departs from the defaults in the settings sent.
        DeviceSettings sent;
        SetFieldValue(sent, list.field, *list.ValueAt(pos));
        Panel panel(model.code);
        // Every list is filled, not just the one under test, since the reply carries all fields.
        for (int other = kFirstSettingList; other <= kLastSettingList; ++other) {
          panel.view.FillList(other, ListFor(other, model.code)->Items());
        }
        const Bytes previous{};
        // Reply bytes come from the simulator's own coding of the sent bytes, so ReplyByteFor
        // plays no part here.
        LoadSettingsFromReply(panel.session, panel.view, sim::ReplySettingsFor(sent.Bytes(), previous, model.field));
        EXPECT_EQ(panel.view.Selected(id), list.ItemText(pos));
        EXPECT_EQ(FieldValue(panel.Record(), list.field), *list.ValueAt(pos));
      }
    }
  }
}

// Reply bytes, most of them matching no item: what the list shows and what
// the field stores.
TEST(SettingsPanel, ReplyValuesThatMatchNoItem) {
  struct Case {
    uint8_t model;
    SettingField field;
    uint8_t reply;
    const char* shown;  // "" for no selection
    // Value the record holds after the load; it may differ from the reply byte.
    uint8_t stored;
  };
  using F = SettingField;
  // Worked cases: a Level reply is stored as reply + 1, so 0 shows "1" and 255 becomes 256, kept
  // as 0; Ospd stores 20 + 10 × reply, so 10 gives 120 and 24 gives 260, kept as 4; an AtoSpeed
  // reply is stored as sent and 85 still selects 80КМ/Ч; Clock 13 selects and stores 12.
  const Case cases[] = {
      {kRadiusModel, F::AtoRadius, 7, "0 M", 0},
      {kRadiusModel, F::AtoRadius, 6, "AUTO", 200},
      {kRadiusModel, F::AtoRadius, 0, "200 M", 20},
      {kRadiusModel, F::AtoRadius, 8, "", 200},
      {kRadiusModel, F::AtoRadius, 255, "", 200},
      {kSpeedModel, F::AtoSpeed, 130, "OFF", 130},
      {kSpeedModel, F::AtoSpeed, 85, "80КМ/Ч", 85},
      {kSpeedModel, F::AtoSpeed, 139, "OFF", 139},
      {kSpeedModel, F::AtoSpeed, 140, "", 140},
      {kSpeedModel, F::Level, 0, "1", 1},
      {kSpeedModel, F::Level, 3, "", 4},
      {kSpeedModel, F::Level, 255, "", 0},  // 256 in low 8 bits
      {kSpeedModel, F::Zone, 3, "МСК", 3},
      {kSpeedModel, F::Zone, 1, "", 1},
      {kSpeedModel, F::Zone, 0, "", 0},
      {kSpeedModel, F::Zone, 13, "", 13},
      {kSpeedModel, F::Ospd, 10, "120КМ/Ч", 120},
      {kSpeedModel, F::Ospd, 18, "", 200},
      {kSpeedModel, F::Ospd, 24, "", 4},  // 260 in low 8 bits
      {kSpeedModel, F::Amspd, 8, "", 80},
      {kSpeedModel, F::Clock, 0, "12Ч", 12},
      {kSpeedModel, F::Clock, 24, "24Ч", 24},
      {kSpeedModel, F::Clock, 13, "12Ч", 12},
      {kSpeedModel, F::Osl, 0, "OFF", 0},
      {kSpeedModel, F::Osl, 21, "", 21},
      {kSpeedModel, F::BandKa, 2, "", 2},
      {kSpeedModel, F::Atspd, 12, "", 120},
      {kSpeedModel, F::Atspd, 26, "", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << FieldName(c.field) << " reply " << int(c.reply));
    Panel panel(c.model);
    // Lists start at their defaults, so an expected "" means the load cleared the selection.
    FillSettingLists(panel.session, panel.view);
    Bytes bytes = DeviceSettings().Bytes();
    bytes[static_cast<size_t>(c.field)] = c.reply;
    LoadSettingsFromReply(panel.session, panel.view, bytes);
    // The list is found from the field, since the same id shows a different field per model.
    EXPECT_EQ(panel.view.Selected(ListForField(c.field, c.model)->list_id), c.shown);
    EXPECT_EQ(FieldValue(panel.Record(), c.field), c.stored);
  }
}

TEST(SettingsPanel, ReplyByteOfTheFieldTheModelDoesNotShowIsIgnored) {
  Bytes bytes = DeviceSettings().Bytes();
  bytes[0] = 3;    // AtoRadius position
  bytes[15] = 60;  // AtoSpeed value

  // Speed model: the AtoRadius byte is ignored and the record keeps its initial 100, while the
  // AtoSpeed byte 60 is stored and shown.
  Panel speed(kSpeedModel);
  FillSettingLists(speed.session, speed.view);
  LoadSettingsFromReply(speed.session, speed.view, bytes);
  EXPECT_EQ(speed.Record().AtoRadius, 100);
  EXPECT_EQ(speed.Record().AtoSpeed, 60);
  EXPECT_EQ(speed.view.Selected(1045), "60КМ/Ч");

  // Radius model: the reverse; AtoRadius reply 3 stores 80 and shows "800 M", and AtoSpeed keeps
  // its initial 80.
  Panel radius(kRadiusModel);
  FillSettingLists(radius.session, radius.view);
  LoadSettingsFromReply(radius.session, radius.view, bytes);
  EXPECT_EQ(radius.Record().AtoRadius, 80);
  EXPECT_EQ(radius.Record().AtoSpeed, 80);
  EXPECT_EQ(radius.view.Selected(1045), "800 M");
  // One selection per list, none raised for the hidden field.
  EXPECT_EQ(radius.view.LinesStartingWith("select 1045").size(), 2u);  // default, then reply
}

TEST(SettingsPanel, SelectionChangesStoreTheListsValue) {
  struct Case {
    uint8_t model;
    int list;
    int pos;
    SettingField field;
    uint8_t stored;  // the initial value when the change is ignored
  };
  using F = SettingField;
  // Level pos 3 is past the list's three items, so the initial 3 is kept; Zone pos 10, its last
  // item, stores 12, while pos -1 leaves the initial 3.
  const Case cases[] = {
      {kSpeedModel, 1045, 13, F::AtoSpeed, 130},  // OFF
      {kSpeedModel, 1045, -1, F::AtoSpeed, 80},   // no selection: ignored
      {kRadiusModel, 1045, 7, F::AtoRadius, 200},  // AUTO
      {kRadiusModel, 1045, 6, F::AtoRadius, 150},
      {kRadiusModel, 1045, 8, F::AtoRadius, 100},  // outside the list
      {kSpeedModel, 1046, 0, F::Level, 1},
      {kSpeedModel, 1046, 3, F::Level, 3},
      {kSpeedModel, 1047, 10, F::Zone, 12},
      {kSpeedModel, 1047, -1, F::Zone, 3},
      {kSpeedModel, 1048, 17, F::Ospd, 190},
      {kSpeedModel, 1052, 1, F::Clock, 24},
      {kSpeedModel, 1053, 0, F::Osl, 0},
      {kSpeedModel, 1053, 20, F::Osl, 20},
      {kSpeedModel, 1055, 1, F::BandKu, 1},
      {kSpeedModel, 1059, 11, F::Atspd, 110},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.list << " pos " << c.pos);
    // OnSettingSelected takes no view, so no lists are filled; the id and pos are mapped through
    // the model's table.
    Panel panel(c.model);
    OnSettingSelected(panel.session, c.list, c.pos);
    EXPECT_EQ(FieldValue(panel.Record(), c.field), c.stored);
  }
}

TEST(SettingsPanel, FillSelectsDefaultsThenDisablesAll) {
  Panel panel(kSpeedModel);
  // A set apply flag and a non-default Zone show that filling clears apply but leaves the record's
  // values alone.
  panel.session.EditSettings([](SettingsSnapshot& s) {
    s.apply = true;
    s.settings.Zone = 7;
  });
  FillSettingLists(panel.session, panel.view);

  std::vector<std::string> expected;
  // Each list is filled and its default selected before the next; 1059 comes right after 1051, and
  // 1058 down to 1054 run backwards.
  for (int id : {1045, 1046, 1047, 1048, 1049, 1050, 1051, 1059, 1052, 1053, 1058, 1057, 1056, 1055, 1054}) {
    const SettingList& list = *ListFor(id, kSpeedModel);
    expected.push_back("fill " + std::to_string(id) + " " + std::to_string(list.ItemCount()));
    expected.push_back("select " + std::to_string(id) + " " + std::to_string(list.default_pos));
  }
  // Disabling follows all the fills, in a different order from them, with 1059 last.
  for (int id : {1045, 1046, 1047, 1048, 1049, 1050, 1051, 1052, 1053, 1058, 1057, 1056, 1055, 1054, 1059}) {
    expected.push_back("disable " + std::to_string(id));
  }
  EXPECT_EQ(panel.view.Lines(), expected);
  EXPECT_FALSE(panel.session.Settings().apply);
  EXPECT_EQ(panel.Record().Zone, 7);  // the record keeps its values
  EXPECT_EQ(panel.view.Selected(1048), "120КМ/Ч");
}

TEST(SettingsPanel, CheckBoxEnablesTheModelsLists) {
  struct Case {
    uint8_t model;
    std::vector<int> enabled;
  };
  // Lists enabled for model codes 1, 2 and 5: every list but 1046 and 1052.
  const std::vector<int> speed{1045, 1047, 1048, 1049, 1050, 1051, 1053, 1058, 1057, 1056, 1055, 1054, 1059};
  // Code 0 enables nothing; code 3 drops only 1059, and code 4 drops 1050, 1052 and 1059.
  const Case cases[] = {
      {0, {}},
      {1, speed},
      {2, speed},
      {3, {1045, 1046, 1047, 1048, 1049, 1050, 1051, 1052, 1053, 1058, 1057, 1056, 1055, 1054}},
      {4, {1045, 1046, 1047, 1048, 1049, 1051, 1053, 1058, 1057, 1056, 1055, 1054}},
      {5, speed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "model " << int(c.model));
    Panel panel(c.model);
    FillSettingLists(panel.session, panel.view);
    // Only lines logged after the fill are compared, leaving the fill's own output out.
    const size_t before = panel.view.Lines().size();
    OnSettingsCheckClicked(panel.session, panel.view, true);
    EXPECT_TRUE(panel.session.Settings().apply);
    std::vector<std::string> expected;
    for (int id : c.enabled) expected.push_back("enable " + std::to_string(id));
    const std::vector<std::string> lines = panel.view.Lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()), expected);

    // Unticking clears apply and disables every list in the range, whichever ones the model had
    // enabled.
    OnSettingsCheckClicked(panel.session, panel.view, false);
    EXPECT_FALSE(panel.session.Settings().apply);
    for (int id = kFirstSettingList; id <= kLastSettingList; ++id) EXPECT_FALSE(panel.view.List(id).enabled) << id;
  }
}

TEST(SettingsPanel, TooltipsOnListsThenLabels) {
  for (uint8_t model : {kSpeedModel, kRadiusModel}) {
    Panel panel(model);
    AttachSettingTips(panel.session, panel.view);
    const std::vector<std::string> lines = panel.view.Lines();
    // Fifteen lists and fifteen labels, one tip each.
    ASSERT_EQ(lines.size(), 30u);
    // Lists come first in id order, then labels in this fixed order.
    const int order[] = {1045, 1046, 1047, 1048, 1049, 1050, 1051, 1052, 1053, 1054, 1055, 1056, 1057, 1058, 1059,
                         1067, 1066, 1069, 1068, 1071, 1072, 1073, 1074, 1070, 1076, 1077, 1078, 1079, 1075, 1080};
    // The first nine characters, e.g. "tip 1045 ", check the id without the tip text.
    for (size_t i = 0; i < 30; ++i) EXPECT_EQ(lines[i].substr(0, 9), "tip " + std::to_string(order[i]) + " ");
    for (int id = kFirstSettingList; id <= kLastSettingList; ++id) {
      // Each list's label carries the same tip text as its list.
      EXPECT_EQ(panel.view.Tip(ListFor(id, model)->label_id), panel.view.Tip(id)) << id;
    }
  }
  Panel speed(kSpeedModel), radius(kRadiusModel);
  AttachSettingTips(speed.session, speed.view);
  AttachSettingTips(radius.session, radius.view);
  // Label 1066's tip depends on the model code.
  EXPECT_EQ(speed.view.Tip(1066), "Выбор алгоритма обработки точек GPS из базы: 1 или 2 точки");
  EXPECT_EQ(radius.view.Tip(1066), "Выбор области поиска GPS-точек (в метрах).");
  EXPECT_EQ(speed.view.Tip(1054), "Включение/выключение приема сигналов вдиапазоне \u0425");
  EXPECT_EQ(speed.view.Tip(1048), "Предупреждение о превышении выбранного лимитаскорости");
}

TEST(SettingsByName, FieldsAndValuesTheCommandLineMayGive) {
  // Names are matched as written: lowercase "zone" is not found.
  EXPECT_EQ(FieldByName("AtoRadius"), SettingField::AtoRadius);
  EXPECT_EQ(FieldByName("AtoSpeed"), SettingField::AtoSpeed);
  EXPECT_EQ(FieldByName("zone"), std::nullopt);
  EXPECT_EQ(FieldName(SettingField::Strelka), "Strelka");
  // Only the list the build's model shows can be set.
  EXPECT_EQ(ListForField(SettingField::AtoRadius, kSpeedModel), nullptr);
  EXPECT_EQ(ListForField(SettingField::AtoSpeed, kRadiusModel), nullptr);

  const SettingList& ospd = *ListForField(SettingField::Ospd, kSpeedModel);
  // Refused: 85 and 10 match no item, 256 is out of byte range, and the rest differ from an item's
  // text or decimal value by a space, letter case, sign, number form or not being a number at all.
  for (const char* refused : {"85", "10", "", "abc", "256", "-20", "120 ", "120КМ/ч", "0x78"}) {
    EXPECT_EQ(ParseSettingValue(ospd, refused), std::nullopt) << refused;
  }
  EXPECT_EQ(ParseSettingValue(*ListForField(SettingField::Zone, kSpeedModel), "ЕКТ"), 5);
  // 1 is not the value of any Zone item, so its decimal form is refused although it is a number.
  EXPECT_EQ(ParseSettingValue(*ListForField(SettingField::Zone, kSpeedModel), "1"), std::nullopt);
  EXPECT_EQ(ParseSettingValue(*ListForField(SettingField::AtoRadius, kRadiusModel), "AUTO"), 200);
  // 85 selects 80КМ/Ч when it comes in a reply, yet no item has 85 as its value, so there is no
  // text for it.
  EXPECT_EQ(ItemTextForValue(*ListForField(SettingField::AtoSpeed, kSpeedModel), 85), std::nullopt);
}

}  // namespace
}  // namespace quorvan
