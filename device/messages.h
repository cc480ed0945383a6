#pragma once
// Every text the device layer shows, in one table: the message boxes'
// captions and texts, the model warnings' lines, and the settings lists'
// labels, items and tooltips. Byte for byte what the original shows: users
// and their scripts know them. "%d" in kSpeedFormat is the speed.

#include <array>
#include <string_view>

namespace quorvan {

// --- Message boxes ---

inline constexpr std::string_view kStatusCaption = "STATUS";
inline constexpr std::string_view kErrorCaption = "ERROR MessageBox";

// The port could not be opened (at the opening) or is not open (at the
// download click).
inline constexpr std::string_view kPortNotOpenText = "Fail COM PORT connect/...";

// A window asked to close while a download runs: closing mid-write can leave
// the detector without a working firmware.
inline constexpr std::string_view kCloseRefusedCaption = kStatusCaption;
inline constexpr std::string_view kCloseRefusedText =
    "Идёт загрузка в детектор. Дождитесь её окончания: если закрыть программу сейчас, "
    "радар-детектор может перестать работать.";

// The download pressed for a detector that did not answer the identity
// request: it may be another device altogether, or a detector whose last
// update stopped halfway and whose loader does not answer. Only the second
// may be written to, and only the user can tell which it is.
inline constexpr std::string_view kRecoverQuestionCaption = kStatusCaption;
inline constexpr std::string_view kRecoverQuestionText =
    "The detector did not answer; update only a detector whose last update stopped halfway.\n\n"
    "Is this such a detector, and should it be updated now?";

// --- The model warnings: their captions, and one static text per line, top
// to bottom ---

inline constexpr std::string_view kAttentionCaption = "Внимание!";
inline constexpr std::array<std::string_view, 2> kCheckK310Lines{
    "Вы пытаетесь установить прошивку для Karnelle N30 Vex.",
    "Убедитесь, что модель Вашего радар-детектора - N30 Vex.",
};
inline constexpr std::array<std::string_view, 3> kDifferentK310Lines{
    "В детектор будет загружена прошивка для Karnelle N-30 Vex",
    "Радар-детектор другой модели может быть безвозвратно поврежден!",
    "Внимательно проверьте модель подключенного радар-детектора.",
};
inline constexpr std::array<std::string_view, 2> kCheckK410Lines{
    "Вы пытаетесь установить прошивку для Vostrel K-410LX.",
    "Убедитесь, что номер модели Вашего радар-детектора - K-410LX.",
};
inline constexpr std::array<std::string_view, 3> kDifferentK410Lines{
    "Вы пытаетесь установить прошивку для Vostrel K-410LX.",
    "Подключен радар-детектор другой модели.",
    "Проверьте номер модели Вашего радар-детектора.",
};
inline constexpr std::array<std::string_view, 2> kCheckK510Lines{
    "This firmware is for the K-510LX.",
    "Please check it again. RD is a K-510LX?",
};
inline constexpr std::array<std::string_view, 3> kDifferentK510Lines{
    "This model is different.",
    "This firmware is for the K-510LX.",
    "Please check it again. RD is a K-510LX?",
};
inline constexpr std::array<std::string_view, 2> kCheckN30VexLines{
    "This firmware is for the N30Vex.",
    "Please check it again. RD is a N30Vex?",
};
inline constexpr std::array<std::string_view, 3> kDifferentN30VexLines{
    "This model is different.",
    "This firmware is for the N30Vex.",
    "Please check it again. RD is a N30Vex?",
};
inline constexpr std::array<std::string_view, 2> kCheckN40VexLines{
    "This firmware is for the N40Vex.",
    "Please check it again. RD is a N40Vex?",
};
inline constexpr std::array<std::string_view, 3> kDifferentN40VexLines{
    "This model is different.",
    "This firmware is for the N40Vex.",
    "Please check it again. RD is a N40Vex?",
};

// --- The settings lists ---

// Items.
inline constexpr std::string_view kSpeedFormat = "%dКМ/Ч";
inline constexpr std::string_view kOffItem = "OFF";
inline constexpr std::array<std::string_view, 8> kRadiusItems{
    "0 M", "200 M", "400 M", "600 M", "800 M", "1000 M", "1500 M", "AUTO"};
inline constexpr std::array<std::string_view, 3> kLevelItems{"1", "2", "3"};
inline constexpr std::array<std::string_view, 11> kZoneItems{
    "КЛГ", "МСК", "САМ", "ЕКТ", "ОМС", "КРС", "ИРК", "ЯКТ", "ВЛД", "КЛМ", "КМЧ"};
inline constexpr std::array<std::string_view, 2> kClockItems{"12Ч", "24Ч"};
inline constexpr std::array<std::string_view, 2> kOnOffItems{"ВЫКЛ", "ВКЛ"};

// Labels and tooltips.
inline constexpr std::string_view kAtoLabel = "ATO";
inline constexpr std::string_view kAtoSpeedTooltip =
    "Выбор алгоритма обработки точек GPS из базы: 1 или 2 точки";
inline constexpr std::string_view kAtoRadiusTooltip =
    "Выбор области поиска GPS-точек (в метрах).";
inline constexpr std::string_view kLevelLabel = "Уровень";
inline constexpr std::string_view kLevelTooltip =
    "Выбор уровня чувствительности в режиме Трасса";
inline constexpr std::string_view kZoneLabel = "Пояс";
inline constexpr std::string_view kZoneTooltip =
    "Выбор часового пояса:МСК - Москва, УЗБ - Узбекистан, ЕКТ - Екатеринбург, "
    "ОМС -Омск, КРА - Краснодар, ИРК - Иркутск, ЯКУ - Якутск, ВЛА -Владивосток, "
    "МАГ - Магадан, КЛГ - Калиниград, МНС - Минск";
inline constexpr std::string_view kOspdLabel = "OSPD";
inline constexpr std::string_view kOspdTooltip =
    "Предупреждение о превышении выбранного лимитаскорости";
inline constexpr std::string_view kAmspdLabel = "AMSPD";
inline constexpr std::string_view kAmspdTooltip =
    "Автоматическое отключение звуковых сигналов прискорости ниже выбранного уровня";
inline constexpr std::string_view kAcspdLabel = "ACSPD";
inline constexpr std::string_view kAcspdTooltip =
    "При скорости ниже выбранного уровня прибор переходит врежим Город1, и "
    "чувствительность снижается до ур-ня 1.";
inline constexpr std::string_view kAospdLabel = "AOSPD";
inline constexpr std::string_view kAospdTooltip =
    "При скорости ниже выбранного уровня отключаетсяоповещение о приеме сигналов "
    "радаров/лазеров";
inline constexpr std::string_view kClockLabel = "Часы";
inline constexpr std::string_view kClockTooltip =
    "Формат времени - 12 часов или 24 часа";
inline constexpr std::string_view kOslLabel = "OSL";
inline constexpr std::string_view kOslTooltip =
    "Оповещение о превышении лимита скорости. Выберите, прикаком превышении лимита "
    "скорости (от 1 до 20 км/ч) прибороповещает о превышении. Либо отключите "
    "оповещение - OFF.";
inline constexpr std::string_view kBandXLabel = "X диапазон";
inline constexpr std::string_view kBandXTooltip =
    "Включение/выключение приема сигналов вдиапазоне Х";  // Cyrillic Х
inline constexpr std::string_view kBandKuLabel = "Ku диапазон";
inline constexpr std::string_view kBandKuTooltip =
    "Включение/выключение приема сигналов вдиапазоне Ku";
inline constexpr std::string_view kBandKaLabel = "Ka диапазон";
inline constexpr std::string_view kBandKaTooltip =
    "Включение/выключение приема сигналов вдиапазоне Ka";
inline constexpr std::string_view kStrelkaLabel = "Стрелка";
inline constexpr std::string_view kStrelkaTooltip =
    "Включение/выключение приема сигналов комплекса Стрелка";
inline constexpr std::string_view kGpsLabel = "GPS";
inline constexpr std::string_view kGpsTooltip =
    "Включение/выключение GPS-антенны";
inline constexpr std::string_view kAtspdLabel = "ATSPD";
inline constexpr std::string_view kAtspdTooltip =
    "При скорости ниже выбранного уровня радар-детектор переходит в режим Трасса с "
    "установленной чувствительностью 2 (средняя).";

}  // namespace quorvan
